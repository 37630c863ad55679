/*
 * Turns stored column values into forms a caller can show or compare: calendar fields, GUID and
 * decimal text, UTF-8, widened integers. The date and number conversions are pure arithmetic on
 * their input. Text read from a row instead points to one record shared by its copies; the first
 * request for its UCS-2 or UTF-8 fills a cache in that record, even through a const Text, and
 * later requests from any copy reuse it.
 */
#include "jet/format/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// Beyond this many days from 1899-12-30 (some 2.7 million years) a value is
// not a date; the bound also keeps the arithmetic below in range.
constexpr double kMaxCivilDays = 1e9;
constexpr long long kSecondsPerDay = 86400;
// 1899-12-30 counted from 0000-03-01, the start of the calendar's 400-year
// cycles below (years begin in March so that a leap day ends them).
constexpr long long kEpochFromMarch0 = 693899;
// 400 * 365 days plus 97 leap days.
constexpr long long kDaysPer400Years = 146097;

}  // namespace

std::optional<CivilDateTime> ToCivil(DateTime date) {
  // NaN would pass the range comparison, so it needs its own test; both must come before the cast
  // to an integer.
  if (!std::isfinite(date.days) || std::fabs(date.days) > kMaxCivilDays) {
    return std::nullopt;
  }
  const double whole = std::trunc(date.days);
  long long day = static_cast<long long>(whole);
  long long seconds =
      std::llround(std::fabs(date.days - whole) * static_cast<double>(kSecondsPerDay));
  // 1.999999 gives 86399.91 seconds, rounded to 86400: day 2 at 00:00:00.
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++day;  // before the epoch too: the time counts forward from its day
  }
  const long long z = day + kEpochFromMarch0;
  // Division truncates toward zero, so negative days are shifted first: z = -1 gives era -1 and
  // day_of_era 146096, not a negative day.
  const long long era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const long long day_of_era = z - era * kDaysPer400Years;
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const long long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March hold 153 days. For 1899-12-30, day_of_year 304 gives 1522 / 153 = 9, so
  // December, and day 304 - 275 + 1 = 30.
  const long long month_from_march = (5 * day_of_year + 2) / 153;
  CivilDateTime out;
  out.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  out.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  out.year = static_cast<int>(year_of_era + era * 400 + (out.month <= 2 ? 1 : 0));
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  return out;
}

std::string Guid::ToString() const {
  // Data1..Data3 are stored little-endian, the last 8 bytes in order.
  constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  char hex[3];
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    // Counts bytes written, not stored positions, which gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    std::snprintf(hex, sizeof hex, "%02X", bytes[static_cast<std::size_t>(kOrder[i])]);
    out += hex;
  }
  out += '}';
  return out;
}

std::string Decimal::ToString() const {
  // Long division of the 128-bit magnitude by 10, in 32-bit limbs.
  std::array<std::uint32_t, 4> limbs = {
      static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
      static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
  std::string digits;
  auto is_zero = [&limbs] {
    return std::all_of(limbs.begin(), limbs.end(), [](std::uint32_t l) { return l == 0; });
  };
  while (!is_zero()) {
    std::uint64_t remainder = 0;
    for (std::uint32_t& limb : limbs) {
      // The remainder is below 10, so the quotient always fits back into 32 bits.
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  // Digits are still lowest first, so these become leading zeros. One more than `scale` leaves a
  // digit before the point: 5 at scale 3 becomes "0.005", and zero at scale 0 becomes "0".
  while (digits.size() <= scale) {
    digits.push_back('0');
  }
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) {
    digits.insert(digits.size() - scale, 1, '.');
  }
  // Zero gets no sign, even when `negative` is set.
  if (negative && (high != 0 || low != 0)) {
    digits.insert(0, 1, '-');
  }
  return digits;
}

Text Text::FromUcs2(std::vector<std::byte> ucs2) {
  Text text;
  // Counted before the move below empties the vector.
  const std::size_t units = ucs2.size() / 2;
  text.stored_ = std::make_shared<const Stored>(
      Stored{std::move(ucs2), units, false, std::nullopt, std::nullopt});
  return text;
}

Text Text::FromCompressed(std::vector<std::byte> compressed, std::size_t units) {
  Text text;
  text.stored_ = std::make_shared<const Stored>(
      Stored{std::move(compressed), units, true, std::nullopt, std::nullopt});
  return text;
}

const std::vector<std::byte>* Text::ucs2() const {
  if (stored_ == nullptr) {
    return nullptr;
  }
  if (!stored_->compressed) {
    return &stored_->bytes;
  }
  if (!stored_->expanded) {
    // A refused expansion is kept as an empty vector, so it is not tried again and the result is
    // still not null.
    stored_->expanded = ExpandExactJetText(stored_->bytes).value_or(std::vector<std::byte>());
  }
  return &*stored_->expanded;
}

// Needs a non-null stored_, which utf8() checks. The reference lives as long as the shared record.
const std::string& Text::StoredUtf8() const {
  if (!stored_->utf8) {
    stored_->utf8 =
        stored_->compressed ? DecodeJetText(stored_->bytes) : Ucs2ToUtf8(stored_->bytes);
  }
  return *stored_->utf8;
}

std::size_t Text::Utf16Units() const {
  return stored_ == nullptr ? Utf16Length(utf8_) : stored_->units;
}

bool Text::operator==(const Text& other) const {
  if (stored_ != nullptr && other.stored_ != nullptr) {
    // Exact UCS-2 and its UTF-8 determine each other, and so do the units
    // and their canonical compression.
    if (stored_ == other.stored_) {
      return true;
    }
    if (stored_->compressed == other.stored_->compressed) {
      return stored_->bytes == other.stored_->bytes;
    }
    // One side is compressed and the other is not; only the compressed one has to be expanded,
    // once.
    return *ucs2() == *other.ucs2();
  }
  return utf8() == other.utf8();
}

// Currency falls to the default although it holds an integer: its units are ten-thousandths, not
// whole numbers.
bool Value::AsInt64(std::int64_t& out) const {
  switch (kind()) {
    case ValueKind::kBoolean:
      out = boolean() ? 1 : 0;
      return true;
    case ValueKind::kByte:
      out = byte();
      return true;
    case ValueKind::kInteger:
      out = integer();
      return true;
    case ValueKind::kLong:
      out = long_value();
      return true;
    default:
      return false;
  }
}

}  // namespace tarnlow::jet
