// Data page layout (page type 0x01): a header, the row-offset table, and rows
// stored from the end of the page towards the table.
//
//   OFFSET  SIZE  DESCRIPTION
//   0       1     page type 0x01
//   1       1     always 0x01
//   2       2     free space on the page
//   4       4     TDEF page of the owning table ("LVAL" on long-value pages)
//   8       4     unknown
//   12      2     number of row slots
//   14      2*N   row offsets: bits 0..12 start of the row; 0x8000 deleted,
//                 0x4000 overflow (the row holds a 4-byte pointer elsewhere)
//
// Row i runs from its offset to the offset of row i-1 (the page end for row 0),
// whatever the flags of row i-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "jet/format/byte_reader.h"
#include "jet/format/page_io.h"

namespace tarnlow::jet {

inline constexpr std::uint8_t kPageTypeHeader = 0x00;
inline constexpr std::uint8_t kPageTypeData = 0x01;
inline constexpr std::uint8_t kPageTypeTdef = 0x02;
inline constexpr std::uint8_t kPageTypeIndexNode = 0x03;
inline constexpr std::uint8_t kPageTypeIndexLeaf = 0x04;
inline constexpr std::uint8_t kPageTypeUsageMap = 0x05;

inline constexpr std::size_t kPageTypeOffset = 0;
inline constexpr std::size_t kDataPageFreeSpaceOffset = 2;
inline constexpr std::size_t kDataPageOwnerOffset = 4;
inline constexpr std::size_t kDataPageRowCountOffset = 12;
inline constexpr std::size_t kDataPageRowTableOffset = 14;
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr std::uint16_t kRowFlagDeleted = 0x8000;
inline constexpr std::uint16_t kRowFlagOverflow = 0x4000;
inline constexpr std::string_view kLongValueOwner{"LVAL", 4};
static_assert(kDataPageRowTableOffset == kDataPageRowCountOffset + 2);

// One slot of a data page.
struct RowSlot {
  std::uint16_t start = 0;  // offset of the row's first byte
  std::uint16_t end = 0;    // offset past its last byte
  bool deleted = false;
  bool overflow = false;
  bool bounds_ok = false;  // start..end lies inside the row area (always so unless deleted)
};

// A data page (or long-value page) read through ByteReader.
class DataPage {
 public:
  // Checks the page type (0x01). `table` names the owner in failures.
  static Result<DataPage> Parse(const PageRef& page, std::string_view file, std::string_view table);

  PageNumber number() const { return page_->number; }
  const PageRef& page() const { return page_; }
  std::uint16_t row_count() const { return row_count_; }
  // The TDEF page of the owner (meaningless on long-value pages).
  std::uint32_t owner() const { return owner_; }
  bool is_long_value_page() const { return long_value_; }

  // The bounds and flags of `slot`; fails when the slot is past row_count()
  // or, for a row not marked deleted, its bounds fall outside the page or
  // overlap the offset table. (Overflow targets are marked deleted so that
  // scans pass them by; their readers check bounds_ok.)
  Result<RowSlot> Slot(std::uint16_t slot) const;
  // The bytes of a slot (REQUIRES: obtained from Slot()).
  std::span<const std::byte> Bytes(const RowSlot& slot) const {
    return page_->span().subspan(slot.start, slot.end - slot.start);
  }

 private:
  DataPage(PageRef page, Where where) : page_(std::move(page)), where_(where) {}
  PageRef page_;
  Where where_;
  std::uint16_t row_count_ = 0;
  std::uint32_t owner_ = 0;
  bool long_value_ = false;
};

}  // namespace tarnlow::jet
