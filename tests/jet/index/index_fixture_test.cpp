// Every index of every fixture database, read through the engine: the walk
// yields each row of the table once, in key order, under the key that the
// encoder builds from the row's values, and seeking a row's key finds it.
// The fixtures were written by Access and by an independent implementation,
// so agreement here means our keys are the format's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/index.h"
#include "support/temp_dir.h"
#include "test_password.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures";

// Seeking every row of a big table would make the suite slow; past this many
// rows only every kSeekStride-th row is sought.
constexpr std::size_t kSeekAllBelow = 1000;
constexpr std::size_t kSeekStride = 53;

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  for (const char* folder : {"access", "host"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kFixtures / folder, error)) {
      if (entry.path().extension() == ".mdb") {
        files.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    files.push_back("");  // one case that reports the missing folder
  }
  return files;
}

std::string PasswordFor(const std::string& file) {
  if (file.find("password-V2003") != std::string::npos) {
    return "password";  // mdb-reader's test file, as its README gives it
  }
  if (file.find("-password") != std::string::npos) {
    const char* env = std::getenv("TARNLOW_DATABASE_PASSWORD");
    return env != nullptr ? env : TARNLOW_TEST_DATABASE_PASSWORD;
  }
  return {};
}

// Entries whose stored key Access did not compute. Row 8 of
// testUnicodeCompV2003's "Table" holds every character from U+0001 to U+00FF,
// control characters included, and was added by Jackcess (its test data for
// text compression); its key counts ß, æ, þ and Æ, Þ as one position each, as
// Jackcess does. Access counts such letters as the letters they stand for
// (the Northwind sample in fixtures/realworld shows it; the realworld check
// test holds that file), so here the stored key must differ from ours.
struct ForeignKey {
  const char* file;
  const char* table;
  const char* index;
  RowLocator row;
};
const ForeignKey kForeignKeys[] = {
    {"access/testUnicodeCompV2003.mdb", "Table", "Unicode", {55, 7}},
};

bool IsForeign(const std::string& file, const std::string& table, const std::string& index,
               const RowLocator& row) {
  return std::any_of(std::begin(kForeignKeys), std::end(kForeignKeys), [&](const ForeignKey& k) {
    return file == k.file && table == k.table && index == k.index && row == k.row;
  });
}

struct RowInfo {
  std::vector<Value> key_values;
  bool all_null = true;
};

class IndexFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(IndexFixtureTest, EveryIndexHoldsEveryRowInKeyOrder) {
  if (GetParam().empty()) {
    GTEST_SKIP() << "no fixtures at " << kFixtures;
  }
  testing::TempDir dir;
  const fs::path copy = dir.path() / fs::path(GetParam()).filename();
  fs::copy_file(kFixtures / GetParam(), copy);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  OpenOptions options;
  options.password = PasswordFor(GetParam());
  auto database = Database::Open(copy.string(), options);
  ASSERT_TRUE(database.ok()) << database.failure().description;
  Database& db = **database;

