/*
 * Drops tables and creates or drops their indexes, each as one WriteUnit that ends in a single
 * Commit and a reload of the catalog. An operation opens its target and makes its refusals first,
 * and a failure on the way returns with the unit uncommitted. The two drops gather what is to be
 * given back in a Release while the old structures can still be walked, and apply it after the
 * other edits. The index operations edit the raw bytes of the table definition in a TdefBlock, and
 * then RenumberAndWrite settles the logical index numbers and carries changed foreign-key numbers
 * into the other tables' definitions.
 */
#include "jet/schema_change.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/catalog.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/long_value.h"
#include "jet/format/row_codec.h"
#include "jet/format/tdef_format.h"
#include "jet/format/text_codec.h"
#include "jet/format/usage_map.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page.h"
#include "jet/index/index_tree.h"
#include "jet/relationships.h"
#include "jet/table_writer.h"
#include "jet/write/index_store.h"
#include "jet/write/page_edit.h"
#include "jet/write/tdef_edit.h"
#include "jet/write/usage_map_edit.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

// Counts logical indexes, foreign-key ones included, so an index that shares an existing B-tree
// uses up a place too. The refusal text in CheckNewIndex spells the number out and must change
// with it.
constexpr std::size_t kMaxLogicalIndexes = 32;
constexpr std::string_view kPermissionsTable = "MSysACEs";

// For requests that are well formed but that the state of the table forbids. A malformed index
// specification gets kErrorBadTableSpec from CheckNewIndex instead.
Failure Refused(std::string text) {
  return Failure{kErrorSchemaRefused, std::move(text)};
}

// The user table `name`, as the database reads it, checked to be one that a
// schema change may touch.
struct Target {
  // Not owned: it points to the database's catalog entry, while `def` is a copy that lives as long
  // as the Target.
  const CatalogEntry* entry = nullptr;
  TableDef def;
};

// A table counts as system when either its catalog entry or its own definition says so. The file
// must be writable before anything is read.
Result<Target> OpenTarget(Database& database, std::string_view name) {
  if (!database.pages().writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + database.path() + "» открыта только для чтения"};
  }
  JET_ASSIGN_OR_RETURN(Table table, database.OpenTable(name));
  // OpenTable has succeeded for this name, so the entry is used without a null test.
  const CatalogEntry* entry = database.FindTable(name);
  if (entry->is_system() || table.def().table_type == kTableTypeSystem) {
    return Refused("Таблица «" + entry->name + "» системная: её нельзя изменить или удалить");
  }
  return Target{entry, table.def()};
}

// ---------------------------------------------------------------- releasing pages

// What a change gives back, gathered before anything is staged: pages freed
// whole, and rows (usage maps, long values) flagged deleted on pages that may
// hold others; such a page is freed too once none of its rows is left.
struct Release {
  // A set, because the walk of an index tree and the index's usage map usually report the same
  // pages, and each may be freed only once.
  std::set<PageNumber> pages;
  // A page may stand here with an empty set of rows: nothing on it is flagged then, but
  // ApplyRelease still tests whether it can be freed.
  std::map<PageNumber, std::set<std::uint16_t>> rows;
};

// Both the type byte and the owner must match. Callers test this before they put a page into a
// Release, so that a damaged map or pointer does not free another table's page.
bool IsOwnedBy(std::span<const std::byte> page, std::uint8_t type, PageNumber tdef_page) {
  return page[kPageTypeOffset] == std::byte{type} &&
         LoadU32(page, kDataPageOwnerOffset) == tdef_page;
}

// A long-value page carries a fixed marker in the field where other data pages keep their table's
// definition page. Its header therefore does not tell which table uses it, and that has to come
// from the rows or from the column usage maps.
bool IsLongValuePage(std::span<const std::byte> page) {
  return page[kPageTypeOffset] == std::byte{kPageTypeData} &&
         std::equal(kLongValueOwner.begin(), kLongValueOwner.end(),
                    page.begin() + kDataPageOwnerOffset,
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
}

// A usage-map row and, for a reference map, its map pages.
Status ReleaseMapRow(WriteUnit& unit, RowLocator map, std::string_view table, Release& out) {
  // This early return also serves DropIndex, which passes an empty locator when the map row has to
  // stay.
  if (map.page <= kGlobalUsageMap.page + 1 || map.page >= unit.page_count()) {
    return Status::Ok();  // no map (0:0), or none of the table's own
  }
  JET_ASSIGN_OR_RETURN(const auto page, unit.Read(map.page, table));
  const Where where{unit.pages().path(), table, map.page};
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, map.row, where));
  // An inline map has no pages of its own, so only its row is released.
  if (range.end > range.start && page[range.start] == std::byte{kUsageMapReference}) {
    // The list is read in whole 4-byte numbers up to the end of the row: 10 bytes of list give two
    // page numbers, and the last 2 bytes are ignored.
    for (std::size_t at = range.start + kUsageMapReferenceListOffset; at + 4 <= range.end;
         at += 4) {
      const PageNumber listed = LoadU32(page, at);
      // A zero is an unused place in the list, not its end, so the scan goes on.
      if (listed == 0) {
        continue;
      }
      if (listed >= unit.page_count()) {
        return Corrupt(where, "карта использования страниц ссылается за конец файла");
      }
      JET_ASSIGN_OR_RETURN(const auto map_page, unit.Read(listed, table));
      if (map_page[kPageTypeOffset] == std::byte{kPageTypeUsageMap}) {
        out.pages.insert(listed);
      }
    }
  }
  // Two locators that name the same row collapse into one entry here, so the row is flagged once.
  out.rows[map.page].insert(map.row);
  return Status::Ok();
}

