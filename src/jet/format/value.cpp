#include "jet/format/value.h"

#include <algorithm>
#include <cstdio>

namespace tarnlow::jet {

std::string Guid::ToString() const {
  // Data1..Data3 are stored little-endian, the last 8 bytes in order.
  constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  char hex[3];
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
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
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  while (digits.size() <= scale) {
    digits.push_back('0');
  }
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) {
    digits.insert(digits.size() - scale, 1, '.');
  }
  if (negative && (high != 0 || low != 0)) {
    digits.insert(0, 1, '-');
  }
  return digits;
}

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
