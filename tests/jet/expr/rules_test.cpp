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
const std::string kAccessLike = "realworld/spannm__ucanaccess__src_test_resources_testdbs_accessLike.mdb";
const std::string kEmail =
    "realworld/cmivan__asp_sample_cms__admin_system_models_email_2009_09_21.mdb";

#define SKIP_WITHOUT_REALWORLD()                                                       \
  do {                                                                                 \
    if (!std::filesystem::exists(testing::FixturePath("realworld"))) {                 \
      GTEST_SKIP() << "the real-world fixtures are absent: " TARNLOW_SHARED_DIR; \
    }                                                                                  \
  } while (false)

Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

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
  std::optional<std::pair<std::string, Value>> key = std::nullopt;
  std::int32_t number = 0;
  std::string words = {};
};

std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class RealRules : public ::testing::TestWithParam<SaveCase> {};

Result<RowLocator> FindRow(Database& db, const std::string& table, const std::string& column,
                           const Value& value) {
  JET_ASSIGN_OR_RETURN(Table t, db.OpenTable(table));
  const ColumnDef* def = t.def().FindColumn(column);
  JET_ASSIGN_OR_RETURN(Cursor cursor, t.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      return Failure{kErrorInvalidArgument, "нет такой строки"};
    }
    JET_ASSIGN_OR_RETURN(const Value v, cursor.row().Get(def->ordinal));
    if (v == value) {
      return cursor.row().locator();
    }
  }
}

