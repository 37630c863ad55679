/*
 * Converts between the engine's values and the C types an ODBC client binds, and describes a
 * column's type in ODBC terms. ValueToC settles NULL first, then splits: text, wide text and
 * binary are turned into bytes and dealt out by Pieces, while fixed-size types go through a
 * numeric, date or GUID conversion and are copied whole. PieceState is the only memory between
 * calls, so a caller reading one value in parts must pass the same one each time and start afresh
 * on a new row. ValueFromC runs the other way, for parameters, and keeps no state. TypeInfoOf and
 * DefaultCType must change together, since the lengths in the first assume the C type the second
 * picks.
 */
#include "odbc/types.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "data/field_value.h"
#include "data/sql.h"
#include "odbc/text.h"

namespace tarnlow::odbc {
namespace {

constexpr SQLULEN kLongValueSize = 1073741823;  // the size ODBC clients see for memo and OLE

// Copies with memcpy instead of assigning through a cast pointer, because a client's buffer need
// not be aligned for T. The target must be non-null and hold sizeof(T) bytes; callers test for
// null first.
template <typename T>
void Store(SQLPOINTER target, T value) {
  std::memcpy(target, &value, sizeof(T));
}

// to_chars without a format writes the shortest text that reads back as the same double and
// ignores the locale, so 0.1 gives "0.1" with a point everywhere. That text fits well within 64
// characters, which is why the error code is not looked at.
std::string FormatDouble(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Kept apart from FormatDouble because the shortest text depends on the type: 0.1f gives "0.1"
// here, but widened to double it would give "0.10000000149011612".
std::string FormatFloat(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Currency counts ten-thousandths, so -12345 units split into 1 and 2345 and give "-1.2345". The
// sign is written separately because -50 units have a whole part of 0, which could not carry it:
// the result is "-0.0050".
std::string FormatCurrency(jet::Currency c) {
  const bool negative = c.units < 0;
  // Magnitude without overflow for the most negative value.
  const std::uint64_t m = negative ? static_cast<std::uint64_t>(-(c.units + 1)) + 1
                                   : static_cast<std::uint64_t>(c.units);
  std::string frac = std::to_string(m % 10000);
  // Restores the leading zeros that to_string drops: a remainder of 50 becomes "0050". The
  // remainder is below 10000, so it has at most four digits and the count cannot wrap.
  frac.insert(0, 4 - frac.size(), '0');
  return (negative ? "-" : "") + std::to_string(m / 10000) + "." + frac;
}

// Holds for 0 to 99 only, as each digit is made by adding to '0'; 7 gives "07".
std::string TwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// Writes the date down to whole seconds. A day number that ToCivil cannot turn into a calendar
// date is shown as the plain number, so the caller still gets some text.
std::string FormatDate(jet::DateTime d) {
  const auto c = jet::ToCivil(d);
  if (!c) {
    return FormatDouble(d.days);
  }
  std::string year = std::to_string(c->year);
  // The size is compared before subtracting because it is unsigned: 4 minus 5 would wrap to a huge
  // count of zeros. Year 987 becomes "0987".
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + "-" + TwoDigits(c->month) + "-" + TwoDigits(c->day) + " " + TwoDigits(c->hour) +
         ":" + TwoDigits(c->minute) + ":" + TwoDigits(c->second);
}

// Two digits a byte, high half first, so the byte 10 gives "0A". TypeInfoOf relies on this when it
// reports a binary column's display size as 2 * n.
std::string Hex(const jet::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The value's bytes as SQL_C_BINARY gives them: binary as it is, text in
// UTF-16LE (as the column holds it), fixed types in their C form.
std::string BinaryBytes(const jet::Value& v) {
  // Takes the object's memory as it lies, so numbers come out in the machine's own byte order.
  auto raw = [](const auto& x) { return std::string(reinterpret_cast<const char*>(&x), sizeof x); };
  switch (v.kind()) {
    case jet::ValueKind::kBinary:
      return std::string(v.binary().begin(), v.binary().end());
    case jet::ValueKind::kText: {
      const std::u16string w = Utf8ToUtf16(v.text());
      std::string out;
      out.reserve(w.size() * 2);
      for (char16_t u : w) {
        // The low byte goes first by arithmetic, not by copying memory, so the result is
        // little-endian on any machine: U+0416 gives the bytes 16 04.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      }
      return out;
    }
    case jet::ValueKind::kGuid:
      return std::string(v.guid().bytes.begin(), v.guid().bytes.end());
    case jet::ValueKind::kBoolean:
      return std::string(1, v.boolean() ? '\1' : '\0');
    case jet::ValueKind::kByte:
      return raw(v.byte());
    case jet::ValueKind::kInteger:
      return raw(v.integer());
    case jet::ValueKind::kLong:
      return raw(v.long_value());
    case jet::ValueKind::kCurrency:
      return raw(v.currency().units);
    case jet::ValueKind::kSingle:
      return raw(v.single());
    case jet::ValueKind::kDouble:
      return raw(v.double_value());
    case jet::ValueKind::kDateTime:
      return raw(v.date_time().days);
    // A decimal ends up here and is given as the characters of its text, since it has no plain C
    // form among the cases above.
    default:
      return ValueText(v);
  }
}

// For conversions that did deliver something: the caller's buffer is filled as far as it goes, and
// the state tells what was lost.
ConvertOutcome Info(std::string state, std::string message) {
  return {SQL_SUCCESS_WITH_INFO, std::move(state), std::move(message)};
}
ConvertOutcome Error(std::string state, std::string message) {
  return {SQL_ERROR, std::move(state), std::move(message)};
}

// Hands out `bytes` from piece->offset into the buffer; text gets a NUL of
// `terminator` bytes. Returns SQL_NO_DATA when an earlier call gave it all.
ConvertOutcome Pieces(const std::string& bytes, std::size_t terminator, SQLPOINTER target,
                      SQLLEN buffer_length, SQLLEN* length, PieceState* piece) {
  // Without a piece the value starts at its beginning on each call. With one, 10 bytes of text
  // read through a 5-byte buffer come as 4, 4 and 2 bytes with reported lengths 10, 6 and 2, and
  // the fourth call gets SQL_NO_DATA.
  std::size_t offset = piece != nullptr ? piece->offset : 0;
  if (piece != nullptr && piece->started && offset >= bytes.size() && !bytes.empty()) {
    return {SQL_NO_DATA, {}, {}};
  }
  // An empty value needs its own test: its offset is at the end from the start, yet the first call
  // must succeed with length 0 and only the next one report SQL_NO_DATA.
  if (piece != nullptr && piece->started && bytes.empty()) {
    return {SQL_NO_DATA, {}, {}};
  }
  const std::size_t left = bytes.size() - offset;
  // Reports what was left before this call, not what is copied now, so a client can size its next
  // buffer from it. The terminator is not counted.
  if (length != nullptr) {
    *length = static_cast<SQLLEN>(left);
  }
  std::size_t room = buffer_length > 0 ? static_cast<std::size_t>(buffer_length) : 0;
  std::size_t n = 0;
  // The comparison keeps room - terminator from wrapping below zero. When not even the terminator
  // fits, nothing is written and n stays 0.
  if (target != nullptr && room >= terminator) {
    n = std::min(left, room - terminator);
    // Keeps a two-byte unit from being split between pieces: a 7-byte buffer leaves 5 bytes after
    // the terminator, of which 4 are used.
    if (terminator == 2) {
      n &= ~std::size_t{1};
    }
    std::memcpy(target, bytes.data() + offset, n);
    std::memset(static_cast<char*>(target) + n, 0, terminator);
  }
  // The offset moves only by the bytes really copied. A call with a null target therefore learns
  // the length of a non-empty value, gets 01004 and uses up none of the data.
  if (piece != nullptr) {
    piece->started = true;
    piece->offset = offset + n;
  }
  if (n < left) {
    return Info("01004", "Данные усечены: значение не поместилось в буфер");
  }
  return {};
}

// A whole number from any numeric kind, and whether a fraction was dropped.
std::optional<double> NumberOf(const jet::Value& v) {
  // Units are ten-thousandths, so 12345 becomes 1.2345. The result keeps its fraction; dropping
  // it, and telling the client so, is left to Integer.
  if (v.kind() == jet::ValueKind::kCurrency) {
    return static_cast<double>(v.currency().units) / 10000.0;
  }
  if (v.kind() == jet::ValueKind::kBoolean) {
    return v.boolean() ? 1.0 : 0.0;  // ODBC's bit, not Jet's -1
  }
  // Goes through the decimal's text, so sign and scale are applied by the parser and the result is
  // the double nearest to that text.
  if (v.kind() == jet::ValueKind::kDecimal) {
    double d = 0;
    const std::string s = v.decimal().ToString();
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
  }
  if (v.kind() == jet::ValueKind::kText) {
    double d = 0;
    std::string s = v.text();
    // from_chars does not skip leading spaces and would stop at trailing ones, so both are removed
    // before parsing.
    while (!s.empty() && s.front() == ' ') {
      s.erase(0, 1);
    }
    while (!s.empty() && s.back() == ' ') {
      s.pop_back();
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text has to be a number: "12" and " 12 " pass, while "12abc", which parses only in
    // part, and an empty text give nullopt.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) {
      return std::nullopt;
    }
    return d;
  }
  return data::ToNumber(v);
}

// Converts through double, cutting toward zero. On an error neither the target nor the length is
// touched.
template <typename T>
ConvertOutcome Integer(const jet::Value& v, SQLPOINTER target, SQLLEN* length) {
  const auto number = NumberOf(v);
  if (!number) {
    // Text that does not parse is a fault of its characters (22018); any other kind has no
    // conversion to a number at all (07006). Numeric and DateParts make the same choice.
    return Error(v.kind() == jet::ValueKind::kText ? "22018" : "07006",
                 "Значение нельзя преобразовать в целое число");
  }
  const double whole = std::trunc(*number);
  // The range is tested after the fraction is cut, so for an unsigned byte 255.9 passes as 255
  // with a warning, while 256 gives 22003.
  if (whole < static_cast<double>(std::numeric_limits<T>::min()) ||
      whole > static_cast<double>(std::numeric_limits<T>::max())) {
    return Error("22003", "Число вне допустимого диапазона");
  }
  if (target != nullptr) {
    Store(target, static_cast<T>(whole));
  }
  if (length != nullptr) {
    *length = sizeof(T);
  }
  // Compared after storing, so the client has the whole part in its buffer when it sees 01S07: 3.7
  // stores 3 and warns, 3.0 stores 3 and does not.
  if (whole != *number) {
    return Info("01S07", "Дробная часть числа отброшена");
  }
  return {};
}

__extension__ using Magnitude = unsigned __int128;  // SQL_NUMERIC_STRUCT holds 128 bits

// The value as an exact decimal: sign, magnitude and scale. Whole numbers and
// currency are exact; a floating value or a text is rounded to whole units.
struct Exact {
  bool negative = false;
  Magnitude magnitude = 0;
  // The value is magnitude / 10^scale: a currency of 1.5 is magnitude 15000 with scale 4.
  int scale = 0;
  // Set only when rounding changed the value; Numeric turns it into 01S07.
  bool rounded = false;
};

// Tries the exact sources first and falls back to a double only for what is left, because a double
// holds every whole number only up to 2^53.
std::optional<Exact> ExactOf(const jet::Value& v) {
  Exact e;
  auto whole = [&](std::int64_t n) {
    e.negative = n < 0;
    // Adding 1 before negating keeps the most negative 64-bit number from overflowing; the 1 is
    // put back in the wider unsigned type.
    e.magnitude = n < 0 ? static_cast<Magnitude>(-(n + 1)) + 1 : static_cast<Magnitude>(n);
  };
  std::int64_t n = 0;
  switch (v.kind()) {
    case jet::ValueKind::kCurrency:
      whole(v.currency().units);
      e.scale = 4;
      return e;
    case jet::ValueKind::kDecimal:
      e.negative = v.decimal().negative;
      // Joins two 64-bit halves into one 128-bit number. The cast has to come before the shift, as
      // shifting a 64-bit value by 64 is undefined.
      e.magnitude = static_cast<Magnitude>(v.decimal().high) << 64 | v.decimal().low;
      e.scale = v.decimal().scale;
      return e;
    case jet::ValueKind::kBoolean:
      whole(v.boolean() ? 1 : 0);
      return e;
    default:
      if (v.AsInt64(n)) {
        whole(n);
        return e;
      }
      break;
  }
  const auto number = NumberOf(v);
  // Below 1e38 the number fits in 128 bits (about 3.4e38), which the cast to Magnitude needs.
  // Infinity and NaN are turned away here as well.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 1e38) {
    return std::nullopt;
  }
  // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3, unlike Integer, which cuts to
  // 2 and -2. For -0.4 the result is a zero that does not compare below 0, so no negative zero is
  // reported.
  const double r = std::round(*number);
  e.rounded = r != *number;
  e.negative = r < 0;
  e.magnitude = static_cast<Magnitude>(std::fabs(r));
  return e;
}

// Fills the structure from ExactOf, with the value's own scale. Precision is the count of digits
// really present, not that of the column.
ConvertOutcome Numeric(const jet::Value& v, SQLPOINTER target, SQLLEN* length) {
  const auto e = ExactOf(v);
  if (!e) {
    return Error(v.kind() == jet::ValueKind::kText ? "22018" : "07006",
                 "Значение нельзя преобразовать в число SQL_NUMERIC");
  }
  SQL_NUMERIC_STRUCT out{};
  int digits = 0;
  for (Magnitude m = e->magnitude; m != 0; m /= 10) {
    ++digits;
  }
  // Zero has no digits by the loop above, but is reported with precision 1.
  out.precision = static_cast<SQLCHAR>(std::max(digits, 1));
  out.scale = static_cast<SQLSCHAR>(e->scale);
  // In SQL_NUMERIC_STRUCT a sign of 1 means positive and 0 negative; ValueFromC reads it the same
  // way.
  out.sign = e->negative ? 0 : 1;
  // val holds the magnitude with the least significant byte first: 15000 (0x3A98) gives 0x98, 0x3A
  // and then zeros.
  for (std::size_t i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    out.val[i] = static_cast<SQLCHAR>(e->magnitude >> (8 * i));
  }
  if (target != nullptr) {
    Store(target, out);
  }
  if (length != nullptr) {
    *length = sizeof out;
  }
  if (e->rounded) {
    return Info("01S07", "Дробная часть числа отброшена");
  }
  return {};
}

// Reduces a date or a text to calendar parts, then copies out the ones the C type has room for.
// Other kinds give 07006.
ConvertOutcome DateParts(const jet::Value& v, SQLSMALLINT c_type, SQLPOINTER target,
                         SQLLEN* length) {
  std::optional<jet::CivilDateTime> civil;
  if (v.kind() == jet::ValueKind::kDateTime) {
    civil = jet::ToCivil(v.date_time());
  } else if (v.kind() == jet::ValueKind::kText) {
    int p[6] = {0, 0, 0, 0, 0, 0};
    const int n = std::sscanf(v.text().c_str(), "%d-%d-%d %d:%d:%d", &p[0], &p[1], &p[2], &p[3],
                              &p[4], &p[5]);
    // Only a full date or a full date and time counts. "2024-05-01" fills 3 fields and leaves the
    // time at midnight; "2024-05-01 10:30" fills 5 and is refused with 22018.
    if (n == 3 || n == 6) {
      civil = jet::CivilDateTime{p[0], p[1], p[2], p[3], p[4], p[5]};
    }
  }
  if (!civil) {
    return Error(v.kind() == jet::ValueKind::kText ? "22018" : "07006",
                 "Значение нельзя преобразовать в дату");
  }
  const auto& c = *civil;
  switch (c_type) {
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(c.year), static_cast<SQLUSMALLINT>(c.month),
                        static_cast<SQLUSMALLINT>(c.day)};
      if (target != nullptr) {
        Store(target, d);
      }
      if (length != nullptr) {
        *length = sizeof d;
      }
      return {};
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(c.hour), static_cast<SQLUSMALLINT>(c.minute),
                        static_cast<SQLUSMALLINT>(c.second)};
      if (target != nullptr) {
        Store(target, t);
      }
      if (length != nullptr) {
        *length = sizeof t;
      }
      return {};
    }
    // ValueToC sends only date, time and timestamp codes here, so this is the timestamp. The
    // braces zero the structure, and its fraction stays 0.
    default: {
      SQL_TIMESTAMP_STRUCT ts{};
      ts.year = static_cast<SQLSMALLINT>(c.year);
      ts.month = static_cast<SQLUSMALLINT>(c.month);
      ts.day = static_cast<SQLUSMALLINT>(c.day);
      ts.hour = static_cast<SQLUSMALLINT>(c.hour);
      ts.minute = static_cast<SQLUSMALLINT>(c.minute);
      ts.second = static_cast<SQLUSMALLINT>(c.second);
      if (target != nullptr) {
        Store(target, ts);
      }
      if (length != nullptr) {
        *length = sizeof ts;
      }
      return {};
    }
  }
}

}  // namespace

// The values follow the field order of SqlTypeInfo: type, name, column size, scale, octet length,
// display size, unsigned, radix. Display sizes of signed whole numbers add one for the minus sign,
// as in 6 for a five-digit SMALLINT.
SqlTypeInfo TypeInfoOf(const ResultColumn& column) {
  using jet::ColumnType;
  switch (column.type) {
    case ColumnType::kBoolean:
      return {SQL_BIT, "BIT", 1, 0, 1, 1, false, 0};
    case ColumnType::kByte:
      return {SQL_TINYINT, "BYTE", 3, 0, 1, 3, true, 10};
    case ColumnType::kInteger:
      return {SQL_SMALLINT, "SMALLINT", 5, 0, 2, 6, false, 10};
    // Both types are described as a 4-byte integer; only the auto-number flag changes the name.
    case ColumnType::kLong:
    case ColumnType::kComplex:
      return {SQL_INTEGER, column.auto_number ? "COUNTER" : "INTEGER", 10, 0, 4, 11, false, 10};
    case ColumnType::kCurrency:
      // 21 is 19 digits plus a sign and a point. The octet length is the same because DefaultCType
      // hands decimals out as characters.
      return {SQL_DECIMAL, "CURRENCY", 19, 4, 21, 21, false, 10};
    case ColumnType::kSingle:
      return {SQL_REAL, "REAL", 7, 0, 4, 14, false, 2};
    case ColumnType::kDouble:
      return {SQL_DOUBLE, "DOUBLE", 15, 0, 8, 24, false, 2};
    case ColumnType::kDateTime:
      // 19 is the length of "YYYY-MM-DD HH:MM:SS", which FormatDate writes; 16 is the size of
      // SQL_TIMESTAMP_STRUCT.
      return {SQL_TYPE_TIMESTAMP, "DATETIME", 19, 0, 16, 19, false, 0};
    case ColumnType::kBinary: {
      // A column without a recorded size is described as 255, so clients do not allocate an empty
      // buffer for it.
      const SQLULEN n = column.size == 0 ? 255 : column.size;
      return {SQL_VARBINARY,
              "VARBINARY",
              n,
              0,
              static_cast<SQLLEN>(n),
              static_cast<SQLLEN>(2 * n),
              false,
              0};
    }
    case ColumnType::kText: {
      const SQLULEN n = column.size == 0 ? 255 : column.size;
      // The default C type is wide, so n characters take 2 * n bytes: 50 characters give an octet
      // length of 100 and a display size of 50.
      return {SQL_WVARCHAR,           "VARCHAR", n, 0, static_cast<SQLLEN>(2 * n),
              static_cast<SQLLEN>(n), false,     0};
    }
    case ColumnType::kOle:
      return {SQL_LONGVARBINARY,
              "LONGBINARY",
              kLongValueSize,
              0,
              static_cast<SQLLEN>(kLongValueSize),
              static_cast<SQLLEN>(kLongValueSize),
              false,
              0};
    case ColumnType::kMemo:
      return {SQL_WLONGVARCHAR,
              "LONGCHAR",
              kLongValueSize,
              0,
              static_cast<SQLLEN>(kLongValueSize),
              static_cast<SQLLEN>(kLongValueSize),
              false,
              0};
    case ColumnType::kGuid:
      return {SQL_GUID, "GUID", 36, 0, 16, 38, false, 0};
    case ColumnType::kNumeric: {
      // A missing precision is taken as 18. The two extra places in the lengths are for the sign
      // and the point, since the value goes out as characters.
      const SQLULEN p = column.precision == 0 ? 18 : column.precision;
      return {SQL_NUMERIC,
              "NUMERIC",
              p,
              static_cast<SQLSMALLINT>(column.scale),
              static_cast<SQLLEN>(p + 2),
              static_cast<SQLLEN>(p + 2),
              false,
              10};
    }
  }
  // Reached only by a column type not listed above, which is described as plain bytes: 255 of
  // them, shown as 510 hexadecimal digits.
  return {SQL_VARBINARY, "VARBINARY", 255, 0, 255, 510, false, 0};
}

// Both ValueFromC and TypeInfoOf's lengths depend on this choice. SQL_TINYINT maps to the unsigned
// type because Byte runs from 0 to 255.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_UTINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_GUID:
      return SQL_C_GUID;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    // SQL_DECIMAL and SQL_NUMERIC fall here on purpose of exactness: as characters they keep their
    // digits, which a double might not.
    default:
      return SQL_C_CHAR;
  }
}

