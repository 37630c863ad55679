/*
 * Edits the bytes of data pages and of the usage maps stored as rows on them, going through a
 * write unit. Rows grow down from the page end while their slot words grow up behind the header,
 * and a row's length is known only from its neighbour's slot. A usage map is such a row, either an
 * inline bitmap with a start page or a list of bitmap pages. The map functions find the row
 * through SlotOf, and MapSet turns the first form into the second when the marked pages no longer
 * fit one window.
 */
#include "jet/write/page_edit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <set>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/long_value.h"
#include "jet/format/row_codec.h"
#include "jet/format/usage_map.h"

namespace tarnlow::jet {
namespace {

constexpr std::uint8_t kPageMark = 0x01;  // second byte of data and map pages
constexpr std::size_t kPageMarkOffset = 1;
// Pages covered by one bitmap page. Entry j of a reference map stands for the pages from j *
// kMapPageBits up to the start of entry j + 1, and the readers and writers of maps below all rely
// on this split.
constexpr std::size_t kMapPageBits = (kJet4PageSize - kUsageMapPageBitmapOffset) * 8;

// Reads low byte first and without a bounds check, so the span must reach past the row count
// field.
std::uint16_t RowCount(std::span<const std::byte> page) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(page[kDataPageRowCountOffset]) |
                                    static_cast<unsigned>(page[kDataPageRowCountOffset + 1]) << 8);
}

// The word holds the row's start under kRowOffsetMask and its flags in the other bits. The slot is
// not checked against the row count; SlotOf is the checked way in.
std::uint16_t SlotWord(std::span<const std::byte> page, std::size_t slot) {
  const std::size_t at = kDataPageRowTableOffset + kRowSlotSize * slot;
  return static_cast<std::uint16_t>(static_cast<unsigned>(page[at]) |
                                    static_cast<unsigned>(page[at + 1]) << 8);
}

// Where the lowest row starts (the page end when there are none).
std::size_t RowsStart(std::span<const std::byte> page) {
  const std::uint16_t rows = RowCount(page);
  if (rows == 0) {
    return page.size();
  }
  // Each new row is placed below the one before it, so the last slot has the lowest start, deleted
  // or not.
  return SlotWord(page, rows - 1u) & kRowOffsetMask;
}

std::size_t FreeBytes(std::span<const std::byte> page) {
  const std::size_t table_end = kDataPageRowTableOffset + kRowSlotSize * RowCount(page);
  const std::size_t start = RowsStart(page);
  // On a page whose slot table reaches into its rows, the unsigned difference would wrap to a huge
  // value; zero makes RowFits refuse the page instead.
  return start > table_end ? start - table_end : 0;
}

}  // namespace

// The page number is laid out low byte first, as UnitIndexNodeStore::Write does for index pages.
std::array<std::byte, kDataPageOwnerSize> OwnerOfTable(PageNumber tdef_page) {
  std::array<std::byte, kDataPageOwnerSize> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::byte>((tdef_page >> (8 * i)) & 0xFFu);
  }
  return out;
}

