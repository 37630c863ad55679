#include "data/field_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "data/errors.h"
#include "platform/codepage.h"

namespace tarnlow::data {
namespace {

using jet::ColumnType;
using jet::ValueKind;

// ORs all bytes together and tests the top bits once at the end, so there is no early exit. Empty
// text counts as ASCII.
bool IsAscii(std::string_view s) {
  // Eight bytes a step: field names are compared by the hundred per row.
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  // The last one to seven bytes go into the lowest byte of `high`, whose top bit the mask below
  // also covers.
  for (; i < s.size(); ++i) {
    high |= static_cast<unsigned char>(s[i]);
  }
  return (high & 0x8080808080808080u) == 0;
}

// Works on ASCII letters alone and ignores the C locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Gives every refused conversion the same error number and the same opening words with field and
// table; `why` supplies the rest of the sentence.
Failure CannotTake(const jet::ColumnDef& column, std::string_view table, const std::string& why) {
  return Failure{kErrorTypeConversion, "Поле «" + column.name + "» таблицы «" + std::string(table) +
                                           "» не может принять это значение: " + why};
}

// Round half to even, as the engine rounds a fraction into a whole number.
double RoundHalfEven(double v) {
  const double r = std::nearbyint(v);  // the default rounding mode is to nearest, ties to even
  return r;
}

std::string FormatDouble(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    return buffer;
  }
  char buffer[40];
  for (int precision = 7; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) {
      break;
    }
  }
  return buffer;
}

// Midnight is taken to mean a date without a time: 45292 gives "01.01.2024" and 45292.5 gives
// "01.01.2024 12:00:00". A day count with no calendar date is written as a plain number.
std::string FormatDate(double days) {
  const std::optional<jet::CivilDateTime> t = jet::ToCivil(jet::DateTime{days});
  if (!t) {
    return FormatDouble(days);
  }
  char buffer[64];
  if (t->hour == 0 && t->minute == 0 && t->second == 0) {
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", t->day, t->month, t->year);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %d:%02d:%02d", t->day, t->month, t->year,
                  t->hour, t->minute, t->second);
  }
  return buffer;
}

// Reads text as a number only if all of it, apart from spaces and tabs at the ends, is one: "1,5"
// gives 1.5, while "1 000", "5 kg" and empty text give nullopt.
std::optional<double> ParseNumber(std::string_view text) {
  std::string s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.erase(s.begin());
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.pop_back();
  }
  if (s.empty()) {
    return std::nullopt;
  }
  for (char& c : s) {
    // Every comma is replaced, so "1,234,5" becomes "1.234.5", where strtod stops at the second
    // point and the text is refused.
    if (c == ',') {
      c = '.';  // the decimal comma of the Russian locale
    }
  }
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod also accepts hexadecimal such as "0x10" to its last character, so reaching the end is
  // not enough and those letters are refused separately. A number too large for a double becomes
  // infinite and fails isfinite.
  if (end != s.c_str() + s.size() || !std::isfinite(v) ||
      s.find_first_of("xXpP") != std::string::npos || s.find("inf") != std::string::npos ||
      s.find("nan") != std::string::npos) {
    return std::nullopt;
  }
  return v;
}

