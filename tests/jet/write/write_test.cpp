// Writing rows into copies of Access-made files, read back by our reader,
// mdbtools and mdb-reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "jet/database_creator.h"
#include "jet/table_writer.h"
#include "jet/write/usage_map_edit.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

using testing::MdbReaderRows;
using testing::MdbtoolsRows;
using testing::OurRows;
using testing::TempDir;

Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

// Text of 1..max characters, Latin and Cyrillic mixed (no quotes, so the CSV
// forms compare directly).
std::string RandomText(std::mt19937& random, std::size_t max) {
  static const std::vector<std::string> kLetters = {"a", "b", "z", "Q", "7", " ", "ж",
                                                    "Я", "ё", "ф", "Щ", "-", "é"};
  std::string out;
  const std::size_t n = std::uniform_int_distribution<std::size_t>(1, max)(random);
  for (std::size_t i = 0; i < n; ++i) {
    out += kLetters[random() % kLetters.size()];
  }
  return out;
}

std::uint32_t Seed() {
  if (const char* s = std::getenv("TARNLOW_TEST_SEED")) {
    return static_cast<std::uint32_t>(std::stoul(s));
  }
  return std::random_device{}();
}

void ExpectIndependentReadersAgree(const std::string& file, const std::string& table,
                                   const std::vector<std::string>& expected) {
  EXPECT_EQ(testing::FirstDifference(expected, OurRows(file, table)), "")
      << "our reader after reopening";
  if (auto theirs = MdbtoolsRows(file, table)) {
    EXPECT_EQ(testing::FirstDifference(expected, *theirs), "") << "mdb-export";
  }
  if (auto theirs = MdbReaderRows(file, table)) {
    EXPECT_EQ(testing::FirstDifference(expected, *theirs), "") << "mdb-reader";
  }
  if (testing::HaveProgram("mdb-count")) {
    auto count =
        testing::Run("mdb-count " + testing::ShellQuote(file) + " " + testing::ShellQuote(table));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(std::stoul(*count), expected.size()) << "row count in the table definition";
  }
  int code = 0;
  auto check = testing::Run(
      std::string(MDBTOOL_PATH) + " check " + testing::ShellQuote(file) + " 2>&1", &code);
  EXPECT_EQ(code, 0) << "mdbtool check: " << check.value_or("");
}

// Random inserts, updates (growing rows move and leave an overflow pointer)
// and deletes on text-only tables without indexes.
struct RandomCase {
  const char* fixture;
  const char* table;
  std::size_t text_max;
};

class RandomWrites : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomWrites, IndependentReadersSeeExactlyTheExpectedRows) {
  SKIP_WITHOUT_SHARED();
  const RandomCase c = GetParam();
  const std::uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TARNLOW_TEST_SEED repeats it)");
  std::mt19937 random(seed);
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();

  std::map<RowLocator, std::vector<Value>> expected;
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto table = (*db)->OpenTable(c.table);
    ASSERT_TRUE(table.ok());
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok());
    while (*cursor->Next()) {
      std::vector<Value> row;
      for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
        row.push_back(*cursor->row().Get(i));
      }
      expected[cursor->row().locator()] = row;
    }
    auto writer = TableWriter::Open(**db, c.table);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    const std::size_t columns = (*writer)->def().columns.size();
    auto random_row = [&] {
      RowValues row(columns);
      for (auto& v : row) {
        v = random() % 5 == 0 ? Value() : Value::String(RandomText(random, c.text_max));
      }
      return row;
    };
    for (int op = 0; op < 300; ++op) {
      const auto pick = random() % 100;
      if (pick < 55 || expected.empty()) {
        const RowValues row = random_row();
        auto at = (*writer)->Insert(row);
        ASSERT_TRUE(at.ok()) << at.failure().description;
        ASSERT_EQ(expected.count(*at), 0u) << "a new row took a live row's place";
        expected[*at] = row;
      } else {
        auto it = expected.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random() % expected.size()));
        if (pick < 85) {
          const RowValues row = random_row();
          ASSERT_TRUE((*writer)->Update(it->first, row).ok());
          it->second = row;
        } else {
          ASSERT_TRUE((*writer)->Delete(it->first).ok());
          expected.erase(it);
        }
      }
    }
  }
  std::vector<std::string> lines;
  for (const auto& [at, row] : expected) {
    lines.push_back(testing::CsvLine(row));
  }
  ExpectIndependentReadersAgree(file, c.table, testing::Sorted(lines));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RandomWrites,
    ::testing::Values(RandomCase{"access/delTestV2003.mdb", "Table", 50},
                      RandomCase{"access/overflowTestV2003.mdb", "Table1", 50}),
    [](const auto& param_info) { return std::string(param_info.param.table); });

