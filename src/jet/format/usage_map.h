// Usage maps: which pages belong to a table (or index, or column). A map is a
// row on some data page, found by a RowLocator, and comes in two kinds:
//
//   inline (first byte 0x00):
//     OFFSET  SIZE  DESCRIPTION
//     0       1     0x00
//     1       4     page number of bit 0
//     5       ...   bitmap, bit i (low bit first) = page start + i
//   reference (first byte 0x01):
//     0       1     0x01
//     1       4*K   numbers of usage-map pages (type 0x05), 0 = none; the j-th
//                   maps pages j*B .. j*B+B-1, B = (page size - 4) * 8
//
// A usage-map page: type 0x05, 0x01, 2 unknown bytes, then its bitmap.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"

namespace tarnlow::jet {

inline constexpr std::uint8_t kUsageMapInline = 0x00;
inline constexpr std::uint8_t kUsageMapReference = 0x01;
inline constexpr std::size_t kUsageMapTypeOffset = 0;
inline constexpr std::size_t kUsageMapStartOffset = 1;
inline constexpr std::size_t kUsageMapInlineBitmapOffset = 5;
inline constexpr std::size_t kUsageMapReferenceListOffset = 1;
inline constexpr std::size_t kUsageMapPageBitmapOffset = 4;

// The pages the map at `map_row` marks, ascending, without duplicates. Pages
// past the end of the file are a Corruption failure (naming `table`); so is a
// reference map that names one usage-map page twice.
Result<std::vector<PageNumber>> ReadUsageMap(PageIo& pages, RowLocator map_row,
                                             std::string_view table);

}  // namespace tarnlow::jet