// Every page of a real index: the tree from its root, and what its usage map
// lists that is an index page of the table.
Status ReleaseIndex(WriteUnit& unit, const TableDef& def, const RealIndexDef& real, Release& out) {
  // The tree is walked with an explicit stack instead of recursion. The order of the visit does
  // not matter, since the pages end up in a set.
  std::vector<PageNumber> todo{real.first_page};
  std::set<PageNumber> seen;
  while (!todo.empty()) {
    const PageNumber number = todo.back();
    todo.pop_back();
    const Where where{unit.pages().path(), def.name, number};
    if (number <= kGlobalUsageMap.page + 1 || number >= unit.page_count()) {
      return Corrupt(where, "индекс ссылается на страницу вне файла");
    }
    // In a sound tree each page has one parent, so a second visit means a cycle or a page shared
    // by two branches. Without this test a cycle would keep the loop running forever.
    if (!seen.insert(number).second) {
      return Corrupt(where, "страницы индекса зациклены");
    }
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
    if (!IsOwnedBy(page, kPageTypeIndexLeaf, def.tdef_page) &&
        !IsOwnedBy(page, kPageTypeIndexNode, def.tdef_page)) {
      return Corrupt(where, "страница индекса принадлежит не этой таблице или не индексу");
    }
    JET_ASSIGN_OR_RETURN(const IndexNode node, DecodeIndexPage(page, where));
    if (!node.leaf) {
      for (const IndexEntry& entry : node.entries) {
        todo.push_back(entry.child);
      }
      // The tail child is kept apart from the entries, so a walk over the entries alone would miss
      // its whole subtree.
      if (node.child_tail != 0) {
        todo.push_back(node.child_tail);
      }
    }
    out.pages.insert(number);
  }
  // The map can list index pages that the tree no longer reaches. Pages of another type or owner
  // are passed over here, whereas in the tree walk they are an error.
  if (real.used_pages.page > kGlobalUsageMap.page + 1) {
    JET_ASSIGN_OR_RETURN(const std::vector<PageNumber> listed,
                         MapPages(unit, real.used_pages, def.name));
    for (const PageNumber number : listed) {
      JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
      if (IsOwnedBy(page, kPageTypeIndexLeaf, def.tdef_page) ||
          IsOwnedBy(page, kPageTypeIndexNode, def.tdef_page)) {
        out.pages.insert(number);
      }
    }
  }
  return ReleaseMapRow(unit, real.used_pages, def.name, out);
}

// The long values that the rows on the table's data page `number` hold.
Status ReleaseLongValues(WriteUnit& unit, const TableDef& def, PageNumber number, Release& out) {
  // `number` must already be known as a data page of the table, which DropTable checks before the
  // call. The pieces of each value are only recorded, and nothing is staged.
  JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
  const Where where{unit.pages().path(), def.name, number};
  const std::uint16_t rows = LoadU16(page, kDataPageRowCountOffset);
  for (std::uint16_t slot = 0; slot < rows; ++slot) {
    JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, slot, where));
    // Deleted rows and overflow pointers hold no values; a moved row's bytes
    // (flagged 0x8000 alone) are read where they lie.
    if ((range.word & kRowFlagOverflow) != 0) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(
        const std::vector<RowLocator> pieces,
        LongValueRows(unit, def, page.subspan(range.start, range.end - range.start)));
    for (const RowLocator at : pieces) {
      // The page type is checked before the row is recorded, because ApplyRelease flags the slots
      // of whatever page the Release names.
      JET_ASSIGN_OR_RETURN(const auto lval, unit.Read(at.page, def.name));
      if (!IsLongValuePage(lval)) {
        return Corrupt(Where{unit.pages().path(), def.name, at.page},
                       "длинное значение ссылается не на страницу длинных значений");
      }
      out.rows[at.page].insert(at.row);
    }
  }
  return Status::Ok();
}

