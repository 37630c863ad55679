#include "data/field_value.h"

#include <gtest/gtest.h>

#include "data/errors.h"
#include "jet/format/text_codec.h"

namespace tarnlow::data {
namespace {

// `length` is in stored bytes, two for a character of text, so a kText column of 8 holds four
// characters. The name F is what the refusal test looks for in the message.
jet::ColumnDef Column(jet::ColumnType type, std::uint16_t length = 0) {
  jet::ColumnDef c;
  c.name = "F";
  c.type = type;
  c.length = length;
  return c;
}

// Text as a row stores it (plain UCS-2), as values read from a table hold it.
FieldValue Stored(std::string_view utf8) {
  const std::string ucs2 = jet::Utf8ToUcs2(utf8);
  const auto* p = reinterpret_cast<const std::byte*>(ucs2.data());
  return FieldValue::StoredString(std::vector<std::byte>(p, p + ucs2.size()));
}

TEST(FieldValue, ConvertsAsTheEngineConvertsIntoAField) {
  using jet::ColumnType;
  using V = FieldValue;
  struct Case {
    const char* name;
    jet::ColumnDef column;
    V in;
    V out;
  };
  const Case cases[] = {
      {"integer into Long", Column(ColumnType::kLong), V::Integer(0), V::Long(0)},
      {"text into Long", Column(ColumnType::kLong), V::String(" 42 "), V::Long(42)},
      {"fraction rounds half to even", Column(ColumnType::kLong), V::Double(2.5), V::Long(2)},
      {"negative fraction", Column(ColumnType::kInteger), V::Double(-3.5), V::Integer(-4)},
      {"True is -1", Column(ColumnType::kLong), V::Boolean(true), V::Long(-1)},
      {"number into Boolean", Column(ColumnType::kBoolean), V::Long(7), V::Boolean(true)},
      {"Long into Text", Column(ColumnType::kText, 20), V::Long(-17), V::String("-17")},
      {"double into Text", Column(ColumnType::kText, 40), V::Double(0.1), V::String("0.1")},
      {"Cyrillic fits by characters", Column(ColumnType::kText, 8), V::String("Дом1"),
       V::String("Дом1")},
      {"stored text fits by units", Column(ColumnType::kText, 8), Stored("Дом1"),
       V::String("Дом1")},
      {"stored pair fits as two units", Column(ColumnType::kText, 4), Stored("\xF0\x9F\x98\x80"),
       V::String("\xF0\x9F\x98\x80")},
      {"text into Memo", Column(ColumnType::kMemo), V::String(std::string(100000, 'x')),
       V::String(std::string(100000, 'x'))},
      {"decimal comma", Column(ColumnType::kDouble), V::String("1,5"), V::Double(1.5)},
      {"currency", Column(ColumnType::kCurrency), V::Double(1.23456), V::Money({12346})},
      {"date text", Column(ColumnType::kDateTime), V::String("2026-12-18 10:30:00"),
       V::Date({46374.4375})},
      {"Russian date text", Column(ColumnType::kDateTime), V::String("18.12.2026"),
       V::Date({46374.0})},
      {"null stays null", Column(ColumnType::kLong), V::Null(), V::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = ConvertForColumn(c.in, c.column, "T");
    ASSERT_TRUE(converted.ok()) << converted.failure().description;
    EXPECT_EQ(*converted, c.out);
  }
}

TEST(FieldValue, RefusesWhatTheFieldCannotTake) {
  using jet::ColumnType;
  using V = FieldValue;
  struct Case {
    const char* name;
    jet::ColumnDef column;
    V in;
  };
  const Case cases[] = {
      {"Byte overflow", Column(ColumnType::kByte), V::Long(256)},
      {"Byte negative", Column(ColumnType::kByte), V::Long(-1)},
      {"Integer overflow", Column(ColumnType::kInteger), V::Long(32768)},
      {"Long overflow", Column(ColumnType::kLong), V::Double(2147483648.0)},
      {"text that is no number", Column(ColumnType::kLong), V::String("12abc")},
      {"text too long", Column(ColumnType::kText, 6), V::String("абвг")},
      {"stored text too long", Column(ColumnType::kText, 6), Stored("абвг")},
      {"stored pair is two units", Column(ColumnType::kText, 2), Stored("\xF0\x9F\x98\x80")},
      {"number too long as text", Column(ColumnType::kText, 4), V::Long(-170)},
      {"binary into Text", Column(ColumnType::kText, 20), V::Binary({1, 2})},
      {"binary into Memo", Column(ColumnType::kMemo), V::Binary({1, 2})},
      {"binary into Long", Column(ColumnType::kLong), V::Binary({1, 2})},
      {"text into Binary", Column(ColumnType::kBinary, 10), V::String("x")},
      {"not a date", Column(ColumnType::kDateTime), V::String("вчера")},
      {"not a GUID", Column(ColumnType::kGuid), V::String("{1234}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = ConvertForColumn(c.in, c.column, "tblT");
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.failure().number, kErrorTypeConversion);
    EXPECT_NE(converted.failure().description.find("«F» таблицы «tblT»"), std::string::npos);
  }
}

TEST(FieldValue, ComparesAndHashesAlike) {
  using V = FieldValue;
  // Compare gives a result that holds an optional, hence the double unwrapping. The optional is
  // empty when a value is null, while text against a number is a failure.
  EXPECT_EQ(*Compare(V::Long(5), V::Integer(5)).value(), 0);
  EXPECT_EQ(*Compare(V::String("Дом"), V::String("дОМ")).value(), 0);
  EXPECT_LT(*Compare(V::Long(-2), V::Double(-1.5)).value(), 0);
  EXPECT_FALSE(Compare(V::Null(), V::Long(1)).value().has_value());
  EXPECT_FALSE(Compare(V::String("abc"), V::Long(1)).ok());
  // Values that compare equal need equal keys whatever their number type, or a lookup by key would
  // miss rows that a comparison finds. The text "5" and the number 5 stay apart.
  EXPECT_EQ(EqualityKey(V::Long(5)), EqualityKey(V::Byte(5)));
  EXPECT_EQ(EqualityKey(V::Double(5.0)), EqualityKey(V::Integer(5)));
  EXPECT_EQ(EqualityKey(V::String("Ёж")), EqualityKey(V::String("ёЖ")));
  EXPECT_NE(EqualityKey(V::Long(5)), EqualityKey(V::String("5")));
}

// The whole-number key stands for the text key exactly: for every pair of
// values, the keys agree on whether the two are the same key.
TEST(FieldValue, TheWholeNumberKeyAgreesWithTheTextKey) {
  using V = FieldValue;
  const V values[] = {V::Null(),        V::Boolean(true),  V::Boolean(false), V::Byte(0),
                      V::Byte(255),     V::Integer(-1),    V::Long(5),        V::Long(-2147483647),
                      V::Double(5.0),   V::Double(-0.0),   V::Double(5.5),    V::Double(-1.0),
                      V::Double(1e300), V::Double(9.5e18), V::Single(2.5F),   V::Single(255.0F),
                      V::String("5"),   V::String("-1"),   V::String("i5"),   V::String(""),
                      V::Binary({'5'})};
  for (const V& a : values) {
    const std::string key = EqualityKey(a);
    const auto whole = WholeEqualityKey(a);
    EXPECT_EQ(whole.has_value(), key.starts_with("i")) << key;
    if (whole) {
      EXPECT_EQ(key, "i" + std::to_string(*whole));
    }
    for (const V& b : values) {
      const auto other = WholeEqualityKey(b);
      if (whole && other) {
        EXPECT_EQ(*whole == *other, key == EqualityKey(b)) << key << " " << EqualityKey(b);
      }
    }
  }
}

// Dates as text in the Russian layout, before 1899-12-30 too, where the time
// counts forward from the day.
TEST(FieldValue, DatesBecomeText) {
  using V = FieldValue;
  // The whole part picks the day and the fraction counts forward from it, even below zero: -1.75
  // is day -1, 29.12.1899, plus 0.75 of a day, 18:00. A time of midnight is left out, and the hour
  // has no leading zero.
  const std::pair<double, const char*> cases[] = {
      {46374.0, "18.12.2026"},           {46374.4375, "18.12.2026 10:30:00"},
      {-36522.25, "01.01.1800 6:00:00"}, {-1.75, "29.12.1899 18:00:00"},
      {-1.9999999, "30.12.1899"},  // rounds up to the next day's midnight
  };
  for (const auto& [days, text] : cases) {
    EXPECT_EQ(ToText(V::Date(jet::DateTime{days})), std::optional<std::string>(text)) << days;
  }
}

// Folding letter case: ASCII folded in place, everything else (Cyrillic, other
// scripts, bytes that are no UTF-8) as through UTF-16, and SameFolded agrees.
TEST(FieldValue, FoldsLetterCaseAndComparesFolded) {
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  // The signs next to the letter ranges, such as @ and [, must stay as they are. A bad byte turns
  // into the three bytes of the replacement character. The literals are split after \xFF because a
  // hex escape would otherwise take in the C and D that follow.
  const Case cases[] = {
      {"", ""},
      {"NormDocumentID", "normdocumentid"},
      {"A@Z[`az{", "a@z[`az{"},
      {"Номер_RU", "номер_ru"},
      {"ЁЖИК Ђ", "ёжик ђ"},
      {"ÀÉ", "ÀÉ"},  // Latin-1 is left as it is
      {"ab\xFF"
       "CD",
       "ab\xEF\xBF\xBD"
       "cd"},                      // a byte that is no UTF-8
      {"X\xD0", "x\xEF\xBF\xBD"},  // a sequence cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(FoldCase(c.text), c.folded);
  }
  // Names of other lengths that fold alike (a byte that is no UTF-8 against
  // its replacement), and ASCII before and after letters past it.
  const std::string_view names[] = {"KindID",
                                    "kindid",
                                    "KINDID",
                                    "KindI",
                                    "Номер",
                                    "НОМЕР",
                                    "номер",
                                    "Kind\xFF",
                                    "kind\xFF",
                                    "",
                                    "ÀÉ",
                                    "àé",
                                    "K\xFF",
                                    "k\xEF\xBF\xBD",
                                    "aНx",
                                    "AнX",
                                    "aНy",
                                    "bНx",
                                    "Kind\xFF"
                                    "x",
                                    "kindID2",
                                    "DocumentName_Номер",
                                    "documentname_номер",
                                    "DocumentName_Nomer"};
  // Pairs each name with itself and with the others in both orders, using FoldCase as the
  // reference. Byte length cannot settle the answer early: K\xFF has two bytes, its match
  // k\xEF\xBF\xBD has four.
  for (const std::string_view a : names) {
    for (const std::string_view b : names) {
      EXPECT_EQ(SameFolded(a, b), FoldCase(a) == FoldCase(b)) << a << " / " << b;
    }
  }
}

}  // namespace
}  // namespace tarnlow::data
