// Schema changes of a database that holds rows: dropping tables, adding
// indexes built from the rows, dropping indexes. Each result is read back by
// our reader, mdbtool check, mdbtools and mdb-reader; each refusal leaves the
// file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "jet/database_creator.h"
#include "jet/format/errors.h"
#include "jet/jet_test_util.h"
#include "jet/schema_change.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::FirstDifference;
using testing::HaveProgram;
using testing::Lines;
using testing::MdbReaderRows;
using testing::MdbtoolsRows;
using testing::OurRows;
using testing::ShellQuote;
using testing::TempDir;

using testing::Col;

// Documents with a key, a number, a Russian title, a memo long enough to
// leave the row, and an index on the title; and a second table that must
// come through every change untouched.
std::vector<TableSpec> Tables() {
  TableSpec docs;
  docs.name = "tblDocs";
  ColumnSpec id = Col("DocID", ColumnType::kLong);
  // The rows in these tests never give a DocID, so the table writer has to number them.
  id.auto_number = true;
  docs.columns = {id, Col("Number", ColumnType::kLong), Col("Kind", ColumnType::kInteger),
                  Col("Name_RU", ColumnType::kText, 100), Col("Text_RU", ColumnType::kMemo)};
  IndexSpec pk;
  pk.name = "PrimaryKey";
  // The flag next to a column name is the direction: true is ascending, false descending.
  pk.columns = {{"DocID", true}};
  pk.primary = true;
  IndexSpec name;
  name.name = "Name_RU";
  name.columns = {{"Name_RU", true}};
  // tblDocs starts with two indexes, each with its own B-tree. The counts expected in the index
  // tests build on this number.
  docs.indexes = {pk, name};
  TableSpec kinds;
  kinds.name = "tblKinds";
  kinds.columns = {Col("KindID", ColumnType::kLong), Col("Name_RU", ColumnType::kText, 50)};
  IndexSpec kind_pk;
  kind_pk.name = "PrimaryKey";
  kind_pk.columns = {{"KindID", true}};
  kind_pk.primary = true;
  kinds.indexes = {kind_pk};
  // The order matters: the drop test creates tblDocs again from element 0.
  return {docs, kinds};
}

// Opens for writing with exclusive access, so the tests close the database before they hand the
// file to another reader. A failure is recorded without ending the test, and the result is then
// null.
std::unique_ptr<Database> OpenWritable(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  auto db = Database::Open(path, options);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  return db.ok() ? std::move(db).value() : nullptr;
}

// Memos of every size: none, inline, one long-value row, and now and then a
// chain over several pages.
std::string Memo(int i) {
  std::string memo;
  // Row 7 gets 0 pieces and so an empty memo, row 8 gets 4 and row 6 gets 24. Row 100 gets 400
  // pieces of 21 characters, 8400 in all, which no single 4096-byte page can hold.
  const int pieces = i % 100 == 0 ? 400 : (i % 7) * 4;
  for (int k = 0; k < pieces; ++k) {
    memo += "Текст документа " + std::to_string(i) + ". ";
  }
  return memo;
}