// Flags the rows, frees the pages (and the pages left without a live row).
Status ApplyRelease(WriteUnit& unit, Release& release, std::string_view table) {
  // Adds to `release.pages` as it goes, so all the rows must be flagged before the loop below
  // starts to free pages.
  for (const auto& [number, rows] : release.rows) {
    // The page is freed whole, so flagging single rows on it would be wasted work.
    if (release.pages.count(number) != 0) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(number, table));
    const Where where{unit.pages().path(), table, number};
    for (const std::uint16_t row : rows) {
      // Both flags are set together. ReleaseLongValues skips slots by the overflow flag, so a row
      // deleted in this way is not taken for a moved row, which has the deleted flag alone.
      JET_RETURN_IF_ERROR(SetSlotFlags(page, row, kRowFlagDeleted | kRowFlagOverflow, where));
    }
    // Rows that were deleted earlier count as gone too. If a page has three rows, one long deleted
    // and two flagged just now, it is freed; with one live row left it stays.
    JET_ASSIGN_OR_RETURN(const bool empty, HoldsNoRows(unit, number, kRowFlagDeleted, table));
    if (empty) {
      release.pages.insert(number);
    }
  }
  for (const PageNumber number : release.pages) {
    JET_RETURN_IF_ERROR(unit.Free(number));
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- logical index numbers

struct LogicalEntry {
  std::size_t at = 0;  // offset of its 28 bytes in the block
  std::uint32_t number = 0;
  std::uint32_t real = 0;
  IndexKind kind = IndexKind::kNormal;
  PageNumber related_table = 0;
  std::int32_t related_index = -1;
};

// Reads the block's bytes and not the parsed TableDef, because callers use it after they have
// edited the block. `s` must come from the block's present state, or the offsets point at the
// wrong bytes.
std::vector<LogicalEntry> LogicalEntries(const TdefBlock& block, const TdefSections& s) {
  std::vector<LogicalEntry> out;
  const auto& b = block.bytes();
  for (std::uint32_t i = 0; i < s.logical_count; ++i) {
    LogicalEntry e;
    e.at = s.logical_defs + i * kLogicalIndexEntrySize;
    e.number = LoadU32(b, e.at + kLogicalIndexNumberOffset);
    e.real = LoadU32(b, e.at + kLogicalIndexRealOffset);
    e.kind = static_cast<IndexKind>(b[e.at + kLogicalIndexKindOffset]);
    e.related_table = LoadU32(b, e.at + kLogicalIndexRelTableOffset);
    e.related_index = static_cast<std::int32_t>(LoadU32(b, e.at + kLogicalIndexRelIndexOffset));
    out.push_back(e);
  }
  return out;
}

// A foreign-key index whose number changed: the other table's index that
// names it must follow.
struct Moved {
  // Taken from the changed index's own entry: the definition page of the table at the other end,
  // which can be this same table when a relationship refers to itself.
  PageNumber other_table = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// Numbers the logical indexes as Access does: for each real index i, the
// non-foreign-key logical index over it with the smallest number gets i; the
// others keep their number where it is still free and below the count, and
// take the free numbers left otherwise (a new index, given the largest
// number, takes what it is given last).
Result<std::vector<Moved>> Renumber(TdefBlock& block) {
  // Take for example a normal index 0 over real index 0, a foreign key numbered 1 over real index
  // 2, and a new index with the largest number over real index 1. The first keeps 0 and the new
  // one gets 1. The foreign key finds 1 taken and gets the free number 2, which yields one Moved
  // from 1 to 2.
  JET_ASSIGN_OR_RETURN(const TdefSections s, block.Sections());
  std::vector<LogicalEntry> entries = LogicalEntries(block, s);
  const std::uint32_t count = s.logical_count;
  std::vector<std::optional<std::uint32_t>> target(entries.size());
  std::vector<bool> taken(count, false);
  // Bounded by `count` as well, since a number has to lie below the count of logical indexes. A
  // real index that only foreign keys use chooses nothing and leaves its number free for the steps
  // below.
  for (std::uint32_t real = 0; real < s.real_count && real < count; ++real) {
    std::optional<std::size_t> chosen;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].real == real && entries[k].kind != IndexKind::kForeignKey &&
          (!chosen || entries[k].number < entries[*chosen].number)) {
        chosen = k;
      }
    }
    if (chosen) {
      target[*chosen] = real;
      taken[real] = true;
    }
  }
  std::vector<std::size_t> rest;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (!target[k]) {
      rest.push_back(k);
    }
  }
  // Smaller old numbers are served first. A new index has the largest number, so it comes last and
  // does not push an older one aside.
  std::sort(rest.begin(), rest.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].number < entries[b].number; });
  std::vector<std::size_t> unplaced;
  for (const std::size_t k : rest) {
    const std::uint32_t n = entries[k].number;
    if (n < count && !taken[n]) {
      target[k] = n;
      taken[n] = true;
    } else {
      unplaced.push_back(k);
    }
  }
  // The numbers cannot run out: there are as many numbers as entries, and each entry takes exactly
  // one. `next_free` only moves forward, because numbers are never given back.
  std::uint32_t next_free = 0;
  for (const std::size_t k : unplaced) {
    while (next_free < count && taken[next_free]) {
      ++next_free;
    }
    target[k] = next_free;
    taken[next_free] = true;
  }
  std::vector<Moved> moved;
  ByteWriter w(block.bytes(), Where{});
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (*target[k] == entries[k].number) {
      continue;
    }
    // Only foreign-key indexes are named by number from another definition. A change to an index
    // of another kind stays within this block.
    if (entries[k].kind == IndexKind::kForeignKey) {
      moved.push_back(Moved{entries[k].related_table, entries[k].number, *target[k]});
    }
    w.U32(entries[k].at + kLogicalIndexNumberOffset, *target[k]);
  }
  JET_RETURN_IF_ERROR(w.status());
  return moved;
}

// Points the foreign-key index of `other` that names index `from` of the
// table at `tdef_page` to `to`.
Status RedirectPartner(TdefBlock& other, PageNumber tdef_page, std::uint32_t from,
                       std::uint32_t to) {
  // An absent partner is not an error: the block is left as it was. The search ends at the first
  // match.
  JET_ASSIGN_OR_RETURN(const TdefSections s, other.Sections());
  for (const LogicalEntry& e : LogicalEntries(other, s)) {
    if (e.kind == IndexKind::kForeignKey && e.related_table == tdef_page &&
        e.related_index == static_cast<std::int32_t>(from)) {
      ByteWriter w(other.bytes(), Where{});
      w.U32(e.at + kLogicalIndexRelIndexOffset, to);
      return w.status();
    }
  }
  return Status::Ok();
}

// Renumbers `block` (the table at `tdef_page`) and makes the other tables'
// foreign keys follow; then writes every changed block.
Status RenumberAndWrite(WriteUnit& unit, TdefBlock& block, PageNumber tdef_page,
                        std::string_view table) {
  JET_ASSIGN_OR_RETURN(const std::vector<Moved> moved, Renumber(block));
  for (const Moved& m : moved) {
    // A relationship of the table with itself has its partner in the block already in memory.
    // Reading that definition again from the unit would miss the edits in `block`, and the Write
    // at the end would overwrite the change.
    if (m.other_table == tdef_page) {
      JET_RETURN_IF_ERROR(RedirectPartner(block, tdef_page, m.from, m.to));
      continue;
    }
    if (m.other_table <= kGlobalUsageMap.page || m.other_table >= unit.page_count()) {
      continue;
    }
    // Read anew for each move and written before the next, so that two moves which concern the
    // same other table build on each other.
    JET_ASSIGN_OR_RETURN(TdefBlock other, TdefBlock::Read(unit, m.other_table, table));
    JET_RETURN_IF_ERROR(RedirectPartner(other, tdef_page, m.from, m.to));
    JET_RETURN_IF_ERROR(other.Write(unit));
  }
  // Written last, when the renumbering and the redirects within the table itself are both in the
  // block.
  return block.Write(unit);
}

