// The saving rules of the updatable rowset, checked in the file itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "data/connection.h"
#include "data/errors.h"
#include "jet/database.h"
#include "support/connection_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

// The tests only copy from here into a temporary directory of their own, so nothing they save
// reaches the shared file.
const fs::path kHostFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";

using testing::ConnectionText;

// What the disc holds now, the file with its write-ahead log, read through a
// copy of both (the open connection keeps the file itself locked): a line a
// row, integers plain and text quoted, as mdb-export writes them.
std::string Saved(const fs::path& file, const std::string& table, const fs::path& scratch) {
  const fs::path copy = scratch / "peek.mdb";
  // The log's name is derived from the copy's own path, so that opening the copy pairs it with the
  // copied log and not with the live one.
  const fs::path log = jet::LogPath(copy.string());
  // A test may call this many times with the same scratch directory. copy_file refuses an existing
  // target, and a log left from an earlier call would be read together with a newer copy. Removing
  // a file that is not there is no error.
  fs::remove(copy);
  fs::remove(log);
  fs::copy_file(file, copy);
  // Without a log the file alone is the whole state, and copying a log that does not exist would
  // throw.
  if (fs::exists(jet::LogPath(file.string()))) {
    fs::copy_file(jet::LogPath(file.string()), log);
  }
  std::string out;
  auto db = jet::Database::Open(copy.string());
  EXPECT_TRUE(db.ok()) << db.failure().description;
  // EXPECT_TRUE records the failure but goes on, so this return keeps the failed result from being
  // used. The caller then gets an empty text in which no row can be found.
  if (!db.ok()) {
    return out;
  }
  auto t = (*db)->OpenTable(table);
  EXPECT_TRUE(t.ok());
  auto cursor = t->Scan();
  while (cursor.ok()) {
    auto more = cursor->Next();
    // The end of the table and a failed read both end the loop, and the text keeps the rows read
    // up to then.
    if (!more.ok() || !*more) {
      break;
    }
    for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
      auto v = cursor->row().Get(i);
      std::int64_t n = 0;
      // The comma depends on the position alone, so a value that is neither integer nor text still
      // keeps its place: a row of 7, null and x comes out as 7,,"x".
      out += i == 0 ? "" : ",";
      if (v.ok() && v->AsInt64(n)) {
        out += std::to_string(n);
      } else if (v.ok() && v->kind() == jet::ValueKind::kText) {
        out += "\"" + v->text() + "\"";
      }
    }
    out += "\n";
  }
  return out;
}

bool HaveMdbtools() {
  // The shell's exit status is the answer: command -v gives 0 when it finds the program on the
  // path. Both output streams are discarded to keep the test log quiet.
  return std::system("command -v mdb-export >/dev/null 2>&1") == 0;
}

// Gives each test a fresh copy of the small host database and an open connection to it. Tests
// change rows through connection_ and then ask KindInFile, which goes through Saved and so reads
// the disc and not the rowset's memory.
class RowsetWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets a connection
    // that was never opened.
    if (!fs::exists(kHostFixtures / "host-small.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    if (!HaveMdbtools()) {
      GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
    }
    file_ = dir_.path() / "Kestova.mdb";
    testing::CopyFixture(kHostFixtures / "host-small.mdb", file_);
    connection_.Open(ConnectionText(file_), "", "");
  }

  // Looks for the id and the name side by side, such as 500,"Другой", which relies on KindID
  // coming directly before Name_RU in the table. It is a plain substring search: 3,"x" is also
  // found within 13,"x", so the tests write names of their own.
  bool KindInFile(int kind_id, const std::string& name) {
    return Saved(file_, "tblNDKinds", dir_.path())
               .find(std::to_string(kind_id) + ",\"" + name + "\"") != std::string::npos;
  }

  // Members are destroyed in reverse order, so connection_ goes before the directory that holds
  // its file.
  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