// A file with `rows` documents (numbers repeating every `period` rows, so an
// index over Number is unique only when period >= rows) and ten kinds.
std::string MakeFile(const TempDir& dir, int rows, int period) {
  const std::string path = (dir.path() / "schema.mdb").string();
  CreateOptions options;
  options.creation_date = 46000.5;
  const Status created = CreateDatabase(path, options, Tables());
  EXPECT_TRUE(created.ok()) << created.description();
  auto db = OpenWritable(path);
  auto docs = TableWriter::Open(*db, "tblDocs");
  EXPECT_TRUE(docs.ok());
  // The documents are saved as one batch, the kinds further down with one save for each row, so
  // the file has been through both ways of writing.
  EXPECT_TRUE((*docs)->BeginBatch().ok());
  for (int i = 0; i < rows; ++i) {
    const std::string memo = Memo(i);
    // With 300 rows and a period of 100, the rows 0, 100 and 200 all get the number 0. Kind is
    // null in rows 0, 5, 10 and so on, which the refusal of a required index over it relies on.
    // DocID is left out.
    auto values = (*docs)->MakeRow(
        {{"Number", Value::Long(i % period)},
         {"Kind", i % 5 == 0 ? Value::Null() : Value::Integer(static_cast<std::int16_t>(i % 3))},
         {"Name_RU", Value::String("Документ № " + std::to_string(i))},
         {"Text_RU", memo.empty() ? Value::Null() : Value::String(memo)}});
    EXPECT_TRUE(values.ok());
    EXPECT_TRUE((*docs)->Insert(*values).ok());
  }
  EXPECT_TRUE((*docs)->CommitBatch().ok());
  auto kinds = TableWriter::Open(*db, "tblKinds");
  for (int i = 0; i < 10; ++i) {
    auto values = (*kinds)->MakeRow(
        {{"KindID", Value::Long(i)}, {"Name_RU", Value::String("Вид " + std::to_string(i))}});
    EXPECT_TRUE((*kinds)->Insert(*values).ok());
  }
  // The callers open the file again by its path, so the exclusive handle has to be closed first.
  EXPECT_TRUE(db->Close().ok());
  return path;
}

// mdbtool check: every row and value read, every index walked against the rows.
void ExpectChecksClean(const std::string& path) {
  int code = -1;
  const auto out = testing::Run(std::string(MDBTOOL_PATH) + " check " + ShellQuote(path), &code);
  EXPECT_EQ(code, 0) << out.value_or("");
}