// ---------------------------------------------------------------- catalog rows

// Deletes, inside `unit`, the rows of the system table `table` that `match`
// picks. A database without the table has none to delete.
template <typename Match>
Status DeleteRows(Database& database, WriteUnit& unit, std::string_view table, Match match) {
  if (database.FindTable(table) == nullptr) {
    return Status::Ok();
  }
  // The locators are collected first and the cursor is closed before the writer opens, so the scan
  // does not run over rows that are being deleted.
  std::vector<RowLocator> doomed;
  {
    JET_ASSIGN_OR_RETURN(Table opened, database.OpenTable(table));
    JET_ASSIGN_OR_RETURN(Cursor cursor, opened.Scan());
    while (true) {
      JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
      if (!more) {
        break;
      }
      JET_ASSIGN_OR_RETURN(const bool picked, match(cursor.row()));
      if (picked) {
        doomed.push_back(cursor.row().locator());
      }
    }
  }
  if (doomed.empty()) {
    return Status::Ok();
  }
  // The writer stages into the caller's unit, so these deletions are committed together with the
  // rest of the change or not at all. The batch is ended on both the success and the failure path.
  JET_ASSIGN_OR_RETURN(auto writer, TableWriter::Open(database, table));
  JET_RETURN_IF_ERROR(writer->BeginBatch(unit));
  for (const RowLocator row : doomed) {
    if (Status deleted = writer->Delete(row); !deleted.ok()) {
      writer->AbandonBatch();
      return deleted;
    }
  }
  writer->AbandonBatch();  // the caller's unit keeps what it staged
  return Status::Ok();
}

// A null or a value that is not text is no match and no failure, but a column that cannot be read
// is passed on as a failure.
Result<bool> TextColumnIs(const Row& row, std::string_view column, std::string_view name) {
  JET_ASSIGN_OR_RETURN(const Value value, row.Get(column));
  return value.kind() == ValueKind::kText && NamesEqual(value.text(), name);
}

// ---------------------------------------------------------------- index definitions

std::vector<std::byte> RealIndexBytes(const RealIndexDef& real) {
  // The vector starts zeroed, so fields not written here stay zero. `first_page` and `used_pages`
  // must be final before the call, because the bytes are a snapshot of `real`.
  std::vector<std::byte> out(kRealIndexEntrySize);
  ByteWriter w(out, Where{});
  w.U32(kRealIndexMagicOffset, kIndexMagic);
  for (std::size_t slot = 0; slot < kRealIndexColumnSlots; ++slot) {
    const std::size_t at = kRealIndexColumnsOffset + slot * kRealIndexColumnSlotSize;
    if (slot < real.columns.size()) {
      w.U16(at, real.columns[slot].column_number);
      w.U8(at + 2, real.columns[slot].ascending ? kIndexColumnAscending : kIndexColumnDescending);
    } else {
      // Unused slots need this explicit mark, because a slot left at zero would read as column
      // number 0.
      w.U16(at, kNoColumn);
    }
  }
  w.U32(kRealIndexUsedPagesOffset, real.used_pages.Packed());
  w.U32(kRealIndexFirstPageOffset, real.first_page);
  w.U8(kRealIndexFlagsOffset, real.flags);
  return out;
}

// Builds an index that belongs to no relationship: the related index is set to none and the
// related table stays zero. A foreign-key entry would need both filled in.
std::vector<std::byte> LogicalIndexBytes(std::uint32_t number, std::uint32_t real, IndexKind kind) {
  std::vector<std::byte> out(kLogicalIndexEntrySize);
  ByteWriter w(out, Where{});
  w.U32(kLogicalIndexMagicOffset, kTableMagic);
  w.U32(kLogicalIndexNumberOffset, number);
  w.U32(kLogicalIndexRealOffset, real);
  w.U32(kLogicalIndexRelIndexOffset, kNoRelatedIndex);
  w.U8(kLogicalIndexKindOffset, static_cast<std::uint8_t>(kind));
  return out;
}

// The offset of the `k`-th logical index name.
std::size_t LogicalNameAt(const TdefBlock& block, const TdefSections& s, std::size_t k) {
  // Names vary in length, so the offset is found by stepping over the ones before, each a 2-byte
  // length and then its bytes. With names of 4 and 6 bytes, the third starts 6 + 8 = 14 bytes
  // after the first.
  std::size_t pos = s.logical_names;
  for (std::size_t i = 0; i < k; ++i) {
    pos += 2u + LoadU16(block.bytes(), pos);
  }
  return pos;
}

// Must run after the entries are inserted or erased and before Sections is called again, since the
// section offsets follow from these counts.
void SetCounts(TdefBlock& block, std::uint32_t logical, std::uint32_t real) {
  ByteWriter w(block.bytes(), Where{});
  w.U32(kTdefLogicalIndexCountOffset, logical);
  w.U32(kTdefRealIndexCountOffset, real);
}