// Fills a new row and leaves it pending, then runs one operation per case and expects the row on
// disc. Only Update names the save; the other four save because they leave the pending row.
TEST_F(RowsetWriteTest, EachSavingOperationPutsThePendingRowInTheFile) {
  struct Case {
    const char* name;
    std::function<void(Recordset&)> save;
  };
  const Case cases[] = {
      {"Update", [](Recordset& r) { r.Update(); }},
      {"MoveFirst", [](Recordset& r) { r.MoveFirst(); }},
      {"Find", [](Recordset& r) { r.Find("KindID=1"); }},
      {"AddNew", [](Recordset& r) { r.AddNew(); }},
      {"MoveNext", [](Recordset& r) { r.MoveNext(); }},
  };
  // Raised before each use, so the cases take 1001 to 1005. All of them write to the same file,
  // and a repeated id would be refused as a duplicate key.
  int kind_id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++kind_id;
    const std::string name = std::string("Вид ") + c.name;
    Recordset kinds;
    kinds.Open("select * from tblNDKinds", connection_);
    kinds.AddNew();
    kinds.SetCollect("KindID", FieldValue::Long(kind_id));
    // Writing through the field and writing through SetCollect fill the same pending row; the
    // check after the save needs both values.
    kinds.GetFields().Item("Name_RU").SetValue(FieldValue::String(name));
    // Shows that the writes alone put nothing on disc, so the row found afterwards is the work of
    // c.save.
    EXPECT_FALSE(KindInFile(kind_id, name));
    c.save(kinds);
    EXPECT_TRUE(KindInFile(kind_id, name)) << Saved(file_, "tblNDKinds", dir_.path());
    kinds.Close();
  }

  // A changed row, saved by the move away from it.
  Recordset kinds;
  kinds.Open("select * from tblNDKinds", connection_);
  kinds.Find("KindID=3");
  // The write below needs a current row, so a search that ended past the last row has to stop the
  // test here.
  ASSERT_FALSE(kinds.Eof());
  kinds.SetCollect("Name_RU", FieldValue::String("Изменённый вид"));
  kinds.MoveFirst();
  EXPECT_TRUE(KindInFile(3, "Изменённый вид"));
  kinds.Update();  // nothing pending: nothing happens, no failure
}

// Starts from a rowset with no rows and adds two. The second AddNew saves the row of -1, and
// MoveFirst saves the row of -2, so no Update is needed.
TEST_F(RowsetWriteTest, RowsAddedThroughTheRowsetAreFoundAndCounted) {
  Recordset updates;
  // The condition holds for no row, yet the empty rowset still knows the table's columns and takes
  // new rows.
  updates.Open("select * from tblUpdates where 1=2", connection_);
  EXPECT_TRUE(updates.Eof());
  EXPECT_EQ(updates.RecordCount(), 0);
  updates.Find("CustomerUpdateID=-1");  // nothing to find: at the end, no failure
  EXPECT_TRUE(updates.Eof());
  updates.AddNew();
  updates.SetCollect("CustomerUpdateID", FieldValue::Long(-1));
  updates.SetCollect("Name_RU", FieldValue::String("Обновление"));
  updates.AddNew();
  updates.SetCollect("CustomerUpdateID", FieldValue::Long(-2));
  EXPECT_NE(updates.RecordCount(), 0);
  updates.MoveFirst();
  // The added row is found although 1=2 does not hold for it either: the query's condition is not
  // applied again to rows added through the rowset.
  updates.Find("CustomerUpdateID=-2");
  ASSERT_FALSE(updates.Eof());
  EXPECT_EQ(updates.GetFields().Item("CustomerUpdateID").Value(), FieldValue::Long(-2));
  updates.Close();

  auto count = connection_.Execute("select count(*) from tblUpdates");
  // The fixture's 12 rows and the two added here make 14, so another fixture would need another
  // number. The count comes from a new query and not from the rowset that added them.
  EXPECT_EQ(count->GetFields().Item(std::size_t{0}).Value(), FieldValue::Long(14));
}

