// Long values (Memo and OLE). In the row, such a column holds a 12-byte
// reference, possibly followed by the data itself:
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     length (bits 0..29) and kind (bits 30..31):
//                 0x80000000 inline: the data follows at offset 12
//                 0x40000000 on one page: the row at the pointer holds it all
//                 0x00000000 chained: each row holds a 4-byte next pointer,
//                            then a piece of the data; pointer 0 ends it
//   4       4     row pointer (RowLocator packed) of the first LVAL row
//   8       4     unknown
//
// LVAL rows live on data pages whose owner field reads "LVAL".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "jet/format/byte_reader.h"
#include "jet/format/page_io.h"

namespace tarnlow::jet {

inline constexpr std::size_t kLongValueHeaderSize = 12;
inline constexpr std::size_t kLongValueLengthOffset = 0;
inline constexpr std::size_t kLongValuePointerOffset = 4;
inline constexpr std::uint32_t kLongValueInline = 0x80000000u;
inline constexpr std::uint32_t kLongValueSinglePage = 0x40000000u;
inline constexpr std::uint32_t kLongValueKindMask = 0xC0000000u;
inline constexpr std::uint32_t kLongValueLengthMask = 0x3FFFFFFFu;
inline constexpr std::size_t kLongValueChainPointerSize = 4;

// The bytes of the long value whose in-row part is `field`. Fails (naming
// `where`) on a pointer out of range, a row that is not on an LVAL page, a
// loop in the chain, or a chain that ends before the stated length.
Result<std::vector<std::byte>> ReadLongValue(PageIo& pages, std::span<const std::byte> field,
                                             const Where& where);

}  // namespace tarnlow::jet
