// Defaults and validation rules on every save, in real files that Access
// wrote and in files made by mdbtool create: rows that pass, rows refused
// (the file unchanged byte for byte), defaults filled and read back by the
// independent readers, and tables whose expressions the engine does not
// know, which it refuses to write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/expr/evaluate.h"
#include "jet/expr/expr_text.h"
#include "jet/expr/table_rules.h"
#include "jet/jet_test_util.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

using testing::TempDir;

const std::string kNorthwind = "realworld/egarim__docXRPivotGrid__nwind.mdb";
const std::string kAccessLike =
    "realworld/spannm__ucanaccess__src_test_resources_testdbs_accessLike.mdb";
const std::string kEmail =
    "realworld/cmivan__asp_sample_cms__admin_system_models_email_2009_09_21.mdb";

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would go on. The do/while makes it a single
// statement that takes a semicolon.
#define SKIP_WITHOUT_REALWORLD()                                                 \
  do {                                                                           \
    if (!std::filesystem::exists(testing::FixturePath("realworld"))) {           \
      GTEST_SKIP() << "the real-world fixtures are absent: " TARNLOW_SHARED_DIR; \
    }                                                                            \
  } while (false)

// Opens with exclusive read and write access, which the saving tests ask for explicitly; the test
// that only compiles rules opens its files with the default options.
Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

// The date must exist in the calendar, since the result of the conversion is dereferenced at once.
Value Day(int year, int month, int day) {
  return Value::Date(DateTime{*DaysFromCivil(year, month, day)});
}

using Named = std::vector<std::pair<std::string, Value>>;

// A save of one row into a copy of `fixture`: an insert of `row`, or, with
// `key` set, an update of the first row whose column `key.first` holds
// `key.second`. Empty `words`: the save succeeds; otherwise it fails with
// `number` and a description holding `words`, and the file is unchanged.
struct SaveCase {
  const char* name;
  std::string fixture;
  std::string table;
  Named row;
  // The last three fields have defaults, so that a passing insert can stop after its row and a
  // passing update after its key.
  std::optional<std::pair<std::string, Value>> key = std::nullopt;
  // Read only when `words` is not empty: it is the words, not this number, that decide whether a
  // refusal is expected.
  std::int32_t number = 0;
  std::string words = {};
};

// Failures are reported under the case's name instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const SaveCase& c) {
  return out << c.name;
}

class RealRules : public ::testing::TestWithParam<SaveCase> {};

// Scans the table from its start and returns the locator of the first row whose value equals the
// one given. The column has to exist in the table. Failures of opening, scanning or reading are
// passed up to the caller.
Result<RowLocator> FindRow(Database& db, const std::string& table, const std::string& column,
                           const Value& value) {
  JET_ASSIGN_OR_RETURN(Table t, db.OpenTable(table));
  const ColumnDef* def = t.def().FindColumn(column);
  JET_ASSIGN_OR_RETURN(Cursor cursor, t.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      // Reaching the end is a failure, not an empty result, so a case whose key is absent from the
      // fixture stops with this message before any update is tried.
      return Failure{kErrorInvalidArgument, "нет такой строки"};
    }
    JET_ASSIGN_OR_RETURN(const Value v, cursor.row().Get(def->ordinal));
    if (v == value) {
      return cursor.row().locator();
    }
  }
}

// Each case works on its own copy of the fixture, so the cases don't see each other's rows and the
// fixture stays as it was. An insert and an update share the same ending: either the save went
// through and changed the file, or it was refused and left no trace.
TEST_P(RealRules, RefuseWhatAccessRefuses) {
  SKIP_WITHOUT_REALWORLD();
  const SaveCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();
  const std::string before = testing::FileBytes(file);
  // Declared outside the block because it is judged after the block ends. The end of the block
  // destroys the writer and then the database, so the bytes compared below are those of a closed
  // file.
  Status saved = Status::Ok();
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, c.table);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    if (c.key) {
      auto at = FindRow(**db, c.table, c.key->first, c.key->second);
      ASSERT_TRUE(at.ok()) << at.failure().description;
      // One slot for each column, indexed by ordinal; an empty slot means the column is not being
      // changed. Updating only UnitsInStock thus fills one slot and leaves the others empty, which
      // differs from setting them to null.
      std::vector<std::optional<Value>> changes((*writer)->def().columns.size());
      for (const auto& [name, value] : c.row) {
        changes[(*writer)->def().FindColumn(name)->ordinal] = value;
      }
      saved = (*writer)->UpdateChanged(*at, changes);
    } else {
      // An insert names its columns, and MakeRow turns the names into a row for this table. Only
      // the status of the insert is kept, since the place of the new row is not needed here.
      auto row = (*writer)->MakeRow(c.row);
      ASSERT_TRUE(row.ok());
      saved = (*writer)->Insert(*row).status();
    }
  }
  if (c.words.empty()) {
    EXPECT_TRUE(saved.ok()) << saved.failure().description;
    // A save that reports success has to change the file; otherwise a writer that did nothing
    // would pass.
    EXPECT_NE(testing::FileBytes(file), before);
    return;
  }
  // ASSERT, because the lines below read the failure, which exists only if the save was refused.
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.failure().number, c.number);
  EXPECT_NE(saved.failure().description.find(c.words), std::string::npos)
      << saved.failure().description;
  // The refusal must come before anything reaches the disk: the bytes are the same as before, and
  // no log file is left beside the database.
  EXPECT_EQ(testing::FileBytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(LogPath(file)));
}

