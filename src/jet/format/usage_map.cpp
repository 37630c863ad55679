/*
 * Turns a usage map, found as a row on a data page, into a sorted list of page numbers.
 * ReadUsageMap locates the row, reads its type byte and takes the bitmap either from the row
 * itself or from the separate map pages the row lists. Both routes end in AddBitmap, which appends
 * to one shared vector and needs the page number that bit 0 stands for. The first failure ends the
 * read, so a caller gets a complete list or an error, not a partial list.
 */
#include "jet/format/usage_map.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/byte_reader.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"

namespace tarnlow::jet {
namespace {

// Adds the pages of the bitmap whose bit 0 stands for page `base`.
Status AddBitmap(std::span<const std::byte> bitmap, std::uint64_t base, PageIo& pages,
                 const Where& where, std::vector<PageNumber>& out) {
  for (std::size_t i = 0; i < bitmap.size(); ++i) {
    const auto bits = static_cast<unsigned>(bitmap[i]);
    if (bits == 0) {
      continue;
    }
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((bits & (1u << bit)) == 0) {
        continue;
      }
      // The sum is 64-bit, so a start near the 32-bit limit cannot wrap to a low page number. With
      // base 100, byte 2 and bit 3 it gives 100 + 16 + 3 = 119.
      const std::uint64_t page = base + i * 8 + bit;
      // The bound is tested before the cast to PageNumber below, while the value still has its
      // full width.
      if (page >= pages.page_count()) {
        return Corrupt(where, "карта использования страниц отмечает страницу " +
                                  std::to_string(page) + " за концом файла (в файле " +
                                  std::to_string(pages.page_count()) + " страниц)");
      }
      out.push_back(static_cast<PageNumber>(page));
    }
  }
  return Status::Ok();
}

}  // namespace

Result<std::vector<PageNumber>> ReadUsageMap(PageIo& pages, RowLocator map_row,
                                             std::string_view table) {
  JET_ASSIGN_OR_RETURN(const PageRef page, pages.ReadPage(map_row.page, table));
  JET_ASSIGN_OR_RETURN(const DataPage data, DataPage::Parse(page, pages.path(), table));
  JET_ASSIGN_OR_RETURN(const RowSlot slot, data.Slot(map_row.row));
  const Where where{pages.path(), table, map_row.page};
  if (slot.deleted) {
    return Corrupt(where, "карта использования страниц указывает на удалённую строку " +
                              std::to_string(map_row.row));
  }
  const ByteReader map(data.Bytes(slot), where);
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, map.U8(kUsageMapTypeOffset));
  std::vector<PageNumber> out;
  if (type == kUsageMapInline) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t start, map.U32(kUsageMapStartOffset));
    // The min keeps the unsigned subtraction from wrapping: a row of 3 bytes yields length 0, not
    // a huge one.
    JET_ASSIGN_OR_RETURN(auto bitmap,
                         map.Bytes(kUsageMapInlineBitmapOffset,
                                   map.size() - std::min(map.size(), kUsageMapInlineBitmapOffset)));
    JET_RETURN_IF_ERROR(AddBitmap(bitmap, start, pages, where, out));
  } else if (type == kUsageMapReference) {
    // For 4096-byte pages this is (4096 - 4) * 8 = 32736 pages per map page.
    const std::uint64_t pages_per_map = (pages.page_size() - kUsageMapPageBitmapOffset) * 8;
    // Collect the map pages first: one named twice would count its pages twice
    // (and a writer would corrupt them), so it is damage.
    std::vector<std::pair<std::size_t, PageNumber>> map_pages;
    std::unordered_set<PageNumber> seen;
    // The index counts empty entries too, because an entry's position decides which pages it maps.
    // One to three leftover bytes at the end are ignored.
    for (std::size_t offset = kUsageMapReferenceListOffset, index = 0; offset + 4 <= map.size();
         offset += 4, ++index) {
      JET_ASSIGN_OR_RETURN(const std::uint32_t map_page, map.U32(offset));
      if (map_page == 0) {
        continue;
      }
      if (!seen.insert(map_page).second) {
        return Corrupt(where, "карта использования страниц ссылается на страницу карты " +
                                  std::to_string(map_page) + " дважды");
      }
      map_pages.emplace_back(index, map_page);
    }
    for (const auto& [index, map_page] : map_pages) {
      JET_ASSIGN_OR_RETURN(const PageRef bits_page, pages.ReadPage(map_page, table));
      const Where bits_where{pages.path(), table, map_page};
      const ByteReader bits(bits_page->span(), bits_where);
      JET_ASSIGN_OR_RETURN(const std::uint8_t bits_type, bits.U8(kPageTypeOffset));
      if (bits_type != kPageTypeUsageMap) {
        return Corrupt(bits_where, "ожидалась страница карты использования (тип 5), а найден тип " +
                                       std::to_string(bits_type));
      }
      JET_ASSIGN_OR_RETURN(auto bitmap, bits.Bytes(kUsageMapPageBitmapOffset,
                                                   bits.size() - kUsageMapPageBitmapOffset));
      // With 4096-byte pages, the entry at index 2 starts at page 2 * 32736 = 65472, even if
      // entries 0 and 1 are empty.
      JET_RETURN_IF_ERROR(AddBitmap(bitmap, index * pages_per_map, pages, bits_where, out));
    }
  } else {
    return Corrupt(where, "неизвестный тип карты использования страниц " + std::to_string(type));
  }
  // Sorting has to come first, since std::unique drops only neighbouring duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarnlow::jet