// Values at the limits of their columns, long memo text in Cyrillic in each
// of the three long-value forms, and decimals at their precision.
TEST(TypedWrites, ValuesAtTheirLimitsRoundTrip) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string promotion = dir.Copy("access/testPromotionV2003.mdb").string();
  const std::string numeric = dir.Copy("access/fixedNumericTestV2003.mdb").string();
  std::vector<std::string> expected_jobs;
  {
    auto db = OpenForWriting(promotion);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "jobDB1");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    const std::string long_text(255, 'x');
    std::string cyrillic;
    for (int i = 0; i < 255; ++i) {
      cyrillic += "Ж";
    }
    const std::vector<std::vector<std::pair<std::string, Value>>> rows = {
        {{"ID", Value::Long(INT32_MAX)},
         {"MainNumber", Value::Long(INT32_MIN)},
         {"PhaseNumber", Value::Double(1e15)},
         {"JobName", Value::String(long_text)}},
        {{"ID", Value::Integer(-1)},
         {"JobName", Value::String(cyrillic)},
         {"FullNumber", Value::Double(-42)}},
        {{"ID", Value::Long(0)}},
    };
    for (const auto& named : rows) {
      auto row = (*writer)->MakeRow(named);
      ASSERT_TRUE(row.ok());
      // The columns left out take their defaults (several of them 0).
      auto expected = (*writer)->NewRowValues();
      ASSERT_TRUE(expected.ok()) << expected.failure().description;
      for (std::size_t i = 0; i < row->size(); ++i) {
        if (!(*row)[i].is_null()) {
          (*expected)[i] = (*row)[i];
        }
      }
      ASSERT_TRUE((*writer)->Insert(*row).ok());
      expected_jobs.push_back(testing::CsvLine(*expected));
    }
  }
  ExpectIndependentReadersAgree(promotion, "jobDB1", testing::Sorted(expected_jobs));

  std::vector<std::string> expected_memo = OurRows(numeric, "test");
  {
    auto db = OpenForWriting(numeric);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "test");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    std::string chain;  // 3000 Cyrillic characters: 6000 bytes, a chain of two rows
    for (int i = 0; i < 3000; ++i) {
      chain += (i % 7 == 0) ? " " : "д";
    }
    Decimal max;
    max.low = 999999999999999999ull;  // 18 digits
    Decimal negative = max;
    negative.negative = true;
    const std::vector<std::pair<std::string, Decimal>> memos = {
        {"короткий", max},
        {std::string(1500, 'L'), negative},
        {chain, Decimal{}},
        {std::string(900, 'c') + "ЖЖ", max}};
    for (const auto& [memo, number] : memos) {
      auto row =
          (*writer)->MakeRow({{"col1", Value::String(memo)}, {"col2", Value::Numeric(number)}});
      ASSERT_TRUE(row.ok());
      auto at = (*writer)->Insert(*row);
      ASSERT_TRUE(at.ok()) << at.failure().description;
      Decimal shown = number;
      shown.scale = 0;
      (*row)[1] = Value::Numeric(shown);
      expected_memo.push_back(testing::CsvLine(*row));
    }
  }
  expected_memo = testing::Sorted(expected_memo);
  EXPECT_EQ(OurRows(numeric, "test"), expected_memo);
  if (auto theirs = MdbtoolsRows(numeric, "test")) {
    EXPECT_EQ(*theirs, expected_memo) << "mdb-export";
  }
}

// Long values leave their pages when the row changes or goes: a table that is
// filled and emptied again many times does not keep growing.
TEST(TypedWrites, LongValuePagesAreReused) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/fixedNumericTestV2003.mdb").string();
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok());
  auto writer = TableWriter::Open(**db, "test");
  ASSERT_TRUE(writer.ok());
  const std::string big(3000, 'W');  // plain UCS-2: one LVAL page of its own each
  std::size_t pages_after_first_round = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<RowLocator> rows;
    for (int i = 0; i < 10; ++i) {
      auto row = (*writer)->MakeRow({{"col1", Value::String(big + std::to_string(i))}});
      auto at = (*writer)->Insert(*row);
      ASSERT_TRUE(at.ok()) << at.failure().description;
      rows.push_back(*at);
    }
    for (const RowLocator at : rows) {
      ASSERT_TRUE((*writer)->Delete(at).ok());
    }
    if (round == 0) {
      pages_after_first_round = (*db)->pages().page_count();
    }
  }
  EXPECT_LE((*db)->pages().page_count(), pages_after_first_round + 1);
}