// The birth dates are far from today on both sides, 1980 and 2990, because the rule compares with
// the real date of the run. In OtherColumnOfARowUpdated the name alone changes, and the rules on
// the untouched columns must not stop it. UnknownFunctionReadOnly still opens its writer; the
// refusal comes from the insert, and its words name the expression and the field.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealRules,
    ::testing::Values(
        // Northwind's Products: ">=0" with the text "You must enter a positive number."
        SaveCase{"PositivePricePasses",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitPrice", Value::Money({125000})}}},
        SaveCase{"NegativePriceRefused",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitPrice", Value::Money({-10000})}},
                 std::nullopt,
                 kErrorRuleRefused,
                 "You must enter a positive number."},
        SaveCase{"NegativeStockRefused",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitsInStock", Value::Integer(-3)}},
                 std::nullopt,
                 kErrorRuleRefused,
                 "You must enter a positive number."},
        SaveCase{"NegativeStockRefusedOnUpdate",
                 kNorthwind,
                 "Products",
                 {{"UnitsInStock", Value::Integer(-5)}},
                 std::make_pair(std::string("ProductID"), Value::Long(1)),
                 kErrorRuleRefused,
                 "You must enter a positive number."},
        SaveCase{"OtherColumnOfARowUpdated",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("Chai, 2")}},
                 std::make_pair(std::string("ProductID"), Value::Long(1))},
        // AllowZeroLength = No: "" refused, a null passes where not required.
        SaveCase{"EmptyNameRefused",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("")}},
                 std::nullopt,
                 kErrorZeroLength,
                 "«ProductName» таблицы «Products»"},
        SaveCase{"EmptyNameRefusedOnUpdate",
                 kNorthwind,
                 "Customers",
                 {{"CompanyName", Value::String("")}},
                 std::make_pair(std::string("CustomerID"), Value::String("ALFKI")),
                 kErrorZeroLength,
                 "не может содержать пустую строку"},
        SaveCase{"NullOptionalTextPasses",
                 kNorthwind,
                 "Products",
                 {{"ProductName", Value::String("Чай")}, {"QuantityPerUnit", Value::Null()}}},
        // Employees.BirthDate: "<Date()", "Birth date can't be in the future."
        SaveCase{"PastBirthDatePasses",
                 kNorthwind,
                 "Employees",
                 {{"LastName", Value::String("Иванов")},
                  {"FirstName", Value::String("Иван")},
                  {"BirthDate", Day(1980, 5, 1)}}},
        SaveCase{"FutureBirthDateRefused",
                 kNorthwind,
                 "Employees",
                 {{"LastName", Value::String("Иванов")},
                  {"FirstName", Value::String("Иван")},
                  {"BirthDate", Day(2990, 5, 1)}},
                 std::nullopt,
                 kErrorRuleRefused,
                 "Birth date can't be in the future."},
        // A rule with a function outside the subset: the table is not written.
        SaveCase{"UnknownFunctionReadOnly",
                 kAccessLike,
                 "t_like1",
                 {{"a1", Value::String("x")}, {"a2", Value::String("y")}},
                 std::nullopt,
                 kErrorUnsupportedFeature,
                 "«CLng(\"a1\")>2» (условие на значение поля «a1»)"}));

