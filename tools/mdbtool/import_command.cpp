/*
 * Turns CSV text into typed rows and appends them to one table of a Jet database. ImportCsv reads
 * the whole file into memory and hands it to ImportCsvText, which splits it with ParseCsv, matches
 * the header against the table's columns, then converts and inserts one record at a time. Convert
 * picks a parser by column type; the parsers return an empty optional for text they cannot read,
 * which Convert turns into a Failure naming the value and the column. Splitting is finished before
 * the table is opened, so an unclosed quote is reported with no row written.
 */
#include "mdbtool/import_command.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "jet/format/errors.h"
#include "jet/format/text_codec.h"
#include "jet/table_writer.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;
using jet::Value;

// The quoted flag stays beside the text because Convert tells a null from an empty string by it.
struct Field {
  std::string text;
  bool quoted = false;
};

// Splits CSV text into records; false on an unterminated quote.
bool ParseCsv(const std::string& text, std::vector<std::vector<Field>>& records,
              std::vector<std::size_t>& lines) {
  // `lines` runs parallel to `records`: lines[r] is the line on which records[r] begins, which the
  // import quotes in its failures.
  std::vector<Field> record;
  Field field;
  bool in_quotes = false;
  // Set by a character, comma or quote in the current record, so a blank line yields no record,
  // while a line holding just "" yields one with an empty quoted field.
  bool any = false;
  std::size_t line = 1;
  std::size_t record_line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      // A doubled quote must be tested before the closing one: "a""b" gives a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.text += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        // A line break inside quotes belongs to the field but still counts, so later records keep
        // their true line numbers.
        line += c == '\n' ? 1 : 0;
        field.text += c;
      }
      continue;
    }
    if (c == '"') {
      in_quotes = true;
      field.quoted = true;
      any = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field = Field{};
      any = true;
    } else if (c == '\n' || c == '\r') {
      // CR LF is one line end; taken apart, the LF would count as a further line and the numbering
      // would run ahead.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      if (any || !field.text.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
        lines.push_back(record_line);
      }
      // Both were moved from, which leaves their contents unspecified, so they are reset before
      // the next record.
      record.clear();
      field = Field{};
      any = false;
      record_line = ++line;
    } else {
      field.text += c;
      any = true;
    }
  }
  if (in_quotes) {
    return false;
  }
  // The last record may end with the text itself, without a line break after it.
  if (any || !field.text.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
    lines.push_back(record_line);
  }
  return true;
}

// from_chars takes no leading space or plus sign, and the end check refuses a partly read text
// such as 12x. Empty text and 64-bit overflow give no value either.
std::optional<std::int64_t> ParseInteger(const std::string& s) {
  std::int64_t v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

// Days since 1899-12-30 of a civil date (proleptic Gregorian).
double DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end of a year. For 1970-01-01, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0, so
  // the result is 25569.
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int days_since_1970 = era * 146097 + doe - 719468;
  return days_since_1970 + 25569.0;  // 1970-01-01 is day 25569
}

// Tries the year-first form, then the month-first one. Three numbers are enough, so a date without
// a time means midnight.
std::optional<double> ParseDate(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) >= 3 &&
      tail == 0) {
  } else if (std::sscanf(s.c_str(), "%2d/%2d/%2d %2d:%2d:%2d%c", &mo, &d, &y, &h, &mi, &se,
                         &tail) >= 3 &&
             tail == 0) {
    // 29 becomes 2029 and 30 becomes 1930.
    y += y < 30 ? 2000 : 1900;  // mdb-export's two-digit years
  } else {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  double days = DaysFromCivil(y, mo, d);
  const double time = (h * 3600 + mi * 60 + se) / 86400.0;
  // Before 1899-12-30 the fraction counts forward from the day (value.h).
  days = days < 0 ? days - time : days + time;
  // 1899-12-29 06:00 is day -1 with a fraction of 0.25, so it is returned as -1.25 and not as
  // -0.75.
  return days;
}

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& s) {
  if (s.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    const auto [end, error] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // Both characters of the pair must be consumed; this also refuses a 0x prefix, since
    // from_chars stops at the x.
    if (error != std::errc() || end != s.data() + i + 2) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Digits are gathered as one whole number of up to 128 bits, and scale counts those after the
// point: -12.50 gives negative, magnitude 1250 and scale 2.
std::optional<jet::Decimal> ParseDecimal(const std::string& s) {
  jet::Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    d.negative = s[i] == '-';
    ++i;
  }
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') {
      return std::nullopt;
    }
    digits = true;
    // magnitude = magnitude * 10 + digit, over the two 64-bit halves
    const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    // low is multiplied in 32-bit halves so that no partial product overflows 64 bits; mid >> 32
    // is then the carry into high, at most 9.
    const std::uint64_t lo_hi = (d.low >> 32) * 10;
    const std::uint64_t lo_lo = (d.low & 0xFFFFFFFFu) * 10 + digit;
    const std::uint64_t mid = lo_hi + (lo_lo >> 32);
    d.low = (mid << 32) | (lo_lo & 0xFFFFFFFFu);
    // Tested before multiplying: high * 10 plus the carry must still fit in 64 bits, or the number
    // is too large for the magnitude.
    if (d.high > (UINT64_MAX - (mid >> 32)) / 10) {
      return std::nullopt;
    }
    d.high = d.high * 10 + (mid >> 32);
    if (point) {
      ++d.scale;
    }
  }
  // Refuses empty text, a lone sign and a lone point.
  if (!digits) {
    return std::nullopt;
  }
  return d;
}