// The last page of a usage map, found from the end, is the last of its list:
// on the maps of a host file (inline ones, and reference ones once a page
// beyond the window joins them) and as pages come and go.
TEST(UsageMaps, LastPageIsTheLastOfTheList) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("host/host-1k.mdb").string();
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok());
  WriteUnit unit((*db)->pages());  // never committed
  std::vector<std::pair<std::string, RowLocator>> maps;
  for (const std::string& name : (*db)->TableNames()) {
    auto table = (*db)->OpenTable(name);
    ASSERT_TRUE(table.ok()) << name;
    maps.emplace_back(name, table->def().used_pages);
    maps.emplace_back(name, table->def().free_pages);
  }
  const auto expect_last_is_back = [&](const std::string& name, RowLocator map) {
    auto pages = MapPages(unit, map, name);
    auto last = LastMapPage(unit, map, name);
    ASSERT_TRUE(pages.ok() && last.ok()) << name;
    if (pages->empty()) {
      EXPECT_FALSE(last->has_value()) << name;
    } else {
      EXPECT_EQ(last->value_or(0), pages->back()) << name;
    }
  };
  std::mt19937 random(Seed());
  for (const auto& [name, map] : maps) {
    SCOPED_TRACE(name);
    expect_last_is_back(name, map);
    auto pages = MapPages(unit, map, name);
    ASSERT_TRUE(pages.ok());
    for (const PageNumber page : *pages) {  // emptied from the front
      ASSERT_TRUE(MapSet(unit, map, page, false, name).ok());
      expect_last_is_back(name, map);
    }
    for (int i = 0; i < 20; ++i) {
      // Near pages, and far ones that turn the map into a reference map.
      const auto page =
          static_cast<PageNumber>(i % 5 == 4 ? 40000 + random() % 100000 : 3 + random() % 600);
      ASSERT_TRUE(MapSet(unit, map, page, random() % 4 != 0, name).ok());
      expect_last_is_back(name, map);
    }
  }
}

// Page buffers and page objects go back to a pool when a unit is abandoned,
// a transaction rolls back or the cache drops a page, and come out again for
// other pages: nothing they held may reach a page read or written later.
TEST(ReusedBuffers, CarryNothingOfAnEarlierPage) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  options.cache_bytes = 24 * kJet4PageSize;  // small: pages are dropped and read again
  auto db = Database::Open(file, options);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  PageIo& pages = (*db)->pages();
  const PageNumber stored_pages = pages.page_count();
  std::vector<std::vector<std::byte>> original(stored_pages);
  for (PageNumber p = 3; p < stored_pages; ++p) {
    auto page = pages.ReadPage(p);
    ASSERT_TRUE(page.ok());
    original[p].assign((*page)->bytes.begin(), (*page)->bytes.end());
  }
  constexpr std::byte kStale{0xA5};
  // Stale bytes into every buffer an abandoned unit holds...
  {
    WriteUnit unit(pages);
    for (PageNumber p = 3; p < stored_pages; ++p) {
      auto bytes = unit.Modify(p);
      ASSERT_TRUE(bytes.ok());
      std::fill(bytes->begin(), bytes->end(), kStale);
    }
    for (int i = 0; i < 16; ++i) {
      auto fresh = unit.Allocate();
      ASSERT_TRUE(fresh.ok());
      auto bytes = unit.Modify(*fresh);
      ASSERT_TRUE(bytes.ok());
      std::fill(bytes->begin(), bytes->end(), kStale);
    }
  }
  // ...and into the pages of saves that a rollback forgets.
  auto writer = TableWriter::Open(**db, "Table");
  ASSERT_TRUE(writer.ok());
  const auto row_of = [&](const std::string& text) {
    return RowValues((*writer)->def().columns.size(), Value::String(text));
  };
  ASSERT_TRUE((*db)->BeginTransaction().ok());
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE((*writer)->Insert(row_of(std::string(48, 'R'))).ok());
  }
  ASSERT_TRUE((*db)->RollbackTransaction().ok());

  {
    WriteUnit unit(pages);
    for (PageNumber p = 3; p < stored_pages; ++p) {  // most read again into reused pages
      auto bytes = unit.Read(p);
      ASSERT_TRUE(bytes.ok());
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), original[p].begin(), original[p].end()))
          << "page " << p << " read";
    }
    for (PageNumber p = 3; p < stored_pages; p += 2) {
      auto bytes = unit.Modify(p);
      ASSERT_TRUE(bytes.ok());
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), original[p].begin(), original[p].end()))
          << "page " << p << " staged";
    }
    for (int i = 0; i < 16; ++i) {
      auto fresh = unit.Allocate();
      ASSERT_TRUE(fresh.ok());
      auto bytes = unit.Read(*fresh);
      ASSERT_TRUE(bytes.ok());
      EXPECT_TRUE(
          std::all_of(bytes->begin(), bytes->end(), [](std::byte b) { return b == std::byte{0}; }))
          << "new page " << *fresh;
    }
  }
  // Saves that take the pool's buffers for new data and long-value pages.
  std::vector<RowLocator> rows;
  for (std::size_t i = 0; i < 90; ++i) {
    auto at = (*writer)->Insert(row_of(std::string(1 + i % 40, 'k')));
    ASSERT_TRUE(at.ok()) << at.failure().description;
    rows.push_back(*at);
  }
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    ASSERT_TRUE((*writer)->Delete(rows[i]).ok());
  }
  const std::vector<std::string> expected = testing::TableRows(**db, "Table");
  writer->reset();
  db->reset();
  ExpectIndependentReadersAgree(file, "Table", expected);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(std::string(64, static_cast<char>(0xA5))), std::string::npos);
  std::string rolled_back_ucs2;
  for (int i = 0; i < 24; ++i) {
    rolled_back_ucs2 += std::string("R\0", 2);
  }
  EXPECT_EQ(bytes.find(rolled_back_ucs2), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(32, 'R')), std::string::npos);
}

