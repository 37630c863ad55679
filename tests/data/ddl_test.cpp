// The data-definition statements through Connection::Run: the tables and
// indexes they make read back as written, later statements and open rowsets
// see the new schema, and refused statements leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/connection.h"
#include "data/errors.h"
#include "jet/database.h"
#include "jet/database_creator.h"
#include "support/connection_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

using testing::ConnectionText;

// Reads in binary mode, so no line end is translated and two snapshots can be compared byte for
// byte. The callers close their connections first, so that what a connection wrote is in the file
// by then.
std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own new database file with connection_ already open on it. The helpers go
// through that one connection, so a statement sees the schema left by the statements before it.
class DdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "ddl.mdb";
    jet::CreateOptions options;
    // A constant instead of the current time, so the new file does not depend on when the test
    // runs.
    options.creation_date = 46000.5;
    // A fatal failure here leaves SetUp before the connection is opened, and GoogleTest then skips
    // the test body.
    ASSERT_TRUE(jet::CreateDatabase(file_.string(), options).ok());
    connection_.Open(ConnectionText(file_), "", "");
  }

  // The values in `parameters` fill the question marks of the statement in order. A refused
  // statement leaves as a DataError, which fails a test that does not catch it. Definition
  // statements are expected to return 0.
  std::int64_t Run(const std::string& sql, std::span<const jet::Value> parameters = {}) {
    return connection_.Run(sql, parameters).rows_affected;
  }

  // Runs a statement that must be refused and returns the number of its DataError, for comparison
  // with the expected kError constant. An exception of another type passes through and fails the
  // test.
  std::int32_t Failing(const std::string& sql) {
    try {
      connection_.Run(sql);
    } catch (const DataError& e) {
      return e.number();
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and so works only in a void
    // function. The 0 that follows is a filler for the caller's comparison.
    ADD_FAILURE() << "no failure: " << sql;
    return 0;
  }

  // For select statements, since outcome.rows is used without a check. The rows are copied out
  // while `outcome` still holds the rowset, so the result can be used after both are gone.
  std::vector<std::vector<jet::Value>> Rows(const std::string& sql) {
    QueryOutcome outcome = connection_.Run(sql);
    std::vector<std::vector<jet::Value>> rows;
    while (outcome.rows->Next()) {
      rows.push_back(outcome.rows->row());
    }
    return rows;
  }

  // The definition as the engine reads the closed file.
  jet::TableDef Definition(const std::string& table) {
    // Closing first makes the definition come from the file and not from what the connection holds
    // in memory. A test that calls this gets connection_ back open, but as a new session.
    connection_.Close();
    auto db = jet::Database::Open(file_.string());
    EXPECT_TRUE(db.ok());
    auto opened = (*db)->OpenTable(table);
    EXPECT_TRUE(opened.ok()) << opened.failure().description;
    jet::TableDef def = opened->def();
    // Lets go of the engine's own handle before connection_ opens the same file again. `def` was
    // taken as a separate value, so it can still be returned.
    db->reset();
    connection_.Open(ConnectionText(file_), "", "");
    return def;
  }

  // Members are destroyed in reverse order, so connection_ goes before the directory that holds
  // its file.
  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

// Builds one create table statement out of the case list and reads the definition back. The ID
// column comes first, so the column for cases[i] is named c followed by i and sits at position i +
// 1.
TEST_F(DdlTest, JetsTypeNamesAndSynonymsMakeTheirColumns) {
  struct Case {
    const char* sql_type;
    jet::ColumnType type;
    std::uint16_t length;  // stored bytes; 0: the type's own
  };
  // Text lengths are given in characters but stored as two bytes for each: TEXT(40) gives 80, and
  // CHAR without a length gives 255 characters, 510 bytes. Both numeric columns take 17 bytes,
  // with or without a stated precision.
  const std::vector<Case> cases = {
      {"TEXT(40)", jet::ColumnType::kText, 80},
      {"VARCHAR(10)", jet::ColumnType::kText, 20},
      {"CHAR", jet::ColumnType::kText, 510},
      {"MEMO", jet::ColumnType::kMemo, 0},
      {"LONGTEXT", jet::ColumnType::kMemo, 0},
      {"BYTE", jet::ColumnType::kByte, 1},
      {"SHORT", jet::ColumnType::kInteger, 2},
      {"SMALLINT", jet::ColumnType::kInteger, 2},
      {"LONG", jet::ColumnType::kLong, 4},
      {"INTEGER", jet::ColumnType::kLong, 4},
      {"INT", jet::ColumnType::kLong, 4},
      {"SINGLE", jet::ColumnType::kSingle, 4},
      {"REAL", jet::ColumnType::kSingle, 4},
      {"DOUBLE", jet::ColumnType::kDouble, 8},
      {"FLOAT", jet::ColumnType::kDouble, 8},
      {"CURRENCY", jet::ColumnType::kCurrency, 8},
      {"MONEY", jet::ColumnType::kCurrency, 8},
      {"DATETIME", jet::ColumnType::kDateTime, 8},
      {"DATE", jet::ColumnType::kDateTime, 8},
      {"TIME", jet::ColumnType::kDateTime, 8},
      {"BIT", jet::ColumnType::kBoolean, 1},
      {"YESNO", jet::ColumnType::kBoolean, 1},
      {"LOGICAL", jet::ColumnType::kBoolean, 1},
      {"GUID", jet::ColumnType::kGuid, 16},
      {"UNIQUEIDENTIFIER", jet::ColumnType::kGuid, 16},
      {"LONGBINARY", jet::ColumnType::kOle, 0},
      {"OLEOBJECT", jet::ColumnType::kOle, 0},
      {"IMAGE", jet::ColumnType::kOle, 0},
      {"BINARY(16)", jet::ColumnType::kBinary, 16},
      {"DECIMAL(12,3)", jet::ColumnType::kNumeric, 17},
      {"NUMERIC", jet::ColumnType::kNumeric, 17},
  };
  std::string sql = "create table [Все типы] (ID counter primary key";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Even cases are made not null and odd ones are not, so the loop below sees required and
    // optional columns mixed: c0 is required, c1 is not.
    sql += ", c" + std::to_string(i) + " " + cases[i].sql_type + (i % 2 == 0 ? " not null" : "");
  }
  sql += ");";
  EXPECT_EQ(Run(sql), 0);
  const jet::TableDef def = Definition("Все типы");
  ASSERT_EQ(def.columns.size(), cases.size() + 1);
  EXPECT_TRUE(def.columns[0].auto_number());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const jet::ColumnDef& column = def.columns[i + 1];
    SCOPED_TRACE(cases[i].sql_type);
    EXPECT_EQ(column.type, cases[i].type);
    if (cases[i].length != 0) {
      EXPECT_EQ(column.length, cases[i].length);
    }
    auto required = jet::ColumnRequired(def, column);
    ASSERT_TRUE(required.ok());
    EXPECT_EQ(*required, i % 2 == 0);
  }
  // Position 30 is cases[29], the DECIMAL(12,3) entry. Adding or removing a type before it shifts
  // this index.
  EXPECT_EQ(def.columns[30].precision, 12);
  EXPECT_EQ(def.columns[30].scale, 3);
  // The statement gave its primary key no name, so the engine's own name for it is expected.
  ASSERT_EQ(def.logical_indexes.size(), 1u);
  EXPECT_EQ(def.logical_indexes[0].name, "PrimaryKey");
  EXPECT_EQ(def.logical_indexes[0].kind, jet::IndexKind::kPrimaryKey);
}