// "yyyy-mm-dd[ hh:mm[:ss]]" or "dd.mm.yyyy[ hh:mm[:ss]]".
std::optional<double> ParseDate(std::string_view text) {
  int a = 0, b = 0, c = 0, hh = 0, mi = 0, ss = 0;
  char s1 = 0, s2 = 0;
  const std::string s(text);
  const int n = std::sscanf(s.c_str(), "%d%c%d%c%d %d:%d:%d", &a, &s1, &b, &s2, &c, &hh, &mi, &ss);
  // All three date parts and two equal separators are required. The time parts are optional, and
  // those not read keep their zeros.
  if (n < 5 || s1 != s2 || (s1 != '-' && s1 != '.')) {
    return std::nullopt;
  }
  int year = a, month = b, day = c;
  // The separator decides the order: dashes mean year first, dots mean day first.
  if (s1 == '.') {
    day = a;
    month = b;
    year = c;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 100 || year > 9999 || hh < 0 ||
      hh > 23 || mi < 0 || mi > 59 || ss < 0 || ss > 59) {
    return std::nullopt;
  }
  // Counts days with the year starting in March, so that a leap day falls at the end of it;
  // January and February therefore belong to the year before. 400 years have 146097 days, 719468
  // moves the count to 1 January 1970, and 25569 moves it on to day zero, 30 December 1899. For
  // 1970-01-01: y 1969, era 4, yoe 369, doy 306, which gives 25569.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long days =
      static_cast<long long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25569;
  const double time = (hh * 3600.0 + mi * 60.0 + ss) / 86400.0;
  // Before day zero the fraction still holds the time of day but is counted away from zero:
  // 29.12.1899 06:00 is -1.25, not -0.75.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Braces and dashes are skipped wherever they stand; what remains must be exactly 32 hexadecimal
// digits.
std::optional<jet::Guid> ParseGuid(std::string_view text) {
  std::string hex;
  for (const char c : text) {
    if (c == '{' || c == '}' || c == '-') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    hex += c;
  }
  if (hex.size() != 32) {
    return std::nullopt;
  }
  std::uint8_t raw[16];
  for (int i = 0; i < 16; ++i) {
    raw[i] = static_cast<std::uint8_t>(
        std::strtoul(hex.substr(static_cast<std::size_t>(i) * 2, 2).c_str(), nullptr, 16));
  }
  // Stored order: Data1..Data3 little-endian, then the last eight bytes.
  jet::Guid g;
  // Each entry is the position in the text of the byte stored there: 00112233-4455-6677-8899-...
  // is stored as 33 22 11 00 55 44 77 66 88 99 and so on. ToText and Compare work on GUIDs in this
  // stored form.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    g.bytes[static_cast<std::size_t>(i)] = raw[order[i]];
  }
  return g;
}

// Counts UTF-16 units, not characters: a character outside the basic plane counts as two.
std::size_t Utf16Length(std::string_view utf8) {
  return platform::Utf8ToUtf16(utf8).size();
}

// Rounds first and checks the range afterwards: for a Byte column 255.4 becomes 255 and is taken,
// 255.5 becomes 256 and is refused. The failure quotes the number as it was before rounding.
Result<double> WholeInRange(const jet::ColumnDef& column, std::string_view table, double v,
                            double low, double high) {
  const double r = RoundHalfEven(v);
  // Written as a negated test so that NaN, for which every comparison is false, is refused too.
  if (!(r >= low && r <= high)) {
    return CannotTake(column, table, "число " + FormatDouble(v) + " вне допустимого диапазона");
  }
  return r;
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
  // Names and most keys are ASCII: folded where they lie, without the round
  // trip through UTF-16 (which leaves ASCII as it is).
  if (IsAscii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      c = AsciiLower(c);
    }
    return out;
  }
  // Text with any character past ASCII is folded here as a whole, its Latin letters included.
  // Letters outside the ranges below stay as they are, so they compare with regard to case.
  std::u16string text = platform::Utf8ToUtf16(utf8);
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 0x20);
    } else if (c >= 0x0410 && c <= 0x042F) {
      // А to Я lie 0x20 below their small letters: U+0410 becomes U+0430.
      c = static_cast<char16_t>(c + 0x20);
    } else if (c >= 0x0400 && c <= 0x040F) {
      // Ѐ to Џ lie 0x50 below theirs: Ё, U+0401, becomes U+0451.
      c = static_cast<char16_t>(c + 0x50);
    }
  }
  return platform::Utf16ToUtf8(text);
}

bool SameFolded(std::string_view a, std::string_view b) {
  // Field names are compared with every name of a rowset: most differ, in
  // length or in their first letters, and are told apart without folding.
  if (a.size() != b.size()) {
    // Folding ASCII keeps its length, so two ASCII names of different length cannot be equal. Once
    // either side goes past ASCII, byte lengths prove nothing here and the folded texts decide.
    return !(IsAscii(a) && IsAscii(b)) && FoldCase(a) == FoldCase(b);
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) {
      return FoldCase(a) == FoldCase(b);  // letters past ASCII from here
    }
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      // Every character before is ASCII in both, so this one is the same
      // character of both names, and ASCII folds only to ASCII.
      return false;
    }
  }
  return true;
}

