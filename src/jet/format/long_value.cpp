/*
 * Rebuilds a long value from the reference stored in its row. ReadLongValue splits the reference's
 * first word into a length and a kind, then copies the data from the field itself, from one LVAL
 * row, or from a chain of them. Both page-based paths fetch rows through LongValueRow, which
 * checks the page type and the deleted flag before handing out bytes. The result is a copy, so it
 * depends on no page or row buffer after the return.
 */
#include "jet/format/long_value.h"

#include <unordered_set>

#include "jet/format/data_page.h"
#include "jet/format/row_locator.h"

namespace tarnlow::jet {
namespace {

// The bytes of the LVAL row at `locator`.
Result<std::span<const std::byte>> LongValueRow(PageIo& pages, RowLocator locator,
                                                const Where& where, PageRef& keep) {
  // The page goes into the caller's `keep`, not a local, because the returned span is a view of
  // the row: the caller must hold `keep` until it has copied the bytes, or a cache eviction could
  // free them.
  JET_ASSIGN_OR_RETURN(keep, pages.ReadPage(locator.page, where.table));
  JET_ASSIGN_OR_RETURN(const DataPage page, DataPage::Parse(keep, where.file, where.table));
  const Where here{where.file, where.table, locator.page};
  if (!page.is_long_value_page()) {
    return Corrupt(here,
                   "длинное значение указывает на страницу, которая не является страницей LVAL");
  }
  JET_ASSIGN_OR_RETURN(const RowSlot slot, page.Slot(locator.row));
  if (slot.deleted) {
    return Corrupt(here,
                   "длинное значение указывает на удалённую строку " + std::to_string(locator.row));
  }
  return page.Bytes(slot);
}

}  // namespace

Result<std::vector<std::byte>> ReadLongValue(PageIo& pages, std::span<const std::byte> field,
                                             const Where& where) {
  const ByteReader reader(field, where);
  if (field.size() < kLongValueHeaderSize) {
    return Corrupt(where, "ссылка на длинное значение короче " +
                              std::to_string(kLongValueHeaderSize) + " байт");
  }
  JET_ASSIGN_OR_RETURN(const std::uint32_t header, reader.U32(kLongValueLengthOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t pointer, reader.U32(kLongValuePointerOffset));
  // One word carries both parts: 0x40000064 gives length 0x64 (100 bytes) and kind 0x40000000, a
  // single page.
  const std::size_t length = header & kLongValueLengthMask;
  const std::uint32_t kind = header & kLongValueKindMask;
  std::vector<std::byte> out;
  if (kind == kLongValueInline) {
    // Inline data is taken from the field itself, so `pointer` is not used and no page is read.
    JET_ASSIGN_OR_RETURN(auto data, reader.Bytes(kLongValueHeaderSize, length));
    out.assign(data.begin(), data.end());
    return out;
  }
  if (kind == kLongValueSinglePage) {
    PageRef keep;
    JET_ASSIGN_OR_RETURN(auto row,
                         LongValueRow(pages, RowLocator::FromPacked(pointer), where, keep));
    // The row may be longer than the value, and the surplus is ignored; a shorter row is an error.
    // The page for the message is the pointer's upper 24 bits, so 0x00012305 names page 0x123.
    if (row.size() < length) {
      return Corrupt(Where{where.file, where.table, pointer >> 8},
                     "длинное значение (" + std::to_string(length) +
                         " байт) не помещается в свою строку LVAL (" + std::to_string(row.size()) +
                         " байт)");
    }
    out.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(length));
    return out;
  }
  // Both kind bits set (0xC0000000) is the one combination that ends up here.
  if (kind != 0) {
    return Corrupt(where, "неизвестный вид длинного значения");
  }
  // A chain of LVAL rows. Every row is visited at most once, so a loop (or a
  // chain longer than the file could hold) ends in a failure, never a hang.
  out.reserve(length);
  // Holds whole packed pointers, not page numbers, so two pieces of one value may sit in different
  // rows of the same page.
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t next = pointer;
  // The stated length ends the walk, not the pointer: a zero length gives an empty value without
  // reading a page, and a next pointer left over after the last needed byte is not followed.
  while (out.size() < length) {
    if (next == 0) {
      return Corrupt(where, "цепочка страниц длинного значения кончилась раньше времени: " +
                                std::to_string(out.size()) + " из " + std::to_string(length) +
                                " байт");
    }
    if (!visited.insert(next).second) {
      return Corrupt(Where{where.file, where.table, next >> 8},
                     "цепочка страниц длинного значения зациклена");
    }
    PageRef keep;
    JET_ASSIGN_OR_RETURN(auto row, LongValueRow(pages, RowLocator::FromPacked(next), where, keep));
    const ByteReader piece(row, Where{where.file, where.table, next >> 8});
    JET_ASSIGN_OR_RETURN(next, piece.U32(0));
    // The last piece is cut to what is still missing. For length 5000 and rows of 4000 and 2000
    // bytes, the first gives 3996 bytes after its pointer and the second 1004 of its 1996.
    const std::size_t take = std::min(row.size() - kLongValueChainPointerSize, length - out.size());
    out.insert(out.end(), row.begin() + kLongValueChainPointerSize,
               row.begin() + static_cast<std::ptrdiff_t>(kLongValueChainPointerSize + take));
  }
  return out;
}

}  // namespace tarnlow::jet
