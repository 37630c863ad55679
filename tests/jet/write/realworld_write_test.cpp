// Writing into copies of files that Access and other programs made, in the
// layouts and states they leave: fixed-size columns kept among the variable
// ones (Numeric, GUIDs), and an auto-number counter stored below the numbers
// the rows hold. Read back by our reader, mdbtools and mdb-reader; `mdbtool
// check` finds nothing new afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "jet/format/tdef_format.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

using testing::CheckViolations;
using testing::TempDir;

const std::string kNorthwind = "realworld/egarim__docXRPivotGrid__nwind.mdb";
const std::string kWiseMisUser = "realworld/tangxuke__WiseMis-3.0__User.mdb";
const std::string kFunctions =
    "realworld/spannm__ucanaccess__src_test_resources_testdbs_functionsV2003.mdb";

#define SKIP_WITHOUT_REALWORLD()                                                       \
  do {                                                                                 \
    if (!std::filesystem::exists(::tarnlow::jet::testing::FixturePath("realworld"))) { \
      GTEST_SKIP() << "the real-world fixtures are absent: " TARNLOW_SHARED_DIR;       \
    }                                                                                  \
  } while (false)

Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

Guid GuidOf(std::uint8_t seed) {
  Guid guid;
  for (std::size_t i = 0; i < guid.bytes.size(); ++i) {
    guid.bytes[i] = static_cast<std::uint8_t>(seed + 17 * i);
  }
  return guid;
}

Value NumericOf(bool negative, std::uint64_t magnitude, std::uint8_t scale) {
  Decimal d;
  d.negative = negative;
  d.low = magnitude;
  d.scale = scale;
  return Value::Numeric(d);
}

// The readers print GUIDs and numbers each in its own way ({A-B-C-DE} or
// a-b-c-d-e, upper or lower case; a Numeric quoted or not): one form for all.
std::string Canonical(const std::string& line) {
  static const std::regex kGuid(
      R"re("\{?([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-?([0-9A-Fa-f]{4})-?([0-9A-Fa-f]{12})\}?")re");
  static const std::regex kQuotedNumber(R"re("(-?[0-9]+(\.[0-9]+)?)")re");
  std::string out;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), kGuid);
       it != std::sregex_iterator(); ++it) {
    out += line.substr(at, static_cast<std::size_t>(it->position()) - at) + "{";
    for (std::size_t group = 1; group <= 5; ++group) {
      for (const char c : (*it)[group].str()) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    out += "}";
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  out += line.substr(at);
  return std::regex_replace(out, kQuotedNumber, "$1");
}

std::vector<std::string> Canonical(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    line = Canonical(line);
  }
  return testing::Sorted(std::move(lines));
}

// What each reader prints for a table, before and after a test writes to it.
struct ReaderRows {
  std::vector<std::string> ours;
  std::optional<std::vector<std::string>> mdbtools;
  std::optional<std::vector<std::string>> mdb_reader;
};

ReaderRows ReadEverywhere(const std::string& file, const std::string& table) {
  ReaderRows rows;
  rows.ours = testing::OurRows(file, table);
  if (auto lines = testing::MdbtoolsRows(file, table)) {
    rows.mdbtools = Canonical(*lines);
  }
  if (auto lines = testing::MdbReaderRows(file, table)) {
    rows.mdb_reader = Canonical(*lines);
  }
  return rows;
}

