// Key encodings of the non-text types, nulls and descending columns: exact
// bytes for representative values and the order over value lists that cross
// zero (negative numbers, dates before 1899).
#include "jet/index/index_key.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "jet/format/errors.h"

namespace tarnlow::jet {
namespace {

// Text and memo columns are the only ones given a collation and a sort order here; every other
// type keeps KeyColumn's defaults, so a new collated type would have to join this condition.
KeyColumn Column(ColumnType type, bool ascending = true) {
  KeyColumn column;
  column.name = "F";
  column.type = type;
  column.ascending = ascending;
  if (type == ColumnType::kText || type == ColumnType::kMemo) {
    column.collation = TextCollation::kGeneralLegacy;
    column.sort_order = {1033, 0};
  }
  return column;
}

// Encodes a single column into an empty key, so the string starts with that column's flag byte. A
// failed status is recorded with EXPECT and the function still returns, leaving the caller's
// comparison to report whatever bytes the key held.
std::string Hex(const KeyColumn& column, const Value& value) {
  IndexKey key;
  const Status status = AppendKeyColumn(column, value, key);
  EXPECT_TRUE(status.ok()) << status.description();
  return KeyToHex(key);
}

// The hex field must match KeyToHex's style exactly, upper-case pairs separated by single spaces,
// because the test compares strings and not bytes.
struct ExactCase {
  ColumnType type;
  bool ascending;
  Value value;
  const char* hex;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter, so it has to stay in the namespace of ExactCase.
void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.type) << (c.ascending ? " asc " : " desc ") << c.hex;
}

class KeyExactTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(KeyExactTest, GivesTheFormatBytes) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(Hex(Column(c.type, c.ascending), c.value), c.hex);
}

// Bytes 0 to 15 in order make any reordering visible. In the GUID case below the first eight come
// out as 03 02 01 00, 05 04, 07 06 (a reversed group of four and two of two), while 08 to 0F keep
// their places.
Guid CountingGuid() {
  Guid guid;
  for (std::uint8_t i = 0; i < 16; ++i) {
    guid.bytes[i] = i;
  }
  return guid;
}