// The transform writes as many bytes as kLongValueOwner has, so that constant must not be longer
// than the owner field.
std::array<std::byte, kDataPageOwnerSize> OwnerOfLongValues() {
  std::array<std::byte, kDataPageOwnerSize> out{};
  std::transform(kLongValueOwner.begin(), kLongValueOwner.end(), out.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return out;
}

void FormatDataPage(std::span<std::byte> page,
                    std::span<const std::byte, kDataPageOwnerSize> owner) {
  // Zeroing the whole page also sets the row count to 0, so slots left from an earlier use are no
  // longer reachable.
  std::fill(page.begin(), page.end(), std::byte{0});
  page[kPageTypeOffset] = std::byte{kPageTypeData};
  page[kPageMarkOffset] = std::byte{kPageMark};
  // Equals what FreeBytes computes for a page without rows, so the stored field and the computed
  // value agree from the start.
  const auto free_space = static_cast<std::uint16_t>(page.size() - kDataPageRowTableOffset);
  page[kDataPageFreeSpaceOffset] = static_cast<std::byte>(free_space & 0xFFu);
  page[kDataPageFreeSpaceOffset + 1] = static_cast<std::byte>(free_space >> 8);
  std::copy(owner.begin(), owner.end(), page.begin() + kDataPageOwnerOffset);
}

// The slot counts as well: a row of 100 bytes needs 102 free bytes. The row limit applies even
// when bytes are left, and slots of deleted rows count towards it.
bool RowFits(std::span<const std::byte> page, std::size_t size) {
  return RowCount(page) < kMaxRowsPerDataPage && FreeBytes(page) >= size + kRowSlotSize;
}

Result<std::uint16_t> AddRow(std::span<std::byte> page, std::span<const std::byte> row,
                             std::uint16_t flags, const Where& where) {
  if (!RowFits(page, row.size())) {
    return Corrupt(where, "строка не помещается на страницу");
  }
  const std::uint16_t slot = RowCount(page);
  // The row goes directly below the lowest one. On an empty 4096-byte page a row of 100 bytes
  // starts at 3996, and a following row of 50 bytes at 3946.
  const std::size_t start = RowsStart(page) - row.size();
  ByteWriter w(page, where);
  w.Bytes(start, row);
  w.U16(kDataPageRowTableOffset + kRowSlotSize * slot, static_cast<std::uint16_t>(start | flags));
  w.U16(kDataPageRowCountOffset, static_cast<std::uint16_t>(slot + 1));
  JET_RETURN_IF_ERROR(w.status());
  // FreeBytes reads the row count and the last slot word back from the page, so the free space can
  // be computed only after both have been written; earlier it would still give the value without
  // the new row.
  ByteWriter free_writer(page, where);
  free_writer.U16(kDataPageFreeSpaceOffset, static_cast<std::uint16_t>(FreeBytes(page)));
  JET_RETURN_IF_ERROR(free_writer.status());
  return slot;
}

// Finds a row's bytes from two slot words: its own gives the start, and the previous slot's start
// is its end. With starts 3996 and 3946 on a 4096-byte page, slot 0 is 3996 to 4096 and slot 1 is
// 3946 to 3996. Flags are returned in `word` but not judged, so a deleted row still yields its
// range.
Result<SlotRange> SlotOf(std::span<const std::byte> page, std::uint16_t slot, const Where& where) {
  const ByteReader reader(page, where);
  JET_ASSIGN_OR_RETURN(const std::uint16_t rows, reader.U16(kDataPageRowCountOffset));
  if (slot >= rows) {
    return Corrupt(where, "нет строки " + std::to_string(slot) + " (на странице " +
                              std::to_string(rows) + ")");
  }
  SlotRange out;
  JET_ASSIGN_OR_RETURN(out.word, reader.U16(kDataPageRowTableOffset + kRowSlotSize * slot));
  out.start = out.word & kRowOffsetMask;
  if (slot == 0) {
    out.end = page.size();
  } else {
    JET_ASSIGN_OR_RETURN(const std::uint16_t prev,
                         reader.U16(kDataPageRowTableOffset + kRowSlotSize * (slot - 1u)));
    out.end = prev & kRowOffsetMask;
  }
  // These bounds let callers take a subspan of the page without checking again. Start equal to end
  // passes, as an empty row; a start inside the slot table does not.
  if (out.start > out.end || out.end > page.size() ||
      out.start < kDataPageRowTableOffset + kRowSlotSize * rows) {
    return Corrupt(where, "границы строки " + std::to_string(slot) + " вне страницы");
  }
  return out;
}

Status SetSlotFlags(std::span<std::byte> page, std::uint16_t slot, std::uint16_t flags,
                    const Where& where) {
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, slot, where));
  ByteWriter w(page, where);
  // The flags are replaced, not added to: a flag that was set and is missing from `flags` is
  // cleared. The offset must survive, because the next slot's row ends there.
  w.U16(kDataPageRowTableOffset + kRowSlotSize * slot,
        static_cast<std::uint16_t>((range.word & kRowOffsetMask) | flags));
  return w.status();
}

