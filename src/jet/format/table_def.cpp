#include "jet/format/table_def.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/byte_reader.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/tdef_format.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// Names: 2-byte byte length, then UCS-2.
Result<std::string> ReadName(const ByteReader& block, std::size_t& pos) {
  // The size counts bytes, not characters: with pos 100 and size 8, the text is bytes 102 to 109
  // and pos becomes 110. An odd last byte yields no character but is still stepped over. pos moves
  // only once both reads have succeeded.
  JET_ASSIGN_OR_RETURN(const std::uint16_t size, block.U16(pos));
  JET_ASSIGN_OR_RETURN(auto bytes, block.Bytes(pos + 2, size));
  pos += 2u + size;
  return Ucs2ToUtf8(bytes);
}

// Reads the chain of TDEF pages into one block.
Result<std::vector<std::byte>> ReadChain(PageIo& pages, PageNumber first, std::string_view name,
                                         std::vector<PageNumber>& chain) {
  std::vector<std::byte> block;
  std::unordered_set<PageNumber> seen;
  PageNumber number = first;
  while (true) {
    const Where where{pages.path(), name, number};
    // The number is recorded before the page is read, so a link back to any earlier page, or to
    // the page itself, stops here instead of growing the block forever.
    if (!seen.insert(number).second) {
      return Corrupt(where, "цепочка страниц описания таблицы зациклена");
    }
    JET_ASSIGN_OR_RETURN(const PageRef page, pages.ReadPage(number, name));
    const ByteReader reader(page->span(), where);
    JET_ASSIGN_OR_RETURN(const std::uint8_t type, reader.U8(kPageTypeOffset));
    if (type != kPageTypeTdef) {
      return Corrupt(where, "ожидалась страница описания таблицы (тип 2), а найден тип " +
                                std::to_string(type));
    }
    chain.push_back(number);
    // The first page goes in whole, header included, so offsets in the block equal offsets on that
    // page. Later pages drop their 8-byte header so that an entry split across two pages becomes
    // contiguous. With 4096-byte pages, byte 8 of the second page lands at block offset 4096.
    const std::size_t skip = block.empty() ? 0 : kTdefHeaderSize;
    block.insert(block.end(), page->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                 page->bytes.end());
    // The link is read from the current page, not from the block, which keeps only the first
    // page's header.
    JET_ASSIGN_OR_RETURN(const std::uint32_t next, reader.U32(kTdefNextPageOffset));
    if (next == 0) {
      return block;
    }
    // Page numbers start at 0, so a number equal to the page count is already past the end.
    if (next >= pages.page_count()) {
      return Corrupt(where, "следующая страница описания таблицы " + std::to_string(next) +
                                " за концом файла (в файле " + std::to_string(pages.page_count()) +
                                " страниц)");
    }
    number = next;
  }
}

}  // namespace