// NULL and an empty text both give an empty string, so a caller that must tell them apart has to
// test for NULL first, as ValueToC does.
std::string ValueText(const jet::Value& v) {
  switch (v.kind()) {
    case jet::ValueKind::kNull:
      return {};
    case jet::ValueKind::kBoolean:
      return v.boolean() ? "1" : "0";
    case jet::ValueKind::kByte:
      return std::to_string(v.byte());
    case jet::ValueKind::kInteger:
      return std::to_string(v.integer());
    case jet::ValueKind::kLong:
      return std::to_string(v.long_value());
    case jet::ValueKind::kCurrency:
      return FormatCurrency(v.currency());
    case jet::ValueKind::kSingle:
      return FormatFloat(v.single());
    case jet::ValueKind::kDouble:
      return FormatDouble(v.double_value());
    case jet::ValueKind::kDateTime:
      return FormatDate(v.date_time());
    case jet::ValueKind::kText:
      return v.text();
    case jet::ValueKind::kBinary:
      return Hex(v.binary());
    case jet::ValueKind::kGuid:
      return v.guid().ToString();
    case jet::ValueKind::kDecimal:
      return v.decimal().ToString();
  }
  return {};
}

ConvertOutcome ValueToC(const jet::Value& value, SQLSMALLINT c_type, SQLPOINTER target,
                        SQLLEN buffer_length, SQLLEN* length, SQLLEN* indicator,
                        PieceState* piece) {
  // NULL is settled before the C type is looked at, because the conversions below expect a real
  // value. With a piece it is handed out once, like a fixed-size value, and then gives
  // SQL_NO_DATA.
  if (value.is_null()) {
    if (piece != nullptr && piece->started) {
      return {SQL_NO_DATA, {}, {}};
    }
    if (piece != nullptr) {
      piece->started = true;
    }
    if (indicator == nullptr) {
      return Error("22002", "Значение пусто (NULL), а указатель индикатора не передан");
    }
    *indicator = SQL_NULL_DATA;
    return {};
  }
  // The length goes where the indicator goes unless the caller split them.
  SQLLEN* out_length = length != nullptr ? length : indicator;
  switch (c_type) {
    case SQL_C_CHAR: {
      // The conversion runs on the first call and its bytes are kept in the piece, so later calls
      // only move the offset through them. Asking for another C type converts again.
      if (piece != nullptr && (!piece->started || piece->c_type != c_type)) {
        piece->bytes = ValueText(value);
        piece->c_type = c_type;
      }
      // Without a piece there is nowhere to remember an offset: the value is converted, handed out
      // from its start and cut if the buffer is too small.
      return piece != nullptr
                 ? Pieces(piece->bytes, 1, target, buffer_length, out_length, piece)
                 : Pieces(ValueText(value), 1, target, buffer_length, out_length, nullptr);
    }
    case SQL_C_WCHAR: {
      // Puts each UTF-16 unit into one SQLWCHAR in the machine's byte order, whatever the size of
      // SQLWCHAR, unlike BinaryBytes, whose order is fixed. The bytes are built through memcpy
      // because a string's storage is made of chars.
      auto wide_bytes = [&] {
        const std::u16string w = Utf8ToUtf16(ValueText(value));
        std::string bytes(w.size() * sizeof(SQLWCHAR), '\0');
        for (std::size_t i = 0; i < w.size(); ++i) {
          const SQLWCHAR u = static_cast<SQLWCHAR>(w[i]);
          std::memcpy(bytes.data() + i * sizeof(SQLWCHAR), &u, sizeof u);
        }
        return bytes;
      };
      if (piece != nullptr && (!piece->started || piece->c_type != c_type)) {
        piece->bytes = wide_bytes();
        piece->c_type = c_type;
      }
      return piece != nullptr
                 ? Pieces(piece->bytes, sizeof(SQLWCHAR), target, buffer_length, out_length, piece)
                 : Pieces(wide_bytes(), sizeof(SQLWCHAR), target, buffer_length, out_length,
                          nullptr);
    }
    case SQL_C_BINARY: {
      if (piece != nullptr && (!piece->started || piece->c_type != c_type)) {
        piece->bytes = BinaryBytes(value);
        piece->c_type = c_type;
      }
      // A terminator of 0 bytes: binary data gets no NUL, so the whole buffer is available for it.
      return piece != nullptr
                 ? Pieces(piece->bytes, 0, target, buffer_length, out_length, piece)
                 : Pieces(BinaryBytes(value), 0, target, buffer_length, out_length, nullptr);
    }
    default:
      break;
  }
  // A fixed-size value is handed out once; a second SQLGetData finds no more.
  if (piece != nullptr) {
    if (piece->started) {
      return {SQL_NO_DATA, {}, {}};
    }
    piece->started = true;
  }
  switch (c_type) {
    case SQL_C_BIT: {
      const auto number = NumberOf(value);
      if (!number) {
        return Error("07006", "Значение нельзя преобразовать в логическое");
      }
      const bool on = *number != 0;
      // Any non-zero number is reported as 1, and for Integer and Long that includes negatives
      // such as -1. A negative value of another numeric kind, -2.5 in a Double for example, gives
      // 22003.
      if (*number < 0 && value.kind() != jet::ValueKind::kBoolean &&
          value.kind() != jet::ValueKind::kInteger && value.kind() != jet::ValueKind::kLong) {
        return Error("22003", "Число вне допустимого диапазона");
      }
      if (target != nullptr) {
        Store(target, static_cast<SQLCHAR>(on ? 1 : 0));
      }
      if (out_length != nullptr) {
        *out_length = 1;
      }
      return {};
    }
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return Integer<SQLSCHAR>(value, target, out_length);
    case SQL_C_UTINYINT:
      return Integer<SQLCHAR>(value, target, out_length);
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return Integer<SQLSMALLINT>(value, target, out_length);
    case SQL_C_USHORT:
      return Integer<SQLUSMALLINT>(value, target, out_length);
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return Integer<SQLINTEGER>(value, target, out_length);
    case SQL_C_ULONG:
      return Integer<SQLUINTEGER>(value, target, out_length);
    case SQL_C_SBIGINT:
      return Integer<SQLBIGINT>(value, target, out_length);
    case SQL_C_UBIGINT:
      return Integer<SQLUBIGINT>(value, target, out_length);
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      // A date becomes its day number, taken directly, so 06:00 on day 2 reads as 2.25.
      std::optional<double> number = value.kind() == jet::ValueKind::kDateTime
                                         ? std::optional<double>(value.date_time().days)
                                         : NumberOf(value);
      if (!number) {
        return Error(value.kind() == jet::ValueKind::kText ? "22018" : "07006",
                     "Значение нельзя преобразовать в число");
      }
      if (c_type == SQL_C_FLOAT) {
        if (target != nullptr) {
          Store(target, static_cast<float>(*number));
        }
        if (out_length != nullptr) {
          *out_length = sizeof(float);
        }
      } else {
        if (target != nullptr) {
          Store(target, *number);
        }
        if (out_length != nullptr) {
          *out_length = sizeof(double);
        }
      }
      return {};
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      return DateParts(value, c_type, target, out_length);
    case SQL_C_NUMERIC:
      return Numeric(value, target, out_length);
    case SQL_C_GUID: {
      if (value.kind() != jet::ValueKind::kGuid) {
        return Error("07006", "Значение нельзя преобразовать в GUID");
      }
      const auto& b = value.guid().bytes;
      SQLGUID g{};
      // The stored bytes keep the first three fields with the low byte first and the last eight in
      // plain order: 33 22 11 00 gives Data1 = 0x00112233. The casts come before the shifts so
      // that a high top byte does not run into the sign bit of an int.
      g.Data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
      g.Data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
      g.Data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
      std::memcpy(g.Data4, b.data() + 8, 8);
      if (target != nullptr) {
        Store(target, g);
      }
      if (out_length != nullptr) {
        *out_length = sizeof g;
      }
      return {};
    }
    // SQL_C_DEFAULT would also end here, so the caller has to resolve it with DefaultCType
    // beforehand.
    default:
      return Error("HYC00", "Преобразование в этот тип C не поддерживается");
  }
}

