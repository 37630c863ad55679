/*
 * Converts between UTF-8 text and the code points, numbers and dates that expressions work with.
 * Numbers and dates read from text are trimmed, split and range-checked, and input that does not
 * fit gives nullopt. A date read from text goes through DateFromText, which picks the field order,
 * then DaysFromCivil, which checks the ranges, then DayNumber, which counts the days. Dates are
 * doubles: the whole part is the day relative to 1899-12-30 and the fraction is the time of day.
 * No state is kept between calls.
 */
#include "jet/expr/expr_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "jet/format/value.h"
#include "platform/codepage.h"

namespace tarnlow::jet {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kSecondsPerDay = 86400;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table directly. DaysFromCivil tests the month
// before it calls this.
int DaysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The days from 1899-12-30 to the date (proleptic Gregorian).
long long DayNumber(int year, int month, int day) {
  // The year is taken to start in March, so a leap day falls at its very end and needs no special
  // case. January and February therefore belong to the year before.
  const long long y = month <= 2 ? year - 1 : year;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long year_of_era = y - era * 400;
  const long long month_from_march = month > 2 ? month - 3 : month + 9;
  // (153 * m + 2) / 5 gives the days before month m counted from March: April is m = 1, and 155 /
  // 5 = 31, the length of March.
  const long long day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const long long day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  constexpr long long kUnixFromMarch0 = 719468;  // 0000-03-01 to 1970-01-01
  constexpr long long kOleFromUnix = 25569;      // 1899-12-30 to 1970-01-01
  // For 1899-12-30 the era is 4 and the day of the era 109511, so 584388 + 109511 - 719468 + 25569
  // = 0, the epoch itself.
  return era * 146097 + day_of_era - kUnixFromMarch0 + kOleFromUnix;
}

// Splits on any of `separators`; fields are digits only.
std::optional<std::vector<int>> Numbers(std::string_view text, char separator) {
  std::vector<int> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = std::min(text.find(separator, pos), text.size());
    const std::string_view field = text.substr(pos, end - pos);
    // At most four digits per field keeps `value` far from overflow. An empty field, as in "1//2"
    // or a trailing separator, fails the whole text.
    if (field.empty() || field.size() > 4) {
      return std::nullopt;
    }
    int value = 0;
    for (const char c : field) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    out.push_back(value);
    if (end == text.size()) {
      return out;
    }
    pos = end + 1;
  }
}

// Decides by the digits written, not by the value: "29" is 2029 and "30" is 1930, but "0029" stays
// 29, which DaysFromCivil then refuses as below 100.
int FullYear(int year, std::size_t digits) {
  if (digits > 2) {
    return year;
  }
  return year < 30 ? 2000 + year : 1900 + year;
}

// "h:mm[:ss] [AM|PM]" as a fraction of a day.
std::optional<double> TimeFromText(std::string_view text) {
  text = Trimmed(text);
  int shift = -1;  // -1: 24-hour clock; 0: AM; 12: PM
  if (text.size() >= 2) {
    const std::string_view tail = text.substr(text.size() - 2);
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(tail[1]) == 'M' && (upper(tail[0]) == 'A' || upper(tail[0]) == 'P')) {
      shift = upper(tail[0]) == 'P' ? 12 : 0;
      // Trimming again lets both "1:30PM" and "1:30 PM" through, as Numbers accepts no space
      // inside a field.
      text = Trimmed(text.substr(0, text.size() - 2));
    }
  }
  const auto parts = Numbers(text, ':');
  if (!parts || parts->size() < 2 || parts->size() > 3) {
    return std::nullopt;
  }
  int hour = (*parts)[0];
  const int minute = (*parts)[1];
  const int second = parts->size() == 3 ? (*parts)[2] : 0;
  if (shift >= 0) {
    if (hour < 1 || hour > 12) {
      return std::nullopt;
    }
    // The remainder turns hour 12 into 0 before the shift: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
    // So "1:30 PM" is 48600 seconds, or 0.5625 of a day.
    hour = hour % 12 + shift;
  }
  if (hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
}

}  // namespace

std::u32string ToCodePoints(std::string_view utf8) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      c = lead & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The loop below reads up to utf8[i + extra], so a sequence cut off by the end of the text has
    // to stop here.
    if (i + extra >= utf8.size() && extra > 0) {
      out += kReplacement;
      break;
    }
    bool good = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (!good) {
      out += kReplacement;
      // Only the lead byte is skipped. The byte that broke the sequence may start a character of
      // its own and is looked at again.
      ++i;
      continue;
    }
    out += c;
    i += extra + 1;
  }
  return out;
}

std::string FromCodePoints(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    // ToCodePoints can yield values above 0x10FFFF, because it accepts lead bytes up to 0xF7. They
    // are replaced here, before encoding.
    platform::AppendUtf8(out, c > 0x10FFFF ? kReplacement : c);
  }
  return out;
}

