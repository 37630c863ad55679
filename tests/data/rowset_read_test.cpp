// The connection and rowsets over real files, reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/connection.h"
#include "data/errors.h"
#include "support/connection_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

// TARNLOW_SHARED_DIR has to be defined by the build as a string. The tests check for the fixture
// they need and skip themselves when it is not there, so a checkout without the shared folder
// shows skips and not failures.
const fs::path kHostFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";
// Has to match the password host-1k-password.mdb was made with: the test of failed opens ends with
// an open that must succeed with it.
constexpr const char* kFixturePassword = "Lt8!vR2#qW5zK9@pX";

using testing::ConnectionText;

// Each test gets its own copy of the small host database, opened for reading only. A skip in SetUp
// also keeps the test body from running, so the bodies can rely on an open connection.
class RowsetReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kHostFixtures / "host-small.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    // A folder with a space in its name, as installations have.
    fs::create_directories(dir_.path() / "Program Files");
    file_ = dir_.path() / "Program Files" / "Kestova.mdb";
    testing::CopyFixture(kHostFixtures / "host-small.mdb", file_);
    // The mode has to be set before Open: on an open connection SetMode throws, as
    // AFailedOpenLeavesTheConnectionClosedAndReady checks.
    connection_.SetMode(adModeRead);
    connection_.Open(ConnectionText(file_), "", "");
  }

  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its file. Keep connection_ below dir_.
  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

// Reads a value as a 32-bit number. A value that AsInt64 refuses, such as one that is no number,
// is recorded as a test failure but does not stop the test. The cast narrows without a check,
// which is enough for the small keys and counts compared here.
std::int32_t Number(const FieldValue& v) {
  std::int64_t n = 0;
  EXPECT_TRUE(v.AsInt64(n));
  return static_cast<std::int32_t>(n);
}

TEST_F(RowsetReadTest, AResultRowsetReadToItsEndStartsAgainAtMoveFirst) {
  auto kinds = connection_.Execute("select * from tblNDKinds");
  std::vector<std::int32_t> first_pass;
  for (; !kinds->Eof(); kinds->MoveNext()) {
    // The column is spelled KindID in the table, so this also checks that lookup by name ignores
    // letter case.
    first_pass.push_back(Number(kinds->GetFields().Item("kindid").Value()));
  }
  EXPECT_EQ(first_pass.size(), 20u);
  // The step that reaches the end is allowed; one more step from the end throws, and MoveFirst
  // must still work after that failure.
  EXPECT_THROW(kinds->MoveNext(), DataError);
  kinds->MoveFirst();
  std::vector<std::int32_t> second_pass;
  for (; !kinds->Eof(); kinds->MoveNext()) {
    // The typed zero selects the lookup by position, where a bare 0 is also a null pointer
    // constant and could be taken for a name. Reading by position here and by name in the first
    // pass shows that both reach the same column.
    second_pass.push_back(Number(kinds->GetFields().Item(std::size_t{0}).Value()));
  }
  EXPECT_EQ(second_pass, first_pass);
  std::vector<std::string> names;
  for (Field& f : kinds->GetFields()) {
    names.push_back(f.Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"KindID", "Name_RU", "ShortName_RU", "SortOrder"}));
}