// Units in turn share the table of pages read (kept between saves): what one
// unit read must never be handed to a later unit after a save changed it.
TEST(ReadCopies, AreNotSeenByTheNextUnit) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  auto db = Database::Open(file, options);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  PageIo& pages = (*db)->pages();
  const PageNumber last = std::min<PageNumber>(pages.page_count(), 40);
  const auto mark = [](PageNumber p, int round) {
    return static_cast<std::byte>(p * 7 + static_cast<PageNumber>(round));
  };
  for (int round = 0; round < 3; ++round) {
    {
      // Reads every page, then ends: abandoned, or committed with nothing staged.
      WriteUnit reader(pages);
      for (PageNumber p = 3; p < last; ++p) {
        ASSERT_TRUE(reader.Read(p).ok());
      }
      if (round == 1) {
        ASSERT_TRUE(reader.Commit().ok());
      }
    }
    {
      WriteUnit writer(pages);
      for (PageNumber p = 3; p < last; ++p) {
        auto bytes = writer.Modify(p);
        ASSERT_TRUE(bytes.ok());
        bytes->back() = mark(p, round);
      }
      ASSERT_TRUE(writer.Commit().ok());
    }
    WriteUnit next(pages);
    for (PageNumber p = 3; p < last; ++p) {
      auto bytes = next.Read(p);
      ASSERT_TRUE(bytes.ok());
      EXPECT_EQ(bytes->back(), mark(p, round)) << "page " << p << ", round " << round;
      auto staged = next.Modify(p);
      ASSERT_TRUE(staged.ok());
      EXPECT_EQ(staged->back(), mark(p, round)) << "page " << p << ", round " << round;
    }
  }
}

// A refused save leaves the file byte for byte as it was, and says why in
// Russian, naming the table and the column.
TEST(Refusals, LeaveTheFileUnchanged) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* fixture;
    const char* table;
    const char* column;
    Value value;
    std::int32_t number;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"access/delTestV2003.mdb", "Table", "a", Value::String(std::string(51, 'x')),
       kErrorValueRefused, "длиннее поля"},
      {"access/delTestV2003.mdb", "Table", "a", Value::Long(5), kErrorValueRefused, "не того типа"},
      {"access/testPromotionV2003.mdb", "jobDB1", "PhaseNumber", Value::String("1"),
       kErrorValueRefused, "PhaseNumber"},
      {"access/fixedNumericTestV2003.mdb", "test", "col2",
       Value::Numeric(Decimal{false, 0, 1000000000000000000ull, 0, 0}), kErrorValueRefused,
       "точность"},
      {"host/host-small.mdb", "tblNDKinds", "KindID", Value(), kErrorRequired,
       "не может быть пустым"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.column);
    TempDir dir;
    const std::string file = dir.Copy(c.fixture).string();
    const std::string before = testing::FileBytes(file);
    {
      auto db = OpenForWriting(file);
      ASSERT_TRUE(db.ok());
      auto writer = TableWriter::Open(**db, c.table);
      ASSERT_TRUE(writer.ok()) << writer.failure().description;
      auto row = (*writer)->MakeRow({{c.column, c.value}});
      ASSERT_TRUE(row.ok());
      auto at = (*writer)->Insert(*row);
      ASSERT_FALSE(at.ok());
      EXPECT_EQ(at.failure().number, c.number);
      EXPECT_NE(at.failure().description.find(c.words), std::string::npos)
          << at.failure().description;
      EXPECT_NE(at.failure().description.find(c.table), std::string::npos)
          << at.failure().description;
    }
    EXPECT_EQ(testing::FileBytes(file), before);
    EXPECT_FALSE(std::filesystem::exists(LogPath(file)));
  }
}

