// Where a row lives: a data page and its slot in the page's row-offset table.
// Index entries and long-value pointers store it as one 32-bit word: the row
// number in the low byte, the page number in the upper three bytes.
#pragma once

#include <compare>
#include <cstdint>

#include "jet/format/page_io.h"

namespace tarnlow::jet {

struct RowLocator {
  PageNumber page = 0;
  std::uint16_t row = 0;  // slot on the page (0-based)

  auto operator<=>(const RowLocator&) const = default;

  // From the stored word: row in bits 0..7, page in bits 8..31.
  static RowLocator FromPacked(std::uint32_t packed) {
    return {packed >> 8, static_cast<std::uint16_t>(packed & 0xFFu)};
  }
  std::uint32_t Packed() const { return (page << 8) | (row & 0xFFu); }
};

}  // namespace tarnlow::jet
