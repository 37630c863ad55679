// Text read from a row and written into another is written from the UCS-2 it
// was stored as: the file must come out byte for byte as when the same text
// is written from its UTF-8, and read back as the text that was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "jet/database_creator.h"
#include "jet/format/text_codec.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

OpenOptions Writable() {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return options;
}

// A text column and a memo column each with and without compression; with
// `indexed`, both text columns are indexed.
TableSpec TextTable(const char* name, bool indexed = false) {
  TableSpec spec;
  spec.name = name;
  spec.columns = {{"id", ColumnType::kLong},
                  {"text_c", ColumnType::kText},
                  {"text_p", ColumnType::kText},
                  {"memo_c", ColumnType::kMemo},
                  {"memo_p", ColumnType::kMemo}};
  spec.columns[2].compressed_unicode = false;
  spec.columns[4].compressed_unicode = false;
  if (indexed) {
    spec.indexes = {{"text_c", {{"text_c"}}}, {"text_p", {{"text_p"}}}};
  }
  return spec;
}
constexpr std::size_t kId = 0;
constexpr std::size_t kTextC = 1;
constexpr std::size_t kTextP = 2;
constexpr std::size_t kMemoC = 3;
constexpr std::size_t kMemoP = 4;

struct Case {
  const char* name;
  std::string text;
  bool exact;  // read back, it keeps the form it was stored in
};

std::vector<Case> Cases() {
  std::string cyrillic;
  for (int i = 0; i < 3000; ++i) {
    cyrillic += i % 7 == 0 ? " " : "д";
  }
  return {
      {"Latin, compressed where it may be", "Plain Latin words 123", true},
      {"Cyrillic, plain everywhere", "Постановление Правительства", true},
      {"mixed, compressed where it may be", "Приказ от 22.12.2000 № 1420-ОЗ «О порядке»", true},
      {"surrogate pair", "знак \xF0\x9F\x98\x80 и \xF4\x8F\xBF\xBF", true},
      {"unpaired high surrogate",
       "\xED\xA0\xBD"
       "A",
       false},
      {"unpaired low surrogate at the end", "abc \xED\xB8\x80", false},
      {"begins with U+FEFF",
       "\xEF\xBB\xBF"
       "abc",
       true},
      {"begins with U+FEFF, then Cyrillic",
       "\xEF\xBB\xBF"
       "Привет",
       true},
      {"a low byte of 0 keeps it plain", "\xC4\x80 and \xC4\x85", true},
      {"empty", "", true},
      {"Latin too long to compress", std::string(1500, 'x'), true},
      {"Cyrillic in a chain of pages", cyrillic, true},
  };
}

bool FitsText(const Value& v) {
  return v.is_null() || Utf16Length(v.text()) <= 255;
}

// The copies and changes of a source row (`read`), numbered from `id`: the
// text into the columns of the other compression, text and memo crossed,
// and values changed after reading.
std::vector<RowValues> CopiesOf(const RowValues& read, std::int32_t id) {
  std::vector<RowValues> out;
  out.push_back({Value::Long(id), read[kTextP], read[kTextC], read[kMemoP], read[kMemoC]});
  out.push_back({Value::Long(id + 1), FitsText(read[kMemoC]) ? read[kMemoC] : Value(),
                 FitsText(read[kMemoP]) ? read[kMemoP] : Value(), read[kTextC], read[kTextP]});
  RowValues changed = read;
  changed[kId] = Value::Long(id + 2);
  for (const std::size_t column : {kTextC, kMemoP}) {
    if (!changed[column].is_null()) {
      changed[column] = Value::String(changed[column].text() + "!");
    }
  }
  out.push_back(std::move(changed));
  return out;
}