Result<bool> HoldsNoRows(WriteUnit& unit, PageNumber page, std::uint16_t dead,
                         std::string_view table) {
  JET_ASSIGN_OR_RETURN(const std::span<const std::byte> bytes, unit.Read(page, table));
  const ByteReader reader(bytes, Where{unit.pages().path(), table, page});
  JET_ASSIGN_OR_RETURN(const std::uint16_t rows, reader.U16(kDataPageRowCountOffset));
  // Counting down in the condition keeps the unsigned index from wrapping; a page with no slots
  // skips the loop and counts as holding no rows.
  for (std::size_t slot = rows; slot-- > 0;) {
    JET_ASSIGN_OR_RETURN(const std::uint16_t word,
                         reader.U16(kDataPageRowTableOffset + kRowSlotSize * slot));
    // All bits of `dead` must be present: with two flags asked for, a slot carrying just one of
    // them keeps the page in use.
    if ((word & dead) != dead) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- usage maps

std::vector<std::byte> InlineUsageMapRow(std::optional<PageNumber> page) {
  constexpr PageNumber kWindow = kInlineUsageMapBitmapBytes * 8;
  std::vector<std::byte> row(kUsageMapInlineBitmapOffset + kInlineUsageMapBitmapBytes);
  // A page inside the first window keeps start 0. One beyond it moves the start down to a multiple
  // of 8: page 1003 then gives start 1000 and bit 3 of the first bitmap byte. Without a page the
  // map is empty and starts at 0.
  const PageNumber start = page && *page >= kWindow ? (*page / 8) * 8 : 0;
  ByteWriter w(row, Where{});
  w.U8(kUsageMapTypeOffset, kUsageMapInline);
  w.U32(kUsageMapStartOffset, start);
  if (page) {
    const PageNumber bit = *page - start;
    row[kUsageMapInlineBitmapOffset + bit / 8] |= static_cast<std::byte>(1u << (bit % 8));
  }
  return row;
}

namespace {

// A view into the staged page, not a copy: writing to `bytes` changes the page itself.
struct MapRow {
  std::span<std::byte> bytes;  // the map row on its staged page
  Where where;
};

Result<MapRow> StageMapRow(WriteUnit& unit, RowLocator map, std::string_view table) {
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, unit.Modify(map.page, table));
  const Where where{unit.pages().path(), table, map.page};
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, map.row, where));
  // Callers cut the bitmap out with subspan at this offset, which is valid only if the row is at
  // least that long.
  if (range.end - range.start < kUsageMapInlineBitmapOffset) {
    return Corrupt(where, "карта использования страниц короче своего заголовка");
  }
  return MapRow{page.subspan(range.start, range.end - range.start), where};
}

// Bits count from the lowest of each byte: bit 10 is mask 0x04 of byte 1. Neither this nor PutBit
// checks the range, so callers bound the index first.
bool Bit(std::span<const std::byte> bitmap, std::size_t bit) {
  return ((static_cast<unsigned>(bitmap[bit / 8]) >> (bit % 8)) & 1u) != 0;
}

void PutBit(std::span<std::byte> bitmap, std::size_t bit, bool on) {
  const auto mask = static_cast<std::byte>(1u << (bit % 8));
  bitmap[bit / 8] = on ? (bitmap[bit / 8] | mask) : (bitmap[bit / 8] & ~mask);
}

// Yields page numbers in ascending order, each the start plus its bit position; MapContains needs
// that order for its binary search.
Result<std::vector<PageNumber>> InlinePages(std::span<const std::byte> row, const Where& where) {
  const ByteReader reader(row, where);
  JET_ASSIGN_OR_RETURN(const std::uint32_t start, reader.U32(kUsageMapStartOffset));
  const auto bitmap = row.subspan(kUsageMapInlineBitmapOffset);
  std::vector<PageNumber> out;
  for (std::size_t bit = 0; bit < bitmap.size() * 8; ++bit) {
    if (Bit(bitmap, bit)) {
      out.push_back(static_cast<PageNumber>(start + bit));
    }
  }
  return out;
}