  std::size_t indexes = 0;
  for (const std::string& name : db.TableNames()) {
    SCOPED_TRACE("table " + name);
    auto table = db.OpenTable(name);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    const TableDef& def = table->def();
    for (const LogicalIndexDef& logical : def.logical_indexes) {
      // One logical index per real index is enough; several may share one.
      const auto first_over_real = std::find_if(
          def.logical_indexes.begin(), def.logical_indexes.end(),
          [&](const LogicalIndexDef& l) { return l.real_index == logical.real_index; });
      if (&*first_over_real != &logical) {
        continue;
      }
      SCOPED_TRACE("index " + logical.name);
      ++indexes;
      auto index = Index::Open(db, *table, logical.name);
      ASSERT_TRUE(index.ok()) << index.failure().description;
      const KeyEncoder& encoder = index->encoder();
      ASSERT_TRUE(encoder.unsupported_reason().empty()) << encoder.unsupported_reason();

      // The rows as the table scan sees them.
      std::map<RowLocator, RowInfo> rows;
      auto scan = table->Scan();
      ASSERT_TRUE(scan.ok());
      while (true) {
        auto more = scan->Next();
        ASSERT_TRUE(more.ok()) << more.failure().description;
        if (!*more) {
          break;
        }
        RowInfo info;
        for (const KeyColumn& column : encoder.columns()) {
          auto value = scan->row().Get(column.ordinal);
          ASSERT_TRUE(value.ok()) << value.failure().description;
          info.all_null = info.all_null && value->is_null() && column.type != ColumnType::kBoolean;
          info.key_values.push_back(std::move(value).value());
        }
        rows.emplace(scan->row().locator(), std::move(info));
      }

      // The walk.
      IndexCursor cursor = index->Cursor();
      std::set<RowLocator> seen;
      std::optional<IndexEntry> previous;
      while (true) {
        auto more = cursor.Next();
        ASSERT_TRUE(more.ok()) << more.failure().description;
        if (!*more) {
          break;
        }
        const IndexEntry& entry = cursor.entry();
        if (previous) {
          ASSERT_LT(*previous, entry) << "entries out of order on page " << cursor.leaf_page();
        }
        previous = entry;
        ASSERT_TRUE(seen.insert(entry.row).second)
            << "row " << entry.row.page << ":" << entry.row.row << " twice";
        const auto row = rows.find(entry.row);
        ASSERT_NE(row, rows.end()) << "entry for a row that the scan does not see";
        const auto key = encoder.Encode(row->second.key_values);
        ASSERT_TRUE(key.ok()) << key.failure().description;
        if (IsForeign(GetParam(), name, logical.name, entry.row)) {
          EXPECT_NE(KeyToHex(entry.key), KeyToHex(*key))
              << "row " << entry.row.page << ":" << entry.row.row << " is listed as foreign";
          continue;
        }
        ASSERT_EQ(KeyToHex(entry.key), KeyToHex(*key))
            << "row " << entry.row.page << ":" << entry.row.row;
      }
      for (const auto& [locator, info] : rows) {
        if (!seen.contains(locator)) {
          EXPECT_TRUE(index->real().ignore_nulls() && info.all_null)
              << "row " << locator.page << ":" << locator.row << " missing from the index";
        }
      }

      // Seeking each (sampled) row's key lands on the first entry with that
      // key, and the row is among the entries of equal key.
      std::size_t n = 0;
      for (const auto& [locator, info] : rows) {
        if (!seen.contains(locator) || IsForeign(GetParam(), name, logical.name, locator) ||
            (rows.size() >= kSeekAllBelow && n++ % kSeekStride != 0)) {
          continue;
        }
        auto found = index->Seek(info.key_values);
        ASSERT_TRUE(found.ok()) << found.failure().description;
        ASSERT_TRUE(found->has_value());
        IndexCursor& at = (*found)->cursor;
        const IndexKey key = at.entry().key;
        ASSERT_EQ(KeyToHex(key), KeyToHex(*encoder.Encode(info.key_values)));
        bool met = at.entry().row == locator;
        while (!met) {
          auto more = at.Next();
          ASSERT_TRUE(more.ok()) << more.failure().description;
          ASSERT_TRUE(*more && at.entry().key == key)
              << "row " << locator.page << ":" << locator.row << " not after its seek";
          met = at.entry().row == locator;
        }
      }
    }
  }
  RecordProperty("indexes", static_cast<int>(indexes));
}

// The page codec against the files: every index page, decoded and encoded
// again with its own prefix length, gives back the stored header, bitmap and
// entries (the bytes past the last entry are whatever the writer left there).
TEST_P(IndexFixtureTest, IndexPagesEncodeBackToTheirStoredBytes) {
  if (GetParam().empty()) {
    GTEST_SKIP() << "no fixtures at " << kFixtures;
  }
  testing::TempDir dir;
  const fs::path copy = dir.path() / fs::path(GetParam()).filename();
  fs::copy_file(kFixtures / GetParam(), copy);
  OpenOptions options;
  options.password = PasswordFor(GetParam());
  auto database = Database::Open(copy.string(), options);
  ASSERT_TRUE(database.ok()) << database.failure().description;
  Database& db = **database;
  for (const std::string& name : db.TableNames()) {
    auto table = db.OpenTable(name);
    ASSERT_TRUE(table.ok());
    for (const RealIndexDef& real : table->def().real_indexes) {
      std::vector<PageNumber> pending = {real.first_page};
      while (!pending.empty()) {
        const PageNumber number = pending.back();
        pending.pop_back();
        SCOPED_TRACE(name + " page " + std::to_string(number));
        auto page = db.pages().ReadPage(number);
        ASSERT_TRUE(page.ok());
        const auto stored = (*page)->span();
        auto node = DecodeIndexPage(stored, Where{copy.string(), name, number});
        ASSERT_TRUE(node.ok()) << node.failure().description;
        for (const IndexEntry& entry : node->entries) {
          if (!node->leaf) {
            pending.push_back(entry.child);
          }
        }
        if (node->child_tail != 0) {
          pending.push_back(node->child_tail);
        }
        auto encoded = EncodeIndexPage(*node, stored.size(), node->prefix_length);
        ASSERT_TRUE(encoded.ok()) << encoded.failure().description;
        const auto same = [&](std::size_t from, std::size_t to) {
          return std::equal(stored.begin() + static_cast<std::ptrdiff_t>(from),
                            stored.begin() + static_cast<std::ptrdiff_t>(to),
                            encoded->begin() + static_cast<std::ptrdiff_t>(from));
        };
        std::size_t used = 0;
        for (std::size_t i = 0; i < node->entries.size(); ++i) {
          used += IndexEntrySize(node->entries[i], node->leaf) - (i == 0 ? 0 : node->prefix_length);
        }
        EXPECT_TRUE(same(kIndexPageTypeOffset, kIndexPageFreeSpaceOffset)) << "type";
        EXPECT_TRUE(same(kIndexPageFreeSpaceOffset, kIndexPageFreeSpaceOffset + 2)) << "free";
        EXPECT_TRUE(same(kIndexPageTdefOffset, kIndexPageTdefOffset + 4)) << "owner";
        EXPECT_TRUE(same(kIndexPagePrevOffset, kIndexPagePrefixOffset + 2)) << "links, prefix";
        EXPECT_TRUE(same(kIndexPageBitmapOffset, kIndexPageEntriesOffset)) << "bitmap";
        EXPECT_TRUE(same(kIndexPageEntriesOffset, kIndexPageEntriesOffset + used)) << "entries";
      }
    }
  }
}