// Follows one table from creation to removal. The steps depend on each other: the rows left by one
// statement decide whether the next one is accepted.
TEST_F(DdlTest, TablesAndIndexesComeAndGoAndStatementsSeeThem) {
  EXPECT_EQ(Run("CREATE TABLE tblDocs (DocID LONG NOT NULL, Number TEXT(20), Body MEMO, "
                "CONSTRAINT PK PRIMARY KEY (DocID))"),
            0);
  const std::vector<jet::Value> row = {jet::Value::Long(1), jet::Value::String("А-1")};
  EXPECT_EQ(Run("insert into tblDocs (DocID, Number) values (?, ?)", row), 1);
  EXPECT_EQ(Run("insert into tblDocs (DocID, Number) values (2, 'А-1')"), 1);
  // Two rows hold one number: a unique index over it is refused, and nothing changes.
  EXPECT_EQ(Failing("create unique index Number on tblDocs (Number)"), kErrorDuplicateKey);
  // Removes the clash between rows 1 and 2, so the same unique index can now be built.
  EXPECT_EQ(Run("update tblDocs set Number = 'Б-2' where DocID = 2"), 1);
  EXPECT_EQ(Run("create unique index Number on tblDocs (Number desc) with ignore null"), 0);
  EXPECT_EQ(Failing("insert into tblDocs (DocID, Number) values (3, 'А-1')"), kErrorDuplicateKey);
  // DocID 3 is free although the insert before used it, which shows that the refused row left
  // nothing in the primary key.
  EXPECT_EQ(Run("insert into tblDocs (DocID) values (3)"), 1);  // nulls never clash
  // The index is descending, and a lookup by equality must still find its one row.
  EXPECT_EQ(Rows("select DocID from tblDocs where Number = 'Б-2'").size(), 1u);
  // The name alone is the conflict: the new index would cover another column and would not be
  // unique.
  EXPECT_EQ(Failing("create index Number on tblDocs (DocID)"), kErrorIndexExists);
  EXPECT_EQ(Run("drop index Number on tblDocs"), 0);
  EXPECT_EQ(Failing("drop index Number on tblDocs"), kErrorIndexNotFound);
  // With the index gone, the number already held by row 1 is accepted again.
  EXPECT_EQ(Run("insert into tblDocs (DocID, Number) values (4, 'А-1')"), 1);
  // Table names are compared without regard to letter case, so tbldocs clashes with tblDocs.
  EXPECT_EQ(Failing("create table tbldocs (X long)"), kErrorTableExists);
  EXPECT_EQ(Run("drop table [tblDocs]"), 0);
  EXPECT_EQ(Failing("select * from tblDocs"), kErrorTableNotFound);
  EXPECT_EQ(Failing("drop table tblDocs"), kErrorTableNotFound);
  connection_.Close();
  auto db = jet::Database::Open(file_.string());
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE((*db)->TableNames().empty());
}