// Rewrites a reference map row's list so that it covers `pages`, allocating
// bitmap pages as needed.
Status WriteReferenceMap(WriteUnit& unit, RowLocator map, std::string_view table,
                         const std::vector<PageNumber>& pages) {
  JET_ASSIGN_OR_RETURN(MapRow row, StageMapRow(unit, map, table));
  // The row's length is fixed here, so it also fixes how many bitmap pages the map can list.
  const std::size_t slots = (row.bytes.size() - kUsageMapReferenceListOffset) / 4;
  std::vector<PageNumber> map_pages(slots, 0);
  for (std::size_t j = 0; j < slots; ++j) {
    // The present list is read first, so that bitmap pages already listed are kept and reused.
    JET_ASSIGN_OR_RETURN(
        map_pages[j], ByteReader(row.bytes, row.where).U32(kUsageMapReferenceListOffset + 4 * j));
  }
  for (const PageNumber page : pages) {
    const std::size_t j = page / kMapPageBits;
    // The list cannot grow, so a page beyond its last entry is refused rather than left unmarked.
    if (j >= slots) {
      return Failure{kErrorUnsupportedFeature,
                     "Карта использования страниц таблицы «" + std::string(table) +
                         "» не может отметить страницу " + std::to_string(page)};
    }
    // Zero means that no bitmap page covers this span yet. The new number is kept in map_pages, so
    // later pages of the same span find it and allocate nothing.
    if (map_pages[j] == 0) {
      JET_ASSIGN_OR_RETURN(map_pages[j], unit.Allocate());
      JET_ASSIGN_OR_RETURN(const std::span<std::byte> bits_page, unit.Modify(map_pages[j], table));
      bits_page[kPageTypeOffset] = std::byte{kPageTypeUsageMap};
      bits_page[kPageMarkOffset] = std::byte{kPageMark};
    }
    JET_ASSIGN_OR_RETURN(const std::span<std::byte> bits_page, unit.Modify(map_pages[j], table));
    PutBit(bits_page.subspan(kUsageMapPageBitmapOffset), page % kMapPageBits, true);
  }
  // Allocation may have moved nothing, but the row's page may have been
  // staged anew: stage it again before writing the list.
  JET_ASSIGN_OR_RETURN(row, StageMapRow(unit, map, table));
  ByteWriter w(row.bytes, row.where);
  w.U8(kUsageMapTypeOffset, kUsageMapReference);
  for (std::size_t j = 0; j < slots; ++j) {
    w.U32(kUsageMapReferenceListOffset + 4 * j, map_pages[j]);
  }
  return w.status();
}

}  // namespace

// Lists the marked pages in ascending order for both forms of map, reading without staging
// anything.
Result<std::vector<PageNumber>> MapPages(WriteUnit& unit, RowLocator map, std::string_view table) {
  JET_ASSIGN_OR_RETURN(const std::span<const std::byte> page, unit.Read(map.page, table));
  const Where where{unit.pages().path(), table, map.page};
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, map.row, where));
  const auto row = page.subspan(range.start, range.end - range.start);
  if (row.size() < kUsageMapInlineBitmapOffset) {
    return Corrupt(where, "карта использования страниц короче своего заголовка");
  }
  if (row[kUsageMapTypeOffset] == std::byte{kUsageMapInline}) {
    return InlinePages(row, where);
  }
  std::vector<PageNumber> out;
  const ByteReader reader(row, where);
  // The condition admits only whole 4-byte entries; leftover bytes at the row's end are ignored.
  for (std::size_t j = 0; kUsageMapReferenceListOffset + 4 * j + 4 <= row.size(); ++j) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t map_page,
                         reader.U32(kUsageMapReferenceListOffset + 4 * j));
    // A span without a bitmap page has no marked pages. It still uses up its j, so the entries
    // after it keep their page numbers.
    if (map_page == 0) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const std::span<const std::byte> bits_page, unit.Read(map_page, table));
    const auto bitmap = bits_page.subspan(kUsageMapPageBitmapOffset);
    for (std::size_t bit = 0; bit < bitmap.size() * 8; ++bit) {
      if (Bit(bitmap, bit)) {
        out.push_back(static_cast<PageNumber>(j * kMapPageBits + bit));
      }
    }
  }
  return out;
}