// Defaults as Access fills them: a Products row with only its name gets
// 0 in every number column (the currency too), No in Discontinued and "0" in
// the text column EAN13; mdbtools and mdb-reader read the same.
TEST(Defaults, FillTheColumnsLeftOut) {
  SKIP_WITHOUT_REALWORLD();
  TempDir dir;
  const std::string file = dir.Copy(kNorthwind).string();
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Products");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    // Only the name is given, so whatever else the row holds comes from defaults or stays null.
    auto row = (*writer)->MakeRow({{"ProductName", Value::String("Квас")}});
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*writer)->Insert(*row).ok());
    // A column given as null stays null: only the ones left out take defaults.
    std::vector<Value> values((*writer)->def().columns.size());
    // Marks the columns the caller has set. In `values` alone, a column meant to be null and a
    // column left out look the same; this vector is what separates them.
    std::vector<bool> given(values.size(), false);
    const ColumnDef* name = (*writer)->def().FindColumn("ProductName");
    const ColumnDef* price = (*writer)->def().FindColumn("UnitPrice");
    values[name->ordinal] = Value::String("Морс");
    given[name->ordinal] = true;
    // The price is marked as given while its value is left unset. It must therefore be stored as
    // null, where the first row gets the default 0.
    given[price->ordinal] = true;
    auto at = (*writer)->Insert(std::move(values), given);
    ASSERT_TRUE(at.ok()) << at.failure().description;
  }
  // The inserts above have been checked by now, and the block has closed the file, so a missing
  // program skips only the reading back.
  if (!testing::HaveProgram("mdb-export")) {
    GTEST_SKIP() << "mdbtools is not installed";
  }
  auto out = testing::Run("mdb-export -D '%Y' " + testing::ShellQuote(file) + " Products");
  ASSERT_TRUE(out.has_value());
  const std::vector<std::string> lines = testing::Lines(*out);
  // at() throws when the export printed nothing, which fails the test here instead of reading past
  // the end.
  std::string header = lines.at(0);
  std::string kvas;
  std::string mors;
  // The new rows are found by their quoted names, so the test doesn't depend on where among the
  // existing rows they are exported.
  for (const std::string& line : lines) {
    if (line.find("\"Квас\"") != std::string::npos) {
      kvas = line;
    }
    if (line.find("\"Морс\"") != std::string::npos) {
      mors = line;
    }
  }
  EXPECT_EQ(header,
            "ProductID,ProductName,SupplierID,CategoryID,QuantityPerUnit,UnitPrice,UnitsInStock,"
            "UnitsOnOrder,ReorderLevel,Discontinued,EAN13");
  // Cutting at the first comma drops ProductID, which the file's own counter chose. After the name
  // come three empty fields, SupplierID, CategoryID and QuantityPerUnit, then the price, four
  // zeros up to Discontinued, and the text "0" of EAN13.
  EXPECT_EQ(kvas.substr(kvas.find(',')), ",\"Квас\",,,,0.0000,0,0,0,0,\"0\"");
  // Four empty fields this time: the price given as null stays empty, and the defaults after it
  // are the same as in the other row.
  EXPECT_EQ(mors.substr(mors.find(',')), ",\"Морс\",,,,,0,0,0,0,\"0\"");
  // The second reader is optional: without a result from it this check is passed over. The row is
  // matched in two pieces around the price, so that the way this reader writes the decimals
  // doesn't matter.
  if (auto theirs = testing::MdbReaderRows(file, "Products")) {
    bool seen = false;
    for (const std::string& line : *theirs) {
      seen = seen || (line.find(",\"Квас\",,,,\"0") != std::string::npos &&
                      line.find(",0,0,0,0,\"0\"") != std::string::npos);
    }
    EXPECT_TRUE(seen) << ::testing::PrintToString(*theirs);
  }
}

