#include "mdbtool/csv_export.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>

#include "jet/format/errors.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;

// mdb-export copies every formatted value into a 200000-byte buffer as a C
// string, so text longer than that is cut and anything after a NUL is lost.
constexpr std::size_t kMdbBindSize = 200000;
// mdbtools converts dates from 0 (1899-12-30) to this many days (about the
// year 4637) and prints every other value as its zero date.
constexpr double kMdbDateMax = 1e6;

std::string CutLikeBindBuffer(std::string text) {
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    text.resize(nul);
  }
  if (text.size() > kMdbBindSize - 1) {
    std::size_t cut = kMdbBindSize - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;  // keep whole UTF-8 characters, as its character conversion does
    }
    text.resize(cut);
  }
  return text;
}

std::string Quoted(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 2);
  out += '"';
  for (char c : raw) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string Printf(const char* format, double v) {
  std::array<char, 64> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), format, v);
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string FormatCurrency(std::int64_t units) {
  const bool negative = units < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
  std::array<char, 40> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s%" PRIu64 ".%04" PRIu64, negative ? "-" : "",
                magnitude / 10000, magnitude % 10000);
  return buffer.data();
}

}  // namespace

std::string FormatMdbDate(double days) {
  if (days < 0 || !std::isfinite(days) || days > kMdbDateMax) {
    // Outside the range of mdbtools' conversion (it prints these as
    // "01/00/00 00:00:00"): the real date, in its layout.
    const std::optional<jet::CivilDateTime> t = jet::ToCivil(jet::DateTime{days});
    if (!t) {
      return "01/00/00 00:00:00";
    }
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%02d/%02d/%02d %02d:%02d:%02d", t->month, t->day,
                  (t->year % 100 + 100) % 100, t->hour, t->minute, t->second);
    return buffer.data();
  }
  // mdbtools' own conversion: whole days from 0001-01-01, seconds rounded,
  // years counted in 400/100/4/1-year blocks. Followed step by step so that
  // its results (also its rounding at midnight) come out the same.
  static constexpr std::array<int, 13> kNoLeap = {0,   31,  59,  90,  120, 151, 181,
                                                  212, 243, 273, 304, 334, 365};
  static constexpr std::array<int, 13> kLeap = {0,   31,  60,  91,  121, 152, 182,
                                                213, 244, 274, 305, 335, 366};
  long day = static_cast<long>(days);
  const long time = static_cast<long>((days - static_cast<double>(day)) * 86400.0 + 0.5);
  const long hour = time / 3600;
  const long minute = (time / 60) % 60;
  const long second = time % 60;
  day += 693593;  // days from 0001-01-01 to 1899-12-30
  long year = 1;
  long q = day / 146097;
  year += 400 * q;
  day -= q * 146097;
  q = day / 36524;
  if (q > 3) {
    q = 3;
  }
  year += 100 * q;
  day -= q * 36524;
  q = day / 1461;
  year += 4 * q;
  day -= q * 1461;
  q = day / 365;
  if (q > 3) {
    q = 3;
  }
  year += q;
  day -= q * 365;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const auto& cal = leap ? kLeap : kNoLeap;
  std::size_t month = 0;
  while (month < 12 && day >= cal[month + 1]) {
    ++month;
  }
  const long month_day = day - (month < 12 ? cal[month] : cal[12]) + 1;
  // strftime's %y prints the year modulo 100 (of tm_year + 1900).
  long yy = year % 100;
  if (yy < 0) {
    yy += 100;
  }
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%02ld/%02ld/%02ld %02ld:%02ld:%02ld",
                static_cast<long>(month + 1), month_day, yy, hour, minute, second);
  return buffer.data();
}

std::string FormatCsvValue(const jet::ColumnDef& column, const jet::Value& value) {
  using jet::ValueKind;
  if (value.is_null()) {
    return {};
  }
  switch (value.kind()) {
    case ValueKind::kBoolean:
      return value.boolean() ? "1" : "0";
    case ValueKind::kByte:
      return std::to_string(value.byte());
    case ValueKind::kInteger:
      return std::to_string(value.integer());
    case ValueKind::kLong:
      return std::to_string(value.long_value());
    case ValueKind::kCurrency:
      return FormatCurrency(value.currency().units);
    case ValueKind::kSingle:
      return Printf("%.8g", static_cast<double>(value.single()));
    case ValueKind::kDouble:
      return Printf("%.16g", value.double_value());
    case ValueKind::kDateTime:
      return Quoted(FormatMdbDate(value.date_time().days));
    case ValueKind::kText: {
      // An empty string reaches mdb-export as a zero length, which it prints
      // as null.
      const std::string text = CutLikeBindBuffer(value.text());
      return text.empty() ? std::string() : Quoted(text);
    }
    case ValueKind::kBinary: {
      const auto& bytes = value.binary();
      std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (column.type == ColumnType::kOle) {
        return Quoted(raw);  // OLE is read whole, with its length
      }
      // Binary passes through a C string: cut at the first NUL, and null when
      // nothing is left. Types mdbtools does not know print as null.
      if (column.type != ColumnType::kBinary) {
        return {};
      }
      raw = CutLikeBindBuffer(raw);
      return raw.empty() ? std::string() : Quoted(raw);
    }
    case ValueKind::kGuid:
      return Quoted(value.guid().ToString());
    case ValueKind::kDecimal: {
      const jet::Decimal& d = value.decimal();
      std::string text = d.ToString();
      if (d.negative && text.front() != '-') {
        text.insert(0, 1, '-');  // mdbtools keeps the sign of a negative zero
      }
      return text;
    }
    case ValueKind::kNull:
      break;
  }
  return {};
}

Status ExportCsv(jet::Database& db, std::string_view table_name, const CsvOptions& options,
                 std::FILE* out) {
  JET_ASSIGN_OR_RETURN(jet::Table table, db.OpenTable(table_name));
  const jet::TableDef& def = table.def();
  std::string line;
  if (options.header) {
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      if (i > 0) {
        line += ',';
      }
      line += def.columns[i].name;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  JET_ASSIGN_OR_RETURN(jet::Cursor cursor, table.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      break;
    }
    line.clear();
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      if (i > 0) {
        line += ',';
      }
      JET_ASSIGN_OR_RETURN(const jet::Value value, cursor.row().Get(i));
      line += FormatCsvValue(def.columns[i], value);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return Status::Ok();
}

}  // namespace tarnlow::mdbtool
