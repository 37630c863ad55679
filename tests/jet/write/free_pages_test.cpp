// Space that deletes free: a data page that deletes leave without rows, and an
// index page that removals leave empty, go back to the database's free pages
// in the save that empties them (out of their owner's usage maps, zeroed,
// marked free in the global map), and later saves of any table take them
// before the file grows. The files are read back by our reader, mdbtools and
// mdb-reader, and `mdbtool check` finds nothing new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/format/usage_map.h"
#include "jet/index.h"
#include "jet/index/index_page.h"
#include "jet/index_check.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

using testing::CheckViolations;
using testing::TempDir;
using Named = std::vector<std::pair<std::string, Value>>;
using PageSet = std::set<PageNumber>;

// The tables of the files these tests make: rows with a long value each (so
// that long-value pages are freed too) and indexes of several levels.
constexpr const char* kSchema = R"(table Old
  column ID long autonumber required
  column Name text(120)
  column Note memo
  index PrimaryKey (ID) primary
  index ByName (Name)
table Fresh
  column ID long autonumber required
  column Title text(100)
  column Amount long
  index PrimaryKey (ID) primary
  index ByTitle (Title)
)";

Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

std::string OldName(int i) {
  std::string number = std::to_string(100000 + i).substr(1);
  return "запись " + number + " " + std::string(90, 'x');
}

// A new file of kSchema whose table Old holds `rows` rows.
std::string MakeFile(const TempDir& dir, int rows) {
  const std::string file = (dir.path() / "made.mdb").string();
  const std::string schema = (dir.path() / "schema.txt").string();
  testing::WriteAll(schema, kSchema);
  int code = 0;
  const auto out = testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) +
                                    " " + testing::ShellQuote(schema) + " 2>&1",
                                &code);
  EXPECT_EQ(code, 0) << out.value_or("");
  auto db = OpenForWriting(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    return file;
  }
  auto writer = TableWriter::Open(**db, "Old");
  EXPECT_TRUE(writer.ok()) << writer.failure().description;
  EXPECT_TRUE((*writer)->BeginBatch().ok());
  for (int i = 0; i < rows; ++i) {
    auto row = (*writer)->MakeRow({{"Name", Value::String(OldName(i))},
                                   {"Note", Value::String(std::string(150, 'n') + OldName(i))}});
    EXPECT_TRUE(row.ok() && (*writer)->Insert(*row).ok());
  }
  EXPECT_TRUE((*writer)->CommitBatch().ok());
  writer->reset();
  EXPECT_TRUE((*db)->Close().ok());
  return file;
}

std::size_t PageCount(const std::string& file) {
  return std::filesystem::file_size(file) / kJet4PageSize;
}

// The pages inside the file that the global usage map (row 0 of page 1, an
// inline map) marks free, read from the closed file's own bytes.
PageSet GlobalFreePages(const std::string& file) {
  const std::string bytes = testing::FileBytes(file);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(bytes.at(at)) & 0xFFu; };
  const std::size_t page1 = kJet4PageSize;
  const std::size_t slot = page1 + kDataPageRowTableOffset;
  const std::size_t row = page1 + ((byte(slot) | byte(slot + 1) << 8) & kRowOffsetMask);
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    start |= std::size_t{byte(row + kUsageMapStartOffset + i)} << (8 * i);
  }
  PageSet free;
  const std::size_t bitmap = row + kUsageMapInlineBitmapOffset;
  for (std::size_t bit = 0; bitmap + bit / 8 < page1 + kJet4PageSize; ++bit) {
    if ((byte(bitmap + bit / 8) >> (bit % 8) & 1u) != 0 && start + bit < PageCount(file)) {
      free.insert(static_cast<PageNumber>(start + bit));
    }
  }
  return free;
}

bool PageIsZero(const std::string& file, PageNumber page) {
  const std::string bytes = testing::FileBytes(file);
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(page * kJet4PageSize),
                     bytes.begin() + static_cast<std::ptrdiff_t>((page + 1) * kJet4PageSize),
                     [](char c) { return c == 0; });
}