// A batch reaches the file only at CommitBatch; abandoned, or spoiled by one
// failed save, it leaves the file byte for byte as it was.
TEST(Batches, LandWholeAtCommitOrNotAtAll) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(file, "Table");
  const std::string before = testing::FileBytes(file);
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok());
  auto writer = TableWriter::Open(**db, "Table");
  ASSERT_TRUE(writer.ok());
  TableWriter& w = **writer;
  const auto row = [&](const std::string& a) {
    return *w.MakeRow({{"a", Value::String(a)}, {"b", Value::String("b")}});
  };
  struct Case {
    const char* name;
    bool commit;  // try to commit after the rows
    bool spoil;   // one save in the middle fails
  };
  for (const Case c : {Case{"abandoned", false, false}, Case{"spoiled", true, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(w.BeginBatch().ok());
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(w.Insert(row("пакет " + std::to_string(i))).ok());
      if (c.spoil && i == 150) {
        EXPECT_FALSE(w.Insert(row(std::string(51, 'x'))).ok());
        EXPECT_FALSE(w.Insert(row("после")).ok()) << "a spoiled batch takes no more rows";
        break;
      }
    }
    if (c.commit) {
      const Status committed = w.CommitBatch();
      EXPECT_FALSE(committed.ok());
    } else {
      w.AbandonBatch();
    }
    EXPECT_FALSE(w.in_batch());
    EXPECT_EQ(testing::FileBytes(file), before);
  }
  // A row saved in the batch cannot be changed again in it: the second change
  // would start from the file's values, which the batch has not touched.
  ASSERT_TRUE(w.BeginBatch().ok());
  auto first = w.Insert(row("один"));
  ASSERT_TRUE(first.ok());
  const Status again = w.Update(*first, row("два"));
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.failure().description.find("уже изменена"), std::string::npos);
  w.AbandonBatch();
  // Committed, every row is there, in our reading and in mdbtools'.
  ASSERT_TRUE(w.BeginBatch().ok());
  std::vector<std::string> expected = base;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.Insert(row("пакет " + std::to_string(i))).ok());
    expected.push_back("\"пакет " + std::to_string(i) + "\",\"b\"");
  }
  EXPECT_EQ(testing::FileBytes(file), before) << "nothing before the commit";
  ASSERT_TRUE(w.CommitBatch().ok());
  writer->reset();
  db->reset();
  expected = testing::Sorted(expected);
  EXPECT_EQ(testing::OurRows(file, "Table"), expected);
  if (auto theirs = testing::MdbtoolsRows(file, "Table")) {
    EXPECT_EQ(*theirs, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(LogPath(file))) << "removed when the file closed";
}

TEST(Locking, SecondWriterIsRefusedWhileTheFirstIsOpen) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  auto first = OpenForWriting(file);
  ASSERT_TRUE(first.ok());
  auto second = OpenForWriting(file);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.failure().number, platform::kFileErrorLocked);
  EXPECT_NE(second.failure().description.find("занят"), std::string::npos);
  auto reader = Database::Open(file);
  EXPECT_FALSE(reader.ok()) << "a writer excludes readers too";
}

TEST(Locking, ReadOnlyDatabaseRefusesWriters) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  auto db = Database::Open(file);
  ASSERT_TRUE(db.ok());
  auto writer = TableWriter::Open(**db, "Table");
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(writer.failure().number, kErrorNotWritable);
}

}  // namespace
}  // namespace tarnlow::jet

namespace tarnlow::jet {
namespace {

// mdbtool import: the rows of a CSV file land in the table with their types
// converted; a bad field stops the import and names its line.
TEST(MdbtoolImport, AppendsTypedRowsAndRefusesBadOnes) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("access/testPromotionV2003.mdb").string();
  const std::string csv = (dir.path() / "rows.csv").string();
  testing::WriteAll(
      csv, "JobName,ID,PhaseNumber\n\"Работа, первая\",1,2\n,2,\n\"с \"\"кавычками\"\"\",3,-7\n");
  const std::string tool = std::string(MDBTOOL_PATH);
  int code = -1;
  auto out = testing::Run(tool + " import " + testing::ShellQuote(file) + " jobDB1 " +
                              testing::ShellQuote(csv) + " 2>&1",
                          &code);
  ASSERT_EQ(code, 0) << out.value_or("");
  // MainNumber and FullNumber, which the header leaves out, take their
  // default 0; the empty PhaseNumber of the second row is a null given.
  const std::vector<std::string> expected = testing::Sorted(
      {"1,0,2,\"Работа, первая\",,,,,,0", "2,0,,,,,,,,0", "3,0,-7,\"с \"\"кавычками\"\"\",,,,,,0"});
  if (auto theirs = MdbtoolsRows(file, "jobDB1")) {
    EXPECT_EQ(*theirs, expected);
  }

  const std::string before = testing::FileBytes(file);
  testing::WriteAll(csv, "ID,PhaseNumber\n4,не число\n");
  out = testing::Run(tool + " import " + testing::ShellQuote(file) + " jobDB1 " +
                         testing::ShellQuote(csv) + " 2>&1",
                     &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.value_or("").find("строка 2"), std::string::npos) << out.value_or("");
  EXPECT_EQ(testing::FileBytes(file), before);
}

}  // namespace
}  // namespace tarnlow::jet