// Now(): the Email table's Dateandtime takes the local time of the save.
TEST(Defaults, NowIsTheTimeOfTheSave) {
  SKIP_WITHOUT_REALWORLD();
  TempDir dir;
  const std::string file = dir.Copy(kEmail).string();
  auto db = OpenForWriting(file);
  ASSERT_TRUE(db.ok());
  auto writer = TableWriter::Open(**db, "Email");
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  const double before = LocalNow();
  // Asks for the defaults of a new row without saving one. It comes after the first clock reading,
  // so the value shown is held to the same lower bound as the stored one.
  auto shown = (*writer)->NewRowValues();
  ASSERT_TRUE(shown.ok()) << shown.failure().description;
  auto row = (*writer)->MakeRow({{"Email", Value::String("a@b.ru")}});
  ASSERT_TRUE(row.ok());
  auto at = (*writer)->Insert(*row);
  ASSERT_TRUE(at.ok()) << at.failure().description;
  const double after = LocalNow();
  auto table = (*db)->OpenTable("Email");
  ASSERT_TRUE(table.ok());
  auto stored = table->FetchRow(*at);
  // Two checks in one: the fetch may fail, or it may succeed and find no row at that place.
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const std::size_t column = table->def().FindColumn("Dateandtime")->ordinal;
  auto value = (*stored)->Get(column);
  ASSERT_TRUE(value.ok());
  // The kind is settled first, as the lines below read the value as a date.
  ASSERT_EQ(value->kind(), ValueKind::kDateTime);
  EXPECT_GE(value->date_time().days, before);
  EXPECT_LE(value->date_time().days, after);
  ASSERT_EQ((*shown)[column].kind(), ValueKind::kDateTime);
  EXPECT_GE((*shown)[column].date_time().days, before);
}

// Every table of the real files compiles: the defaults and rules Access wrote
// there are within the subset, but for the one rule that calls CLng.
TEST(Defaults, RealFilesStayWritable) {
  SKIP_WITHOUT_REALWORLD();
  // The findings are collected and not failed one by one, so that a failure prints the complete
  // list of tables that would have become read-only.
  std::vector<std::string> unsupported;
  for (const auto& folder : {"access", "realworld", "host"}) {
    for (const auto& entry : std::filesystem::directory_iterator(testing::FixturePath(folder))) {
      if (entry.path().extension() != ".mdb") {
        continue;
      }
      auto db = Database::Open(entry.path().string());
      if (!db.ok()) {
        continue;  // a password, or Access 97: other tests cover those
      }
      for (const std::string& name : (*db)->TableNames()) {
        auto table = (*db)->OpenTable(name);
        if (!table.ok()) {
          continue;
        }
        // An empty reason means that every default and rule of the table compiled; otherwise it
        // says which expression stands in the way.
        const TableRules rules = TableRules::ForTable(table->def());
        if (!rules.unsupported_reason().empty()) {
          unsupported.push_back(entry.path().filename().string() + " " + name + ": " +
                                rules.unsupported_reason());
        }
      }
    }
  }
  // ASSERT, because the next line reads the first element. The count also guards the other
  // direction: if the CLng rule began to compile, the list would be empty and this would fail.
  ASSERT_EQ(unsupported.size(), 1u) << ::testing::PrintToString(unsupported);
  EXPECT_NE(unsupported[0].find("t_like1"), std::string::npos) << unsupported[0];
}

// ---------------------------------------------------------------- created files

// A table made by mdbtool create with a rule, a default and a message on
// several columns and a rule of its own: mdb-prop reads the properties back
// as written, and every save is checked against them.
const char kSchema[] = R"(# rules and defaults
table Goods
  column ID long autonumber required
  column Name text(50) required nozerolength
  column Price currency default {0} rule {>=0} text {Цена не может быть меньше нуля}
  column Added datetime default {=Date()}
  column Code text(10) default {"A-" & "1"} rule {Like "A-#*"}
  column Qty integer default {1} rule {Between 1 And 100}
  column Since datetime rule {>=#1/1/2000# Or Is Null}
  rule {[Qty] < 50 Or [Price] > 10} text {Много дешёвого товара}
  index PrimaryKey (ID) primary
table Odd
  column Name text(20) default {"x"}
  column N long rule {IIf([N] > 0, True, False)}
)";

// Runs the real mdbtool program on kSchema, so the tests cover the path from schema text to file
// as a user would take it. Schema and database both lie in the caller's directory, which must
// therefore live as long as the file is used.
std::string MakeDatabase(const TempDir& dir) {
  const std::string schema = (dir.path() / "schema.txt").string();
  const std::string file = (dir.path() / "goods.mdb").string();
  testing::WriteAll(schema, kSchema);
  // Starts as a failure, so a run that never sets the code is not taken for success. The command
  // sends its error stream to the output, which puts the tool's own message into the failure
  // report.
  int code = -1;
  auto out = testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) + " " +
                              testing::ShellQuote(schema) + " 2>&1",
                          &code);
  EXPECT_EQ(code, 0) << out.value_or("");
  return file;
}