// A read-only result reads a column that it only hands out when the column
// is asked for. Whatever the order of asking, the values must be the ones a
// writable connection (which reads whole rows) gives for the same query.
TEST_F(RowsetReadTest, ColumnsReadWhenAskedEqualWholeRows) {
  // The writable connection gets a file of its own, because a connection open for writing holds
  // its file against others.
  const fs::path copy = dir_.path() / "writable.mdb";
  fs::copy_file(file_, copy);
  Connection writable;
  writable.Open(ConnectionText(copy), "", "");
  // The queries differ in what has to be read for a row: a column tested by the condition as well
  // as handed out, one column given twice under two names, a value computed from a column, a limit
  // on the number of rows, and a condition on a column of a table read only in part.
  const char* const queries[] = {
      "select * from tblNormDocuments",
      "select * from tblNormDocuments where KindID > 1 and Text_RU like '*а*'",
      "select Text_RU, NormDocumentID, Text_RU as Again, Size + 1 as Bigger, Name_RU "
      "from tblNormDocuments where Size is not null",
      "select top 7 Number_RU, DocDate from tblNormDocuments where NormDocumentID >= 3",
      "select * from tblLinks",
      "select Name_RU, KindID from tblNDKinds where Name_RU <> ''",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    auto expected = writable.Execute(query);
    auto lazy = connection_.Execute(query);
    int rows = 0;
    // Both rowsets step together, so row n of one is compared with row n of the other. The check
    // of lazy inside the loop catches a result that is too short, the one after the loop a result
    // that is too long.
    for (; !expected->Eof(); expected->MoveNext(), lazy->MoveNext()) {
      ASSERT_FALSE(lazy->Eof());
      Fields& want = expected->GetFields();
      Fields& got = lazy->GetFields();
      ASSERT_EQ(got.Count(), want.Count());
      // Every other column from the last, then the rest, then all again.
      std::vector<std::size_t> order;
      // With four columns, row 0 asks for 2, 0 and then 0, 1, 2, 3, while row 1 asks for 3, 1 and
      // then 0 to 3. Columns are thus asked for out of order, and some twice in the same row. The
      // index is unsigned, so it is tested before it is decremented.
      for (std::size_t i = want.Count(); i-- > 0;) {
        if (i % 2 == (static_cast<std::size_t>(rows) % 2)) {
          order.push_back(i);
        }
      }
      for (std::size_t i = 0; i < want.Count(); ++i) {
        order.push_back(i);
      }
      for (const std::size_t i : order) {
        EXPECT_EQ(got.Item(i).Value(), want.Item(i).Value()) << "row " << rows << ", column " << i;
      }
      ++rows;
    }
    EXPECT_TRUE(lazy->Eof());
    // Without this, a query that matched no row would pass with nothing compared.
    EXPECT_GT(rows, 0);
  }
  // Rows left without asking for any column: the next rows are still right.
  auto expected = writable.Execute("select * from tblNormDocuments");
  auto lazy = connection_.Execute("select * from tblNormDocuments");
  // Three rows are passed without reading a value, then the fourth is compared. The two rowsets
  // must be moved the same number of times.
  for (int skipped = 0; skipped < 3 && !lazy->Eof(); ++skipped) {
    lazy->MoveNext();
    expected->MoveNext();
  }
  ASSERT_FALSE(lazy->Eof());
  EXPECT_EQ(lazy->GetFields().Item("Text_RU").Value(),
            expected->GetFields().Item("Text_RU").Value());
}

// A column left to be read later has nothing to be read from once its row
// is passed or its database closed: asking fails clearly, never with
// another row's value or a crash.
TEST_F(RowsetReadTest, AColumnLeftForLaterFailsOnceItsRowIsGone) {
  const char* query = "select Name_RU, NormDocumentID from tblNormDocuments";
  {
    // Read to the end without asking for Name_RU: the rows the scan passed
    // on the way are not the last row given.
    QueryOutcome outcome = connection_.Run(query);
    ASSERT_NE(outcome.rows, nullptr);
    jet::Value last_key;
    while (outcome.rows->Next()) {
      // Only column 1 is asked for, so column 0 stays unread in each row. The key is kept in a
      // local variable and can still be checked after the scan has ended.
      last_key = outcome.rows->Get(1);
    }
    EXPECT_FALSE(last_key.is_null());
    EXPECT_THROW(outcome.rows->Get(0), DataError);
    EXPECT_THROW(outcome.rows->row(), DataError);
  }
  {
    auto rows = connection_.Execute(query);
    ASSERT_FALSE(rows->Eof());
    // The rowset outlives the connection's open state here: it stands on its first row with
    // nothing read from it by the test when the database closes.
    connection_.Close();
    try {
      rows->GetFields().Item(std::size_t{0}).Value();
      ADD_FAILURE() << "a column read after the close";
    } catch (const DataError& e) {
      EXPECT_FALSE(e.description().empty());
    }
  }
}

TEST_F(RowsetReadTest, QueriesOfTheJournal) {
  auto min = connection_.Execute("select min(CustomerUpdateID) from tblUpdates");
  ASSERT_FALSE(min->Eof());
  EXPECT_EQ(Number(min->GetFields().Item(std::size_t{0}).Value()), 1);

  // An aggregate over no rows still gives one row, holding null, while the plain select with the
  // same condition below gives no row at all. Callers have to test for null in the first case and
  // for Eof in the second.
  auto none = connection_.Execute("select min(CustomerUpdateID) from tblUpdates where 1=2");
  ASSERT_FALSE(none->Eof());
  EXPECT_TRUE(none->GetFields().Item(std::size_t{0}).Value().is_null());

  auto empty = connection_.Execute("select * from tblUpdates where 1=2");
  EXPECT_TRUE(empty->Eof());

  auto named = connection_.Execute("select * from tblUpdates where CustomerUpdateID<>0");
  EXPECT_EQ(named->GetFields().Item("Name_RU").Value(), FieldValue::String("Обновление 2025-01"));
}