namespace tarnlow::jet {
namespace {

// Tables with indexes (a unique primary key, a text index in the General sort
// order): random saves keep every index in step, as `mdbtool check` and the
// independent readers see, and a duplicate key is refused with the file
// unchanged.
// A table's rows with where they lie, by their first column (a Long key).
std::map<std::int32_t, std::pair<RowLocator, RowValues>> RowsByFirstColumn(Database& db,
                                                                           const char* name) {
  std::map<std::int32_t, std::pair<RowLocator, RowValues>> rows;
  auto table = db.OpenTable(name);
  auto cursor = table->Scan();
  while (*cursor->Next()) {
    RowValues values;
    for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
      values.push_back(*cursor->row().Get(i));
    }
    rows[values[0].long_value()] = {cursor->row().locator(), values};
  }
  return rows;
}

struct HostCase {
  const char* fixture;
  const char* password;
};

class HostWrites : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostWrites, IndexesFollowRandomSaves) {
  SKIP_WITHOUT_SHARED();
  const HostCase c = GetParam();
  const std::uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TARNLOW_TEST_SEED repeats it)");
  std::mt19937 random(seed);
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  options.password = c.password;
  std::vector<std::string> expected;
  {
    auto db = Database::Open(file, options);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, "tblNDKinds");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    auto rows = RowsByFirstColumn(**db, "tblNDKinds");
    ASSERT_FALSE(rows.empty());
    const std::string before = testing::FileBytes(file);
    {
      // A key the table holds already: refused before anything is written.
      RowValues duplicate = rows.begin()->second.second;
      auto refused = (*writer)->Insert(duplicate);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.failure().number, kErrorDuplicateKey) << refused.failure().description;
      EXPECT_NE(refused.failure().description.find("tblNDKinds"), std::string::npos);
      EXPECT_EQ(testing::FileBytes(file), before);
    }
    std::int32_t next_id = rows.rbegin()->first + 1;
    for (int op = 0; op < 120; ++op) {
      const auto pick = random() % 100;
      auto it = rows.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(random() % rows.size()));
      if (pick < 50) {
        const std::int32_t id = next_id++;
        auto values = (*writer)->MakeRow(
            {{"KindID", Value::Long(id)},
             {"Name_RU", Value::String(RandomText(random, 200))},
             {"SortOrder", Value::Long(static_cast<std::int32_t>(random() % 9))}});
        auto at = (*writer)->Insert(*values);
        ASSERT_TRUE(at.ok()) << at.failure().description;
        rows[id] = {*at, *values};
      } else if (pick < 80) {
        RowValues values = it->second.second;
        values[1] = Value::String(RandomText(random, 250));
        std::int32_t id = it->first;
        if (random() % 3 == 0) {
          id = next_id++;  // a new key: the entry moves in the primary key
          values[0] = Value::Long(id);
        }
        const RowLocator at = it->second.first;
        ASSERT_TRUE((*writer)->Update(at, values).ok());
        rows.erase(it);
        rows[id] = {at, values};
      } else if (rows.size() > 1) {
        ASSERT_TRUE((*writer)->Delete(it->second.first).ok());
        rows.erase(it);
      }
    }
    for (const auto& [id, row] : rows) {
      expected.push_back(testing::CsvLine(row.second));
    }
  }
  expected = testing::Sorted(expected);
  if (*c.password != 0) {
    ::setenv("TARNLOW_DATABASE_PASSWORD", c.password, 1);
  }
  EXPECT_EQ(testing::FirstDifference(expected, *MdbtoolsRows(file, "tblNDKinds")), "");
  int code = 0;
  auto check = testing::Run(
      std::string(MDBTOOL_PATH) + " check " + testing::ShellQuote(file) + " 2>&1", &code);
  EXPECT_EQ(code, 0) << "mdbtool check: " << check.value_or("");
  if (auto theirs = MdbReaderRows(file, "tblNDKinds")) {
    EXPECT_EQ(testing::FirstDifference(expected, *theirs), "") << "mdb-reader";
  }
  ::unsetenv("TARNLOW_DATABASE_PASSWORD");
}