// Reads the properties back twice: through the project's own schema command, which needs nothing
// installed, and then through mdb-prop, so that a mistake shared by writer and reader would still
// show.
TEST(CreatedRules, MdbPropReadsThePropertiesBack) {
  TempDir dir;
  const std::string file = MakeDatabase(dir);
  // mdbtool schema shows them as comments under the table.
  auto schema = testing::Run(std::string(MDBTOOL_PATH) + " schema " + testing::ShellQuote(file));
  ASSERT_TRUE(schema.has_value());
  // Three lines sought as one string: this also checks their order and that nothing stands between
  // them.
  EXPECT_NE(schema->find("-- [Name] no zero-length text\n"
                         "-- [Price] default 0, rule >=0 (Цена не может быть меньше нуля)\n"
                         "-- [Added] default =Date()\n"),
            std::string::npos)
      << *schema;
  EXPECT_NE(schema->find("-- table rule [Qty] < 50 Or [Price] > 10 (Много дешёвого товара)\n"),
            std::string::npos)
      << *schema;
  if (!testing::HaveProgram("mdb-prop")) {
    GTEST_SKIP() << "mdbtools is not installed";
  }
  auto out = testing::Run("mdb-prop " + testing::ShellQuote(file) + " Goods");
  ASSERT_TRUE(out.has_value());
  // Each property is sought on its own, anywhere in the output, so the order in which mdb-prop
  // lists the columns doesn't matter. The leading tab ties the match to the start of a property
  // name.
  for (const char* line :
       {"\tValidationRule: [Qty] < 50 Or [Price] > 10", "\tValidationText: Много дешёвого товара",
        "\tAllowZeroLength: no", "\tDefaultValue: 0", "\tValidationRule: >=0",
        "\tValidationText: Цена не может быть меньше нуля", "\tDefaultValue: =Date()",
        "\tDefaultValue: \"A-\" & \"1\"", "\tValidationRule: Like \"A-#*\"",
        "\tValidationRule: >=#1/1/2000# Or Is Null"}) {
    EXPECT_NE(out->find(line), std::string::npos) << line << "\n" << *out;
  }
}

// One insert into Goods. Unlike SaveCase, it is the number that decides here: 0 expects a save,
// and then the words are not looked at.
struct CreatedCase {
  const char* name;
  Named row;
  std::int32_t number;  // 0: saved
  std::string words;
};

std::ostream& operator<<(std::ostream& out, const CreatedCase& c) {
  return out << c.name;
}

class CreatedRules : public ::testing::TestWithParam<CreatedCase> {};

// Every case creates a new database, so the table is empty at the start and no case depends on
// rows or counter values left by another.
TEST_P(CreatedRules, CheckEverySave) {
  const CreatedCase& c = GetParam();
  TempDir dir;
  const std::string file = MakeDatabase(dir);
  const std::string before = testing::FileBytes(file);
  Status saved = Status::Ok();
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, "Goods");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    auto row = (*writer)->MakeRow(c.row);
    ASSERT_TRUE(row.ok());
    saved = (*writer)->Insert(*row).status();
  }
  if (c.number == 0) {
    EXPECT_TRUE(saved.ok()) << saved.failure().description;
    return;
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.failure().number, c.number);
  EXPECT_NE(saved.failure().description.find(c.words), std::string::npos)
      << saved.failure().description;
  // Equal bytes cover more than the missing row: the autonumber counter kept in the file can't
  // have moved either.
  EXPECT_EQ(testing::FileBytes(file), before);
}

// A valid value for the required column, shared so that a case about another column is never
// refused because of the name.
const Value kName = Value::String("Гвозди");