TEST_F(DdlTest, AnOpenRowsetSeesTheNewIndexAndFailsOnceItsTableWent) {
  Run("create table T (K long, Name text(50))");
  Run("insert into T (K, Name) values (1, 'один')");
  Recordset rowset;
  rowset.Open("select * from T", connection_, adOpenDynamic, adLockOptimistic);
  ASSERT_FALSE(rowset.Eof());
  // The index comes after the rowset's writer could have been opened.
  rowset.AddNew();
  // This first save happens before the index exists and puts key 2 into the table. The same rowset
  // then tries key 2 again and must notice an index that was created after its earlier write.
  rowset.SetCollect("K", FieldValue(jet::Value::Long(2)));
  rowset.Update();
  Run("create unique index K on T (K) with primary");
  rowset.AddNew();
  rowset.SetCollect("K", FieldValue(jet::Value::Long(2)));
  try {
    rowset.Update();
    FAIL() << "the new unique index took a taken key";
  } catch (const DataError& e) {
    EXPECT_EQ(e.number(), kErrorDuplicateKey) << e.what();
  }
  Recordset other;
  // Opened while the old table still exists, so it stands on a row of a table that is about to go.
  other.Open("select * from T", connection_, adOpenDynamic, adLockOptimistic);
  // A table made again under the name (on the pages the drop freed) is
  // another table: the rowset of the old one does not write into it.
  Run("drop table T");
  Run("create table T (Other memo, Name long)");
  // The new table also has a Name column, but a numeric one. The expected error is the missing
  // table and not a failed conversion of "x". The try covers all three calls, so it does not
  // matter which of them notices.
  try {
    other.MoveFirst();
    other.SetCollect("Name", FieldValue(jet::Value::String("x")));
    other.Update();
    FAIL() << "a row of a dropped table was saved";
  } catch (const DataError& e) {
    EXPECT_EQ(e.number(), kErrorTableNotFound) << e.what();
  }
}