// A unique key moved to its neighbour: the save's check finds the new key
// missing next to the entry the same save then removes, so the leaf changes
// between the check and the insertion (at a leaf's midst, at the index's
// first and last entries, in saves of their own and in one batch). The moved
// keys are then refused as duplicates, the keys they left are taken again,
// and `mdbtool check` finds every index in step.
TEST(UniqueKeyMoves, DuplicatesRefusedAfterTheLeafChanged) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("host/host-small.mdb").string();
  constexpr const char* kTable = "tblNDKinds";
  std::map<std::int32_t, std::pair<RowLocator, RowValues>> rows;  // by KindID
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, kTable);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    rows = RowsByFirstColumn(**db, kTable);
    const auto insert = [&](std::int32_t id) -> Status {
      auto values = (*writer)->MakeRow({{"KindID", Value::Long(id)},
                                        {"Name_RU", Value::String("вид " + std::to_string(id))},
                                        {"SortOrder", Value::Long(id % 9)}});
      if (!values.ok()) {
        return std::move(values).failure();
      }
      auto at = (*writer)->Insert(*values);
      if (!at.ok()) {
        return std::move(at).failure();
      }
      rows[id] = {*at, *values};
      return Status::Ok();
    };
    const auto move = [&](std::int32_t from, std::int32_t to) {
      auto [at, values] = rows.at(from);
      values[0] = Value::Long(to);
      const Status status = (*writer)->Update(at, values);
      ASSERT_TRUE(status.ok()) << from << " -> " << to << ": " << status.description();
      rows.erase(from);
      rows[to] = {at, values};
    };
    // Several leaves of even keys.
    ASSERT_TRUE((*writer)->BeginBatch().ok());
    for (std::int32_t i = 0; i < 1500; ++i) {
      ASSERT_TRUE(insert(100000 + 2 * i).ok());
    }
    ASSERT_TRUE((*writer)->CommitBatch().ok());
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(batch ? "in a batch" : "saves of their own");
      const std::int32_t base = batch ? 101501 : 100001;  // odd: free
      std::vector<std::pair<std::int32_t, std::int32_t>> moves;
      for (std::int32_t k = 0; k < 700; k += 23) {
        moves.emplace_back(base - 1 + 2 * k, base + 2 * k);  // up to the next (odd) key
      }
      moves.emplace_back(rows.rbegin()->first, rows.rbegin()->first + 1);  // the last key
      moves.emplace_back(rows.begin()->first, rows.begin()->first - 1);    // the first key
      if (batch) {
        ASSERT_TRUE((*writer)->BeginBatch().ok());
      }
      for (const auto& [from, to] : moves) {
        ASSERT_NO_FATAL_FAILURE(move(from, to));
      }
      for (const auto& [from, to] : moves) {
        ASSERT_TRUE(insert(from).ok()) << "the key " << from << " was left free";
      }
      if (batch) {
        ASSERT_TRUE((*writer)->CommitBatch().ok());
      }
      for (const auto& [from, to] : moves) {
        auto values = (*writer)->MakeRow({{"KindID", Value::Long(to)}});
        ASSERT_TRUE(values.ok());
        auto refused = (*writer)->Insert(*values);
        ASSERT_FALSE(refused.ok()) << "the key " << to << " is taken";
        EXPECT_EQ(refused.failure().number, kErrorDuplicateKey) << refused.failure().description;
      }
    }
  }
  std::vector<std::string> expected;
  for (const auto& [id, row] : rows) {
    expected.push_back(testing::CsvLine(row.second));
  }
  ExpectIndependentReadersAgree(file, kTable, testing::Sorted(expected));
}

// Keys that an update leaves alone are not encoded again, but equal
// floating values are no proof of the same key: a zero that changes its sign
// (a unique Double, an indexed Date/Time, a Single beside a text in one key)
// moves its index entries, and `mdbtool check` finds every index in step.
TEST(UnchangedKeys, ASignedZeroStillMovesItsEntries) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "zeros.mdb").string();
  TableSpec spec;
  spec.name = "Zeros";
  spec.columns = {
      testing::Col("id", ColumnType::kLong), testing::Col("amount", ColumnType::kDouble),
      testing::Col("at", ColumnType::kDateTime), testing::Col("ratio", ColumnType::kSingle),
      testing::Col("name", ColumnType::kText, 40)};
  spec.indexes = {{"PrimaryKey", {{"id"}}, true},
                  {"amount", {{"amount"}}},
                  {"at", {{"at"}}},
                  {"ratio_name", {{"ratio"}, {"name"}}}};
  spec.indexes[1].unique = true;
  ASSERT_TRUE(CreateDatabase(file, {}, {spec}).ok());
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, "Zeros");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    const auto row = [&](std::int32_t id, double zero, const std::string& name) {
      auto values = (*writer)->MakeRow({{"id", Value::Long(id)},
                                        {"amount", Value::Double(id == 0 ? zero : id)},
                                        {"at", Value::Date(DateTime{zero})},
                                        {"ratio", Value::Single(static_cast<float>(zero))},
                                        {"name", Value::String(name)}});
      EXPECT_TRUE(values.ok());
      return *values;
    };
    std::vector<RowLocator> at;
    for (std::int32_t id = 0; id < 3; ++id) {
      auto placed = (*writer)->Insert(row(id, 0.0, "n"));
      ASSERT_TRUE(placed.ok()) << placed.failure().description;
      at.push_back(*placed);
    }
    for (const double zero : {-0.0, 0.0, -0.0}) {
      for (std::int32_t id = 0; id < 3; ++id) {
        const Status updated =
            (*writer)->Update(at[static_cast<std::size_t>(id)], row(id, zero, "n"));
        ASSERT_TRUE(updated.ok()) << updated.description();
      }
    }
    // And the same values again: nothing moves.
    ASSERT_TRUE((*writer)->Update(at[1], row(1, -0.0, "n")).ok());
    ASSERT_TRUE((*db)->Close().ok());
  }
#ifdef MDBTOOL_PATH
  EXPECT_EQ(testing::CheckViolations(file), std::vector<std::string>{});