TEST_P(RealRules, RefuseWhatAccessRefuses) {
  SKIP_WITHOUT_REALWORLD();
  const SaveCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();
  const std::string before = testing::FileBytes(file);
  Status saved = Status::Ok();
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, c.table);
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    if (c.key) {
      auto at = FindRow(**db, c.table, c.key->first, c.key->second);
      ASSERT_TRUE(at.ok()) << at.failure().description;
      std::vector<std::optional<Value>> changes((*writer)->def().columns.size());
      for (const auto& [name, value] : c.row) {
        changes[(*writer)->def().FindColumn(name)->ordinal] = value;
      }
      saved = (*writer)->UpdateChanged(*at, changes);
    } else {
      auto row = (*writer)->MakeRow(c.row);
      ASSERT_TRUE(row.ok());
      saved = (*writer)->Insert(*row).status();
    }
  }
  if (c.words.empty()) {
    EXPECT_TRUE(saved.ok()) << saved.failure().description;
    EXPECT_NE(testing::FileBytes(file), before);
    return;
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.failure().number, c.number);
  EXPECT_NE(saved.failure().description.find(c.words), std::string::npos)
      << saved.failure().description;
  EXPECT_EQ(testing::FileBytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(LogPath(file)));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealRules,
    ::testing::Values(
        // Northwind's Products: ">=0" with the text "You must enter a positive number."
        SaveCase{"PositivePricePasses", kNorthwind, "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitPrice", Value::Money({125000})}}},
        SaveCase{"NegativePriceRefused", kNorthwind, "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitPrice", Value::Money({-10000})}},
                 std::nullopt, kErrorRuleRefused, "You must enter a positive number."},
        SaveCase{"NegativeStockRefused", kNorthwind, "Products",
                 {{"ProductName", Value::String("Чай")}, {"UnitsInStock", Value::Integer(-3)}},
                 std::nullopt, kErrorRuleRefused, "You must enter a positive number."},
        SaveCase{"NegativeStockRefusedOnUpdate", kNorthwind, "Products",
                 {{"UnitsInStock", Value::Integer(-5)}},
                 std::make_pair(std::string("ProductID"), Value::Long(1)), kErrorRuleRefused,
                 "You must enter a positive number."},
        SaveCase{"OtherColumnOfARowUpdated", kNorthwind, "Products",
                 {{"ProductName", Value::String("Chai, 2")}},
                 std::make_pair(std::string("ProductID"), Value::Long(1))},
        // AllowZeroLength = No: "" refused, a null passes where not required.
        SaveCase{"EmptyNameRefused", kNorthwind, "Products", {{"ProductName", Value::String("")}},
                 std::nullopt, kErrorZeroLength, "«ProductName» таблицы «Products»"},
        SaveCase{"EmptyNameRefusedOnUpdate", kNorthwind, "Customers",
                 {{"CompanyName", Value::String("")}},
                 std::make_pair(std::string("CustomerID"), Value::String("ALFKI")),
                 kErrorZeroLength, "не может содержать пустую строку"},
        SaveCase{"NullOptionalTextPasses", kNorthwind, "Products",
                 {{"ProductName", Value::String("Чай")}, {"QuantityPerUnit", Value::Null()}}},
        // Employees.BirthDate: "<Date()", "Birth date can't be in the future."
        SaveCase{"PastBirthDatePasses", kNorthwind, "Employees",
                 {{"LastName", Value::String("Иванов")},
                  {"FirstName", Value::String("Иван")},
                  {"BirthDate", Day(1980, 5, 1)}}},
        SaveCase{"FutureBirthDateRefused", kNorthwind, "Employees",
                 {{"LastName", Value::String("Иванов")},
                  {"FirstName", Value::String("Иван")},
                  {"BirthDate", Day(2990, 5, 1)}},
                 std::nullopt, kErrorRuleRefused, "Birth date can't be in the future."},
        // A rule with a function outside the subset: the table is not written.
        SaveCase{"UnknownFunctionReadOnly", kAccessLike, "t_like1",
                 {{"a1", Value::String("x")}, {"a2", Value::String("y")}}, std::nullopt,
                 kErrorUnsupportedFeature, "«CLng(\"a1\")>2» (условие на значение поля «a1»)"}));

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
    auto row = (*writer)->MakeRow({{"ProductName", Value::String("Квас")}});
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*writer)->Insert(*row).ok());
    // A column given as null stays null: only the ones left out take defaults.
    std::vector<Value> values((*writer)->def().columns.size());
    std::vector<bool> given(values.size(), false);
    const ColumnDef* name = (*writer)->def().FindColumn("ProductName");
    const ColumnDef* price = (*writer)->def().FindColumn("UnitPrice");
    values[name->ordinal] = Value::String("Морс");
    given[name->ordinal] = true;
    given[price->ordinal] = true;
    auto at = (*writer)->Insert(std::move(values), given);
    ASSERT_TRUE(at.ok()) << at.failure().description;
  }
  if (!testing::HaveProgram("mdb-export")) {
    GTEST_SKIP() << "mdbtools is not installed";
  }
  auto out = testing::Run("mdb-export -D '%Y' " + testing::ShellQuote(file) + " Products");
  ASSERT_TRUE(out.has_value());
  const std::vector<std::string> lines = testing::Lines(*out);
  std::string header = lines.at(0);
  std::string kvas;
  std::string mors;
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
  EXPECT_EQ(kvas.substr(kvas.find(',')), ",\"Квас\",,,,0.0000,0,0,0,0,\"0\"");
  EXPECT_EQ(mors.substr(mors.find(',')), ",\"Морс\",,,,,0,0,0,0,\"0\"");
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
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const std::size_t column = table->def().FindColumn("Dateandtime")->ordinal;
  auto value = (*stored)->Get(column);
  ASSERT_TRUE(value.ok());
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
        const TableRules rules = TableRules::ForTable(table->def());
        if (!rules.unsupported_reason().empty()) {
          unsupported.push_back(entry.path().filename().string() + " " + name + ": " +
                                rules.unsupported_reason());
        }
      }
    }
  }
  ASSERT_EQ(unsupported.size(), 1u) << ::testing::PrintToString(unsupported);
  EXPECT_NE(unsupported[0].find("t_like1"), std::string::npos) << unsupported[0];
}

}  // namespace
}  // namespace tarnlow::jet