std::optional<jet::Value> ValueFromC(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void* data,
                                     SQLLEN length, std::string& error) {
  // Unlike ValueToC, this resolves SQL_C_DEFAULT itself, from the parameter's SQL type.
  if (c_type == SQL_C_DEFAULT) {
    c_type = DefaultCType(sql_type);
  }
  // Reads a fixed-size value by memcpy, as the client's address may be unaligned; the argument
  // only names the type. The length is not consulted for these types, so data must point to a
  // complete value, and a NULL parameter has to be dealt with before the call.
  auto load = [data](auto sample) {
    decltype(sample) v;
    std::memcpy(&v, data, sizeof v);
    return v;
  };
  // Takes the 32-bit Long when the number fits and Double otherwise: 2147483647 stays a Long,
  // 2147483648 becomes a Double.
  auto whole = [](std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
      return jet::Value::Long(static_cast<std::int32_t>(v));
    }
    return jet::Value::Double(static_cast<double>(v));
  };
  switch (c_type) {
    case SQL_C_CHAR: {
      const char* chars = static_cast<const char*>(data);
      // SQL_NTS is itself negative, so it is tested before other negative lengths are turned into
      // an empty text.
      const std::size_t n = length == SQL_NTS ? std::strlen(chars)
                                              : static_cast<std::size_t>(length < 0 ? 0 : length);
      if (sql_type == SQL_BINARY || sql_type == SQL_VARBINARY || sql_type == SQL_LONGVARBINARY) {
        return jet::Value::Binary(jet::Bytes(chars, chars + n));
      }
      return jet::Value::String(std::string(chars, n));
    }
    case SQL_C_WCHAR: {
      const auto* units = static_cast<const SQLWCHAR*>(data);
      std::size_t n = 0;
      if (length == SQL_NTS) {
        while (units[n] != 0) {
          ++n;
        }
      } else {
        // The length is in bytes also for wide text, hence the division; an incomplete unit at the
        // end is dropped.
        n = static_cast<std::size_t>(length < 0 ? 0 : length) / sizeof(SQLWCHAR);
      }
      std::u16string w(n, u'\0');
      // Copied unit by unit because SQLWCHAR and char16_t are distinct types and may differ in
      // size.
      for (std::size_t i = 0; i < n; ++i) {
        w[i] = static_cast<char16_t>(units[i]);
      }
      return jet::Value::String(Utf16ToUtf8(w));
    }
    case SQL_C_BINARY: {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      const std::size_t n = static_cast<std::size_t>(length < 0 ? 0 : length);
      return jet::Value::Binary(jet::Bytes(bytes, bytes + n));
    }
    case SQL_C_BIT:
      return jet::Value::Boolean(load(SQLCHAR{}) != 0);
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return jet::Value::Long(load(SQLSCHAR{}));
    case SQL_C_UTINYINT:
      return jet::Value::Long(load(SQLCHAR{}));
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return jet::Value::Long(load(SQLSMALLINT{}));
    case SQL_C_USHORT:
      return jet::Value::Long(load(SQLUSMALLINT{}));
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return jet::Value::Long(load(SQLINTEGER{}));
    case SQL_C_ULONG:
      return whole(static_cast<std::int64_t>(load(SQLUINTEGER{})));
    case SQL_C_SBIGINT:
      return whole(load(SQLBIGINT{}));
    case SQL_C_UBIGINT: {
      const SQLUBIGINT v = load(SQLUBIGINT{});
      // Anything above the signed 64-bit maximum goes to Double directly, since the cast that
      // whole needs would make it negative.
      return v > static_cast<SQLUBIGINT>(std::numeric_limits<std::int64_t>::max())
                 ? jet::Value::Double(static_cast<double>(v))
                 : whole(static_cast<std::int64_t>(v));
    }
    case SQL_C_FLOAT:
      return jet::Value::Single(load(float{}));
    case SQL_C_DOUBLE:
      return jet::Value::Double(load(double{}));
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      const auto ts = load(SQL_TIMESTAMP_STRUCT{});
      // Before 30 December 1899 the day number is negative while its fraction still counts forward
      // from midnight: -1.25 is 06:00 on 29 December. That is why the fraction of a second added
      // next takes the sign of days.
      double days =
          data::sql::DateToOleDays(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
      // A fraction of a second (nanoseconds) is kept as Jet keeps it, in the day's fraction.
      days += (days < 0 ? -1.0 : 1.0) * static_cast<double>(ts.fraction) / 1e9 / 86400.0;
      return jet::Value::Date(jet::DateTime{days});
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      const auto d = load(SQL_DATE_STRUCT{});
      return jet::Value::Date(
          jet::DateTime{data::sql::DateToOleDays(d.year, d.month, d.day, 0, 0, 0)});
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      const auto t = load(SQL_TIME_STRUCT{});
      // 30 December 1899 is day 0, so a bare time becomes just the fraction of a day: 06:00 gives
      // 0.25.
      return jet::Value::Date(
          jet::DateTime{data::sql::DateToOleDays(1899, 12, 30, t.hour, t.minute, t.second)});
    }
    case SQL_C_NUMERIC: {
      const auto n = load(SQL_NUMERIC_STRUCT{});
      Magnitude m = 0;
      // Runs from the most significant byte, the last one, down to the first, undoing the loop in
      // Numeric. The test decrements i before use, so index 0 is included and the unsigned counter
      // stops in time.
      for (std::size_t i = SQL_MAX_NUMERIC_LEN; i-- > 0;) {
        m = m << 8 | n.val[i];
      }
      // Currency when it fits (exact, and what a scale of 4 or less is for);
      // else a decimal, which the data layer converts for the column.
      Magnitude units = m;
      bool fits = n.scale >= 0 && n.scale <= 4;
      // Scales up to ten-thousandths: 1.5 sent as 15 with scale 1 is multiplied three times and
      // gives 15000 units. Each step is tested before multiplying; once it fails, units is
      // abandoned and the decimal below is built from the untouched m.
      for (int k = n.scale; fits && k < 4; ++k) {
        fits = units <= std::numeric_limits<std::int64_t>::max() / 10;
        units *= 10;
      }
      // Still needed after the loop, because with scale 4 the loop does not run and the size has
      // not been tested. The limit also makes the negation below free of overflow.
      if (fits && units <= static_cast<Magnitude>(std::numeric_limits<std::int64_t>::max())) {
        const auto signed_units = static_cast<std::int64_t>(units);
        return jet::Value::Money(jet::Currency{n.sign == 0 ? -signed_units : signed_units});
      }
      // Splits the magnitude into the same high and low halves that ExactOf joins, with the scale
      // kept beside it instead of applied.
      jet::Decimal d;
      d.negative = n.sign == 0;
      d.high = static_cast<std::uint64_t>(m >> 64);
      d.low = static_cast<std::uint64_t>(m);
      d.precision = n.precision;
      d.scale = static_cast<std::uint8_t>(std::max<int>(n.scale, 0));
      return jet::Value::Numeric(d);
    }
    case SQL_C_GUID: {
      // The reverse of the SQL_C_GUID case in ValueToC: the first three fields are laid out low
      // byte first by shifting, so the stored form does not depend on the machine, and the last
      // eight bytes are copied as they are.
      const auto g = load(SQLGUID{});
      jet::Guid out;
      for (int i = 0; i < 4; ++i) {
        out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(g.Data1 >> (8 * i));
      }
      out.bytes[4] = static_cast<std::uint8_t>(g.Data2);
      out.bytes[5] = static_cast<std::uint8_t>(g.Data2 >> 8);
      out.bytes[6] = static_cast<std::uint8_t>(g.Data3);
      out.bytes[7] = static_cast<std::uint8_t>(g.Data3 >> 8);
      std::memcpy(out.bytes.data() + 8, g.Data4, 8);
      return jet::Value::Uuid(out);
    }
    // The only path that sets error; the others leave the caller's string as it was. The number in
    // the message is the C type after SQL_C_DEFAULT has been resolved.
    default:
      error = "Тип C параметра (" + std::to_string(c_type) + ") не поддерживается";
      return std::nullopt;
  }
}

}  // namespace tarnlow::odbc