// The totals of an aggregate query are its one row: the rowset ends after it,
// and starts at it again.
TEST_F(RowsetReadTest, AnAggregateRowsetEndsAfterItsOneRow) {
  auto totals = connection_.Execute("select count(*), max(KindID) from tblNDKinds");
  ASSERT_FALSE(totals->Eof());
  EXPECT_EQ(Number(totals->GetFields().Item(std::size_t{0}).Value()), 20);
  totals->MoveNext();
  EXPECT_TRUE(totals->Eof());
  EXPECT_THROW(totals->GetFields().Item(std::size_t{0}).Value(), DataError);
  EXPECT_THROW(totals->MoveNext(), DataError);
  totals->MoveFirst();
  ASSERT_FALSE(totals->Eof());
  EXPECT_EQ(Number(totals->GetFields().Item(std::size_t{0}).Value()), 20);
}

// Find goes forward from the current row, that row included, and leaves the rowset at its end when
// nothing matches. A search of the whole rowset therefore needs MoveFirst before it, as the search
// for 3 shows: it fails from row 150 and succeeds from the first row.
TEST_F(RowsetReadTest, AnUpdatableRowsetFindsFromTheCurrentRow) {
  Recordset documents;
  documents.Open("select * from tblNormDocuments", connection_);
  EXPECT_EQ(documents.RecordCount(), 200);
  documents.Find("NormDocumentID=150");
  ASSERT_FALSE(documents.Eof());
  EXPECT_EQ(Number(documents.GetFields().Item("NormDocumentID").Value()), 150);
  documents.Find("NormDocumentID=150");  // the current row is examined first
  EXPECT_EQ(Number(documents.GetFields().Item("NormDocumentID").Value()), 150);
  documents.Find("NormDocumentID=3");  // behind the current row: not found
  EXPECT_TRUE(documents.Eof());
  documents.MoveFirst();
  documents.Find("NormDocumentID=3");
  EXPECT_FALSE(documents.Eof());
  documents.Find("NormDocumentID=999999");
  EXPECT_TRUE(documents.Eof());
  documents.Close();
  // A closed rowset throws when asked for Eof instead of answering true, yet the same object can
  // be opened again.
  EXPECT_THROW(documents.Eof(), DataError);
  documents.Open("select * from tblUpdates where 1=2", connection_);  // opened again
  EXPECT_TRUE(documents.Eof());
  EXPECT_EQ(documents.RecordCount(), 0);
}