// A row for the new index's usage map: on a page that already holds the
// table's maps when one has room, else on a new page.
Result<RowLocator> AddMapRow(WriteUnit& unit, const TableDef& def, PageNumber root) {
  // The candidates are the pages that hold the usage maps of the table, its indexes and its
  // columns. The set removes duplicates and is ordered from the highest page number down, so the
  // highest page with room is taken.
  const std::vector<std::byte> row = InlineUsageMapRow(root);
  std::set<PageNumber, std::greater<>> pages = {def.used_pages.page, def.free_pages.page};
  for (const RealIndexDef& real : def.real_indexes) {
    pages.insert(real.used_pages.page);
  }
  for (const ColumnUsageMaps& maps : def.column_usage_maps) {
    pages.insert(maps.used_pages.page);
    pages.insert(maps.free_pages.page);
  }
  for (const PageNumber number : pages) {
    if (number <= kGlobalUsageMap.page + 1 || number >= unit.page_count()) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
    // A page is passed over when it holds long values, when its slots are used up even though
    // bytes are left, or when the row does not fit.
    if (page[kPageTypeOffset] != std::byte{kPageTypeData} || IsLongValuePage(page) ||
        LoadU16(page, kDataPageRowCountOffset) >= kMaxRowsPerDataPage ||
        !RowFits(page, row.size())) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const auto staged, unit.Modify(number, def.name));
    JET_ASSIGN_OR_RETURN(const std::uint16_t slot,
                         AddRow(staged, row, 0, Where{unit.pages().path(), def.name, number}));
    return RowLocator{number, static_cast<std::uint8_t>(slot)};
  }
  JET_ASSIGN_OR_RETURN(const PageNumber number, unit.Allocate());
  JET_ASSIGN_OR_RETURN(const auto staged, unit.Modify(number, def.name));
  // The new page is given owner 0 and not the table's definition page, so IsOwnedBy does not take
  // it for one of the table's data pages.
  FormatDataPage(staged, OwnerOfTable(0));
  JET_ASSIGN_OR_RETURN(const std::uint16_t slot,
                       AddRow(staged, row, 0, Where{unit.pages().path(), def.name, number}));
  return RowLocator{number, static_cast<std::uint8_t>(slot)};
}

// The entries of a new index over the rows of `table`, sorted, after the
// checks the index imposes (no null in a required key, no key twice in a
// unique one).
Result<std::vector<IndexEntry>> BuildEntries(Database& database, const TableDef& def,
                                             const RealIndexDef& real, const std::string& name) {
  // Reads the table through the database and stages nothing. CreateIndex calls it before it opens
  // its unit, so a null or a duplicate in the data stops the change early.
  JET_ASSIGN_OR_RETURN(const KeyEncoder encoder,
                       KeyEncoder::ForIndex(def, real, database.header().sort_order, name));
  if (!encoder.unsupported_reason().empty()) {
    return Failure{kErrorUnsupportedFeature,
                   "Индекс «" + name + "» таблицы «" + def.name +
                       "» не может быть построен: " + encoder.unsupported_reason()};
  }
  JET_ASSIGN_OR_RETURN(Table table, database.OpenTable(def.name));
  JET_ASSIGN_OR_RETURN(Cursor cursor, table.Scan());
  std::vector<IndexEntry> entries;
  // Runs parallel to `entries`, because an encoded key does not show whether one of its columns
  // was null.
  std::vector<bool> has_null;
  std::vector<Value> values(encoder.columns().size());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      break;
    }
    bool any_null = false;
    bool all_null = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const KeyColumn& column = encoder.columns()[i];
      JET_ASSIGN_OR_RETURN(values[i], cursor.row().Get(column.ordinal));
      const bool null = values[i].is_null();
      // One null column is enough to fail a required index, even when the other columns of the key
      // have values.
      if (null && real.required()) {
        return Failure{kErrorRequired, "Индекс «" + name + "» таблицы «" + def.name +
                                           "» не допускает пустых значений, а поле «" +
                                           column.name + "» пусто в одной из строк"};
      }
      any_null = any_null || null;
      all_null = all_null && null;
    }
    // Only a key that is null in every column is left out. With two columns, (null, null) is
    // skipped but (null, 5) still gets an entry.
    if (all_null && real.ignore_nulls()) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(IndexKey key, encoder.Encode(values));
    entries.push_back(IndexEntry{std::move(key), cursor.row().locator(), 0});
    has_null.push_back(any_null);
  }
  // The positions are sorted and not the entries themselves, so that `has_null` can still be
  // looked up by the original position.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a] < entries[b]; });
  std::vector<IndexEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t k = order[i];
    // A unique index takes any number of rows with a null key column.
    if (real.unique() && !sorted.empty() && !has_null[k] && sorted.back().key == entries[k].key) {
      Failure failure = DuplicateKeyFailure(def.name, name);
      failure.number = kErrorDuplicateKey;
      failure.description += ": в таблице уже есть строки с одинаковым ключом";
      return failure;
    }
    sorted.push_back(std::move(entries[k]));
  }
  return sorted;
}