Result<TableDef> ReadTableDef(PageIo& pages, PageNumber tdef_page, std::string_view name) {
  TableDef def;
  def.name = std::string(name);
  def.tdef_page = tdef_page;
  JET_ASSIGN_OR_RETURN(const std::vector<std::byte> bytes,
                       ReadChain(pages, tdef_page, name, def.tdef_pages));
  // Failures found from here on name the first page of the chain, as the joined block does not
  // record which page a byte came from.
  const ByteReader block(bytes, Where{pages.path(), name, tdef_page});

  JET_ASSIGN_OR_RETURN(def.row_count, block.U32(kTdefRowCountOffset));
  JET_ASSIGN_OR_RETURN(def.next_auto_number, block.U32(kTdefAutoNumberOffset));
  JET_ASSIGN_OR_RETURN(def.next_complex_auto_number, block.U32(kTdefComplexAutoNumberOffset));
  JET_ASSIGN_OR_RETURN(def.table_type, block.U8(kTdefTableTypeOffset));
  JET_ASSIGN_OR_RETURN(def.max_column_count, block.U16(kTdefMaxColumnsOffset));
  JET_ASSIGN_OR_RETURN(def.variable_column_count, block.U16(kTdefVarColumnsOffset));
  JET_ASSIGN_OR_RETURN(const std::uint16_t column_count, block.U16(kTdefColumnCountOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t logical_count, block.U32(kTdefLogicalIndexCountOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t real_count, block.U32(kTdefRealIndexCountOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t used_pages, block.U32(kTdefUsedPagesOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t free_pages, block.U32(kTdefFreePagesOffset));
  // For example, the word 0x00012305 gives page 0x123, row 5.
  def.used_pages = RowLocator::FromPacked(used_pages);
  def.free_pages = RowLocator::FromPacked(free_pages);
  // Counts that cannot fit the block are damage; checking them first keeps a
  // hostile count from sizing a huge allocation.
  if (static_cast<std::uint64_t>(real_count) * kRealIndexEntrySize +
          static_cast<std::uint64_t>(logical_count) * kLogicalIndexEntrySize +
          static_cast<std::uint64_t>(column_count) * kColumnEntrySize >
      bytes.size()) {
    // The sum is only a lower bound: it leaves out the 12-byte count entries and the names. A
    // block that passes can still end too early, which the reads below report one by one.
    return Corrupt(block.where(),
                   "число столбцов или индексов в описании таблицы не помещается в "
                   "описание");
  }

  // With 2 real indexes and 3 columns, the column descriptors start at 63 + 2 * 12 = 87 and the
  // column names at 87 + 3 * 25 = 162.
  std::size_t pos = kTdefRealIndexCountsOffset;
  std::vector<std::uint32_t> entry_counts(real_count);
  for (std::uint32_t i = 0; i < real_count; ++i) {
    // The counts come before the columns and the index definitions after them, so they are held
    // here until the real indexes are filled in.
    JET_ASSIGN_OR_RETURN(entry_counts[i], block.U32(pos + kRealIndexCountEntryCountOffset));
    pos += kRealIndexCountEntrySize;
  }

  def.columns.resize(column_count);
  for (ColumnDef& column : def.columns) {
    JET_ASSIGN_OR_RETURN(auto entry, block.Sub(pos, kColumnEntrySize));
    JET_ASSIGN_OR_RETURN(const std::uint8_t type, entry.U8(kColumnTypeOffset));
    // An unlisted code stays in the enum as its raw value and matches none of the type branches
    // below.
    column.type = static_cast<ColumnType>(type);
    JET_ASSIGN_OR_RETURN(column.number, entry.U16(kColumnNumberOffset));
    JET_ASSIGN_OR_RETURN(column.var_index, entry.U16(kColumnVarIndexOffset));
    JET_ASSIGN_OR_RETURN(column.flags, entry.U8(kColumnFlagsOffset));
    JET_ASSIGN_OR_RETURN(column.extra_flags, entry.U8(kColumnExtraFlagsOffset));
    JET_ASSIGN_OR_RETURN(column.fixed_offset, entry.U16(kColumnFixedOffsetOffset));
    JET_ASSIGN_OR_RETURN(column.length, entry.U16(kColumnLengthOffset));
    // These branches read the same bytes from offset 11 on in different ways, so the type has to
    // be known first. Fields that do not belong to the type keep their defaults.
    if (column.type == ColumnType::kNumeric) {
      JET_ASSIGN_OR_RETURN(column.precision, entry.U8(kColumnPrecisionOffset));
      JET_ASSIGN_OR_RETURN(column.scale, entry.U8(kColumnScaleOffset));
    } else if (column.is_textual()) {
      JET_ASSIGN_OR_RETURN(column.sort_order.id, entry.U16(kColumnSortOrderOffset));
      JET_ASSIGN_OR_RETURN(column.sort_order.version, entry.U8(kColumnSortVersionOffset));
    } else if (column.type == ColumnType::kComplex) {
      JET_ASSIGN_OR_RETURN(column.complex_id, entry.U32(kColumnComplexIdOffset));
    }
    pos += kColumnEntrySize;
  }
  // Names follow in the order of the descriptors, not of the column numbers, so this pass must
  // come before the sort below or names would land on the wrong columns.
  for (ColumnDef& column : def.columns) {
    JET_ASSIGN_OR_RETURN(column.name, ReadName(block, pos));
  }

  def.real_indexes.resize(real_count);
  for (std::uint32_t i = 0; i < real_count; ++i) {
    RealIndexDef& index = def.real_indexes[i];
    JET_ASSIGN_OR_RETURN(auto entry, block.Sub(pos, kRealIndexEntrySize));
    // The number is the position in the vector, which lets FindRealIndex subscript directly;
    // real_indexes must therefore keep its stored order.
    index.number = i;
    index.unique_entry_count = entry_counts[i];
    for (std::size_t slot = 0; slot < kRealIndexColumnSlots; ++slot) {
      // Slot 2, for instance, starts at 4 + 2 * 3 = 10, with its column number in bytes 10 and 11
      // and its order in byte 12.
      const std::size_t at = kRealIndexColumnsOffset + slot * kRealIndexColumnSlotSize;
      JET_ASSIGN_OR_RETURN(const std::uint16_t number, entry.U16(at));
      JET_ASSIGN_OR_RETURN(const std::uint8_t order, entry.U8(at + 2));
      // An empty slot is skipped rather than ending the list, and the used ones keep their key
      // order. An order byte other than 1 is taken as descending.
      if (number != kNoColumn) {
        index.columns.push_back(IndexColumn{number, order == kIndexColumnAscending});
      }
    }
    JET_ASSIGN_OR_RETURN(const std::uint32_t map, entry.U32(kRealIndexUsedPagesOffset));
    index.used_pages = RowLocator::FromPacked(map);
    JET_ASSIGN_OR_RETURN(index.first_page, entry.U32(kRealIndexFirstPageOffset));
    JET_ASSIGN_OR_RETURN(index.flags, entry.U8(kRealIndexFlagsOffset));
    pos += kRealIndexEntrySize;
  }

  def.logical_indexes.resize(logical_count);
  for (LogicalIndexDef& index : def.logical_indexes) {
    JET_ASSIGN_OR_RETURN(auto entry, block.Sub(pos, kLogicalIndexEntrySize));
    JET_ASSIGN_OR_RETURN(index.number, entry.U32(kLogicalIndexNumberOffset));
    JET_ASSIGN_OR_RETURN(index.real_index, entry.U32(kLogicalIndexRealOffset));
    JET_ASSIGN_OR_RETURN(index.related_table_type, entry.U8(kLogicalIndexRelTypeOffset));
    // Read as signed, so a stored 0xFFFFFFFF becomes -1, the same value as the field's default.
    JET_ASSIGN_OR_RETURN(index.related_index, entry.I32(kLogicalIndexRelIndexOffset));
    JET_ASSIGN_OR_RETURN(index.related_table_page, entry.U32(kLogicalIndexRelTableOffset));
    JET_ASSIGN_OR_RETURN(const std::uint8_t updates, entry.U8(kLogicalIndexCascadeUpdatesOffset));
    JET_ASSIGN_OR_RETURN(const std::uint8_t deletes, entry.U8(kLogicalIndexCascadeDeletesOffset));
    JET_ASSIGN_OR_RETURN(const std::uint8_t kind, entry.U8(kLogicalIndexKindOffset));
    index.cascade_updates = (updates & kLogicalIndexCascadeFlag) != 0;
    index.cascade_deletes = (deletes & kLogicalIndexCascadeFlag) != 0;
    // The deletes byte carries two independent bits: a value of 2 sets cascade_null and leaves
    // cascade_deletes false.
    index.cascade_null = (deletes & kLogicalIndexCascadeNullFlag) != 0;
    index.kind = static_cast<IndexKind>(kind);
    // Once this holds, FindRealIndex finds an entry for the real_index of every logical index in
    // the result. A table with no real indexes cannot have logical ones.
    if (index.real_index >= real_count) {
      return Corrupt(block.where(), "логический индекс ссылается на несуществующий индекс " +
                                        std::to_string(index.real_index));
    }
    pos += kLogicalIndexEntrySize;
  }
  for (LogicalIndexDef& index : def.logical_indexes) {
    JET_ASSIGN_OR_RETURN(index.name, ReadName(block, pos));
  }

  // Usage maps of variable columns; the list ends with column 0xFFFF (or, in
  // files that leave it out, with the block).
  while (pos + kColumnMapEntrySize <= bytes.size()) {
    // The loop asks for a full 10-byte entry, so an end mark with fewer than 10 bytes left is
    // never read; the loop condition ends the list there.
    JET_ASSIGN_OR_RETURN(const std::uint16_t number, block.U16(pos));
    if (number == kNoColumn) {
      break;
    }
    JET_ASSIGN_OR_RETURN(const std::uint32_t used, block.U32(pos + 2));
    JET_ASSIGN_OR_RETURN(const std::uint32_t free, block.U32(pos + 6));
    def.column_usage_maps.push_back(
        ColumnUsageMaps{number, RowLocator::FromPacked(used), RowLocator::FromPacked(free)});
    pos += kColumnMapEntrySize;
  }

  // FindColumnByNumber's binary search needs this order, and it puts equal numbers side by side
  // for the duplicate check below.
  std::stable_sort(def.columns.begin(), def.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    // The ordinal differs from the number where numbers have gaps: columns numbered 0, 2 and 3 get
    // ordinals 0, 1 and 2.
    def.columns[i].ordinal = i;
    if (i > 0 && def.columns[i].number == def.columns[i - 1].number) {
      return Corrupt(block.where(),
                     "два столбца с одним номером " + std::to_string(def.columns[i].number));
    }
  }
  return def;
}

const ColumnDef* TableDef::FindColumn(std::string_view column_name) const {
  // Callers mostly spell the name as stored: that is found without folding
  // every other name on the way.
  for (const ColumnDef& column : columns) {
    if (column.name == column_name) {
      return &column;
    }
  }
  for (const ColumnDef& column : columns) {
    if (NamesEqual(column.name, column_name)) {
      return &column;
    }
  }
  return nullptr;
}

const ColumnDef* TableDef::FindColumnByNumber(std::uint16_t number) const {
  // lower_bound stops at the first column whose number is not below the one sought, so the match
  // must still be confirmed: among 0, 2 and 3, a search for 1 stops at 2 and gives nullptr.
  auto it = std::lower_bound(columns.begin(), columns.end(), number,
                             [](const ColumnDef& c, std::uint16_t n) { return c.number < n; });
  return it != columns.end() && it->number == number ? &*it : nullptr;
}

// Searches the logical indexes, since only they have names; pass the result's real_index to
// FindRealIndex to reach the B-tree.
const LogicalIndexDef* TableDef::FindIndex(std::string_view index_name) const {
  for (const LogicalIndexDef& index : logical_indexes) {
    if (NamesEqual(index.name, index_name)) {
      return &index;
    }
  }
  return nullptr;
}

const RealIndexDef* TableDef::FindRealIndex(std::uint32_t number) const {
  return number < real_indexes.size() ? &real_indexes[number] : nullptr;
}

}  // namespace tarnlow::jet