// Each case prepares one new row that breaks a key rule, by repeating KindID 1 or by leaving
// KindID out. The failure has to come from Update, since fill runs outside the try block.
TEST_F(RowsetWriteTest, ARefusedRowIsDroppedAndTheFileKeepsItsBytes) {
  const std::string before = testing::ReadFile(file_);
  struct Case {
    const char* name;
    std::function<void(Recordset&)> fill;
    std::int32_t number;
  };
  const Case cases[] = {
      {"duplicate key", [](Recordset& r) { r.SetCollect("KindID", FieldValue::Long(1)); },
       kErrorDuplicateKey},
      {"required key left empty",
       [](Recordset& r) { r.SetCollect("Name_RU", FieldValue::String("без ключа")); },
       kErrorRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recordset kinds;
    kinds.Open("select * from tblNDKinds", connection_);
    // Taken before AddNew, so that the comparison after the refusal shows the dropped row is no
    // longer counted.
    const long count = kinds.RecordCount();
    kinds.AddNew();
    c.fill(kinds);
    try {
      kinds.Update();
      // Reached only if the save went through. ADD_FAILURE does not end the test, so the remaining
      // checks and the next case still run.
      ADD_FAILURE() << "saved";
    } catch (const DataError& e) {
      EXPECT_EQ(e.number(), c.number) << e.description();
      EXPECT_NE(e.description().find("tblNDKinds"), std::string::npos) << e.description();
    }
    EXPECT_TRUE(kinds.Eof());  // not on a stored row it could overwrite
    EXPECT_EQ(kinds.RecordCount(), count);
    // Stands outside the try block: if the refused row were still pending, it would be refused
    // again and the exception would fail the test.
    kinds.Update();  // the refused row is gone: nothing pending
  }
  EXPECT_EQ(testing::ReadFile(file_), before);
}

// A row that a relationship refuses (an order of a customer that Northwind
// does not have) fails its save with the number the data components give
// it, counts as refused, and leaves the file as it was.
TEST(RelationshipRefusals, AreRefusedRowsAndLeaveTheFileAsItWas) {
  const fs::path northwind =
      fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "realworld" / "egarim__docXRPivotGrid__nwind.mdb";
  if (!fs::exists(northwind)) {
    GTEST_SKIP() << "the shared fixtures are not at " << northwind;
  }
  testing::TempDir dir;
  const fs::path file = dir.path() / "nwind.mdb";
  testing::CopyFixture(northwind, file);
  const std::string before = testing::ReadFile(file);
  {
    // The inner block ends the connection's life before the bytes are compared, so whatever it
    // writes on its way out is part of the comparison.
    Connection connection;
    connection.Open(ConnectionText(file), "", "");
    Recordset orders;
    orders.Open("select * from Orders", connection);
    orders.AddNew();
    // Only the customer is filled in, with a code that has no row in Customers.
    orders.SetCollect("CustomerID", FieldValue::String("ZZZZZ"));
    try {
      orders.Update();
      ADD_FAILURE() << "saved";
    } catch (const DataError& e) {
      EXPECT_EQ(e.number(), kErrorRelatedRowMissing) << e.description();
      EXPECT_EQ(KindOf(e.number()), FailureKind::kRefused);
      // The description has to name the table that lacks the row, Customers, and not Orders, where
      // the save was tried.
      EXPECT_NE(e.description().find("«Customers»"), std::string::npos) << e.description();
    }
    orders.Close();
  }
  EXPECT_EQ(testing::ReadFile(file), before);
}

// An unsuitable value is refused at the write itself, before any save: text for a number, text
// that is too long, and a column that does not exist.
TEST_F(RowsetWriteTest, FieldWritesThatTheFieldCannotTakeFail) {
  Recordset kinds;
  kinds.Open("select * from tblNDKinds", connection_);
  EXPECT_THROW(kinds.SetCollect("KindID", FieldValue::String("не число")), DataError);
  // The text is plain ASCII, so it is 51 long whether bytes or characters are counted.
  EXPECT_THROW(kinds.SetCollect("ShortName_RU", FieldValue::String(std::string(51, 'x'))),
               DataError);
  EXPECT_THROW(kinds.SetCollect("Nope", FieldValue::Long(1)), DataError);
  kinds.Update();  // nothing became pending
}

// TrySetValue hands back what SetValue raises, number and description alike,
// and a value the field takes becomes pending as with SetValue.
TEST_F(RowsetWriteTest, TrySetValueReturnsWhatSetValueRaises) {
  struct Case {
    const char* name;
    const char* query;
    const char* field;
    FieldValue value;
    // Whether the rowset has no current row right after opening. Checking it first keeps a case
    // from failing for a reason other than the one it names.
    bool at_end;
  };
  const Case cases[] = {
      {"not a number", "select * from tblNDKinds", "KindID", FieldValue::String("не число"), false},
      {"too long", "select * from tblNDKinds", "ShortName_RU",
       FieldValue::String(std::string(51, 'x')), false},
      {"auto-number", "select * from tblLinks", "LinkID", FieldValue::Long(7), false},
      {"no current row", "select * from tblNDKinds where 1=2", "KindID", FieldValue::Long(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recordset rows;
    rows.Open(c.query, connection_);
    ASSERT_EQ(rows.Eof(), c.at_end);
    Field* field = rows.GetFields().Find(c.field);
    ASSERT_NE(field, nullptr);
    // The same field gets the same value twice, first here and then through SetValue. The first
    // refusal must leave nothing behind that would change the second.
    const std::optional<Failure> returned = field->TrySetValue(c.value);
    ASSERT_TRUE(returned.has_value());
    try {
      field->SetValue(c.value);
      ADD_FAILURE() << "taken";
    } catch (const DataError& e) {
      EXPECT_EQ(e.number(), returned->number);
      EXPECT_EQ(e.description(), returned->description);
    }
    rows.Update();  // nothing became pending
  }

  Recordset kinds;
  kinds.Open("select * from tblNDKinds", connection_);
  EXPECT_EQ(kinds.GetFields().Find("Nope"), nullptr);
  Field* name = kinds.GetFields().Find("name_ru");  // letter case aside, as Item
  // Compares addresses: Find and Item hand out the same field object however the name is written.
  // The ASSERT also guards the use of the pointer below.
  ASSERT_EQ(name, &kinds.GetFields().Item("NAME_RU"));
  // Read from the current row, so the check does not depend on which kind the query returns first.
  const int kind_id = kinds.GetFields().Item("KindID").Value().long_value();
  EXPECT_FALSE(name->TrySetValue(FieldValue::String("Через TrySetValue")).has_value());
  kinds.Update();
  EXPECT_TRUE(KindInFile(kind_id, "Через TrySetValue"));
}

// Each Execute is on disc when it returns, with no transaction or rowset involved.
TEST_F(RowsetWriteTest, StatementsChangeTheFile) {
  connection_.Execute("insert into tblNDKinds (KindID, Name_RU) values (500, 'Пятисотый')");
  EXPECT_TRUE(KindInFile(500, "Пятисотый"));
  connection_.Execute("update tblNDKinds set Name_RU = 'Другой' where KindID = 500");
  EXPECT_TRUE(KindInFile(500, "Другой"));
  connection_.Execute("delete from tblNDKinds where KindID = 500");
  // Searches for the id and its comma only, whatever the name. An id that merely ends in 500, such
  // as 1500, would match too, so the fixture must hold none.
  EXPECT_EQ(Saved(file_, "tblNDKinds", dir_.path()).find("500,"), std::string::npos);
  // A statement that changes nothing is no failure.
  connection_.Execute("update tblNDKinds set Name_RU = 'x' where 1=2");
}

// A new row shows its defaults before it is saved, and saves them; a value
// that the column's rule refuses fails the save with the rule's own text, and
// the file keeps only the rows saved before. Northwind's Products: every
// number defaults to 0, UnitPrice and the stocks must be >= 0.
TEST(RowsetRules, NewRowsShowTheirDefaultsAndRulesRefuse) {
  const fs::path northwind =
      fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "realworld" / "egarim__docXRPivotGrid__nwind.mdb";
  if (!fs::exists(northwind)) {
    GTEST_SKIP() << "the real-world fixtures are not at " << northwind.parent_path();
  }
  testing::TempDir dir;
  const fs::path file = dir.path() / "nwind.mdb";
  testing::CopyFixture(northwind, file);
  Connection connection;
  connection.Open(ConnectionText(file), "", "");
  Recordset products;
  products.Open("select * from Products", connection);
  products.AddNew();
  // The same default of 0 arrives in the type of each column: money, integer and text.
  EXPECT_EQ(products.GetFields().Item("UnitPrice").Value(), FieldValue::Money({0}));
  EXPECT_EQ(products.GetFields().Item("UnitsInStock").Value(), FieldValue::Integer(0));
  EXPECT_EQ(products.GetFields().Item("EAN13").Value(), FieldValue::String("0"));
  // A column without a default shows null until it is written.
  EXPECT_TRUE(products.GetFields().Item("ProductName").Value().is_null());
  products.SetCollect("ProductName", FieldValue::String("Сбитень"));
  products.SetCollect("ReorderLevel", FieldValue::Null());  // written: stays null
  products.Update();

  products.AddNew();
  products.SetCollect("ProductName", FieldValue::String("Отрицательный"));
  // The field accepts -1, and the rule is applied only when the row is saved. This write is
  // outside the try block, so a refusal here would fail the test.
  products.SetCollect("UnitsOnOrder", FieldValue::Long(-1));
  try {
    products.Update();
    ADD_FAILURE() << "the rule >=0 did not refuse -1";
  } catch (const DataError& e) {
    EXPECT_EQ(e.number(), kErrorValidationRule);
    EXPECT_EQ(e.kind(), FailureKind::kRefused);
    EXPECT_EQ(e.description(), "You must enter a positive number.");
  }
  products.Close();

  // SQL: a column not listed takes its default, a Null listed stays null.
  connection.Execute("insert into Products (ProductName, UnitPrice) values ('Морс', Null)");
  // UnitPrice was listed as Null and UnitsInStock was not listed, so the two columns tell a
  // written null from a default. The null also passes the >= 0 rule.
  auto rows = connection.Execute(
      "select UnitPrice, UnitsInStock, ReorderLevel from Products where ProductName = 'Морс'");
  ASSERT_FALSE(rows->Eof());
  EXPECT_TRUE(rows->GetFields().Item("UnitPrice").Value().is_null());
  EXPECT_EQ(rows->GetFields().Item("UnitsInStock").Value(), FieldValue::Integer(0));
  // UnitPrice was never written in the rowset, so its 0 shows that the default was saved and not
  // just displayed.
  rows = connection.Execute(
      "select UnitPrice, ReorderLevel from Products where ProductName = 'Сбитень'");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->GetFields().Item("UnitPrice").Value(), FieldValue::Money({0}));
  EXPECT_TRUE(rows->GetFields().Item("ReorderLevel").Value().is_null());
  rows = connection.Execute("select count(*) from Products where ProductName = 'Отрицательный'");
  EXPECT_EQ(rows->GetFields().Item(std::size_t{0}).Value(), FieldValue::Long(0));
}

}  // namespace
}  // namespace tarnlow::data