// The pages that the usage maps of a table name.
struct TableMaps {
  PageSet data;         // its data pages
  PageSet free_space;   // those with room
  PageSet index;        // every index's pages
  PageSet long_values;  // its columns' long-value pages
  PageSet All() const {
    PageSet all = data;
    all.insert(free_space.begin(), free_space.end());
    all.insert(index.begin(), index.end());
    all.insert(long_values.begin(), long_values.end());
    return all;
  }
};

TableMaps MapsOf(Database& db, const std::string& table) {
  TableMaps maps;
  auto t = db.OpenTable(table);
  EXPECT_TRUE(t.ok()) << t.failure().description;
  if (!t.ok()) {
    return maps;
  }
  const TableDef& def = t->def();
  const auto read = [&](RowLocator map, PageSet& into) {
    auto pages = ReadUsageMap(db.pages(), map, def.name);
    EXPECT_TRUE(pages.ok()) << pages.failure().description;
    if (pages.ok()) {
      into.insert(pages->begin(), pages->end());
    }
  };
  read(def.used_pages, maps.data);
  read(def.free_pages, maps.free_space);
  for (const RealIndexDef& index : def.real_indexes) {
    read(index.used_pages, maps.index);
  }
  for (const ColumnUsageMaps& column : def.column_usage_maps) {
    read(column.used_pages, maps.long_values);
    read(column.free_pages, maps.long_values);
  }
  return maps;
}