// CreateIndex relies on these checks: it later looks up each column without a null test, and
// RealIndexBytes writes no more columns than there are slots.
Status CheckNewIndex(const TableDef& def, const IndexSpec& spec) {
  const auto bad = [&](const std::string& why) {
    return Failure{kErrorBadTableSpec,
                   "Индекс «" + spec.name + "» таблицы «" + def.name + "» неверен: " + why};
  };
  // The length is counted in UTF-16 units and not in the bytes of the string, so a name in
  // Cyrillic may have as many letters as one in Latin.
  if (spec.name.empty() || Utf16Length(spec.name) > 64) {
    return bad("имя пусто или длиннее 64 знаков");
  }
  if (def.FindIndex(spec.name) != nullptr) {
    return Refused("У таблицы «" + def.name + "» уже есть индекс «" + spec.name + "»");
  }
  if (def.logical_indexes.size() >= kMaxLogicalIndexes) {
    return Refused("У таблицы «" + def.name + "» уже 32 индекса, больше нельзя");
  }
  if (spec.primary) {
    for (const LogicalIndexDef& logical : def.logical_indexes) {
      if (logical.kind == IndexKind::kPrimaryKey) {
        return Refused("У таблицы «" + def.name + "» уже есть первичный ключ «" + logical.name +
                       "»");
      }
    }
  }
  if (spec.columns.empty() || spec.columns.size() > kRealIndexColumnSlots) {
    return bad("полей должно быть от 1 до 10");
  }
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    const ColumnDef* column = def.FindColumn(spec.columns[i].column);
    if (column == nullptr) {
      return bad("в таблице нет поля «" + spec.columns[i].column + "»");
    }
    if (column->type == ColumnType::kOle || column->type == ColumnType::kNumeric ||
        column->type == ColumnType::kComplex) {
      return bad("по полю «" + column->name + "» этого типа индекс не строится");
    }
    // Each column is compared with those before it, which finds a repeated name at its second
    // mention.
    for (std::size_t j = 0; j < i; ++j) {
      if (NamesEqual(spec.columns[j].column, spec.columns[i].column)) {
        return bad("поле «" + column->name + "» названо дважды");
      }
    }
  }
  return Status::Ok();
}

}  // namespace

// ---------------------------------------------------------------- DropTable

Status DropTable(Database& database, std::string_view name) {
  // An enforced relationship has a foreign-key index on both of its tables, so the loop below
  // refuses the table whichever side it is on. Relationships without enforcement have no such
  // index; they do not stop the drop, and their rows are deleted further down.
  JET_ASSIGN_OR_RETURN(Target target, OpenTarget(database, name));
  const TableDef& def = target.def;
  for (const LogicalIndexDef& logical : def.logical_indexes) {
    if (logical.kind == IndexKind::kForeignKey) {
      return Refused("Таблица «" + def.name + "» участвует в связи «" + logical.name +
                     "» с обеспечением целостности; сначала удалите связь");
    }
  }
  // Copied out of the catalog entry, as the steps below match system rows against them.
  const std::int32_t id = target.entry->id;
  const RowLocator catalog_row = target.entry->row;
  const std::string table_name = target.entry->name;

  WriteUnit unit(database.pages());
  // What the table owns, read before anything changes.
  Release release;
  for (const PageNumber page : def.tdef_pages) {
    release.pages.insert(page);
  }
  JET_ASSIGN_OR_RETURN(const std::vector<PageNumber> data_pages,
                       MapPages(unit, def.used_pages, def.name));
  for (const PageNumber number : data_pages) {
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
    // Checked before the page is scheduled for freeing: a wrong bit in the map would otherwise
    // destroy the rows of another table.
    if (!IsOwnedBy(page, kPageTypeData, def.tdef_page)) {
      return Corrupt(Where{database.path(), def.name, number},
                     "карта страниц таблицы отмечает страницу, которая ей не принадлежит");
    }
    // Moved rows need no special path, because the page that holds their bytes is among the
    // table's data pages and is visited in its own turn.
    JET_RETURN_IF_ERROR(ReleaseLongValues(unit, def, number, release));
    release.pages.insert(number);
  }
  for (const ColumnUsageMaps& maps : def.column_usage_maps) {
    if (maps.used_pages.page > kGlobalUsageMap.page + 1) {
      JET_ASSIGN_OR_RETURN(const std::vector<PageNumber> listed,
                           MapPages(unit, maps.used_pages, def.name));
      for (const PageNumber number : listed) {
        JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, def.name));
        if (IsLongValuePage(page)) {
          // The column maps also find long-value pages to which no row of the table refers any
          // more. They go in without rows, so a page on which something is still live is kept.
          release.rows.try_emplace(number);  // freed once no live row is left
        }
      }
    }
    JET_RETURN_IF_ERROR(ReleaseMapRow(unit, maps.used_pages, def.name, release));
    JET_RETURN_IF_ERROR(ReleaseMapRow(unit, maps.free_pages, def.name, release));
  }
  for (const RealIndexDef& real : def.real_indexes) {
    JET_RETURN_IF_ERROR(ReleaseIndex(unit, def, real, release));
  }
  JET_RETURN_IF_ERROR(ReleaseMapRow(unit, def.used_pages, def.name, release));
  JET_RETURN_IF_ERROR(ReleaseMapRow(unit, def.free_pages, def.name, release));

  // The catalog row (its LvProp with it), the relationships that name the
  // table and its permissions.
  JET_RETURN_IF_ERROR(DeleteRows(database, unit, kCatalogTableName, [&](const Row& row) {
    return Result<bool>(row.locator() == catalog_row);
  }));
  JET_RETURN_IF_ERROR(
      DeleteRows(database, unit, kRelationshipsTableName, [&](const Row& row) -> Result<bool> {
        JET_ASSIGN_OR_RETURN(const bool from, TextColumnIs(row, "szObject", table_name));
        JET_ASSIGN_OR_RETURN(const bool to, TextColumnIs(row, "szReferencedObject", table_name));
        // The dropped table can be on either side of a relationship, and one match is enough.
        // Relationships between other tables are left alone.
        return from || to;
      }));
  JET_RETURN_IF_ERROR(
      DeleteRows(database, unit, kPermissionsTable, [&](const Row& row) -> Result<bool> {
        JET_ASSIGN_OR_RETURN(const Value value, row.Get("ObjectId"));
        std::int64_t n = 0;
        // A value that does not convert to an integer, such as a null, picks nothing.
        return value.AsInt64(n) && n == id;
      }));
  JET_RETURN_IF_ERROR(ApplyRelease(unit, release, def.name));
  JET_RETURN_IF_ERROR(unit.Commit());
  return database.ReloadCatalog();
}