// Mixes new and dropped objects in one transaction, rolls it back, then commits a smaller change
// to show that the connection still works and that committed changes reach the file.
TEST_F(DdlTest, ARolledBackTransactionTakesItsSchemaChangesWithIt) {
  Run("create table Kept (K long primary key, Name text(20))");
  Run("insert into Kept (K, Name) values (1, 'один')");
  connection_.BeginTrans();
  Run("create table Gone (K long)");
  Run("insert into Gone (K) values (5)");
  Run("create unique index Name on Kept (Name)");
  Run("drop table Kept");
  // Inside the transaction its own drop is already visible.
  EXPECT_EQ(Failing("select * from Kept"), kErrorTableNotFound);
  connection_.RollbackTrans();
  EXPECT_EQ(Failing("select * from Gone"), kErrorTableNotFound);
  EXPECT_EQ(Rows("select Name from Kept").size(), 1u);
  // The unique index went with the rollback: a second 'один' is taken.
  EXPECT_EQ(Run("insert into Kept (K, Name) values (2, 'один')"), 1);
  connection_.BeginTrans();
  // The name is free again because the rollback removed the first index. This one is not unique,
  // as both rows now hold the same Name.
  Run("create index Name on Kept (Name)");
  connection_.CommitTrans();
  connection_.Close();
  auto db = jet::Database::Open(file_.string());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->TableNames(), std::vector<std::string>{"Kept"});
  auto kept = (*db)->OpenTable("Kept");
  ASSERT_TRUE(kept.ok());
  EXPECT_NE(kept->def().FindIndex("Name"), nullptr);
  // Counts the row from before the rolled back transaction and the one added after it.
  EXPECT_EQ(kept->def().row_count, 2u);
}

TEST_F(DdlTest, RefusedStatementsLeaveTheFileAsItWas) {
  Run("create table T (K long primary key, Name text(50))");
  // The null in Name is there for the disallow null case below, which has to fail on existing
  // data.
  Run("insert into T (K, Name) values (1, null)");
  connection_.Close();
  const std::string before = Bytes(file_);
  connection_.Open(ConnectionText(file_), "", "");
  struct Case {
    const char* sql;
    std::int32_t number;
  };
  // Several cases rest on the table above: T already has a primary key, so a second one is
  // refused. Others test limits: text(300) is past 255 characters, and K and k count as the same
  // column name.
  const std::vector<Case> cases = {
      {"create table (K long)", kErrorSqlSyntax},
      {"create table U (K long", kErrorSqlSyntax},
      {"create table U (K frobnicate)", kErrorSqlUnsupported},
      {"create table U (K text(300))", kErrorArgument},
      {"create table U (K counter(5, 2))", kErrorSqlUnsupported},
      {"create table U (K long, k text)", kErrorArgument},
      {"create table U (K long) extra", kErrorSqlSyntax},
      {"create view V as select * from T", kErrorSqlUnsupported},
      {"create index I on T (Name) with primary", kErrorDefinitionRefused},
      {"create index I on T (Name) with disallow null", kErrorRequired},
      {"create index I on T (Missing)", kErrorArgument},
      {"create index I on Missing (K)", kErrorTableNotFound},
      {"create index I on T (K) with", kErrorSqlSyntax},
      {"drop index PrimaryKey", kErrorSqlSyntax},
      {"drop index Nothing on T", kErrorIndexNotFound},
      {"drop table MSysObjects", kErrorDefinitionRefused},
      {"drop table Missing", kErrorTableNotFound},
      {"drop T", kErrorSqlSyntax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failing(c.sql), c.number) << c.sql;
  }
  // The cases share one connection, so a single comparison after closing covers them together,
  // along with the opening and closing themselves.
  connection_.Close();
  EXPECT_EQ(Bytes(file_), before);
  // A connection for reading only changes no schema.
  Connection reader;
  // The mode is set before Open. The four statements name a table and an index that exist or new
  // names that are free, so what stands in their way is the mode.
  reader.SetMode(adModeRead);
  reader.Open(ConnectionText(file_), "", "");
  for (const char* sql : {"drop table T", "create table U (K long)", "create index I on T (Name)",
                          "drop index PrimaryKey on T"}) {
    EXPECT_THROW(reader.Run(sql), DataError) << sql;
  }
  reader.Close();
  EXPECT_EQ(Bytes(file_), before);
}

}  // namespace
}  // namespace tarnlow::data