// Text is the one kind whose outcome depends on its content; null, binary and GUID fall to the
// default and give nullopt. Callers must check the result unless they have ruled those kinds out.
std::optional<double> ToNumber(const FieldValue& value) {
  switch (value.kind()) {
    case ValueKind::kBoolean:
      return value.boolean() ? -1.0 : 0.0;
    case ValueKind::kByte:
      return value.byte();
    case ValueKind::kInteger:
      return value.integer();
    case ValueKind::kLong:
      return value.long_value();
    case ValueKind::kCurrency:
      // Currency is held in ten-thousandths: 125000 units are 12.5.
      return static_cast<double>(value.currency().units) / 10000.0;
    case ValueKind::kSingle:
      return value.single();
    case ValueKind::kDouble:
      return value.double_value();
    case ValueKind::kDateTime:
      return value.date_time().days;
    case ValueKind::kDecimal:
      return std::strtod(value.decimal().ToString().c_str(), nullptr);
    case ValueKind::kText:
      return ParseNumber(value.text());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ToText(const FieldValue& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
    case ValueKind::kBinary:
      return std::nullopt;
    case ValueKind::kText:
      return value.text();
    case ValueKind::kBoolean:
      return std::string(value.boolean() ? "True" : "False");
    case ValueKind::kDateTime:
      return FormatDate(value.date_time().days);
    case ValueKind::kGuid:
      return value.guid().ToString();
    case ValueKind::kDecimal:
      return value.decimal().ToString();
    case ValueKind::kCurrency: {
      // Works on the integer units, so no digit is lost through a double: 125000 gives "12", then
      // ".5000", cut to "12.5".
      const std::int64_t units = value.currency().units;
      std::string text = std::to_string(units / 10000);
      std::int64_t fraction = units % 10000;
      if (fraction != 0) {
        if (fraction < 0) {
          fraction = -fraction;
          // Between -1 and 0 the integer division gives plain 0 and the sign would be lost: -5000
          // units must read "-0.5".
          if (units > -10000) {
            text = "-0";
          }
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, ".%04lld", static_cast<long long>(fraction));
        std::string f = buffer;
        // The fraction is not zero here, so the loop stops at a digit before it can reach the
        // point.
        while (f.back() == '0') {
          f.pop_back();
        }
        text += f;
      }
      return text;
    }
    case ValueKind::kSingle:
      return FormatDouble(static_cast<double>(value.single()));
    default:
      // Byte, Integer, Long and Double arrive here, and ToNumber has a value for each. A kind
      // added without a case in ToNumber would dereference an empty optional.
      return FormatDouble(*ToNumber(value));
  }
}

Result<FieldValue> ConvertForColumn(const FieldValue& value, const jet::ColumnDef& column,
                                    std::string_view table) {
  if (value.is_null()) {
    return FieldValue::Null();
  }
  const ValueKind kind = value.kind();
  auto number = [&]() -> std::optional<double> {
    if (kind == ValueKind::kBinary || kind == ValueKind::kGuid) {
      return std::nullopt;
    }
    return ToNumber(value);
  };
  switch (column.type) {
    case ColumnType::kBoolean: {
      if (kind == ValueKind::kBoolean) {
        return value;
      }
      if (kind == ValueKind::kText) {
        const std::string folded = FoldCase(value.text());
        if (folded == "true" || folded == "да" || folded == "yes") {
          return FieldValue::Boolean(true);
        }
        if (folded == "false" || folded == "нет" || folded == "no") {
          return FieldValue::Boolean(false);
        }
      }
      const auto n = number();
      if (!n) {
        return CannotTake(column, table, "нужно логическое значение");
      }
      return FieldValue::Boolean(*n != 0);
    }
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong: {
      const auto n = number();
      if (!n) {
        return CannotTake(column, table, "нужно число");
      }
      const double low = column.type == ColumnType::kByte      ? 0
                         : column.type == ColumnType::kInteger ? -32768.0
                                                               : -2147483648.0;
      const double high = column.type == ColumnType::kByte      ? 255
                          : column.type == ColumnType::kInteger ? 32767.0
                                                                : 2147483647.0;
      auto whole = WholeInRange(column, table, *n, low, high);
      if (!whole) {
        return whole.failure();
      }
      if (column.type == ColumnType::kByte) {
        return FieldValue::Byte(static_cast<std::uint8_t>(*whole));
      }
      if (column.type == ColumnType::kInteger) {
        return FieldValue::Integer(static_cast<std::int16_t>(*whole));
      }
      return FieldValue::Long(static_cast<std::int32_t>(*whole));
    }
    case ColumnType::kCurrency: {
      if (kind == ValueKind::kCurrency) {
        return value;
      }
      const auto n = number();
      if (!n) {
        return CannotTake(column, table, "нужно денежное значение");
      }
      const double units = RoundHalfEven(*n * 10000.0);
      if (!(std::fabs(units) < 9.2e18)) {
        return CannotTake(column, table, "число вне допустимого диапазона");
      }
      return FieldValue::Money(jet::Currency{static_cast<std::int64_t>(units)});
    }
    case ColumnType::kSingle: {
      const auto n = number();
      if (!n) {
        return CannotTake(column, table, "нужно число");
      }
      if (std::fabs(*n) > static_cast<double>(std::numeric_limits<float>::max())) {
        return CannotTake(column, table, "число вне допустимого диапазона");
      }
      return FieldValue::Single(static_cast<float>(*n));
    }
    case ColumnType::kDouble: {
      const auto n = number();
      if (!n) {
        return CannotTake(column, table, "нужно число");
      }
      return FieldValue::Double(*n);
    }
    case ColumnType::kDateTime: {
      if (kind == ValueKind::kDateTime) {
        return value;
      }
      if (kind == ValueKind::kText) {
        if (const auto days = ParseDate(value.text())) {
          return FieldValue::Date(jet::DateTime{*days});
        }
        return CannotTake(column, table, "«" + value.text() + "» не является датой");
      }
      const auto n = number();
      // The range of dates the engine keeps: years 100 to 9999.
      if (!n || *n < -657434.0 || *n > 2958465.999999) {
        return CannotTake(column, table, "нужна дата");
      }
      return FieldValue::Date(jet::DateTime{*n});
    }
    case ColumnType::kText:
    case ColumnType::kMemo: {
      // Text stays as it is, copied once (a document's long text is large),
      // and is not asked for its UTF-8 (text read as stored is written from
      // the stored form).
      std::optional<std::string> made;
      if (kind != ValueKind::kText) {
        made = ToText(value);
        if (!made) {
          return CannotTake(column, table, "нужен текст");
        }
      }
      if (column.type == ColumnType::kText &&
          (made ? Utf16Length(*made) : value.text_value().Utf16Units()) > column.length / 2u) {
        return CannotTake(column, table,
                          "текст длиннее " + std::to_string(column.length / 2u) + " знаков");
      }
      return made ? FieldValue::String(std::move(*made)) : value;
    }
    case ColumnType::kBinary:
    case ColumnType::kOle: {
      if (kind != ValueKind::kBinary) {
        return CannotTake(column, table, "нужны двоичные данные");
      }
      if (column.type == ColumnType::kBinary && value.binary().size() > column.length) {
        return CannotTake(column, table,
                          "данные длиннее " + std::to_string(column.length) + " байт");
      }
      return value;
    }
    case ColumnType::kGuid: {
      if (kind == ValueKind::kGuid) {
        return value;
      }
      if (kind == ValueKind::kText) {
        if (const auto g = ParseGuid(value.text())) {
          return FieldValue::Uuid(*g);
        }
      }
      return CannotTake(column, table, "нужен код GUID");
    }
    case ColumnType::kNumeric: {
      const auto text = kind == ValueKind::kDecimal
                            ? std::optional<std::string>(value.decimal().ToString())
                            : (number() ? ToText(FieldValue::Double(*number())) : std::nullopt);
      if (!text) {
        return CannotTake(column, table, "нужно число");
      }
      // Scaled to the column: round half away from zero at `scale` digits.
      const double v = std::strtod(text->c_str(), nullptr);
      const double scaled = std::round(v * std::pow(10.0, column.scale));
      if (!(std::fabs(scaled) < std::pow(10.0, column.precision))) {
        return CannotTake(column, table, "число не помещается в поле");
      }
      jet::Decimal d;
      d.negative = scaled < 0;
      d.low = static_cast<std::uint64_t>(std::fabs(scaled));
      d.precision = column.precision;
      d.scale = column.scale;
      return FieldValue::Numeric(d);
    }
    default:
      return CannotTake(column, table, "поле такого типа не поддерживается");
  }
}

Result<FieldValue> SearchValueFor(const FieldValue& value, const jet::ColumnDef& column,
                                  std::string_view table) {
  switch (column.type) {
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kNumeric:
      break;
    default:
      return ConvertForColumn(value, column, table);
  }
  const ValueKind kind = value.kind();
  const std::optional<double> n =
      kind == ValueKind::kBinary || kind == ValueKind::kGuid ? std::nullopt : ToNumber(value);
  // ConvertForColumn returns null as null and turns a value that is no number into the failure
  // naming table and field.
  if (value.is_null() || !n) {
    return ConvertForColumn(value, column, table);
  }
  switch (kind) {
    case ValueKind::kByte:
    case ValueKind::kInteger:
    case ValueKind::kLong:
    case ValueKind::kCurrency:
    case ValueKind::kSingle:
    case ValueKind::kDouble:
      return value;
    default:
      // Text, Boolean (True is -1), date, decimal: as the number they stand
      // for, so that they hash and compare as a number does.
      return FieldValue::Double(*n);
  }
}

// `out` is to be read only after a true result, as Compare and EqualityKey do.
bool AsWhole(const FieldValue& value, std::int64_t& out) {
  if (value.kind() == ValueKind::kBoolean) {
    out = value.boolean() ? -1 : 0;
    return true;
  }
  return value.AsInt64(out);
}

Result<std::optional<int>> Compare(const FieldValue& a, const FieldValue& b) {
  if (a.is_null() || b.is_null()) {
    return std::optional<int>();
  }
  // Needs nothing but `<`, so one lambda serves strings, byte sequences and numbers.
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  const bool a_text = a.kind() == ValueKind::kText;
  const bool b_text = b.kind() == ValueKind::kText;
  if (a_text && b_text) {
    // The order is that of the folded UTF-8 bytes, not of the alphabet: "ё" comes after "я".
    return std::optional<int>(sign(FoldCase(a.text()), FoldCase(b.text())));
  }
  if (a.kind() == ValueKind::kBinary || b.kind() == ValueKind::kBinary) {
    if (a.kind() == b.kind()) {
      return std::optional<int>(sign(a.binary(), b.binary()));
    }
  } else if (a.kind() == ValueKind::kGuid || b.kind() == ValueKind::kGuid) {
    if (a.kind() == b.kind()) {
      return std::optional<int>(sign(a.guid().bytes, b.guid().bytes));
    }
    // A GUID can be compared with text that reads as one. The comparison is made with the text on
    // the left, so the sign is turned when the text was `b`.
    const FieldValue& text = a_text ? a : b;
    const FieldValue& guid = a_text ? b : a;
    if (text.kind() == ValueKind::kText) {
      if (const auto g = ParseGuid(text.text())) {
        const int c = sign(g->bytes, guid.guid().bytes);
        return std::optional<int>(a_text ? c : -c);
      }
    }
  } else {
    const auto x = ToNumber(a);
    const auto y = ToNumber(b);
    if (x && y) {
      // Whole numbers exactly, so that large keys never compare equal by rounding.
      std::int64_t i = 0, j = 0;
      if (AsWhole(a, i) && AsWhole(b, j)) {
        return std::optional<int>(sign(i, j));
      }
      // At least one side is not whole, so both are compared as doubles: Long 5 against Double 5.5
      // gives -1.
      return std::optional<int>(sign(*x, *y));
    }
  }
  // Reached by each pair no branch above could settle: binary against another kind, a GUID against
  // something that is no GUID, or text that is no number against a number.
  return Failure{kErrorTypeConversion, "Несоответствие типов данных в выражении условия отбора"};
}

std::optional<std::int64_t> WholeEqualityKey(const FieldValue& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
    case ValueKind::kText:
    case ValueKind::kBinary:
    case ValueKind::kGuid:
      return std::nullopt;
    default: {
      std::int64_t i = 0;
      if (AsWhole(value, i)) {
        return i;
      }
      const double d = *ToNumber(value);
      if (d == std::floor(d) && std::fabs(d) < 9e18) {
        return static_cast<std::int64_t>(d);
      }
      return std::nullopt;
    }
  }
}

std::string EqualityKey(const FieldValue& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return "n";
    case ValueKind::kText:
      return "t" + FoldCase(value.text());
    case ValueKind::kBinary:
      return "b" + std::string(value.binary().begin(), value.binary().end());
    case ValueKind::kGuid:
      return "g" + std::string(value.guid().bytes.begin(), value.guid().bytes.end());
    default: {
      if (const auto whole = WholeEqualityKey(value)) {
        return "i" + std::to_string(*whole);
      }
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "d%.17g", *ToNumber(value));
      return buffer;
    }
  }
}

}  // namespace tarnlow::data