// ---------------------------------------------------------------- CreateIndex

Status CreateIndex(Database& database, std::string_view table, const IndexSpec& spec) {
  // When an existing real index has the same columns, order and flags, only a logical entry and a
  // name are added. Otherwise the entries are computed first, then the definition, an empty root
  // page and a usage map are staged, and the tree is filled last.
  JET_ASSIGN_OR_RETURN(Target target, OpenTarget(database, table));
  const TableDef& def = target.def;
  JET_RETURN_IF_ERROR(CheckNewIndex(def, spec));

  RealIndexDef real;
  // Before the real indexes that only foreign keys use: mdbtools finds a
  // real index by the number of its logical index, and looks only at as many
  // real indexes as there are logical ones of other kinds, so those come
  // first, as in the files Access writes.
  real.number = static_cast<std::uint32_t>(def.real_indexes.size());
  // Looks for the first real index that only foreign keys use and takes its place. With real index
  // 0 under a normal index and 1 under a foreign key alone, the new one becomes 1 and the other
  // moves to 2. If there is none, the new one goes to the end.
  for (const RealIndexDef& existing : def.real_indexes) {
    bool named = false;
    for (const LogicalIndexDef& logical : def.logical_indexes) {
      named = named ||
              (logical.real_index == existing.number && logical.kind != IndexKind::kForeignKey);
    }
    if (!named) {
      real.number = existing.number;
      break;
    }
  }
  for (const IndexColumnSpec& column : spec.columns) {
    real.columns.push_back(IndexColumn{def.FindColumn(column.column)->number, column.ascending});
  }
  real.flags = kIndexFlagAlways;
  // A primary key implies both unique and required, whatever the specification says of them. Its
  // flags thus equal those of a unique, required index, and over the same columns the two share
  // one B-tree.
  if (spec.unique || spec.primary) {
    real.flags |= kIndexFlagUnique;
  }
  if (spec.ignore_nulls) {
    real.flags |= kIndexFlagIgnoreNulls;
  }
  if (spec.primary || spec.required) {
    real.flags |= kIndexFlagRequired;
  }
  const IndexKind kind = spec.primary ? IndexKind::kPrimaryKey : IndexKind::kNormal;
  // An index with the same key and flags shares its B-tree, as in Access.
  const RealIndexDef* shared = nullptr;
  // Direction and flags have to match as well as the columns. No rows need checking in that case,
  // because the existing tree already keeps the same rules.
  for (const RealIndexDef& existing : def.real_indexes) {
    const bool same_columns =
        std::equal(existing.columns.begin(), existing.columns.end(), real.columns.begin(),
                   real.columns.end(), [](const IndexColumn& a, const IndexColumn& b) {
                     return a.column_number == b.column_number && a.ascending == b.ascending;
                   });
    if (same_columns && existing.flags == real.flags) {
      shared = &existing;
      break;
    }
  }

  // A copy of the definition that includes the new index, for the key encoder and the index store.
  // The new index is at the back of the vector whatever its `number`, so it is reached through
  // back() and not by number.
  TableDef with_index = def;
  std::vector<IndexEntry> entries;
  if (shared == nullptr) {
    with_index.real_indexes.push_back(real);
    JET_ASSIGN_OR_RETURN(
        entries, BuildEntries(database, with_index, with_index.real_indexes.back(), spec.name));
  }

  WriteUnit unit(database.pages());
  JET_ASSIGN_OR_RETURN(TdefBlock block, TdefBlock::Read(unit, def.tdef_page, def.name));
  JET_ASSIGN_OR_RETURN(const TdefSections s, block.Sections());
  const std::uint32_t real_number = shared != nullptr ? shared->number : real.number;
  if (shared == nullptr) {
    // The real indexes from the new one's place on move up by one.
    ByteWriter w(block.bytes(), Where{});
    // Done before the new entry is inserted, because that entry already holds its final real
    // number and must not be raised. The offsets in `s` are also still exact at this point.
    for (const LogicalEntry& e : LogicalEntries(block, s)) {
      if (e.real >= real.number) {
        w.U32(e.at + kLogicalIndexRealOffset, e.real + 1);
      }
    }
    JET_RETURN_IF_ERROR(w.status());
  }
  // The largest number for now: Renumber gives it its place.
  block.Insert(s.rest, TdefName(spec.name));
  block.Insert(s.logical_names,
               LogicalIndexBytes(std::numeric_limits<std::uint32_t>::max(), real_number, kind));
  if (shared == nullptr) {
    RealIndexDef& added = with_index.real_indexes.back();
    JET_ASSIGN_OR_RETURN(added.first_page, unit.Allocate());
    // The tree begins as one empty leaf. Its page number is needed now, for both the usage map row
    // and the real index entry.
    IndexNode root;
    root.number = added.first_page;
    root.leaf = true;
    root.tdef_page = def.tdef_page;
    JET_ASSIGN_OR_RETURN(const std::vector<std::byte> bytes,
                         EncodeIndexPage(root, unit.page_size()));
    JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(added.first_page, def.name));
    std::copy(bytes.begin(), bytes.end(), page.begin());
    JET_ASSIGN_OR_RETURN(added.used_pages, AddMapRow(unit, def, added.first_page));
    // Comes after the root page and the map row are known, since both numbers are part of these
    // bytes.
    block.Insert(s.real_defs + added.number * kRealIndexEntrySize, RealIndexBytes(added));
    // The count entry of the new real index starts zeroed. It takes the same position as the
    // definition, as the two lists run in parallel.
    std::vector<std::byte> count(kRealIndexCountEntrySize);
    block.Insert(s.real_counts + added.number * kRealIndexCountEntrySize, count);
  }
  // Renumber reads the counts from the block, so the new index has to be counted before it runs.
  SetCounts(block, s.logical_count + 1, s.real_count + (shared == nullptr ? 1 : 0));
  JET_RETURN_IF_ERROR(RenumberAndWrite(unit, block, def.tdef_page, def.name));

  if (shared == nullptr) {
    const RealIndexDef& added = with_index.real_indexes.back();
    UnitIndexNodeStore store(unit, with_index, added, spec.name);
    // Inserted in key order. Each insertion starts from the same root page, whose number is
    // already in the written definition.
    for (const IndexEntry& entry : entries) {
      JET_RETURN_IF_ERROR(IndexInsert(store, added.first_page, entry));
    }
  }
  JET_RETURN_IF_ERROR(unit.Commit());
  return database.ReloadCatalog();
}