char32_t UpperOf(char32_t c) {
  // The excluded 0xF7 is the division sign, and 0x3C2 is the final sigma, whose place 0x20 lower
  // holds no letter.
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
      (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
    return c - 0x20;
  }
  // The second Cyrillic block lies 0x50 from its capitals: U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45F) {
    return c - 0x50;
  }
  return c;
}

char32_t LowerOf(char32_t c) {
  // Mirrors the ranges of UpperOf; a change to one needs the same change in the other. 0xD7 is the
  // multiplication sign.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) {
    return c + 0x50;
  }
  return c;
}

std::u32string Folded(std::string_view utf8) {
  std::u32string text = ToCodePoints(utf8);
  for (char32_t& c : text) {
    c = UpperOf(c);
  }
  return text;
}

std::optional<double> NumberFromText(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) {
    return std::nullopt;
  }
  std::string_view digits = text;
  // std::from_chars takes a leading minus but no plus, so one plus is removed by hand.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+') {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  // Requiring `end` at the last character refuses "12abc". The finite check refuses "inf" and
  // "nan", which from_chars would accept.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string TextFromNumber(double number) {
  if (!std::isfinite(number)) {
    return number != number ? "NaN" : (number > 0 ? "Inf" : "-Inf");
  }
  // Below 1e15 a whole double is exact and fits in long long. The cast also turns -0.0 into "0".
  if (number == std::trunc(number) && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<long long>(number));
  }
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.15g", number);
  return buffer.data();
}

std::optional<double> DaysFromCivil(int year, int month, int day, int hour, int minute,
                                    int second) {
  // The order matters: the month is known to be 1 to 12 before DaysInMonth uses it as an index.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  // A day before the epoch has its time subtracted: 1899-12-29 6:00 is day -1 and time 0.25,
  // giving -1.25.
  const auto whole = static_cast<double>(DayNumber(year, month, day));
  const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  // Before the epoch the fraction still counts forward from the day.
  return whole >= 0 ? whole + time : whole - time;
}

std::optional<double> DateFromText(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || text.size() > 64) {
    return std::nullopt;
  }
  std::string_view date = text;
  std::string_view time;
  if (const std::size_t space = text.find(' '); space != std::string_view::npos) {
    date = text.substr(0, space);
    time = text.substr(space + 1);
  }
  if (date.find(':') != std::string_view::npos) {
    // The whole text is passed on, because the split at the space has cut "6:30 PM" in two.
    return TimeFromText(text);  // a time alone: day 0
  }
  std::optional<std::vector<int>> parts;
  int year = 0;
  int month = 0;
  int day = 0;
  // The separator decides the field order, so "3/4/2020" is March 4 and "3.4.2020" is April 3.
  if ((parts = Numbers(date, '/')) && parts->size() == 3) {
    month = (*parts)[0];
    day = (*parts)[1];
    // The characters after the last separator are the year's digits, which FullYear needs to tell
    // "05" from "0005".
    year = FullYear((*parts)[2], date.size() - date.rfind('/') - 1);
  } else if ((parts = Numbers(date, '-')) && parts->size() == 3) {
    year = FullYear((*parts)[0], date.find('-'));
    month = (*parts)[1];
    day = (*parts)[2];
  } else if ((parts = Numbers(date, '.')) && parts->size() == 3) {
    day = (*parts)[0];
    month = (*parts)[1];
    year = FullYear((*parts)[2], date.size() - date.rfind('.') - 1);
  } else {
    return std::nullopt;
  }
  auto days = DaysFromCivil(year, month, day);
  if (!days) {
    return std::nullopt;
  }
  if (!Trimmed(time).empty()) {
    const auto fraction = TimeFromText(time);
    if (!fraction) {
      return std::nullopt;
    }
    *days = *days >= 0 ? *days + *fraction : *days - *fraction;
  }
  return days;
}

std::string TextFromDate(double days) {
  // Day numbers beyond 3e6 lie past the year 9999 (2958465 is its last day), so they are not given
  // to ToCivil and come out as plain numbers.
  const std::optional<CivilDateTime> civil =
      std::fabs(days) > 3e6 ? std::nullopt : ToCivil(DateTime{days});
  if (!civil) {
    return TextFromNumber(days);
  }
  const int seconds = civil->hour * 3600 + civil->minute * 60 + civil->second;
  const bool day_zero = civil->year == 1899 && civil->month == 12 && civil->day == 30;
  std::array<char, 96> buffer{};
  std::string out;
  // Midnight on day 0 still prints its date, since otherwise the result would be empty. Day 0.25
  // gives "6:00:00" and 2.25 gives "01.01.1900 6:00:00".
  if (!day_zero || seconds == 0) {
    std::snprintf(buffer.data(), buffer.size(), "%02d.%02d.%04d", civil->day, civil->month,
                  civil->year);
    out = buffer.data();
  }
  if (seconds != 0) {
    std::snprintf(buffer.data(), buffer.size(), "%d:%02d:%02d", civil->hour, civil->minute,
                  civil->second);
    out += out.empty() ? "" : " ";
    out += buffer.data();
  }
  return out;
}

}  // namespace tarnlow::jet