namespace {

// The highest set bit of `bitmap`, scanning from the end: a map is mostly
// zeros past its last page, passed a word at a time.
std::optional<std::size_t> LastBit(std::span<const std::byte> bitmap) {
  std::size_t i = bitmap.size();
  const auto last_in_byte = [&](std::size_t at) -> std::optional<std::size_t> {
    const auto byte = static_cast<unsigned>(bitmap[at]);
    if (byte == 0) {
      return std::nullopt;
    }
    // The width of the byte gives its top bit: 0x14 has width 5, so in byte 2 the result is 2 * 8
    // + 5 - 1 = 20.
    return at * 8 + static_cast<std::size_t>(std::bit_width(byte)) - 1;
  };
  // Takes the odd bytes at the end one by one until the remaining length is a multiple of 8, which
  // the word loop needs to finish exactly at 0.
  for (; i % 8 != 0; --i) {
    if (const auto bit = last_in_byte(i - 1)) {
      return bit;
    }
  }
  for (; i >= 8; i -= 8) {
    std::uint64_t word = 0;
    // memcpy allows any alignment, and since the word is only compared with zero, the machine's
    // byte order does not matter.
    std::memcpy(&word, bitmap.data() + i - 8, sizeof word);
    if (word != 0) {
      // `i` still points past this word, so the byte loop below starts at its last byte and finds
      // the bit within eight steps. If no word had a bit, `i` is 0 and that loop does not run.
      break;
    }
  }
  for (; i > 0; --i) {
    if (const auto bit = last_in_byte(i - 1)) {
      return bit;
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives the same page as the last element of MapPages, but without building the list: it searches
// from the end and stops at the first set bit. An empty result means the map marks nothing.
Result<std::optional<PageNumber>> LastMapPage(WriteUnit& unit, RowLocator map,
                                              std::string_view table) {
  JET_ASSIGN_OR_RETURN(const std::span<const std::byte> page, unit.Read(map.page, table));
  const Where where{unit.pages().path(), table, map.page};
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, map.row, where));
  const auto row = page.subspan(range.start, range.end - range.start);
  if (row.size() < kUsageMapInlineBitmapOffset) {
    return Corrupt(where, "карта использования страниц короче своего заголовка");
  }
  const ByteReader reader(row, where);
  if (row[kUsageMapTypeOffset] == std::byte{kUsageMapInline}) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t start, reader.U32(kUsageMapStartOffset));
    const std::optional<std::size_t> bit = LastBit(row.subspan(kUsageMapInlineBitmapOffset));
    if (!bit) {
      return std::optional<PageNumber>();
    }
    return std::optional<PageNumber>(static_cast<PageNumber>(start + *bit));
  }
  // The comparison guards the unsigned subtraction, which would wrap for a row shorter than the
  // list offset.
  const std::size_t entries = row.size() >= kUsageMapReferenceListOffset
                                  ? (row.size() - kUsageMapReferenceListOffset) / 4
                                  : 0;
  // Higher entries cover higher pages, so the first bit found going down is the answer. A listed
  // bitmap page may have had all its bits cleared; the search then goes on to the entry below.
  for (std::size_t j = entries; j-- > 0;) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t map_page,
                         reader.U32(kUsageMapReferenceListOffset + 4 * j));
    if (map_page == 0) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const std::span<const std::byte> bits_page, unit.Read(map_page, table));
    const std::optional<std::size_t> bit = LastBit(bits_page.subspan(kUsageMapPageBitmapOffset));
    if (bit) {
      return std::optional<PageNumber>(static_cast<PageNumber>(j * kMapPageBits + *bit));
    }
  }
  return std::optional<PageNumber>();
}

Result<bool> MapContains(WriteUnit& unit, RowLocator map, PageNumber page, std::string_view table) {
  JET_ASSIGN_OR_RETURN(const auto pages, MapPages(unit, map, table));
  // Valid because MapPages returns its pages in ascending order.
  return std::binary_search(pages.begin(), pages.end(), page);
}