// Each reader sees the rows it saw before and exactly `added` (lines in our
// reader's form) besides.
void ExpectRowsAdded(const ReaderRows& before, const ReaderRows& after,
                     const std::vector<std::string>& added) {
  auto with = [&added](std::vector<std::string> lines, bool canonical) {
    for (const std::string& line : added) {
      lines.push_back(canonical ? Canonical(line) : line);
    }
    return testing::Sorted(std::move(lines));
  };
  EXPECT_EQ(after.ours, with(before.ours, false))
      << testing::FirstDifference(with(before.ours, false), after.ours);
  if (before.mdbtools && after.mdbtools) {
    EXPECT_EQ(*after.mdbtools, with(*before.mdbtools, true))
        << "mdbtools: " << testing::FirstDifference(with(*before.mdbtools, true), *after.mdbtools);
  }
  if (before.mdb_reader && after.mdb_reader) {
    EXPECT_EQ(*after.mdb_reader, with(*before.mdb_reader, true))
        << "mdb-reader: "
        << testing::FirstDifference(with(*before.mdb_reader, true), *after.mdb_reader);
  }
}

std::uint32_t StoredCounter(const std::string& file, const std::string& table) {
  auto db = Database::Open(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    return 0;
  }
  auto t = (*db)->OpenTable(table);
  EXPECT_TRUE(t.ok()) << t.failure().description;
  return t.ok() ? t->def().next_auto_number : 0;
}

std::string WithoutTrailingZeros(std::string number) {
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') {
      number.pop_back();
    }
  }
  return number;
}

// Inserts `named` rows through one writer; the rows as our reader reads them
// back, in CSV form, with each written value checked.
std::vector<std::string> InsertRows(
    const std::string& file, const std::string& table,
    const std::vector<std::vector<std::pair<std::string, Value>>>& rows) {
  std::vector<std::string> lines;
  auto db = OpenForWriting(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    return lines;
  }
  auto writer = TableWriter::Open(**db, table);
  EXPECT_TRUE(writer.ok()) << writer.failure().description;
  if (!writer.ok()) {
    return lines;
  }
  std::vector<std::pair<std::size_t, RowLocator>> written;  // index in `rows`, where
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto values = (*writer)->MakeRow(rows[r]);
    EXPECT_TRUE(values.ok()) << values.failure().description;
    if (!values.ok()) {
      continue;
    }
    auto locator = (*writer)->Insert(*values);
    EXPECT_TRUE(locator.ok()) << table << ": " << locator.failure().description;
    if (locator.ok()) {
      written.emplace_back(r, *locator);
    }
  }
  auto t = (*db)->OpenTable(table);
  EXPECT_TRUE(t.ok());
  for (const auto& [r, locator] : written) {
    auto row = t->FetchRow(locator);
    EXPECT_TRUE(row.ok() && row->has_value());
    if (!row.ok() || !row->has_value()) {
      continue;
    }
    std::vector<Value> values;
    for (std::size_t i = 0; i < (*row)->column_count(); ++i) {
      auto v = (*row)->Get(i);
      EXPECT_TRUE(v.ok()) << v.failure().description;
      values.push_back(v.ok() ? *v : Value());
    }
    for (const auto& [name, value] : rows[r]) {
      const ColumnDef* column = t->def().FindColumn(name);
      EXPECT_EQ(values[column->ordinal].kind(), value.kind()) << table << "." << name;
      if (values[column->ordinal].kind() != value.kind()) {
        continue;
      }
      if (value.kind() == ValueKind::kDecimal) {
        // Read back at the column's scale: the same number, more zeros.
        EXPECT_EQ(WithoutTrailingZeros(values[column->ordinal].decimal().ToString()),
                  WithoutTrailingZeros(value.decimal().ToString()))
            << table << "." << name;
      } else {
        EXPECT_EQ(values[column->ordinal], value) << table << "." << name;
      }
    }
    lines.push_back(testing::CsvLine(values));
  }
  return lines;
}

// ---------------------------------------------------------------- layouts

struct LayoutCase {
  const char* name;
  std::string fixture;
  std::string table;
  std::vector<std::vector<std::pair<std::string, Value>>> rows;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
  return out << c.name;
}

class VariableLayout : public ::testing::TestWithParam<LayoutCase> {};