// Which rule answers matters. AllGivenPass has Qty 60, so the table's rule holds only through its
// price. TableRuleWithItsText has the same 60, allowed by Between 1 And 100, but with the default
// price both 60 < 50 and 0 > 10 are False. QtyOutOfRange breaks both rules, and the expected words
// are the column's, so column rules are checked before the table's. DefaultsPass has no Since,
// which passes by Is Null, and its code "A-1" fits "A-#*" with nothing left for the star.
INSTANTIATE_TEST_SUITE_P(
    Goods, CreatedRules,
    ::testing::Values(
        CreatedCase{"DefaultsPass", {{"Name", kName}}, 0, ""},
        CreatedCase{"AllGivenPass",
                    {{"Name", kName},
                     {"Price", Value::Money({150000})},
                     {"Code", Value::String("A-77")},
                     {"Qty", Value::Integer(60)},
                     {"Since", Day(2001, 1, 1)}},
                    0,
                    ""},
        CreatedCase{"EmptyNameRefused",
                    {{"Name", Value::String("")}},
                    kErrorZeroLength,
                    "Поле «Name» таблицы «Goods» не может содержать пустую строку"},
        CreatedCase{"NullNameRefusedAsRequired", {}, kErrorRequired, "«Name»"},
        CreatedCase{"NegativePriceShowsItsText",
                    {{"Name", kName}, {"Price", Value::Money({-1})}},
                    kErrorRuleRefused,
                    "Цена не может быть меньше нуля"},
        // Without a text of its own, the refusal names the rule and the column.
        CreatedCase{"CodeAgainstItsPattern",
                    {{"Name", kName}, {"Code", Value::String("B-1")}},
                    kErrorRuleRefused,
                    "Значение поля «Code» таблицы «Goods» не удовлетворяет условию на значение "
                    "«Like \"A-#*\"»"},
        CreatedCase{"QtyOutOfRange",
                    {{"Name", kName}, {"Qty", Value::Integer(101)}},
                    kErrorRuleRefused,
                    "«Between 1 And 100»"},
        CreatedCase{"EarlyDateRefused",
                    {{"Name", kName}, {"Since", Day(1999, 12, 31)}},
                    kErrorRuleRefused,
                    "«>=#1/1/2000# Or Is Null»"},
        // The table's rule sees the row with its defaults (Price 0).
        CreatedCase{"TableRuleWithItsText",
                    {{"Name", kName}, {"Qty", Value::Integer(60)}},
                    kErrorRuleRefused,
                    "Много дешёвого товара"}));

// A new row's defaults, read back by mdbtools: the price 0, today's date, the
// code built by &, the quantity 1; a table whose rule calls IIf (outside the
// subset) is read-only with the expression named, for every kind of save.
TEST(CreatedRules, DefaultsReadBackAndUnknownRulesRefused) {
  TempDir dir;
  const std::string file = MakeDatabase(dir);
  // The whole part of the clock is the day at midnight, the value that Date() gives. It is read
  // before the save.
  const double today = std::floor(LocalNow());
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Goods");
    ASSERT_TRUE(writer.ok());
    auto row = (*writer)->MakeRow({{"Name", kName}});
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*writer)->Insert(*row).ok());

    // Opening a writer on Odd succeeds even though its rule can't be compiled; it is the use of
    // the writer that is refused.
    auto odd = TableWriter::Open(**db, "Odd");
    ASSERT_TRUE(odd.ok()) << odd.failure().description;
    // With N = 1 the rule would be true if it could be evaluated, so the refusal can only come
    // from the expression being unsupported, not from the value.
    auto refused = (*odd)->Insert((*odd)->MakeRow({{"N", Value::Long(1)}}).value());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().number, kErrorUnsupportedFeature);
    // Compared in full, unlike the other refusals: the message has to name the table, the
    // expression, the field and the cause, in this order.
    EXPECT_EQ(refused.failure().description,
              "Таблица «Odd» доступна только для чтения: выражение «IIf([N] > 0, True, False)» "
              "(условие на значение поля «N») не поддерживается: функция IIf не поддерживается");
    // Even the defaults of a new row are withheld, although the one default in this table is a
    // plain literal.
    EXPECT_FALSE((*odd)->NewRowValues().ok());
  }
  if (!testing::HaveProgram("mdb-export")) {
    GTEST_SKIP() << "mdbtools is not installed";
  }
  // -H leaves out the header, so the whole output is the single inserted row, and comparing all of
  // it also proves that there is no second one.
  auto out = testing::Run("mdb-export -H " + testing::ShellQuote(file) + " Goods");
  ASSERT_TRUE(out.has_value());
  const std::string day = TextFromDate(today);  // dd.mm.yyyy; mdb-export writes mm/dd/yy
  // Rebuilds the date in the exporter's order: from "15.03.2021", positions 3, 0 and 8 give
  // "03/15/21". The row starts with 1, the first autonumber of a new table, and ends with an empty
  // field, because Since has no default.
  EXPECT_EQ(*out, "1,\"Гвозди\",0.0000,\"" + day.substr(3, 2) + "/" + day.substr(0, 2) + "/" +
                      day.substr(8, 2) + " 00:00:00\",\"A-1\",1,\n");
}

}  // namespace
}  // namespace tarnlow::jet