// Marks or clears one page. A reference map needs just the bit on its bitmap page; an inline map
// tries its present window, then a moved window, and last becomes a reference map. Repeating a
// call with the same arguments leaves the same marks.
Status MapSet(WriteUnit& unit, RowLocator map, PageNumber page, bool present,
              std::string_view table) {
  {
    // A reference map's row changes only when a bitmap page joins its list:
    // a bit on a page it lists is set or cleared without staging the row's
    // page.
    JET_ASSIGN_OR_RETURN(const std::span<const std::byte> row_page, unit.Read(map.page, table));
    const Where where{unit.pages().path(), table, map.page};
    JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(row_page, map.row, where));
    const auto row = row_page.subspan(range.start, range.end - range.start);
    if (row.size() >= kUsageMapInlineBitmapOffset &&
        row[kUsageMapTypeOffset] == std::byte{kUsageMapReference}) {
      const std::size_t j = page / kMapPageBits;
      // Stays 0 both for an empty entry and for a page beyond the list. Clearing then has nothing
      // to do, while setting goes to WriteReferenceMap, which allocates in the first case and
      // fails in the second.
      std::uint32_t map_page = 0;
      if (kUsageMapReferenceListOffset + 4 * j + 4 <= row.size()) {
        JET_ASSIGN_OR_RETURN(map_page,
                             ByteReader(row, where).U32(kUsageMapReferenceListOffset + 4 * j));
      }
      if (map_page != 0) {
        JET_ASSIGN_OR_RETURN(const std::span<std::byte> bits_page, unit.Modify(map_page, table));
        PutBit(bits_page.subspan(kUsageMapPageBitmapOffset), page % kMapPageBits, present);
        return Status::Ok();
      }
      if (!present) {
        return Status::Ok();
      }
      return WriteReferenceMap(unit, map, table, {page});
    }
  }
  JET_ASSIGN_OR_RETURN(MapRow row, StageMapRow(unit, map, table));
  const ByteReader reader(row.bytes, row.where);
  JET_ASSIGN_OR_RETURN(const std::uint32_t start, reader.U32(kUsageMapStartOffset));
  const auto bitmap = row.bytes.subspan(kUsageMapInlineBitmapOffset);
  const std::size_t bits = bitmap.size() * 8;
  // The first comparison must come first: for a page below the start, the unsigned subtraction
  // would wrap.
  if (page >= start && page - start < bits) {
    PutBit(bitmap, page - start, present);
    return Status::Ok();
  }
  // Pages outside the window count as unmarked, so clearing one needs no change and must not move
  // the window.
  if (!present) {
    return Status::Ok();
  }
  // Outside the window: move the window when every marked page still fits.
  JET_ASSIGN_OR_RETURN(std::vector<PageNumber> pages, InlinePages(row.bytes, row.where));
  // The page lies outside the window, so it cannot be in the list already. Sorting then puts the
  // lowest and highest page at the two ends.
  pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  // The start is rounded down to a multiple of 8. Marks 700 and 900 with new page 1005 give start
  // 696, and the window can move if it has more than 1005 - 696 = 309 bits. It may move down as
  // well as up.
  const PageNumber new_start = pages.front() - pages.front() % 8;
  if (pages.back() - new_start < bits) {
    // The old bits are relative to the old start and would mark wrong pages under the new one, so
    // they are all set again from the list.
    std::fill(bitmap.begin(), bitmap.end(), std::byte{0});
    ByteWriter w(row.bytes, row.where);
    w.U32(kUsageMapStartOffset, new_start);
    JET_RETURN_IF_ERROR(w.status());
    for (const PageNumber p : pages) {
      PutBit(bitmap, p - new_start, true);
    }
    return Status::Ok();
  }
  // The old bitmap bytes must go before the conversion: WriteReferenceMap reads the list from this
  // row and would take them for numbers of bitmap pages. `pages` holds the former marks and the
  // new page, so no mark is lost.
  std::fill(row.bytes.begin() + kUsageMapReferenceListOffset, row.bytes.end(), std::byte{0});
  row.bytes[kUsageMapTypeOffset] = std::byte{kUsageMapReference};
  return WriteReferenceMap(unit, map, table, pages);
}

Result<std::vector<RowLocator>> LongValueRows(WriteUnit& unit, const TableDef& def,
                                              std::span<const std::byte> row) {
  CrackedRow cracked;
  const Where where{unit.pages().path(), def.name};
  JET_RETURN_IF_ERROR(CrackRow(def, row, where, cracked));
  std::vector<RowLocator> rows;
  for (const ColumnDef& column : def.columns) {
    const ColumnSlice& slice = cracked.columns[column.ordinal];
    if (!column.is_long_value() || slice.is_null) {
      continue;
    }
    const ByteReader field(cracked.Of(slice), where);
    JET_ASSIGN_OR_RETURN(const std::uint32_t length, field.U32(kLongValueLengthOffset));
    // An inline value lies within the row itself and occupies no other row.
    if ((length & kLongValueKindMask) == kLongValueInline) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(std::uint32_t pointer, field.U32(kLongValuePointerOffset));
    // No kind bits set means a chain of rows; the other kind that gets here is a value held in a
    // single row.
    const bool chain = (length & kLongValueKindMask) == 0;
    std::set<std::uint32_t> seen;  // a value on one page has no next row to come back from
    // A chain ends at a zero pointer or at a row already seen for this value: 5, 9, 5 gives rows 5
    // and 9. For a single row the set is not touched.
    while (pointer != 0 && (!chain || seen.insert(pointer).second)) {
      const RowLocator at = RowLocator::FromPacked(pointer);
      JET_ASSIGN_OR_RETURN(const auto page, unit.Read(at.page, def.name));
      const Where here{unit.pages().path(), def.name, at.page};
      JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, at.row, here));
      // Cleared so that a single-row value leaves the loop after one pass; a chain sets it again
      // from the first four bytes of the current row.
      pointer = 0;
      if (chain) {
        JET_ASSIGN_OR_RETURN(pointer, ByteReader(page, here).U32(range.start));
      }
      // Added only once SlotOf has accepted the slot. A bad pointer fails the whole call, so the
      // caller gets no partial list.
      rows.push_back(at);
    }
  }
  return rows;
}

}  // namespace tarnlow::jet