// Columns of a fixed-size type that the file keeps among the variable ones
// take their bytes between their variable offsets; the readers find them
// there, beside the rows Access wrote, and a null stays null.
TEST_P(VariableLayout, RowsReadBackIdenticallyEverywhere) {
  SKIP_WITHOUT_REALWORLD();
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();
  const std::vector<std::string> violations = CheckViolations(file);
  const ReaderRows before = ReadEverywhere(file, c.table);

  const std::vector<std::string> added = InsertRows(file, c.table, c.rows);
  ASSERT_EQ(added.size(), c.rows.size());

  ExpectRowsAdded(before, ReadEverywhere(file, c.table), added);
  EXPECT_EQ(CheckViolations(file), violations);
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, VariableLayout,
    ::testing::Values(
        // One GUID among text columns.
        LayoutCase{"Guid",
                   kWiseMisUser,
                   "WiseMis_CodeRule",
                   {{{"RuleName", Value::String("Правило")},
                     {"RuleCode", Value::String("[YY][ID4]")},
                     {"StartId", Value::Long(7)},
                     {"__record__guid__", Value::Uuid(GuidOf(0x01))}},
                    {{"RuleName", Value::String("без GUID")}}}},
        // Three GUIDs, one of them left null, between text and long values.
        LayoutCase{"SeveralGuids",
                   kWiseMisUser,
                   "WiseMis_Report",
                   {{{"FileData1", Value::Uuid(GuidOf(0x10))},
                     {"__record__guid__", Value::Uuid(GuidOf(0x20))}},
                    {{"FileData2", Value::Uuid(GuidOf(0x30))},
                     {"__record__guid__", Value::Uuid(GuidOf(0xF0))}}}},
        // GUIDs beside a (fixed) auto-number, Boolean columns and long values.
        LayoutCase{"GuidsAndAutoNumber",
                   kWiseMisUser,
                   "WiseMis_AppIndex",
                   {{{"AppName", Value::String("Новое приложение")},
                     {"IconImageGuid", Value::Uuid(GuidOf(0x40))},
                     {"__record__guid__", Value::Uuid(GuidOf(0x50))},
                     {"AllowNew", Value::Boolean(true)},
                     {"ScriptText", Value::String("скрипт")}}}},
        // A Numeric (12, 3) after a memo, both variable; negative, scaled up
        // from fewer digits, and null.
        LayoutCase{"Numeric",
                   kFunctions,
                   "t_funcs",
                   {{{"id", Value::Integer(1)},
                     {"descr", Value::String("число")},
                     {"num", NumericOf(true, 4321125, 3)}},
                    {{"id", Value::Integer(2)}, {"num", NumericOf(false, 7, 1)}},
                    {{"id", Value::Integer(3)}, {"descr", Value::String("без числа")}}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------- auto-numbers

// Northwind's Orders: numbers 10248..11077 under a unique index on OrderID. A
// new row gets 11078, the counter is stored, and the next writer goes on.
TEST(StaleAutoNumber, NorthwindOrdersContinueAfterTheLastOrder) {
  SKIP_WITHOUT_REALWORLD();
  TempDir dir;
  const std::string file = dir.Copy(kNorthwind).string();
  const std::vector<std::string> violations = CheckViolations(file);
  const ReaderRows before = ReadEverywhere(file, "Orders");

  std::vector<std::string> added =
      InsertRows(file, "Orders",
                 {{{"CustomerID", Value::String("VINET")}, {"ShipName", Value::String("Первый")}}});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].substr(0, 6), "11078,");
  EXPECT_EQ(StoredCounter(file, "Orders"), 11078u);

  const std::vector<std::string> second =
      InsertRows(file, "Orders",
                 {{{"CustomerID", Value::String("HANAR")}, {"ShipName", Value::String("Второй")}}});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].substr(0, 6), "11079,");
  EXPECT_EQ(StoredCounter(file, "Orders"), 11079u);
  added.push_back(second[0]);

  ExpectRowsAdded(before, ReadEverywhere(file, "Orders"), added);
  EXPECT_EQ(CheckViolations(file), violations);
}