// The flag is 7F ascending and 80 descending; a null is a lone 00 or FF. Integers flip the sign
// bit: Long 1 gives 80 00 00 01 and -1 gives 7F FF FF FF. A non-negative double does the same,
// while a negative one is wholly inverted: -1.0, stored as BF F0 and zeros, becomes 40 0F FF and
// so on. Descending inverts the value bytes. Binary goes in zero-padded groups of eight, each
// followed by 09 if more follow or by its count of used bytes; descending inverts the data,
// padding and final count, but not the 09.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyExactTest,
    ::testing::Values(
        ExactCase{ColumnType::kLong, true, Value::Long(1), "7F 80 00 00 01"},
        ExactCase{ColumnType::kLong, true, Value::Long(-1), "7F 7F FF FF FF"},
        ExactCase{ColumnType::kLong, false, Value::Long(1), "80 7F FF FF FE"},
        ExactCase{ColumnType::kLong, true, Value::Null(), "00"},
        ExactCase{ColumnType::kLong, false, Value::Null(), "FF"},
        ExactCase{ColumnType::kInteger, true, Value::Integer(-2), "7F 7F FE"},
        ExactCase{ColumnType::kByte, true, Value::Byte(5), "7F 05"},
        ExactCase{ColumnType::kByte, false, Value::Byte(5), "80 FA"},
        ExactCase{ColumnType::kCurrency, true, Value::Money({10000}), "7F 80 00 00 00 00 00 27 10"},
        ExactCase{ColumnType::kDouble, true, Value::Double(1.0), "7F BF F0 00 00 00 00 00 00"},
        ExactCase{ColumnType::kDouble, true, Value::Double(-1.0), "7F 40 0F FF FF FF FF FF FF"},
        ExactCase{ColumnType::kDouble, false, Value::Double(1.0), "80 40 0F FF FF FF FF FF FF"},
        ExactCase{ColumnType::kDouble, false, Value::Double(-1.0), "80 BF F0 00 00 00 00 00 00"},
        ExactCase{ColumnType::kSingle, true, Value::Single(1.0f), "7F BF 80 00 00"},
        ExactCase{ColumnType::kDateTime, true, Value::Date({-1.0}), "7F 40 0F FF FF FF FF FF FF"},
        // Booleans are never null: a null reads as false.
        ExactCase{ColumnType::kBoolean, true, Value::Boolean(true), "7F 00"},
        ExactCase{ColumnType::kBoolean, true, Value::Boolean(false), "7F FF"},
        ExactCase{ColumnType::kBoolean, true, Value::Null(), "7F FF"},
        ExactCase{ColumnType::kBoolean, false, Value::Boolean(true), "80 FF"},
        ExactCase{ColumnType::kBinary, true, Value::Binary({1, 2, 3}),
                  "7F 01 02 03 00 00 00 00 00 03"},
        ExactCase{ColumnType::kBinary, false, Value::Binary({1, 2, 3}),
                  "80 FE FD FC FF FF FF FF FF FC"},
        ExactCase{ColumnType::kBinary, false, Value::Binary({0, 1, 2, 3, 4, 5, 6, 7, 8}),
                  "80 FF FE FD FC FB FA F9 F8 09 F7 FF FF FF FF FF FF FF FE"},
        ExactCase{ColumnType::kGuid, true, Value::Uuid(CountingGuid()),
                  "7F 03 02 01 00 05 04 07 06 09 08 09 0A 0B 0C 0D 0E 0F 08"},
        ExactCase{ColumnType::kText, true, Value::String("Ab"), "7F 4A 4C 01 00"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Each list is in ascending value order; ascending keys must rise and
// descending keys fall, with null first ascending and last descending.
TEST(KeyOrderTest, FollowsTheValueOrderBothWays) {
  const double kMinusInf = -std::numeric_limits<double>::infinity();
  // Null heads each list, so the first comparison sets it against the smallest value. The binary
  // list includes values that differ only in trailing zeros: {0} and {0, 0} pad to the same eight
  // bytes, and only the closing counts, 01 and 02, tell them apart.
  const std::vector<std::pair<ColumnType, std::vector<Value>>> lists = {
      {ColumnType::kLong,
       {Value::Null(), Value::Long(std::numeric_limits<std::int32_t>::min()), Value::Long(-70000),
        Value::Long(-1), Value::Long(0), Value::Long(1), Value::Long(256),
        Value::Long(std::numeric_limits<std::int32_t>::max())}},
      {ColumnType::kInteger,
       {Value::Null(), Value::Integer(-32768), Value::Integer(-1), Value::Integer(0),
        Value::Integer(32767)}},
      {ColumnType::kCurrency,
       {Value::Null(), Value::Money({-50000}), Value::Money({-1}), Value::Money({0}),
        Value::Money({1}), Value::Money({1LL << 40})}},
      {ColumnType::kDouble,
       {Value::Null(), Value::Double(kMinusInf), Value::Double(-1e300), Value::Double(-2.5),
        Value::Double(-1e-300), Value::Double(0.0), Value::Double(1e-300), Value::Double(3.25),
        Value::Double(1e300)}},
      // Dates: days from 1899-12-30; 1800-01-01 is about -36522.
      {ColumnType::kDateTime,
       {Value::Null(), Value::Date({-36522.0}), Value::Date({-1.5}), Value::Date({-1.0}),
        Value::Date({0.0}), Value::Date({0.25}), Value::Date({45000.5})}},
      {ColumnType::kSingle,
       {Value::Null(), Value::Single(-3.5f), Value::Single(-0.125f), Value::Single(0.0f),
        Value::Single(7.0f)}},
      {ColumnType::kByte, {Value::Null(), Value::Byte(0), Value::Byte(1), Value::Byte(255)}},
      // (An empty binary has no groups at all, so descending it sorts first;
      // that is the format's, not checked here.)
      {ColumnType::kBinary,
       {Value::Null(), Value::Binary({0}), Value::Binary({0, 0}), Value::Binary({1}),
        Value::Binary({1, 2, 3, 4, 5, 6, 7, 8}), Value::Binary({1, 2, 3, 4, 5, 6, 7, 8, 0}),
        Value::Binary({2})}},
      {ColumnType::kText,
       {Value::Null(), Value::String(""), Value::String("a"), Value::String("ab"),
        Value::String("b"), Value::String("б")}},
  };
  for (const auto& [type, values] : lists) {
    // Comparing neighbours is enough, since a strict order between each adjacent pair carries over
    // to the whole list. Equal neighbours would fail in both directions, so a list must not repeat
    // a value.
    for (std::size_t i = 1; i < values.size(); ++i) {
      for (const bool asc : {true, false}) {
        IndexKey lo;
        IndexKey hi;
        ASSERT_TRUE(AppendKeyColumn(Column(type, asc), values[i - 1], lo).ok());
        ASSERT_TRUE(AppendKeyColumn(Column(type, asc), values[i], hi).ok());
        if (asc) {
          EXPECT_LT(lo, hi) << "type " << int(type) << " item " << i;
        } else {
          EXPECT_GT(lo, hi) << "type " << int(type) << " item " << i << " descending";
        }
      }
    }
  }
}

TEST(KeyEncoderTest, BuildsMultiColumnKeysAndPrefixes) {
  TableDef table;
  table.name = "T";
  ColumnDef a;
  a.name = "A";
  a.type = ColumnType::kLong;
  a.number = 0;
  ColumnDef b;
  b.name = "B";
  b.type = ColumnType::kText;
  b.number = 1;
  b.ordinal = 1;
  b.sort_order = {};  // 0: the header's order stands in
  table.columns = {a, b};
  RealIndexDef index;
  // Each pair is a column number and an ascending flag: A ascending, then B descending.
  index.columns = {{0, true}, {1, false}};
  Result<KeyEncoder> encoder = KeyEncoder::ForIndex(table, index, {1033, 0}, "AB");
  ASSERT_TRUE(encoder.ok()) << encoder.failure().description;
  EXPECT_TRUE(encoder->unsupported_reason().empty());

  // The full key is the two column keys end to end. 7 gives 7F 80 00 00 07. "A" ascending would be
  // 7F 4A 01 00; descending, the flag is 80, the rest inverts to B5 FE FF, and a plain 00 closes
  // it.
  const std::vector<Value> both = {Value::Long(7), Value::String("A")};
  const auto full = encoder->Encode(both);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(KeyToHex(*full), "7F 80 00 00 07 80 B5 FE FF 00");
  // Fewer values than columns is allowed and yields the leading part of the key. Being a strict
  // prefix, it sorts before the full key that starts with the same value, so a seek on leading
  // columns can land ahead of its matches.
  const auto prefix = encoder->Encode(std::span(both).first(1));
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(KeyToHex(*prefix), "7F 80 00 00 07");
  EXPECT_LT(*prefix, *full);

  const std::vector<Value> too_many = {Value::Long(1), Value::String("x"), Value::Long(2)};
  EXPECT_EQ(encoder->Encode(too_many).status().number(), kErrorInvalidArgument);
  // A text value for the Long column is refused as an invalid argument, and the message must name
  // the column in guillemets.
  const std::vector<Value> wrong_kind = {Value::String("x")};
  const auto wrong = encoder->Encode(wrong_kind);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status().number(), kErrorInvalidArgument);
  EXPECT_NE(wrong.status().description().find("«A»"), std::string::npos);
}

// An index over a column that cannot be encoded still gets an encoder: ForIndex succeeds,
// unsupported_reason names the column, and the error comes only from Encode. Callers therefore
// have to look at the reason or at Encode's status, not just at ForIndex.
TEST(KeyEncoderTest, NamesWhatItCannotEncode) {
  TableDef table;
  table.name = "T";
  ColumnDef text;
  text.name = "Name";
  text.type = ColumnType::kText;
  text.sort_order = {1049, 0};  // a Cyrillic sort order: no tables for it
  ColumnDef number;
  number.name = "Amount";
  number.type = ColumnType::kNumeric;
  number.number = 1;
  number.ordinal = 1;
  table.columns = {text, number};
  // Each column gets an index of its own, so the reason can only come from that column. The text
  // column's own order 1049 must win over the 1033 passed to ForIndex, which stands in only for an
  // order of 0.
  for (const std::uint16_t col : {std::uint16_t{0}, std::uint16_t{1}}) {
    RealIndexDef index;
    index.columns = {{col, true}};
    Result<KeyEncoder> encoder = KeyEncoder::ForIndex(table, index, {1033, 0}, "I");
    ASSERT_TRUE(encoder.ok());
    EXPECT_NE(encoder->unsupported_reason().find(table.columns[col].name), std::string::npos);
    const std::vector<Value> values = {col == 0 ? Value::String("x") : Value::Long(1)};
    const auto key = encoder->Encode(values);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.status().number(), kErrorUnsupportedFeature);
  }
  // No column has number 9, so the definition contradicts its table. That is reported as
  // corruption by ForIndex itself, unlike the unsupported columns above.
  RealIndexDef missing;
  missing.columns = {{9, true}};
  EXPECT_EQ(KeyEncoder::ForIndex(table, missing, {1033, 0}, "I").status().number(), kErrorCorrupt);
}

}  // namespace
}  // namespace tarnlow::jet