TableMaps MapsOf(const std::string& file, const std::string& table) {
  auto db = Database::Open(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  return db.ok() ? MapsOf(**db, table) : TableMaps{};
}

PageSet Minus(const PageSet& a, const PageSet& b) {
  PageSet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

PageSet Common(const PageSet& a, const PageSet& b) {
  PageSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// No map of any user table names a page that the global map calls free.
void ExpectNoMapNamesAFreePage(const std::string& file) {
  const PageSet free = GlobalFreePages(file);
  auto db = Database::Open(file);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  for (const std::string& table : (*db)->TableNames()) {
    const PageSet both = Common(MapsOf(**db, table).All(), free);
    EXPECT_TRUE(both.empty()) << table << " names free page " << *both.begin();
  }
}

// What each reader prints for a table.
struct ReaderRows {
  std::vector<std::string> ours;
  std::optional<std::vector<std::string>> mdbtools;
  std::optional<std::vector<std::string>> mdb_reader;
  std::optional<std::string> mdb_count;
};

ReaderRows ReadEverywhere(const std::string& file, const std::string& table) {
  ReaderRows rows;
  rows.ours = testing::OurRows(file, table);
  rows.mdbtools = testing::MdbtoolsRows(file, table);
  rows.mdb_reader = testing::MdbReaderRows(file, table);
  if (testing::HaveProgram("mdb-count")) {
    rows.mdb_count =
        testing::Run("mdb-count " + testing::ShellQuote(file) + " " + testing::ShellQuote(table));
  }
  return rows;
}

// Each reader sees what it saw before and `added` (our reader's lines) besides.
void ExpectRows(const ReaderRows& before, const ReaderRows& after,
                const std::vector<std::string>& added) {
  const auto with = [&added](std::vector<std::string> lines) {
    lines.insert(lines.end(), added.begin(), added.end());
    return testing::Sorted(std::move(lines));
  };
  EXPECT_EQ(after.ours, with(before.ours))
      << testing::FirstDifference(with(before.ours), after.ours);
  if (before.mdbtools && after.mdbtools) {
    EXPECT_EQ(*after.mdbtools, with(*before.mdbtools))
        << "mdbtools: " << testing::FirstDifference(with(*before.mdbtools), *after.mdbtools);
  }
  if (before.mdb_reader && after.mdb_reader) {
    EXPECT_EQ(*after.mdb_reader, with(*before.mdb_reader))
        << "mdb-reader: " << testing::FirstDifference(with(*before.mdb_reader), *after.mdb_reader);
  }
  if (after.mdb_count) {
    EXPECT_EQ(*after.mdb_count, std::to_string(after.ours.size()) + "\n") << "mdb-count";
  }
}

// Calls `visit` with every row of `table`, in storage order.
void ForEachRow(Database& db, const std::string& table,
                const std::function<void(const Row&)>& visit) {
  auto t = db.OpenTable(table);
  ASSERT_TRUE(t.ok()) << t.failure().description;
  auto scan = t->Scan();
  ASSERT_TRUE(scan.ok()) << scan.failure().description;
  while (true) {
    auto more = scan->Next();
    ASSERT_TRUE(more.ok()) << more.failure().description;
    if (!*more) {
      return;
    }
    visit(scan->row());
  }
}

// The locators of every row of `table` whose values `doomed` picks (all rows
// when it is empty).
std::vector<RowLocator> RowsOf(Database& db, const std::string& table,
                               const std::function<bool(const Row&)>& doomed = {}) {
  std::vector<RowLocator> rows;
  ForEachRow(db, table, [&](const Row& row) {
    if (!doomed || doomed(row)) {
      rows.push_back(row.locator());
    }
  });
  return rows;
}

// The file a case writes into: a copy of `fixture`, or when it is null a file
// of kSchema with `rows` rows in Old; empty when the fixture is absent.
std::string FileFor(const TempDir& dir, const char* fixture, int rows) {
  if (fixture == nullptr) {
    return MakeFile(dir, rows);
  }
  if (!std::filesystem::exists(testing::FixturePath(fixture))) {
    return {};
  }
  return dir.Copy(fixture).string();
}

// Deletes the rows at `rows` of `table`: as one batch (a statement), or each
// in a save of its own.
void DeleteRows(const std::string& file, const std::string& table, bool batch,
                const std::function<bool(const Row&)>& doomed = {}) {
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  const std::vector<RowLocator> rows = RowsOf(**db, table, doomed);
  ASSERT_FALSE(rows.empty());
  auto writer = TableWriter::Open(**db, table);
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  if (batch) {
    ASSERT_TRUE((*writer)->BeginBatch().ok());
  }
  for (const RowLocator row : rows) {
    const Status deleted = (*writer)->Delete(row);
    ASSERT_TRUE(deleted.ok()) << deleted.failure().description;
  }
  if (batch) {
    const Status committed = (*writer)->CommitBatch();
    ASSERT_TRUE(committed.ok()) << committed.failure().description;
  }
  writer->reset();
  ASSERT_TRUE((*db)->Close().ok());
}

// ---------------------------------------------------------------- data pages

struct ReuseCase {
  const char* name;
  const char* fixture;  // nullptr: a file of kSchema made by mdbtool create and the engine
  const char* emptied;  // every row of it is deleted
  const char* filled;   // then rows are added to it
  bool batch;           // the deletes as one statement, else a save each
  Named (*row)(int i);  // the i-th row added
};

void PrintTo(const ReuseCase& c, std::ostream* out) {
  *out << c.name;
}

class FreedDataPages : public ::testing::TestWithParam<ReuseCase> {};

// Every row of one table deleted, rows added to another: the emptied table
// keeps no page, the pages it gave back are zeroed and free, and the new rows
// take them (the file does not grow), each page then the new table's alone.
TEST_P(FreedDataPages, AreTakenByTheNextSavesOfAnotherTable) {
  const ReuseCase& c = GetParam();
  TempDir dir;
  const std::string file = FileFor(dir, c.fixture, 700);
  if (file.empty()) {
    GTEST_SKIP() << "fixture absent: " << c.fixture;
  }
  const std::vector<std::string> violations = CheckViolations(file);
  const ReaderRows filled_before = ReadEverywhere(file, c.filled);
  const PageSet free_before = GlobalFreePages(file);
  const TableMaps emptied_before = MapsOf(file, c.emptied);
  const TableMaps filled_maps_before = MapsOf(file, c.filled);
  ASSERT_GT(emptied_before.data.size(), 2u) << "the emptied table spans several pages";

  DeleteRows(file, c.emptied, c.batch);
  const std::size_t pages = PageCount(file);
  const PageSet freed = Minus(GlobalFreePages(file), free_before);
  const TableMaps emptied_after = MapsOf(file, c.emptied);
  EXPECT_TRUE(emptied_after.data.empty()) << "data pages left with the emptied table";
  EXPECT_TRUE(emptied_after.free_space.empty());
  EXPECT_TRUE(Minus(emptied_before.data, freed).empty()) << "every data page went back";
  EXPECT_LT(emptied_after.index.size(), emptied_before.index.size()) << "index pages went back";
  if (c.fixture == nullptr) {
    EXPECT_FALSE(emptied_before.long_values.empty());
    EXPECT_TRUE(emptied_after.long_values.empty()) << "long-value pages left with the table";
  }
  for (const PageNumber page : freed) {
    EXPECT_TRUE(PageIsZero(file, page)) << "freed page " << page << " is not zeroed";
  }
  ExpectNoMapNamesAFreePage(file);

  // Rows into the other table until its new data pages are a quarter of
  // those freed: with room for its index pages too, the file must not grow.
  std::vector<std::string> added;
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, c.filled);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    const std::size_t goal = std::max<std::size_t>(1, freed.size() / 4);
    for (int i = 0; i < 20000; ++i) {
      auto values = (*writer)->MakeRow(c.row(i));
      ASSERT_TRUE(values.ok()) << values.failure().description;
      auto inserted = (*writer)->Insert(*values);
      ASSERT_TRUE(inserted.ok()) << inserted.failure().description;
      if (i % 10 == 9 &&
          Minus(MapsOf(**db, c.filled).data, filled_maps_before.data).size() >= goal) {
        break;
      }
    }
    writer->reset();
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(PageCount(file), pages) << "the file grew although freed pages were there";
  const TableMaps filled_after = MapsOf(file, c.filled);
  const PageSet taken = Minus(filled_after.All(), filled_maps_before.All());
  EXPECT_FALSE(taken.empty());
  EXPECT_TRUE(Minus(taken, freed).empty()) << "a new page came from elsewhere than the freed ones";
  EXPECT_TRUE(Common(filled_after.All(), MapsOf(file, c.emptied).All()).empty())
      << "a page belongs to both tables";
  ExpectNoMapNamesAFreePage(file);

  // Every reader: the emptied table has no rows, the other its old rows and
  // the new ones (taken from our reader, which the others must agree with).
  const ReaderRows filled_now = ReadEverywhere(file, c.filled);
  for (const std::string& line : filled_now.ours) {
    if (!std::binary_search(filled_before.ours.begin(), filled_before.ours.end(), line)) {
      added.push_back(line);
    }
  }
  EXPECT_FALSE(added.empty());
  ExpectRows(filled_before, filled_now, added);
  const ReaderRows emptied_now = ReadEverywhere(file, c.emptied);
  ExpectRows(ReaderRows{{}, std::vector<std::string>(), std::vector<std::string>(), {}},
             emptied_now, {});
  EXPECT_EQ(CheckViolations(file), violations);
}

Named FreshRow(int i) {
  return {{"Title", Value::String("новая " + std::to_string(i) + std::string(60, 'y'))},
          {"Amount", Value::Long(i)}};
}

Named LinkRow(int i) {
  return {{"FromDocumentID", Value::Long(i % 97)},
          {"ToDocumentID", Value::Long(i % 89)},
          {"LinkType", Value::Long(1)}};
}

Named ShipperRow(int i) {
  return {{"CompanyName", Value::String("Перевозчик " + std::to_string(i))},
          {"Phone", Value::String("(495) 000-" + std::to_string(1000 + i))}};
}

INSTANTIATE_TEST_SUITE_P(
    Files, FreedDataPages,
    ::testing::Values(ReuseCase{"MadeBySavesOfTheirOwn", nullptr, "Old", "Fresh", false, &FreshRow},
                      ReuseCase{"MadeInOneStatement", nullptr, "Old", "Fresh", true, &FreshRow},
                      ReuseCase{"HostWordIndex", "host/host-small.mdb", "tblWordsIndex", "tblLinks",
                                true, &LinkRow},
                      ReuseCase{"NorthwindOrderDetails",
                                "realworld/egarim__docXRPivotGrid__nwind.mdb", "Order Details",
                                "Shippers", false, &ShipperRow}),
    [](const ::testing::TestParamInfo<ReuseCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A statement that fails part way (a refused save in its batch) frees
// nothing: the file stays byte for byte as it was.
TEST(FreedDataPagesTest, AFailedStatementFreesNothing) {
  TempDir dir;
  const std::string file = MakeFile(dir, 300);
  const std::string original = testing::FileBytes(file);
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    const std::vector<RowLocator> rows = RowsOf(**db, "Old");
    auto writer = TableWriter::Open(**db, "Old");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->BeginBatch().ok());
    for (const RowLocator row : rows) {
      ASSERT_TRUE((*writer)->Delete(row).ok());
    }
    // A save that the table refuses (a value written into its auto-number
    // column) spoils the statement.
    auto refused = (*writer)->MakeRow({{"ID", Value::Long(1)}});
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE((*writer)->Insert(*refused).ok());
    EXPECT_FALSE((*writer)->CommitBatch().ok());
    (*writer)->AbandonBatch();
    writer->reset();
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(testing::FileBytes(file), original);
  EXPECT_EQ(testing::OurRows(file, "Old").size(), 300u);
}

// A scan that began before deletes gave its pages back passes over them, and
// a row looked up on such a page is not there: the page is no longer the
// table's, and it is not damaged.
TEST(FreedDataPagesTest, AScanPassesOverPagesGivenBackSinceItBegan) {
  TempDir dir;
  const std::string file = MakeFile(dir, 300);
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  auto table = (*db)->OpenTable("Old");
  ASSERT_TRUE(table.ok());
  auto scan = table->Scan();
  ASSERT_TRUE(scan.ok());
  auto first = scan->Next();
  ASSERT_TRUE(first.ok() && *first);
  const RowLocator scan_start = scan->row().locator();
  auto writer = TableWriter::Open(**db, "Old");
  ASSERT_TRUE(writer.ok());
  for (const RowLocator row : RowsOf(**db, "Old")) {
    ASSERT_TRUE((*writer)->Delete(row).ok());
  }
  auto more = scan->Next();
  ASSERT_TRUE(more.ok()) << more.failure().description;
  EXPECT_FALSE(*more);
  // A row looked up where it was is gone, not damaged.
  auto fetched = table->FetchRow(scan_start);
  ASSERT_TRUE(fetched.ok()) << fetched.failure().description;
  EXPECT_FALSE(fetched->has_value());
}

// A row that outgrows its place twice leaves its first new place behind: the
// page that held nothing else goes back too, and the row reads the same
// everywhere.
TEST(FreedDataPagesTest, APageLeftByAMovedRowGoesBack) {
  TempDir dir;
  const std::string file = (dir.path() / "wide.mdb").string();
  const std::string schema = (dir.path() / "wide.txt").string();
  testing::WriteAll(schema,
                    "table Wide\n  column ID long\n  column A text(255)\n  column B text(255)\n"
                    "  column C text(255)\n  column D text(255)\n  column E text(255)\n"
                    "  column F text(255)\n  index PrimaryKey (ID) primary\n");
  ASSERT_TRUE(testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) +
                           " " + testing::ShellQuote(schema))
                  .has_value());
  // Cyrillic text is stored uncompressed: 255 letters take 510 bytes.
  const Value wide = Value::String([] {
    std::string text;
    for (int i = 0; i < 255; ++i) {
      text += "ж";
    }
    return text;
  }());
  const PageSet free_before = GlobalFreePages(file);
  PageNumber first_move = 0;
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Wide");
    ASSERT_TRUE(writer.ok());
    auto small = (*writer)->MakeRow({{"ID", Value::Long(0)}, {"A", Value::String("а")}});
    ASSERT_TRUE(small.ok());
    auto row = (*writer)->Insert(*small);
    ASSERT_TRUE(row.ok());
    for (int i = 1; i <= 7; ++i) {  // the row's page left with little room
      auto filler = (*writer)->MakeRow({{"ID", Value::Long(i)}, {"A", wide}});
      ASSERT_TRUE(filler.ok() && (*writer)->Insert(*filler).ok());
    }
    const PageSet pages = MapsOf(**db, "Wide").data;
    auto four = (*writer)->MakeRow(
        {{"ID", Value::Long(0)}, {"A", wide}, {"B", wide}, {"C", wide}, {"D", wide}});
    ASSERT_TRUE(four.ok());
    ASSERT_TRUE((*writer)->Update(*row, *four).ok());
    const PageSet moved = Minus(MapsOf(**db, "Wide").data, pages);
    ASSERT_EQ(moved.size(), 1u) << "the row moved to a page of its own";
    first_move = *moved.begin();
    auto six = (*writer)->MakeRow({{"ID", Value::Long(0)},
                                   {"A", wide},
                                   {"B", wide},
                                   {"C", wide},
                                   {"D", wide},
                                   {"E", wide},
                                   {"F", wide}});
    ASSERT_TRUE(six.ok());
    ASSERT_TRUE((*writer)->Update(*row, *six).ok());
    writer->reset();
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(MapsOf(file, "Wide").data.count(first_move), 0u);
  EXPECT_EQ(Minus(GlobalFreePages(file), free_before), PageSet{first_move});
  EXPECT_TRUE(PageIsZero(file, first_move));
  const auto ours = testing::OurRows(file, "Wide");
  EXPECT_EQ(ours.size(), 8u);
  if (auto theirs = testing::MdbtoolsRows(file, "Wide")) {
    EXPECT_EQ(*theirs, ours);
  }
  if (auto theirs = testing::MdbReaderRows(file, "Wide")) {
    EXPECT_EQ(*theirs, ours);
  }
  EXPECT_TRUE(CheckViolations(file).empty());
}

// ---------------------------------------------------------------- index pages

struct RangeCase {
  const char* name;
  const char* fixture;  // nullptr: a file of kSchema, its table Old
  const char* table;
  const char* index;   // the logical index whose key column...
  const char* column;  // ...this is, and whose leaves the range empties
  double from, to;     // the deleted keys: this part of the sorted distinct keys
  bool batch;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.name;
}

// The levels of the index's tree, counted down its first children.
std::size_t IndexDepth(const std::string& file, const std::string& table,
                       const std::string& index_name) {
  auto db = Database::Open(file);
  EXPECT_TRUE(db.ok());
  auto t = (*db)->OpenTable(table);
  EXPECT_TRUE(t.ok());
  auto index = Index::Open(**db, *t, index_name);
  EXPECT_TRUE(index.ok()) << index.failure().description;
  if (!db.ok() || !t.ok() || !index.ok()) {
    return 0;
  }
  PageNumber page = index->real().first_page;
  for (std::size_t depth = 1; depth < 16; ++depth) {
    auto image = (*db)->pages().ReadPage(page, table);
    EXPECT_TRUE(image.ok());
    auto node = DecodeIndexPage((*image)->span(), Where{file, table, page});
    EXPECT_TRUE(node.ok()) << node.failure().description;
    if (!node.ok() || node->leaf) {
      return depth;
    }
    page = node->entries.empty() ? node->child_tail : node->entries.front().child;
  }
  return 0;
}

class EmptiedIndexLeaves : public ::testing::TestWithParam<RangeCase> {};

// A range of keys deleted from an index of several levels: the leaves it
// empties leave the tree and the index's map and go back to the free pages;
// the tree checks clean and a seek finds every row that is left, and none of
// the deleted keys.
TEST_P(EmptiedIndexLeaves, LeaveTheTreeAndSeeksFindEveryRowLeft) {
  const RangeCase& c = GetParam();
  TempDir dir;
  const std::string file = FileFor(dir, c.fixture, 2500);
  if (file.empty()) {
    GTEST_SKIP() << "fixture absent: " << c.fixture;
  }
  const std::vector<std::string> violations = CheckViolations(file);
  const PageSet free_before = GlobalFreePages(file);

  // The distinct keys in order, and the rows' keys.
  std::vector<std::string> keys;
  const auto key_of = [&c](const Row& row) {
    auto v = row.Get(c.column);
    EXPECT_TRUE(v.ok());
    return v.ok() ? testing::CsvField(*v) : std::string();
  };
  {
    auto db = Database::Open(file);
    ASSERT_TRUE(db.ok());
    ForEachRow(**db, c.table, [&](const Row& row) { keys.push_back(key_of(row)); });
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const auto first = static_cast<std::size_t>(c.from * static_cast<double>(keys.size()));
  const auto last = static_cast<std::size_t>(c.to * static_cast<double>(keys.size()));
  const std::set<std::string> doomed(keys.begin() + static_cast<std::ptrdiff_t>(first),
                                     keys.begin() + static_cast<std::ptrdiff_t>(last));
  ASSERT_FALSE(doomed.empty());
  const TableMaps before = MapsOf(file, c.table);
  EXPECT_GE(IndexDepth(file, c.table, c.index), c.fixture == nullptr ? 3u : 2u);

  DeleteRows(file, c.table, c.batch,
             [&](const Row& row) { return doomed.count(key_of(row)) != 0; });

  const PageSet freed = Minus(GlobalFreePages(file), free_before);
  const TableMaps after = MapsOf(file, c.table);
  EXPECT_LT(after.index.size(), before.index.size()) << "no index page went back";
  EXPECT_TRUE(Common(after.index, freed).empty());
  for (const PageNumber page : Minus(before.index, after.index)) {
    EXPECT_EQ(freed.count(page), 1u) << "index page " << page << " left its map but is not free";
    EXPECT_TRUE(PageIsZero(file, page)) << "freed index page " << page << " is not zeroed";
  }
  ExpectNoMapNamesAFreePage(file);
  EXPECT_EQ(CheckViolations(file), violations);

  auto db = Database::Open(file);
  ASSERT_TRUE(db.ok());
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << FormatFault(report->faults.front());
  auto table = (*db)->OpenTable(c.table);
  ASSERT_TRUE(table.ok());
  auto index = Index::Open(**db, *table, c.index);
  ASSERT_TRUE(index.ok()) << index.failure().description;
  const ColumnDef* column = table->def().FindColumn(c.column);
  ASSERT_NE(column, nullptr);
  std::size_t left = 0;
  ForEachRow(**db, c.table, [&](const Row& row) {
    ++left;
    auto value = row.Get(column->ordinal);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(doomed.count(testing::CsvField(*value)), 0u) << "a deleted row is still read";
    const std::vector<Value> sought{*value};
    auto found = index->Seek(sought);
    ASSERT_TRUE(found.ok()) << found.failure().description;
    ASSERT_TRUE(found->has_value()) << "no entry at " << testing::CsvField(*value);
    auto found_value = (*found)->row.Get(column->ordinal);
    ASSERT_TRUE(found_value.ok());
    EXPECT_EQ(*found_value, *value) << "the seek lands on another key";
  });
  EXPECT_EQ(left, testing::OurRows(file, c.table).size());
  EXPECT_GT(left, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, EmptiedIndexLeaves,
    ::testing::Values(RangeCase{"FirstKeys", nullptr, "Old", "ByName", "Name", 0.0, 0.4, false},
                      RangeCase{"MiddleKeys", nullptr, "Old", "ByName", "Name", 0.3, 0.7, true},
                      RangeCase{"LastKeys", nullptr, "Old", "ByName", "Name", 0.6, 1.0, true},
                      RangeCase{"AllButTheFirst", nullptr, "Old", "ByName", "Name", 0.001, 1.0,
                                true},
                      RangeCase{"NorthwindOrders", "realworld/egarim__docXRPivotGrid__nwind.mdb",
                                "Order Details", "OrderID", "OrderID", 0.2, 0.6, true}),
    [](const ::testing::TestParamInfo<RangeCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------- crashes

// In the child: every row of Old deleted in one statement, then rows added
// to Fresh in another; killed (SIGKILL) at the `kill_at`th step of the log.
[[noreturn]] void DeleteThenRefill(const std::string& file, int kill_at) {
  static int calls = 0;
  static int kill = 0;
  kill = kill_at;
  WriteAheadLog::SetStepHookForTesting([](WriteAheadLog::Step) {
    if (++calls == kill) {
      ::raise(SIGKILL);
    }
  });
  auto db = OpenForWriting(file);
  if (!db.ok()) {
    ::_exit(2);
  }
  const std::vector<RowLocator> rows = RowsOf(**db, "Old");
  auto old = TableWriter::Open(**db, "Old");
  if (!old.ok() || !(*old)->BeginBatch().ok()) {
    ::_exit(3);
  }
  for (const RowLocator row : rows) {
    if (!(*old)->Delete(row).ok()) {
      ::_exit(4);
    }
  }
  if (!(*old)->CommitBatch().ok()) {
    ::_exit(5);
  }
  auto fresh = TableWriter::Open(**db, "Fresh");
  if (!fresh.ok() || !(*fresh)->BeginBatch().ok()) {
    ::_exit(6);
  }
  for (int i = 0; i < 200; ++i) {
    auto row = (*fresh)->MakeRow(FreshRow(i));
    if (!row.ok() || !(*fresh)->Insert(*row).ok()) {
      ::_exit(7);
    }
  }
  if (!(*fresh)->CommitBatch().ok()) {
    ::_exit(8);
  }
  old->reset();
  fresh->reset();
  ::_exit((*db)->Close().ok() ? 0 : 9);
}

// Killed at every step of the log (each statement's commit, then each step
// of the closing checkpoint), the file holds the rows of a moment between two
// statements, checks clean, and no table names a page that the global map
// calls free.
TEST(FreedDataPagesTest, AKillAtAnyStepLeavesAStateBetweenStatements) {
  TempDir dir;
  const std::string original = MakeFile(dir, 300);
  const std::vector<std::string> old_rows = testing::OurRows(original, "Old");
  bool finished = false;
  for (int kill_at = 1; kill_at <= 8 && !finished; ++kill_at) {
    SCOPED_TRACE("killed at log step " + std::to_string(kill_at));
    const std::string file = (dir.path() / ("k" + std::to_string(kill_at) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const pid_t pid = ::fork();
    if (pid == 0) {
      DeleteThenRefill(file, kill_at);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished = !WIFSIGNALED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    {
      auto db = OpenForWriting(file);  // puts what the log holds into the file
      ASSERT_TRUE(db.ok()) << db.failure().description;
      ASSERT_TRUE((*db)->Close().ok());
    }
    const auto old_now = testing::OurRows(file, "Old");
    const auto fresh_now = testing::OurRows(file, "Fresh");
    const bool before = old_now == old_rows && fresh_now.empty();
    const bool deleted = old_now.empty() && fresh_now.empty();
    const bool refilled = old_now.empty() && fresh_now.size() == 200;
    EXPECT_TRUE(before || deleted || refilled)
        << "Old " << old_now.size() << " rows, Fresh " << fresh_now.size();
    if (finished) {
      EXPECT_TRUE(refilled);
    }
    if (auto theirs = testing::MdbtoolsRows(file, "Fresh")) {
      EXPECT_EQ(*theirs, fresh_now);
    }
    EXPECT_TRUE(CheckViolations(file).empty());
    ExpectNoMapNamesAFreePage(file);
  }
  EXPECT_TRUE(finished) << "the run had more steps than were tried";
}

}  // namespace
}  // namespace tarnlow::jet