// Values near the stored ones (between two keys, before the first, after the
// last): seeking must land on the first entry whose key is not less.
std::vector<Value> ProbesNear(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kLong:
      return {Value::Long(value.long_value() - 1), Value::Long(value.long_value() + 1)};
    case ValueKind::kInteger:
      return {Value::Long(value.integer() - 1), Value::Long(value.integer() + 1)};
    case ValueKind::kDateTime:
      return {Value::Date({value.date_time().days - 0.5}),
              Value::Date({value.date_time().days + 0.5})};
    case ValueKind::kDouble:
      return {Value::Double(value.double_value() * 0.5 - 1)};
    case ValueKind::kText: {
      // Longer than the value, empty, and its first half (cut between
      // characters: at a byte that starts one).
      const std::string& text = value.text();
      std::size_t starts = 0;
      std::size_t cut = 0;
      const std::size_t characters =
          static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
          }));
      for (; cut < text.size(); ++cut) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 && starts++ == characters / 2) {
          break;
        }
      }
      return {Value::String(text + "я"), Value::String(""), Value::String(text.substr(0, cut))};
    }
    default:
      return {};
  }
}

TEST_P(IndexFixtureTest, SeekLandsOnTheFirstEntryAtOrAfterTheKey) {
  if (GetParam().empty()) {
    GTEST_SKIP() << "no fixtures at " << kFixtures;
  }
  testing::TempDir dir;
  const fs::path copy = dir.path() / fs::path(GetParam()).filename();
  fs::copy_file(kFixtures / GetParam(), copy);
  OpenOptions options;
  options.password = PasswordFor(GetParam());
  auto database = Database::Open(copy.string(), options);
  ASSERT_TRUE(database.ok()) << database.failure().description;
  Database& db = **database;
  constexpr std::size_t kProbedEntries = 40;
  for (const std::string& name : db.TableNames()) {
    auto table = db.OpenTable(name);
    ASSERT_TRUE(table.ok());
    for (const LogicalIndexDef& logical : table->def().logical_indexes) {
      SCOPED_TRACE(name + "." + logical.name);
      auto index = Index::Open(db, *table, logical.name);
      ASSERT_TRUE(index.ok());
      const std::size_t first_column = index->encoder().columns().front().ordinal;
      std::vector<IndexKey> keys;
      std::vector<RowLocator> rows;
      IndexCursor cursor = index->Cursor();
      while (*cursor.Next()) {
        keys.push_back(cursor.entry().key);
        rows.push_back(cursor.entry().row);
      }
      const std::size_t stride = std::max<std::size_t>(1, rows.size() / kProbedEntries);
      for (std::size_t i = 0; i < rows.size(); i += stride) {
        auto row = table->FetchRow(rows[i]);
        ASSERT_TRUE(row.ok() && row->has_value());
        auto value = (*row)->Get(first_column);
        ASSERT_TRUE(value.ok());
        for (const Value& probe : ProbesNear(*value)) {
          const std::vector<Value> values = {probe};
          auto key = index->encoder().Encode(values);
          ASSERT_TRUE(key.ok()) << key.failure().description;
          const auto expected = std::lower_bound(keys.begin(), keys.end(), *key);
          auto found = index->Seek(values);
          ASSERT_TRUE(found.ok()) << found.failure().description;
          if (expected == keys.end()) {
            EXPECT_FALSE(found->has_value()) << "found an entry past the last key";
          } else {
            ASSERT_TRUE(found->has_value()) << "no entry found, one expected";
            EXPECT_EQ(KeyToHex((*found)->cursor.entry().key), KeyToHex(*expected));
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexFixtureTest, ::testing::ValuesIn(FixtureFiles()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param.empty() ? "none" : param.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace tarnlow::jet
