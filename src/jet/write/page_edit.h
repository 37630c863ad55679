// Editing data pages and usage maps inside a write unit: the row-level
// operations that the table writer and the long-value writer build on. The
// formats are those of data_page.h and usage_map.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "jet/write/usage_map_edit.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

// Jet 4 limits of a data page (what Access itself respects).
inline constexpr std::size_t kMaxRowsPerDataPage = 255;
inline constexpr std::size_t kRowSlotSize = 2;
inline constexpr std::size_t kDataPageOwnerSize = 4;
// The largest row Jet 4 stores: a page less its header and one slot.
inline constexpr std::size_t kMaxRowSize = 4060;

// Turns the staged page `page` into an empty data page owned by `owner` (the
// TDEF page, or the 4 bytes "LVAL" for long-value pages).
void FormatDataPage(std::span<std::byte> page,
                    std::span<const std::byte, kDataPageOwnerSize> owner);
std::array<std::byte, kDataPageOwnerSize> OwnerOfTable(PageNumber tdef_page);
std::array<std::byte, kDataPageOwnerSize> OwnerOfLongValues();

// Room for a new row of `size` bytes (the row and its slot).
bool RowFits(std::span<const std::byte> page, std::size_t size);

// Adds a row at the next slot; returns the slot. REQUIRES: RowFits.
Result<std::uint16_t> AddRow(std::span<std::byte> page, std::span<const std::byte> row,
                             std::uint16_t flags, const Where& where);

// The raw slot word (offset and flags) and the byte range of a slot.
struct SlotRange {
  std::uint16_t word = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};
Result<SlotRange> SlotOf(std::span<const std::byte> page, std::uint16_t slot, const Where& where);
// Sets the flag bits of a slot (kRowFlagDeleted, kRowFlagOverflow).
Status SetSlotFlags(std::span<std::byte> page, std::uint16_t slot, std::uint16_t flags,
                    const Where& where);

// Whether no row is left on the data page `page`: every row slot on it
// carries all of `dead` (kRowFlagDeleted for long-value rows, kRowFlagDeleted
// | kRowFlagOverflow for a table's rows: a row moved elsewhere keeps its
// target flagged 0x8000 alone, and that target still lives). Such a page goes
// back to the free pages: out of its owner's maps (MapSet), then
// WriteUnit::Free. Only the slot words are read, last slot first, so a page
// that keeps a row costs one look in the usual case.
Result<bool> HoldsNoRows(WriteUnit& unit, PageNumber page, std::uint16_t dead,
                         std::string_view table);

// The long-value rows that the Memo and OLE values of `row` (the bytes of a
// row of `def`) occupy, each chain in its order, read through `unit`. A chain
// that comes back to a row it passed ends there.
Result<std::vector<RowLocator>> LongValueRows(WriteUnit& unit, const TableDef& def,
                                              std::span<const std::byte> row);

}  // namespace tarnlow::jet