std::optional<jet::Guid> ParseGuid(std::string s) {
  std::string hex;
  for (char c : s) {
    // Braces and hyphens are dropped wherever they stand; what matters is that 32 hex digits
    // remain.
    if (c != '{' && c != '}' && c != '-') {
      hex += c;
    }
  }
  auto bytes = ParseHex(hex);
  if (!bytes || bytes->size() != 16) {
    return std::nullopt;
  }
  // Data1..Data3 are stored little-endian (value.h).
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  jet::Guid guid;
  for (std::size_t i = 0; i < 16; ++i) {
    // Text bytes 00 11 22 33 of the first group are stored as 33 22 11 00, while the last eight
    // bytes keep their order.
    guid.bytes[static_cast<std::size_t>(kOrder[i])] = (*bytes)[i];
  }
  return guid;
}

// The value of `field` for `column`, or why it cannot be one.
Result<Value> Convert(const jet::ColumnDef& column, const Field& field) {
  const std::string& s = field.text;
  // Decided before the type, so an unquoted empty field is null for any column. Past this point
  // empty text came from quotes: Text, Memo, Binary and OLE accept it, and the other types refuse
  // it.
  if (s.empty() && !field.quoted) {
    return Value::Null();
  }
  const auto bad = [&](const char* what) {
    return Failure{jet::kErrorValueRefused,
                   "«" + s + "» не " + what + " (поле «" + column.name + "»)"};
  };
  switch (column.type) {
    case ColumnType::kBoolean: {
      if (s == "1" || s == "true" || s == "True" || s == "TRUE" || s == "Yes" || s == "yes" ||
          s == "Да" || s == "да") {
        return Value::Boolean(true);
      }
      if (s == "0" || s == "false" || s == "False" || s == "FALSE" || s == "No" || s == "no" ||
          s == "Нет" || s == "нет") {
        return Value::Boolean(false);
      }
      return bad("логическое значение");
    }
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong: {
      auto v = ParseInteger(s);
      // The three integer types all travel as a Long value, and only the 32-bit range is tested
      // here.
      if (!v || *v < INT32_MIN || *v > INT32_MAX) {
        return bad("целое число");
      }
      return Value::Long(static_cast<std::int32_t>(*v));
    }
    case ColumnType::kCurrency: {
      auto d = ParseDecimal(s);
      // Currency has four decimal places, so a fifth is refused and not rounded, even if it is a
      // zero.
      if (!d || d->high != 0 || d->scale > 4) {
        return bad("денежная сумма");
      }
      // Ten-thousandths, up to the 64-bit range on either side (the negative
      // side holds one more).
      constexpr auto kMaxUnits =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      const std::uint64_t limit = d->negative ? kMaxUnits + 1 : kMaxUnits;
      std::uint64_t units = d->low;
      // Scales up to ten-thousandths: 12.5 arrives as 125 with scale 1 and goes through 1250 and
      // 12500 to 125000. Testing against limit / 10 before each step keeps units from wrapping
      // around.
      for (std::uint8_t k = d->scale; k < 4; ++k) {
        if (units > limit / 10) {
          return bad("денежная сумма");
        }
        units *= 10;
      }
      if (units > limit) {
        return bad("денежная сумма");
      }
      // The lowest 64-bit value has no positive counterpart, so it is returned directly and not
      // made by negation.
      const std::int64_t value = !d->negative     ? static_cast<std::int64_t>(units)
                                 : units == limit ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(units);
      return Value::Money(jet::Currency{value});
    }
    case ColumnType::kSingle:
    case ColumnType::kDouble: {
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      // Trailing text is refused by where strtod stopped. Empty text needs its own test, because
      // there the stop is also the end of the string.
      if (end != s.c_str() + s.size() || s.empty()) {
        return bad("число");
      }
      if (column.type == ColumnType::kDouble) {
        return Value::Double(v);
      }
      // A Single column's own kind, which its index keys are encoded from.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        // Casting a finite double beyond the float range is undefined in C++, so it is refused
        // before the cast.
        return bad("число одинарной точности");
      }
      return Value::Single(static_cast<float>(v));
    }
    case ColumnType::kDateTime: {
      auto v = ParseDate(s);
      if (!v) {
        return bad("дата");
      }
      return Value::Date(jet::DateTime{*v});
    }
    case ColumnType::kText:
    case ColumnType::kMemo:
      return Value::String(s);
    case ColumnType::kBinary:
    case ColumnType::kOle: {
      auto v = ParseHex(s);
      if (!v) {
        return bad("двоичное значение в шестнадцатеричной записи");
      }
      return Value::Binary(std::move(*v));
    }
    case ColumnType::kGuid: {
      auto v = ParseGuid(s);
      if (!v) {
        return bad("GUID");
      }
      return Value::Uuid(*v);
    }
    case ColumnType::kNumeric: {
      auto v = ParseDecimal(s);
      if (!v) {
        return bad("десятичное число");
      }
      return Value::Numeric(*v);
    }
    default:
      return Failure{jet::kErrorUnsupportedFeature,
                     "Поле «" + column.name + "» такого типа нельзя заполнить из CSV"};
  }
}

}  // namespace