struct CounterCase {
  const char* name;
  std::string fixture;
  std::string table;
  std::string column;
  std::uint32_t stored;   // patched into the copy
  std::int32_t expected;  // the first new number
};

std::ostream& operator<<(std::ostream& out, const CounterCase& c) {
  return out << c.name;
}

class StaleCounter : public ::testing::TestWithParam<CounterCase> {};

// A counter below the numbers the rows hold (the largest found through the
// column's index, or by a scan when it has none) or above them (numbers were
// handed out and their rows deleted): new rows follow the larger, two rows of
// one writer take consecutive numbers, and the counter is stored back.
TEST_P(StaleCounter, NewRowsFollowTheLargerOfCounterAndRows) {
  SKIP_WITHOUT_REALWORLD();
  const CounterCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Copy(c.fixture).string();
  testing::PatchCounter(file, c.table, c.stored);
  const ReaderRows before = ReadEverywhere(file, c.table);

  const std::vector<std::string> added = InsertRows(file, c.table, {{}, {}});
  ASSERT_EQ(added.size(), 2u);
  auto db = Database::Open(file);
  ASSERT_TRUE(db.ok());
  auto table = (*db)->OpenTable(c.table);
  ASSERT_TRUE(table.ok());
  const ColumnDef* column = table->def().FindColumn(c.column);
  ASSERT_NE(column, nullptr);
  std::vector<std::int32_t> numbers;
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  while (true) {
    auto more = cursor->Next();
    ASSERT_TRUE(more.ok());
    if (!*more) {
      break;
    }
    auto v = cursor->row().Get(column->ordinal);
    ASSERT_TRUE(v.ok());
    if (*v == Value::Long(c.expected) || *v == Value::Long(c.expected + 1)) {
      numbers.push_back(v->long_value());
    }
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{c.expected, c.expected + 1}));
  EXPECT_EQ(table->def().next_auto_number, static_cast<std::uint32_t>(c.expected + 1));
  ExpectRowsAdded(before, ReadEverywhere(file, c.table), added);
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, StaleCounter,
    ::testing::Values(
        CounterCase{"BelowTheIndexedRows", kNorthwind, "Orders", "OrderID", 10248, 11078},
        CounterCase{"ZeroUnderTheIndexedRows", kNorthwind, "Orders", "OrderID", 0, 11078},
        CounterCase{"AboveTheIndexedRows", kNorthwind, "Orders", "OrderID", 20000, 20001},
        CounterCase{"BelowTheScannedRows", kWiseMisUser, "WiseMis_WorkFlow", "TaskID", 12, 500},
        CounterCase{"AboveTheScannedRows", kWiseMisUser, "WiseMis_WorkFlow", "TaskID", 900, 901}),
    [](const ::testing::TestParamInfo<CounterCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A counter at the end of the Long range: the row is refused with the column
// named, and the file stays as it was.
TEST(StaleAutoNumber, ExhaustedCounterIsRefusedAndChangesNothing) {
  SKIP_WITHOUT_REALWORLD();
  TempDir dir;
  const std::string file = dir.Copy(kNorthwind).string();
  testing::PatchCounter(file, "Orders",
                        static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  const std::string original = testing::FileBytes(file);
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto writer = TableWriter::Open(**db, "Orders");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    auto values = (*writer)->MakeRow({{"CustomerID", Value::String("VINET")}});
    ASSERT_TRUE(values.ok());
    auto inserted = (*writer)->Insert(*values);
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.failure().number, kErrorValueRefused);
    EXPECT_NE(inserted.failure().description.find("OrderID"), std::string::npos)
        << inserted.failure().description;
    EXPECT_NE(inserted.failure().description.find("Orders"), std::string::npos)
        << inserted.failure().description;
  }
  EXPECT_EQ(testing::FileBytes(file), original);
}

}  // namespace
}  // namespace tarnlow::jet
