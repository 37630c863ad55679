/*
 * Opens a page as a data page and decodes its row slots on demand. Parse checks the type byte and
 * that the whole offset table fits on the page; Slot relies on this to load entries unchecked. A
 * row's extent comes from two neighbouring entries, so it is worked out at each call and not
 * stored.
 */
#include "jet/format/data_page.h"

#include <cstring>

namespace tarnlow::jet {

// The result keeps views of `file` and `table` for later failures, so their strings must outlive
// it.
Result<DataPage> DataPage::Parse(const PageRef& page, std::string_view file,
                                 std::string_view table) {
  const Where where{file, table, page->number};
  const ByteReader reader(page->span(), where);
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, reader.U8(kPageTypeOffset));
  if (type != kPageTypeData) {
    return Corrupt(where,
                   "ожидалась страница данных (тип 1), а найден тип " + std::to_string(type));
  }
  DataPage out(page, where);
  JET_ASSIGN_OR_RETURN(out.owner_, reader.U32(kDataPageOwnerOffset));
  // The same four bytes serve as number and as text: on a long-value page owner_ holds the letters
  // of the mark.
  JET_ASSIGN_OR_RETURN(auto owner_bytes,
                       reader.Bytes(kDataPageOwnerOffset, kLongValueOwner.size()));
  out.long_value_ =
      std::memcmp(owner_bytes.data(), kLongValueOwner.data(), owner_bytes.size()) == 0;
  JET_ASSIGN_OR_RETURN(out.row_count_, reader.U16(kDataPageRowCountOffset));
  // Three rows end the table at 14 + 6 = 20; a table that ends exactly at the page end passes.
  const std::size_t table_end = kDataPageRowTableOffset + 2u * out.row_count_;
  if (table_end > page->bytes.size()) {
    return Corrupt(where, "число строк на странице (" + std::to_string(out.row_count_) +
                              ") не помещается на странице");
  }
  return out;
}

Result<RowSlot> DataPage::Slot(std::uint16_t slot) const {
  if (slot >= row_count_) {
    return Corrupt(where_, "строка " + std::to_string(slot) + " отсутствует: на странице " +
                               std::to_string(row_count_) + " строк");
  }
  // Parse found the whole row table on the page, and the page never changes:
  // its entries are read without a reader's checks.
  const auto bytes = page_->span();
  const auto entry = [&](std::size_t i) {
    return LoadU16(bytes, kDataPageRowTableOffset + 2u * i);
  };
  const std::uint16_t raw = entry(slot);
  RowSlot out;
  out.deleted = (raw & kRowFlagDeleted) != 0;
  out.overflow = (raw & kRowFlagOverflow) != 0;
  out.start = static_cast<std::uint16_t>(raw & kRowOffsetMask);
  if (slot == 0) {
    out.end = static_cast<std::uint16_t>(page_->bytes.size());
  } else {
    // Flags are masked off the neighbour too: after 0x0F00, entry 0x8E80 gives slot 1 the bytes
    // 0xE80 to 0xF00, deleted.
    out.end = static_cast<std::uint16_t>(entry(slot - 1u) & kRowOffsetMask);
  }
  const std::size_t table_end = kDataPageRowTableOffset + 2u * row_count_;
  // An empty row (start equal to end) passes.
  out.bounds_ok = out.start >= table_end && out.start <= out.end && out.end <= page_->bytes.size();
  if (!out.bounds_ok && !out.deleted) {
    return Corrupt(where_, "строка " + std::to_string(slot) + " не помещается на странице (от " +
                               std::to_string(out.start) + " до " + std::to_string(out.end) + ")");
  }
  return out;
}

}  // namespace tarnlow::jet