// The file after the source rows are written, read back, copied into table
// C and updated in place with one another's columns, and the copies whose
// text the index keys can spell (none past U+FFFF) into the indexed table K;
// `from_utf8` writes every text read from its UTF-8 instead of the form it
// was read in. The lines `expected` of table C.
void WriteCopies(const std::string& file, bool from_utf8, std::vector<std::string>& expected) {
  auto db = Database::Open(file, Writable());
  ASSERT_TRUE(db.ok()) << db.failure().description;
  auto source = TableWriter::Open(**db, "T");
  auto copy = TableWriter::Open(**db, "C");
  auto keyed = TableWriter::Open(**db, "K");
  ASSERT_TRUE(source.ok() && copy.ok() && keyed.ok());
  const std::vector<Case> cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Value text = Value::String(cases[i].text);
    auto at = (*source)->Insert(RowValues{Value::Long(static_cast<std::int32_t>(i)),
                                          FitsText(text) ? text : Value(),
                                          FitsText(text) ? text : Value(), text, text});
    ASSERT_TRUE(at.ok()) << cases[i].name << ": " << at.failure().description;
  }
  std::vector<std::pair<RowLocator, RowValues>> rows;
  {
    auto table = (*db)->OpenTable("T");
    ASSERT_TRUE(table.ok());
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok());
    while (*cursor->Next()) {
      RowValues values;
      for (std::size_t c = 0; c < cursor->row().column_count(); ++c) {
        values.push_back(*cursor->row().Get(c));
      }
      rows.emplace_back(cursor->row().locator(), std::move(values));
    }
  }
  ASSERT_EQ(rows.size(), cases.size());
  expected.clear();
  for (auto& [at, values] : rows) {
    const Case& c = cases[static_cast<std::size_t>(values[kId].long_value())];
    SCOPED_TRACE(c.name);
    for (std::size_t column = 0; column < values.size(); ++column) {
      Value& v = values[column];
      if (v.kind() != ValueKind::kText) {
        continue;
      }
      // Short text in the row may be decoded at once; memo text is kept.
      const bool kept = v.text_value().read_as_stored();
      if (column == kMemoC || column == kMemoP) {
        EXPECT_EQ(kept, c.exact) << "column " << column;
      } else if (!c.exact) {
        EXPECT_FALSE(kept) << "column " << column;
      }
      if (from_utf8) {
        v = Value::String(v.text());
      }
    }
    for (RowValues& row : CopiesOf(values, 100 * (values[kId].long_value() + 1))) {
      expected.push_back(testing::CsvLine(row));
      auto copied = (*copy)->Insert(row);
      ASSERT_TRUE(copied.ok()) << copied.failure().description;
      if (std::none_of(c.text.begin(), c.text.end(),
                       [](char b) { return static_cast<unsigned char>(b) >= 0xF0; })) {
        auto indexed = (*keyed)->Insert(row);
        ASSERT_TRUE(indexed.ok()) << indexed.failure().description;
      }
    }
    // The row rewritten with its own columns swapped: text and memo each
    // into the other compression, the row moved where it grows.
    std::vector<std::optional<Value>> changes(values.size());
    changes[kTextC] = values[kTextP];
    changes[kTextP] = values[kTextC];
    changes[kMemoC] = values[kMemoP];
    changes[kMemoP] = values[kMemoC];
    ASSERT_TRUE((*source)->UpdateChanged(at, changes).ok());
  }
  ASSERT_TRUE((*db)->Close().ok());
}

TEST(StoredText, WritesTheFileThatItsUtf8Writes) {
  testing::TempDir dir;
  const fs::path created = dir.path() / "created.mdb";
  ASSERT_TRUE(
      CreateDatabase(created.string(), {}, {TextTable("T"), TextTable("C"), TextTable("K", true)})
          .ok());
  const std::string stored = (dir.path() / "stored.mdb").string();
  const std::string utf8 = (dir.path() / "utf8.mdb").string();
  fs::copy_file(created, stored);
  fs::copy_file(created, utf8);
  std::vector<std::string> expected;
  std::vector<std::string> expected_utf8;
  WriteCopies(stored, false, expected);
  WriteCopies(utf8, true, expected_utf8);
  EXPECT_EQ(expected, expected_utf8);
  EXPECT_EQ(testing::FileBytes(stored), testing::FileBytes(utf8));
  int code = 0;
  const auto check = testing::Run(
      std::string(MDBTOOL_PATH) + " check " + testing::ShellQuote(stored) + " 2>&1", &code);
  EXPECT_EQ(code, 0) << "mdbtool check: " << check.value_or("");

  // Unpaired surrogates were read as U+FFFD and are written so.
  const std::string replaced =
      "\"\xEF\xBF\xBD"
      "A\"";
  EXPECT_NE(std::find_if(
                expected.begin(), expected.end(),
                [&](const std::string& line) { return line.find(replaced) != std::string::npos; }),
            expected.end());
  expected = testing::Sorted(expected);
  EXPECT_EQ(testing::FirstDifference(expected, testing::OurRows(stored, "C")), "");
  if (auto theirs = testing::MdbtoolsRows(stored, "C")) {
    // mdb-export prints empty text as it prints null, and each unit of a
    // character past U+FFFF as "?".
    std::vector<std::string> shown = expected;
    for (std::string& line : shown) {
      for (std::size_t at; (at = line.find("\"\"")) != std::string::npos;) {
        line.erase(at, 2);
      }
      for (std::size_t at = 0; at < line.size(); ++at) {
        if (static_cast<unsigned char>(line[at]) >= 0xF0) {
          line.replace(at, 4, "??");
        }
      }
    }
    EXPECT_EQ(testing::FirstDifference(testing::Sorted(shown), *theirs), "") << "mdb-export";
  }
  if (auto theirs = testing::MdbReaderRows(stored, "C")) {
    EXPECT_EQ(testing::FirstDifference(expected, *theirs), "") << "mdb-reader";
  }
}

}  // namespace
}  // namespace tarnlow::jet