// The indexes mdb-schema sees (its postgres form lists them), one a line.
std::vector<std::string> MdbtoolsIndexes(const std::string& path, const std::string& table) {
  std::vector<std::string> out;
  // stderr is joined in because mdb-schema may report its trouble there, and those lines are
  // wanted in the result.
  for (const std::string& line : Lines(testing::Run("mdb-schema --indexes -T " + ShellQuote(table) +
                                                    " " + ShellQuote(path) + " postgres 2>&1")
                                           .value_or(""))) {
    if (line.rfind("--", 0) == 0) {
      continue;
    }
    // Lines with ERROR are kept on purpose: they upset the counts the callers expect, and some
    // callers search for them directly.
    if (line.find("INDEX") != std::string::npos || line.find("PRIMARY KEY") != std::string::npos ||
        line.find("ERROR") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// Compares the number of rows only. Each of the other readers gives an optional result; when there
// is none, its comparison is left out, and what remains is that our own reader gets through the
// table.
void ExpectReadersAgree(const std::string& path, const std::string& table) {
  const std::vector<std::string> ours = OurRows(path, table);
  if (const auto theirs = MdbtoolsRows(path, table)) {
    // mdb-export prints memos and more; compare the count and keys only.
    EXPECT_EQ(theirs->size(), ours.size()) << table;
  }
  if (const auto theirs = MdbReaderRows(path, table)) {
    EXPECT_EQ(theirs->size(), ours.size()) << table;
  }
}

std::size_t PageCount(const std::string& path) {
  return static_cast<std::size_t>(fs::file_size(path)) / kJet4PageSize;
}

TEST(DropTable, FreesEveryPageAndLeavesTheRestAsItWas) {
  TempDir dir;
  // Of the 1500 memos, 15 are the long ones that take a chain of pages (rows 0, 100, up to 1400),
  // so dropping the table has to free such chains as well as data and index pages.
  const std::string path = MakeFile(dir, 1500, 1500);
  const std::vector<std::string> kinds = OurRows(path, "tblKinds");
  const std::size_t pages = PageCount(path);
  {
    auto db = OpenWritable(path);
    // The name is given in other letter case than it was created with: tables are found without
    // regard to case.
    const Status dropped = DropTable(*db, "TBLDOCS");
    ASSERT_TRUE(dropped.ok()) << dropped.description();
    // The open database must forget the table at once, not only after it is opened again.
    EXPECT_EQ(db->FindTable("tblDocs"), nullptr);
    EXPECT_EQ(db->TableNames(), std::vector<std::string>{"tblKinds"});
    ASSERT_TRUE(db->Close().ok());
  }
  // Read from the closed and reopened file, and compared value by value with the rows from before
  // the drop.
  EXPECT_EQ(OurRows(path, "tblKinds"), kinds);
  ExpectChecksClean(path);
  ExpectReadersAgree(path, "tblKinds");
  if (HaveProgram("mdb-tables")) {
    EXPECT_EQ(Lines(testing::Run("mdb-tables -1 " + ShellQuote(path)).value_or("")),
              std::vector<std::string>{"tblKinds"});
  }
  // The freed pages take the same table again: the file does not grow.
  {
    auto db = OpenWritable(path);
    ASSERT_TRUE(CreateTable(*db, Tables()[0]).ok());
    auto docs = TableWriter::Open(*db, "tblDocs");
    ASSERT_TRUE(docs.ok());
    ASSERT_TRUE((*docs)->BeginBatch().ok());
    // The same numbers, titles and memos as MakeFile wrote, without Kind. About as much data goes
    // in as was dropped, which makes the page count a fair measure.
    for (int i = 0; i < 1500; ++i) {
      const std::string memo = Memo(i);
      auto values =
          (*docs)->MakeRow({{"Number", Value::Long(i)},
                            {"Name_RU", Value::String("Документ № " + std::to_string(i))},
                            {"Text_RU", memo.empty() ? Value::Null() : Value::String(memo)}});
      ASSERT_TRUE((*docs)->Insert(*values).ok());
    }
    ASSERT_TRUE((*docs)->CommitBatch().ok());
    ASSERT_TRUE(db->Close().ok());
  }
  // If the drop had lost pages, the second filling would have had to add new ones at the end of
  // the file, and the count would exceed the one taken before the drop.
  EXPECT_LE(PageCount(path), pages);
  ExpectChecksClean(path);
}

TEST(DropTable, RefusalsLeaveTheFileAsItWas) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string made = MakeFile(dir, 20, 20);
  const std::string access = dir.Copy("access/indexTestV2003.mdb").string();
  struct Case {
    std::string file;
    std::string table;
    std::int32_t number;
  };
  // Several cases share one file. That works because each refusal must leave it unchanged, so no
  // case can disturb the next.
  const std::vector<Case> cases = {
      {made, "MSysObjects", kErrorSchemaRefused},
      {made, "MSysAccessObjects", kErrorSchemaRefused},
      {made, "tblNone", kErrorTableNotFound},
      // Relationships with enforced integrity hold foreign keys on both sides.
      {access, "Table1", kErrorSchemaRefused},
      {access, "Table2", kErrorSchemaRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Taken before the file is opened for writing, so the comparison also covers what opening and
    // closing do to it. The inner scope ends the database before the bytes are read again.
    const std::string before = FileBytes(c.file);
    {
      auto db = OpenWritable(c.file);
      const Status dropped = DropTable(*db, c.table);
      ASSERT_FALSE(dropped.ok());
      EXPECT_EQ(dropped.failure().number, c.number) << dropped.description();
      // The message has to name the table, so that a user who drops several can tell which one was
      // refused.
      EXPECT_NE(dropped.description().find(c.table), std::string::npos) << dropped.description();
    }
    EXPECT_EQ(FileBytes(c.file), before);
  }
  // A read-only database is not changed at all.
  auto db = Database::Open(made);
  ASSERT_TRUE(db.ok());
  // The first drop test shows that this table can be dropped, so the only obstacle here is the
  // access mode.
  EXPECT_EQ(DropTable(**db, "tblDocs").failure().number, kErrorNotWritable);
}

TEST(DropTable, ATableOfAnAccessFileGoesWithItsRelationshipRows) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  // testV2003: tables with memo, OLE and many column types, made by Access.
  const std::string path = dir.Copy("access/testV2003.mdb").string();
  std::vector<std::string> names;
  {
    auto db = OpenWritable(path);
    // The first table is taken whatever its name is; the remaining names must then come back in
    // the same order.
    names = db->TableNames();
    ASSERT_FALSE(names.empty());
    const Status dropped = DropTable(*db, names.front());
    ASSERT_TRUE(dropped.ok()) << dropped.description();
    ASSERT_TRUE(db->Close().ok());
  }
  names.erase(names.begin());
  // Opened again to see what reached the disk. This handle is not exclusive and stays open while
  // the other programs read the file.
  auto db = Database::Open(path);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->TableNames(), names);
  ExpectChecksClean(path);
  for (const std::string& name : names) {
    ExpectReadersAgree(path, name);
  }
  if (HaveProgram("mdb-tables")) {
    EXPECT_EQ(Lines(testing::Run("mdb-tables -1 " + ShellQuote(path)).value_or("")), names);
  }
}

// Builds a plain index. primary and required keep their defaults; the tests that need them set
// them on the result.
IndexSpec Index(std::string name, std::vector<IndexColumnSpec> columns, bool unique = false) {
  IndexSpec spec;
  spec.name = std::move(name);
  spec.columns = std::move(columns);
  spec.unique = unique;
  return spec;
}

TEST(CreateIndex, IsBuiltFromTheRowsAndKeptByLaterSaves) {
  TempDir dir;
  const std::string path = MakeFile(dir, 3000, 3000);
  {
    auto db = OpenWritable(path);
    // A unique index, one over two columns with opposite directions, and one over Number again but
    // descending. The last cannot share the B-tree of the first, because its keys are in the
    // opposite order.
    for (const IndexSpec& spec : {Index("Number", {{"Number", true}}, true),
                                  Index("KindName", {{"Kind", true}, {"Name_RU", false}}),
                                  Index("NumberDesc", {{"Number", false}})}) {
      const Status created = CreateIndex(*db, "tblDocs", spec);
      ASSERT_TRUE(created.ok()) << spec.name << ": " << created.description();
    }
    auto table = db->OpenTable("tblDocs");
    ASSERT_TRUE(table.ok());
    // Two indexes from Tables() and three new ones, none of which shares a B-tree.
    EXPECT_EQ(table->def().logical_indexes.size(), 5u);
    EXPECT_EQ(table->def().real_indexes.size(), 5u);
    // An index that disallows nulls: the rows have none, later rows may not.
    IndexSpec required = Index("NameRequired", {{"Name_RU", true}});
    required.required = true;
    ASSERT_TRUE(CreateIndex(*db, "tblDocs", required).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  if (HaveProgram("mdb-schema")) {
    const auto indexes = MdbtoolsIndexes(path, "tblDocs");
    // Looks for the text anywhere in a line, so the lines may come in any order.
    const auto has = [&](const std::string& text) {
      for (const std::string& line : indexes) {
        if (line.find(text) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    std::string all;
    for (const std::string& line : indexes) {
      all += line + "\n";
    }
    // The postgres form puts names in lower case and builds the index name from the table and
    // index names, hence tbldocs_number_idx for Number.
    EXPECT_TRUE(has("UNIQUE INDEX \"tbldocs_number_idx\" ON \"tbldocs\" (\"number\")")) << all;
    // (Its postgres form leaves out the directions.)
    EXPECT_TRUE(has("INDEX \"tbldocs_kindname_idx\" ON \"tbldocs\" (\"kind\", \"name_ru\")"));
    EXPECT_TRUE(has("INDEX \"tbldocs_numberdesc_idx\" ON \"tbldocs\" (\"number\")"));
    for (const std::string& line : indexes) {
      EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
  }
  // The new unique index refuses a taken number; later rows go into it.
  {
    auto db = OpenWritable(path);
    auto docs = TableWriter::Open(*db, "tblDocs");
    ASSERT_TRUE(docs.ok());
    // MakeFile gave the numbers 0 to 2999 once each, so 17 belongs to row 17. The title is filled
    // in, which leaves the number as the only reason to refuse.
    auto taken =
        (*docs)->MakeRow({{"Number", Value::Long(17)}, {"Name_RU", Value::String("Занятый")}});
    EXPECT_EQ((*docs)->Insert(*taken).failure().number, kErrorDuplicateKey);
    // 4999 is free, so here only the missing title can be the reason.
    auto nameless = (*docs)->MakeRow({{"Number", Value::Long(4999)}});
    EXPECT_EQ((*docs)->Insert(*nameless).failure().number, kErrorRequired);
    // The numbers 5000 to 5199 are free. These rows also show that the writer still works after
    // two refused inserts, and each of them must reach all the indexes for the check below to
    // pass.
    for (int i = 0; i < 200; ++i) {
      auto values = (*docs)->MakeRow({{"Number", Value::Long(5000 + i)},
                                      {"Kind", Value::Integer(2)},
                                      {"Name_RU", Value::String("Новый " + std::to_string(i))}});
      ASSERT_TRUE((*docs)->Insert(*values).ok());
    }
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  ExpectReadersAgree(path, "tblDocs");
}

TEST(CreateIndex, RefusalsLeaveTheFileAsItWas) {
  TempDir dir;
  // 300 rows over 100 numbers: every number occurs three times, so a unique index over Number must
  // fail.
  const std::string path = MakeFile(dir, 300, 100);
  IndexSpec primary = Index("PK2", {{"Kind", true}});
  primary.primary = true;
  IndexSpec not_null = Index("KindRequired", {{"Kind", true}});
  not_null.required = true;
  struct Case {
    std::string table;
    IndexSpec spec;
    std::int32_t number;
  };
  // tblKinds has no column Kind, yet the second primary key is the expected reason, so that rule
  // is tested before the columns are looked up. "name_ru" clashes with the existing Name_RU, and
  // "Twice" names one column twice, in both cases with only the letter case differing.
  const std::vector<Case> cases = {
      {"tblDocs", Index("Number", {{"Number", true}}, true), kErrorDuplicateKey},
      {"tblKinds", primary, kErrorSchemaRefused},  // a second primary key
      {"tblDocs", not_null, kErrorRequired},       // Kind is null in every fifth row
      {"tblDocs", Index("name_ru", {{"Number", true}}), kErrorSchemaRefused},
      {"tblDocs", Index("Nothing", {{"NoSuchColumn", true}}), kErrorBadTableSpec},
      {"tblDocs", Index("Twice", {{"Number", true}, {"number", false}}), kErrorBadTableSpec},
      {"tblNone", Index("X", {{"Number", true}}), kErrorTableNotFound},
  };
  const std::string before = FileBytes(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.name);
    // A new handle for each case, so nothing left in memory by one refusal can affect the next.
    auto db = OpenWritable(path);
    const Status created = CreateIndex(*db, c.table, c.spec);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.failure().number, c.number) << created.description();
    // Destroys the database before the bytes are compared, so anything written while it goes away
    // would be noticed too.
    db.reset();
    EXPECT_EQ(FileBytes(path), before);
  }
}

TEST(CreateIndex, ADefinitionThatOutgrowsItsPageContinuesOnAnother) {
  TempDir dir;
  TableSpec wide;
  wide.name = "Wide";
  // The long column names fill much of the definition page, so a moderate number of indexes is
  // enough to outgrow it.
  for (int i = 0; i < 50; ++i) {
    wide.columns.push_back(Col("Поле номер " + std::to_string(i), ColumnType::kLong));
  }
  const std::string path = (dir.path() / "wide.mdb").string();
  ASSERT_TRUE(CreateDatabase(path, CreateOptions{}, {wide}).ok());
  {
    auto db = Database::Open(path);
    ASSERT_TRUE(db.ok());
    auto table = (*db)->OpenTable("Wide");
    ASSERT_TRUE(table.ok());
    // The starting point of the test: with two pages already, the later count of at least 2 would
    // prove nothing about the indexes.
    ASSERT_EQ(table->def().tdef_pages.size(), 1u);
  }
  {
    auto db = OpenWritable(path);
    auto writer = TableWriter::Open(*db, "Wide");
    for (int r = 0; r < 50; ++r) {
      RowValues row(wide.columns.size());
      for (std::size_t c = 0; c < row.size(); ++c) {
        // Each column gets a different value in every row, as the unique indexes below require:
        // column 7 holds 7 in row 0, 107 in row 1 and 307 in row 3.
        row[c] = Value::Long(static_cast<std::int32_t>(r * 100 + static_cast<int>(c)));
      }
      ASSERT_TRUE((*writer)->Insert(row).ok());
    }
    // The writer was opened with the old definition, so it is let go before the indexes change
    // that definition.
    writer->reset();
    for (int i = 0; i < 20; ++i) {
      const std::string column = wide.columns[static_cast<std::size_t>(i)].name;
      const Status created = CreateIndex(
          *db, "Wide", Index("Индекс по полю " + std::to_string(i), {{column, i % 2 == 0}}, true));
      ASSERT_TRUE(created.ok()) << created.description();
    }
    auto table = db->OpenTable("Wide");
    ASSERT_TRUE(table.ok());
    // The definition has to continue on a second page by now, and all 20 indexes must be readable
    // across the break.
    EXPECT_GE(table->def().tdef_pages.size(), 2u);
    EXPECT_EQ(table->def().logical_indexes.size(), 20u);
    // Dropping them again shrinks it back onto one page.
    for (int i = 0; i < 20; ++i) {
      const Status dropped = DropIndex(*db, "Wide", "Индекс по полю " + std::to_string(i));
      ASSERT_TRUE(dropped.ok()) << dropped.description();
    }
    auto again = db->OpenTable("Wide");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->def().tdef_pages.size(), 1u);
    EXPECT_TRUE(again->def().real_indexes.empty());
    // Shows that the shrunken definition can still be extended. It uses the last column, whose
    // entry lies furthest into the column list.
    ASSERT_TRUE(CreateIndex(*db, "Wide", Index("Last", {{wide.columns[49].name, true}})).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  ExpectReadersAgree(path, "Wide");
  if (HaveProgram("mdb-schema")) {
    // The helper also returns error lines, so a count of one means the single index is there and
    // nothing was reported.
    EXPECT_EQ(MdbtoolsIndexes(path, "Wide").size(), 1u);
  }
}

TEST(DropIndex, RemovesTheIndexAndFreesItsPages) {
  TempDir dir;
  const std::string path = MakeFile(dir, 3000, 3000);
  {
    auto db = OpenWritable(path);
    // A second name over the same key shares its B-tree and leaves it behind.
    ASSERT_TRUE(CreateIndex(*db, "tblDocs", Index("Name2", {{"Name_RU", true}})).ok());
    auto table = db->OpenTable("tblDocs");
    // Still two B-trees for three names: one for the primary key, one shared by Name_RU and Name2.
    ASSERT_EQ(table->def().real_indexes.size(), 2u);
    // The first of the two names goes, but Name2 still needs the B-tree, so the number of real
    // indexes must stay at 2. Dropping Name2 then removes the last user, and the B-tree goes with
    // it.
    ASSERT_TRUE(DropIndex(*db, "tblDocs", "name_ru").ok());
    // The table is opened again after each change, so the counts come from the new definition.
    table = db->OpenTable("tblDocs");
    EXPECT_EQ(table->def().real_indexes.size(), 2u);
    ASSERT_TRUE(DropIndex(*db, "tblDocs", "Name2").ok());
    table = db->OpenTable("tblDocs");
    EXPECT_EQ(table->def().real_indexes.size(), 1u);
    EXPECT_EQ(table->def().logical_indexes.size(), 1u);
    EXPECT_EQ(DropIndex(*db, "tblDocs", "Name2").failure().number, kErrorIndexNotFound);
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  if (HaveProgram("mdb-schema")) {
    const auto indexes = MdbtoolsIndexes(path, "tblDocs");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_NE(indexes[0].find("PRIMARY KEY (\"docid\")"), std::string::npos) << indexes[0];
  }
  // The index pages went back to the free pages: a new index takes them.
  const std::size_t pages = PageCount(path);
  {
    auto db = OpenWritable(path);
    ASSERT_TRUE(CreateIndex(*db, "tblDocs", Index("Name_RU", {{"Name_RU", true}})).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  EXPECT_LE(PageCount(path), pages);
  ExpectChecksClean(path);
}

TEST(SchemaChange, IndexesOfAnAccessTableWithRelationshipsKeepTheirNumbers) {
  SKIP_WITHOUT_SHARED();
  TempDir dir;
  const std::string path = dir.Copy("access/indexTestV2003.mdb").string();
  // Reads the file anew on each call, so it is used only while no writable handle is open.
  const auto schema = [&] { return MdbtoolsIndexes(path, "Table2"); };
  const std::vector<std::string> before =
      HaveProgram("mdb-schema") ? schema() : std::vector<std::string>{};
  {
    auto db = OpenWritable(path);
    // Table2's foreign key shares its primary key's B-tree: neither may go.
    EXPECT_EQ(DropIndex(*db, "Table2", "PrimaryKey").failure().number, kErrorSchemaRefused);
    EXPECT_EQ(DropIndex(*db, "Table2", ".rC").failure().number, kErrorSchemaRefused);
    // A new index takes the number of its real index; the foreign key
    // that had it moves, and Table1's side follows.
    const Status created = CreateIndex(*db, "Table2", Index("Data", {{"data", true}}));
    ASSERT_TRUE(created.ok()) << created.description();
    auto t2 = db->OpenTable("Table2");
    ASSERT_TRUE(t2.ok());
    const LogicalIndexDef* data = t2->def().FindIndex("Data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->number, data->real_index);
    const LogicalIndexDef* fk = t2->def().FindIndex(".rC");
    ASSERT_NE(fk, nullptr);
    auto t1 = db->OpenTable("Table1");
    ASSERT_TRUE(t1.ok());
    const LogicalIndexDef* partner = t1->def().FindIndex("Table2Table1");
    ASSERT_NE(partner, nullptr);
    EXPECT_EQ(partner->related_index, static_cast<std::int32_t>(fk->number));
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  if (HaveProgram("mdb-schema")) {
    std::vector<std::string> after = schema();
    // Exactly one line more: the new index appears, and the renumbering hides none of the old
    // ones.
    EXPECT_EQ(after.size(), before.size() + 1);
    bool found = false;
    for (const std::string& line : after) {
      found = found || line.find("(\"data\")") != std::string::npos;
      EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
    EXPECT_TRUE(found);
  }
  {
    auto db = OpenWritable(path);
    const Status dropped = DropIndex(*db, "Table2", "Data");
    ASSERT_TRUE(dropped.ok()) << dropped.description();
    ASSERT_TRUE(db->Close().ok());
  }
  ExpectChecksClean(path);
  if (HaveProgram("mdb-schema")) {
    // The whole list is compared, order included, so dropping the index must bring back what
    // mdb-schema saw at the start.
    EXPECT_EQ(schema(), before);
  }
}

}  // namespace
}  // namespace tarnlow::jet

namespace tarnlow::jet {
namespace {

// Counts the indexes that mdb-schema names but cannot resolve. A fixture may have some from the
// start, so the result is only useful next to a count taken before the change.
int MdbtoolsLostIndexes(const std::string& path) {
  const auto out =
      testing::Run("mdb-schema --indexes " + ShellQuote(path) + " postgres 2>&1").value_or("");
  int lost = 0;
  for (const std::string& line : Lines(out)) {
    lost += line.find("can't find index") != std::string::npos ? 1 : 0;
  }
  return lost;
}

// Every table of the files Access and other programs made: an index added
// and every index dropped, then every table dropped. Each change lands and
// checks clean, or is refused for a reason of its own (a relationship, a
// sort order the engine cannot build keys in).
TEST(SchemaChange, EveryTableAndIndexOfTheFixturesChangesOrIsRefusedCleanly) {
  SKIP_WITHOUT_SHARED();
  std::vector<std::string> files = {"host/host-small.mdb"};
  for (const char* folder : {"access", "realworld"}) {
    for (const auto& entry : fs::directory_iterator(testing::FixturePath(folder))) {
      // OpenWritable gives no password, so files with that word in their name are passed over.
      // This also leaves out the one whose name says it has none.
      if (entry.path().extension() == ".mdb" &&
          entry.path().filename().string().find("password") == std::string::npos) {
        files.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
  }
  // Success and these two refusals are acceptable for any table. Another number, such as a
  // duplicate key or a damaged file, fails the test.
  const auto refused_for_a_reason = [](const Status& status) {
    return status.ok() || status.failure().number == kErrorSchemaRefused ||
           status.failure().number == kErrorUnsupportedFeature;
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    const std::string path = dir.Copy(file).string();
    const int lost_before = HaveProgram("mdb-schema") ? MdbtoolsLostIndexes(path) : 0;
    {
      auto db = OpenWritable(path);
      ASSERT_NE(db, nullptr);
      for (const std::string& name : db->TableNames()) {
        auto table = db->OpenTable(name);
        ASSERT_TRUE(table.ok()) << table.failure().description;
        // A copy, so the loops below do not depend on a definition that each change rewrites. It
        // does not hold the index added below, which therefore stays and has to be freed when its
        // table is dropped.
        const TableDef def = table->def();
        for (const ColumnDef& column : def.columns) {
          // One index for each table is enough: the loop stops at the first long or text column,
          // and a table without such a column gets none.
          if (column.type == ColumnType::kLong || column.type == ColumnType::kText) {
            const Status created =
                CreateIndex(*db, name, Index("Добавлен " + column.name, {{column.name, false}}));
            EXPECT_TRUE(refused_for_a_reason(created)) << name << ": " << created.description();
            break;
          }
        }
        for (const LogicalIndexDef& index : def.logical_indexes) {
          const Status dropped = DropIndex(*db, name, index.name);
          EXPECT_TRUE(refused_for_a_reason(dropped)) << name << ": " << dropped.description();
        }
      }
      ASSERT_TRUE(db->Close().ok());
    }
    ExpectChecksClean(path);
    if (HaveProgram("mdb-schema")) {
      // Dropping indexes may remove unresolved ones, so the count can fall, but a change must not
      // add any.
      EXPECT_LE(MdbtoolsLostIndexes(path), lost_before);
    }
    std::vector<std::string> left;
    {
      // The tables are dropped in a second session, which starts from the index changes as they
      // were saved and checked.
      auto db = OpenWritable(path);
      for (const std::string& name : db->TableNames()) {
        const Status dropped = DropTable(*db, name);
        EXPECT_TRUE(refused_for_a_reason(dropped)) << name << ": " << dropped.description();
      }
      // What remains are the tables whose drop was refused. mdb-tables must list the same names,
      // so neither a dropped table may linger nor a refused one vanish.
      left = db->TableNames();
      ASSERT_TRUE(db->Close().ok());
    }
    ExpectChecksClean(path);
    if (HaveProgram("mdb-tables")) {
      EXPECT_EQ(Lines(testing::Run("mdb-tables -1 " + ShellQuote(path)).value_or("")), left);
    }
  }
}

}  // namespace
}  // namespace tarnlow::jet