// ---------------------------------------------------------------- DropIndex

Status DropIndex(Database& database, std::string_view table, std::string_view index) {
  // The B-tree goes only when no other logical index uses it. Otherwise just the logical entry and
  // its name are removed, and no page is released.
  JET_ASSIGN_OR_RETURN(Target target, OpenTarget(database, table));
  const TableDef& def = target.def;
  std::optional<std::size_t> position;
  for (std::size_t k = 0; k < def.logical_indexes.size(); ++k) {
    if (NamesEqual(def.logical_indexes[k].name, index)) {
      position = k;
    }
  }
  if (!position) {
    return Failure{kErrorIndexNotFound,
                   "У таблицы «" + def.name + "» нет индекса «" + std::string(index) + "»"};
  }
  const LogicalIndexDef& logical = def.logical_indexes[*position];
  bool shared = false;
  for (std::size_t k = 0; k < def.logical_indexes.size(); ++k) {
    const LogicalIndexDef& other = def.logical_indexes[k];
    // Only other logical indexes over the same real index matter here. A foreign key among them
    // stops the drop, because its relationship needs the tree; one of another kind only means that
    // the tree stays.
    if (k == *position || other.real_index != logical.real_index) {
      continue;
    }
    if (other.kind == IndexKind::kForeignKey) {
      return Refused("Индекс «" + logical.name + "» таблицы «" + def.name +
                     "» используется связью «" + other.name + "»; сначала удалите связь");
    }
    shared = true;
  }
  if (logical.kind == IndexKind::kForeignKey) {
    return Refused("Индекс «" + logical.name + "» таблицы «" + def.name +
                   "» принадлежит связи; удалите связь, а не индекс");
  }
  const std::uint32_t r = logical.real_index;

  WriteUnit unit(database.pages());
  JET_ASSIGN_OR_RETURN(TdefBlock block, TdefBlock::Read(unit, def.tdef_page, def.name));
  JET_ASSIGN_OR_RETURN(const TdefSections s, block.Sections());
  Release release;
  if (!shared) {
    const RealIndexDef& real = def.real_indexes[r];
    // The map row goes unless another map of the table is the same row.
    bool map_shared = def.used_pages == real.used_pages || def.free_pages == real.used_pages;
    for (const RealIndexDef& other : def.real_indexes) {
      map_shared = map_shared || (other.number != r && other.used_pages == real.used_pages);
    }
    RealIndexDef walked = real;
    if (map_shared) {
      // With an empty locator ReleaseIndex skips both the pages listed in the map and the map row,
      // and only the pages reached from the root are released.
      walked.used_pages = RowLocator{};
    }
    JET_RETURN_IF_ERROR(ReleaseIndex(unit, def, walked, release));
  }
  // From the back of the block to its front, so that each offset holds.
  const std::size_t name_at = LogicalNameAt(block, s, *position);
  block.Erase(name_at, 2u + LoadU16(block.bytes(), name_at));
  block.Erase(s.logical_defs + *position * kLogicalIndexEntrySize, kLogicalIndexEntrySize);
  if (!shared) {
    block.Erase(s.real_defs + r * kRealIndexEntrySize, kRealIndexEntrySize);
    block.Erase(s.real_counts + r * kRealIndexCountEntrySize, kRealIndexCountEntrySize);
  }
  const std::uint32_t real_count = s.real_count - (shared ? 0 : 1);
  SetCounts(block, s.logical_count - 1, real_count);
  if (!shared) {
    // The real indexes after the one removed move down by one.
    JET_ASSIGN_OR_RETURN(const TdefSections now, block.Sections());
    ByteWriter w(block.bytes(), Where{});
    for (const LogicalEntry& e : LogicalEntries(block, now)) {
      // If real index 1 of 0, 1 and 2 is removed, entries that named 2 now name 1, and those that
      // named 0 stay. No entry still names 1, since the tree was not shared.
      if (e.real > r) {
        w.U32(e.at + kLogicalIndexRealOffset, e.real - 1);
      }
    }
    JET_RETURN_IF_ERROR(w.status());
  }
  JET_RETURN_IF_ERROR(RenumberAndWrite(unit, block, def.tdef_page, def.name));
  // The release was gathered from the old tree before the definition was edited, and it is applied
  // in the same unit, so the definition stops naming the pages in the same commit that frees them.
  JET_RETURN_IF_ERROR(ApplyRelease(unit, release, def.name));
  JET_RETURN_IF_ERROR(unit.Commit());
  return database.ReloadCatalog();
}

}  // namespace tarnlow::jet