// A condition of literals alone holds for every row or for none; one that
// names a column is still asked at each row.
TEST_F(RowsetReadTest, AnUpdatableRowsetsConditionOfLiteralsKeepsAllRowsOrNone) {
  // The two conditions with "or" put the literal part on either side of the column. A false
  // literal must not settle the whole condition there: the three kinds with KindID below 4 have to
  // remain.
  const struct {
    const char* where;
    long rows;
  } cases[] = {
      {"1=2", 0},
      {"1=1", 20},
      {"2>1 and not (1=2)", 20},
      {"1 is null", 0},
      {"3 between 1 and 5", 20},
      {"KindID<4 or 1=2", 3},
      {"1=2 or KindID<4", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Recordset kinds;
    kinds.Open(std::string("select * from tblNDKinds where ") + c.where, connection_);
    EXPECT_EQ(kinds.RecordCount(), c.rows);
  }
}

// One way to fail: the action must throw a DataError with this number and with the given text
// somewhere in its description.
struct FailureCase {
  const char* name;
  std::function<void(Connection&)> action;
  std::int32_t number;
  const char* mentions;
};

// All cases run on the same connection, one after another, so a failed action must also leave it
// usable for the next. A case that needs a Recordset makes its own.
TEST_F(RowsetReadTest, FailuresCarryANumberAndADescription) {
  const FailureCase cases[] = {
      {"missing table", [](Connection& c) { c.Execute("select * from tblNothing"); },
       kErrorTableNotFound, "tblNothing"},
      {"missing field",
       [](Connection& c) { c.Execute("select * from tblNDKinds")->GetFields().Item("Nope"); },
       kErrorFieldNotFound, "Nope"},
      {"MoveFirst without rows",
       [](Connection& c) {
         Recordset r;
         r.Open("select * from tblNDKinds where 1=2", c);
         r.MoveFirst();
       },
       kErrorNoCurrentRow, ""},
      {"criterion without a value",
       [](Connection& c) {
         Recordset r;
         r.Open("select * from tblNDKinds", c);
         r.Find("KindID=");
       },
       kErrorCriterion, "KindID"},
      {"criterion on a missing field",
       [](Connection& c) {
         Recordset r;
         r.Open("select * from tblNDKinds", c);
         r.Find("Nope=1");
       },
       kErrorCriterion, "Nope"},
      {"criterion value that does not fit",
       [](Connection& c) {
         Recordset r;
         r.Open("select * from tblNDKinds", c);
         // Text that cannot be read as a number makes the criterion itself fail, unlike a number
         // that no row holds, which only moves the rowset to its end.
         r.Find("KindID='x'");
       },
       kErrorCriterion, "KindID"},
      {"writing a result rowset",
       [](Connection& c) {
         c.Execute("select * from tblNDKinds")
             ->GetFields()
             .Item("KindID")
             .SetValue(FieldValue::Long(1));
       },
       kErrorNotAllowed, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action(connection_);
      ADD_FAILURE() << "no failure";
    } catch (const DataError& e) {
      EXPECT_EQ(e.number(), c.number) << e.description();
      EXPECT_NE(e.description().find(c.mentions), std::string::npos) << e.description();
    }
  }
}

// One Connection object goes through a missing file, a wrong password and then a successful open,
// so nothing left over from a failed attempt may hinder the next. The file is copied only after
// the first attempt, which makes that attempt fail.
TEST(ConnectionOpen, AFailedOpenLeavesTheConnectionClosedAndReady) {
  if (!fs::exists(kHostFixtures / "host-1k-password.mdb")) {
    GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
  }
  testing::TempDir dir;
  const fs::path file = dir.path() / "Kestova.mdb";
  Connection connection;
  EXPECT_THROW(connection.Open(ConnectionText(file), "", kFixturePassword), DataError);
  EXPECT_FALSE(connection.IsOpen());

  testing::CopyFixture(kHostFixtures / "host-1k-password.mdb", file);
  try {
    connection.Open(ConnectionText(file), "", "wrong password");
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const DataError& e) {
    EXPECT_EQ(e.description().find("wrong password"), std::string::npos);  // never shown
  }
  EXPECT_FALSE(connection.IsOpen());
  connection.Open(ConnectionText(file), "", kFixturePassword);
  EXPECT_TRUE(connection.IsOpen());
  EXPECT_THROW(connection.SetMode(adModeRead), DataError);

  Connection other;
  EXPECT_THROW(other.Open("driver={SQL Server};Extended Properties=\"DBQ=" + file.string() + "\"",
                          "", kFixturePassword),
               DataError);
}

TEST(ConnectionOpen, WhatCannotBeOpenedFailsWithADescription) {
  if (!fs::exists(kHostFixtures / "host-small.mdb")) {
    GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
  }
  testing::TempDir dir;
  const fs::path held = dir.path() / "held.mdb";
  testing::CopyFixture(kHostFixtures / "host-small.mdb", held);
  testing::WriteFile(dir.path() / "text.mdb", "This is not a database at all, just text.\n");
  testing::WriteFile(dir.path() / "empty.mdb", "");
  Connection holder;
  // Has to stay open through the loop, since the last case depends on the file being held.
  holder.Open(ConnectionText(held), "", "");  // reading and writing: held against writers

  struct Case {
    const char* name;
    fs::path file;
    int mode;
  };
  const Case cases[] = {
      {"missing file", dir.path() / "missing.mdb", adModeUnknown},
      {"not an Access database", dir.path() / "text.mdb", adModeUnknown},
      {"an empty file", dir.path() / "empty.mdb", adModeRead},
      {"held by another connection", held, adModeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are taken before the attempt and compared after it, because a failed open must
    // leave the file as it was, even one that is not a database.
    const std::string before = fs::exists(c.file) ? testing::ReadFile(c.file) : "";
    Connection connection;
    connection.SetMode(c.mode);
    try {
      connection.Open(ConnectionText(c.file), "", "");
      ADD_FAILURE() << "opened";
    } catch (const DataError& e) {
      EXPECT_NE(e.number(), 0);
      // The description must name the file, for example missing.mdb, so that a user can tell which
      // one could not be opened.
      EXPECT_NE(e.description().find(c.file.filename().string()), std::string::npos)
          << e.description();
    }
    EXPECT_FALSE(connection.IsOpen());
    if (fs::exists(c.file)) {
      EXPECT_EQ(testing::ReadFile(c.file), before);
    }
  }
}

TEST(ConnectionOpen, ReadOnlyModeOpensAReadOnlyFile) {
  if (!fs::exists(kHostFixtures / "update-small.mdb")) {
    GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
  }
  testing::TempDir dir;
  const fs::path file = dir.path() / "VrelUpdate.dat";
  testing::CopyFixture(kHostFixtures / "update-small.mdb", file);
  // Replaces the permissions, so the write bits are gone. This has to come after the copy, which
  // still writes the file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Connection connection;
  // Without the read mode the connection would be opened for writing too, which the file no longer
  // permits.
  connection.SetMode(adModeRead);
  connection.Open(ConnectionText(file), "", "");
  auto name = connection.Execute("select * from tblFavorCatalog where FavorCatalogID<>0");
  // A rowset from Execute already stands on its first row, so the value is read without a move.
  EXPECT_EQ(name->GetFields().Item("Name_RU").Value(), FieldValue::String("Обновление 2026-12"));
}

}  // namespace
}  // namespace tarnlow::data