#endif
}

// An update given as the changed columns (the data layer's way: the long
// texts it replaces are not read first) leaves the same file, byte for byte,
// as the same update given as the whole row: changed memo texts, a changed
// key of the primary and the text index, columns left as they were.
TEST(ChangedColumns, LeaveTheSameFileAsWholeRows) {
  SKIP_WITHOUT_SHARED();
  TempDir whole_dir;
  TempDir changed_dir;
  const std::string whole_file = whole_dir.Copy("host/host-small.mdb").string();
  const std::string changed_file = changed_dir.Copy("host/host-small.mdb").string();
  constexpr const char* kTable = "tblNormDocuments";
  for (const bool by_changes : {false, true}) {
    auto db = OpenForWriting(by_changes ? changed_file : whole_file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, kTable);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    std::vector<std::pair<RowLocator, RowValues>> rows;
    {
      auto table = (*db)->OpenTable(kTable);
      ASSERT_TRUE(table.ok());
      auto cursor = table->Scan();
      while (*cursor->Next() && rows.size() < 40) {
        RowValues values;
        for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
          values.push_back(*cursor->row().Get(i));
        }
        rows.emplace_back(cursor->row().locator(), std::move(values));
      }
    }
    ASSERT_GE(rows.size(), 10u);
    const TableDef& def = (*writer)->def();
    const auto ordinal = [&](const char* name) { return def.FindColumn(name)->ordinal; };
    std::mt19937 random(3);
    std::int32_t next_id = 900000;
    for (auto& [at, values] : rows) {
      std::vector<std::optional<Value>> changes(values.size());
      const auto change = [&](const char* name, Value value) {
        values[ordinal(name)] = value;
        changes[ordinal(name)] = std::move(value);
      };
      change("Text_RU", Value::String(RandomText(random, 1 + random() % 3000)));
      if (random() % 2 == 0) {
        change("Name_RU", Value::String(RandomText(random, 1 + random() % 400)));
      }
      if (random() % 3 == 0) {
        change("NormDocumentID", Value::Long(next_id++));
        change("Number_RU", Value::String(RandomText(random, 20)));
      }
      change("Indexed", Value::Long(0));
      const Status saved =
          by_changes ? (*writer)->UpdateChanged(at, changes) : (*writer)->Update(at, values);
      ASSERT_TRUE(saved.ok()) << saved.failure().description;
    }
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(testing::FileBytes(changed_file), testing::FileBytes(whole_file));
}

// A scan for where the rows are (NextLocator, which splits no row into its
// columns) finds the same rows in the same order as a scan that reads them:
// over deleted rows and rows moved off their page by a longer update.
TEST(LocatorScans, FindTheRowsAScanReads) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string file = dir.Copy("host/host-small.mdb").string();
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  constexpr const char* kTable = "tblNormDocuments";
  auto writer = TableWriter::Open(**db, kTable);
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  const auto scan = [&](bool locators_only) {
    std::vector<std::uint32_t> found;
    auto table = (*db)->OpenTable(kTable);
    EXPECT_TRUE(table.ok());
    auto cursor = table->Scan();
    EXPECT_TRUE(cursor.ok());
    while (true) {
      auto more = locators_only ? cursor->NextLocator() : cursor->Next();
      EXPECT_TRUE(more.ok());
      if (!more.ok() || !*more) {
        break;
      }
      found.push_back(locators_only ? cursor->locator().Packed()
                                    : cursor->row().locator().Packed());
    }
    return found;
  };
  const std::vector<std::uint32_t> rows = scan(false);
  ASSERT_GE(rows.size(), 30u);
  std::mt19937 random(5);
  const std::size_t text = (*writer)->def().FindColumn("Number_RU")->ordinal;
  for (std::size_t k = 0; k < 30; ++k) {
    const RowLocator at = RowLocator::FromPacked(rows[k]);
    if (k % 3 == 0) {
      ASSERT_TRUE((*writer)->Delete(at).ok());
    } else {
      std::vector<std::optional<Value>> changes((*writer)->def().columns.size());
      changes[text] = Value::String(RandomText(random, 100));  // longer: may move
      ASSERT_TRUE((*writer)->UpdateChanged(at, changes).ok());
    }
  }
  const std::vector<std::uint32_t> read = scan(false);
  EXPECT_EQ(read.size(), rows.size() - 10);
  EXPECT_EQ(scan(true), read);
}

INSTANTIATE_TEST_SUITE_P(Host, HostWrites,
                         ::testing::Values(HostCase{"host/host-small.mdb", ""},
                                           HostCase{"host/host-1k-password.mdb",
                                                    "Lt8!vR2#qW5zK9@pX"}),
                         [](const auto& param_info) {
                           return std::string(*param_info.param.password != 0 ? "Password"
                                                                              : "Plain");
                         });

}  // namespace
}  // namespace tarnlow::jet