Status ImportCsv(jet::Database& db, const std::string& table, const std::string& csv_path,
                 std::FILE* report, RowProgress* progress) {
  // Binary mode passes line ends through unchanged; ParseCsv deals with CR LF itself.
  std::ifstream in(csv_path, std::ios::binary);
  if (!in) {
    return Failure{jet::kErrorInvalidArgument, "Не удалось прочитать файл «" + csv_path + "»"};
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ImportCsvText(db, table, std::move(text), csv_path, report, progress);
}

Status ImportCsvText(jet::Database& db, const std::string& table, std::string text,
                     const std::string& csv_path, std::FILE* report, RowProgress* progress) {
  // Left in place, the mark would become part of the first column name and the header lookup would
  // miss it.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);  // a UTF-8 byte order mark
  }
  std::vector<std::vector<Field>> records;
  std::vector<std::size_t> lines;
  if (!ParseCsv(text, records, lines)) {
    return Failure{jet::kErrorInvalidArgument,
                   "В файле «" + csv_path + "» кавычка открыта и не закрыта"};
  }
  if (records.empty()) {
    return Failure{jet::kErrorInvalidArgument,
                   "В файле «" + csv_path + "» нет строки заголовка с именами полей"};
  }
  auto writer = jet::TableWriter::Open(db, table);
  if (!writer.ok()) {
    return writer.status();
  }
  // These point into the writer's table definition, so the writer must outlive them.
  std::vector<const jet::ColumnDef*> columns;
  for (const Field& name : records.front()) {
    const jet::ColumnDef* column = (*writer)->def().FindColumn(name.text);
    if (column == nullptr) {
      return Failure{jet::kErrorColumnNotFound, "В таблице «" + table + "» нет поля «" + name.text +
                                                    "», названного в заголовке «" + csv_path + "»"};
    }
    columns.push_back(column);
  }
  // The columns the header names are given (an empty field is a null);
  // the others take their defaults.
  std::vector<bool> given((*writer)->def().columns.size(), false);
  for (const jet::ColumnDef* column : columns) {
    // ordinal indexes both this vector and the row below, which is what lets the CSV order differ
    // from the table's.
    given[column->ordinal] = true;
  }
  std::size_t added = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::string where = "«" + csv_path + "», строка " + std::to_string(lines[r]) + ": ";
    // Checked before converting, as the loop below indexes the record by header position. A
    // trailing comma counts as one more field.
    if (records[r].size() != columns.size()) {
      return Failure{jet::kErrorInvalidArgument,
                     where + "полей " + std::to_string(records[r].size()) + ", а в заголовке " +
                         std::to_string(columns.size())};
    }
    jet::RowValues row((*writer)->def().columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      auto value = Convert(*columns[c], records[r][c]);
      if (!value.ok()) {
        return Failure{value.failure().number, where + value.failure().description};
      }
      row[columns[c]->ordinal] = std::move(value).value();
    }
    auto at = (*writer)->Insert(std::move(row), given);
    // Returning here skips Finish, so a progress line still on screen is wiped by the RowProgress
    // destructor.
    if (!at.ok()) {
      return Failure{at.failure().number, where + at.failure().description};
    }
    ++added;
    if (progress != nullptr) {
      progress->Row();
    }
  }
  // The progress line goes before the count, which may go to the same terminal.
  if (progress != nullptr) {
    progress->Finish();
  }
  std::fprintf(report, "%zu\n", added);
  return Status::Ok();
}

}  // namespace tarnlow::mdbtool
