// A table definition (TDEF) as a full model: what the reader needs to decode
// rows and what the writer and the index code need to keep every structure in
// step. Read from the table's TDEF page chain by ReadTableDef.
//
// Jet 4 TDEF block (offsets from the start of the first TDEF page; later pages
// of the chain continue the block after their own 8-byte header):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       1     page type 0x02
//   1       1     always 0x01
//   2       2     free space on this page
//   4       4     next TDEF page of the chain (0: last)
//   8       4     length of the definition block
//   12      4     unknown
//   16      4     number of rows
//   20      4     next auto-number value
//   24      1     auto-number flag
//   25      3     unknown
//   28      4     next auto-number of complex columns
//   32      8     unknown
//   40      1     table type: 0x4E user, 0x53 system
//   41      2     highest column number + 1 (includes deleted columns)
//   43      2     number of variable-length columns
//   45      2     number of columns
//   47      4     number of logical indexes
//   51      4     number of real (physical) indexes
//   55      4     usage map of the table's pages (row pointer)
//   59      4     usage map of its pages with free space (row pointer)
//   63      12*R  per real index: 4 unknown, 4 entry count, 4 unknown
//   ...     25*C  column descriptors (kColumn* offsets in table_def.cpp)
//   ...           column names: 2-byte length + UCS-2 each
//   ...     52*R  real index definitions (kRealIndex* offsets in table_def.cpp)
//   ...     28*L  logical index definitions (kLogicalIndex* offsets in table_def.cpp)
//   ...           logical index names: 2-byte length + UCS-2 each
//   ...           variable column usage maps until column number 0xFFFF
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/properties.h"
#include "jet/format/row_locator.h"

namespace tarnlow::jet {

// Column types as stored; any other code is kept and read as raw bytes.
enum class ColumnType : std::uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,   // 16-bit
  kLong = 0x04,      // 32-bit
  kCurrency = 0x05,  // 64-bit, 1/10000
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,  // up to 255 bytes, in the row
  kText = 0x0A,    // up to 255 characters, in the row
  kOle = 0x0B,     // long binary (long value)
  kMemo = 0x0C,    // long text (long value)
  kGuid = 0x0F,
  kNumeric = 0x10,  // scaled decimal, 17 bytes
  kComplex = 0x12,  // attachment / multi-valued (ACE); a 32-bit id in Jet 4 files
};

// Column flag bits (ColumnDef::flags).
inline constexpr std::uint8_t kColumnFlagFixedLength = 0x01;
inline constexpr std::uint8_t kColumnFlagNullable = 0x02;
inline constexpr std::uint8_t kColumnFlagAutoNumber = 0x04;
inline constexpr std::uint8_t kColumnFlagReplication = 0x10;
inline constexpr std::uint8_t kColumnFlagAutoGuid = 0x40;
inline constexpr std::uint8_t kColumnFlagHyperlink = 0x80;
// Extra flag bits (ColumnDef::extra_flags).
inline constexpr std::uint8_t kColumnExtraCompressedUnicode = 0x01;

// A text collation: the sort order id (1033 = General) and its version.
struct SortOrder {
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  bool operator==(const SortOrder&) const = default;
};

struct ColumnDef {
  std::string name;  // UTF-8, as stored
  ColumnType type = ColumnType::kLong;
  std::uint16_t number = 0;        // null-mask bit; counts deleted columns too
  std::uint16_t var_index = 0;     // slot in the row's variable offset table
  std::uint16_t fixed_offset = 0;  // offset in the row's fixed area
  std::uint16_t length = 0;        // stored size in bytes (0 for long values)
  std::uint8_t flags = 0;          // kColumnFlag* bits
  std::uint8_t extra_flags = 0;    // kColumnExtra* bits
  std::uint8_t precision = 0;      // Numeric only
  std::uint8_t scale = 0;          // Numeric only
  SortOrder sort_order;            // Text and Memo only
  std::uint32_t complex_id = 0;    // Complex only
  std::size_t ordinal = 0;         // position in TableDef::columns
  ColumnProperties properties;     // from the catalog's LvProp (Required, ...)

  bool fixed_length() const { return (flags & kColumnFlagFixedLength) != 0; }
  // Jet marks a column that may hold null; Required is kept in properties.
  bool nullable() const { return (flags & kColumnFlagNullable) != 0; }
  bool auto_number() const { return (flags & kColumnFlagAutoNumber) != 0; }
  bool auto_guid() const { return (flags & kColumnFlagAutoGuid) != 0; }
  bool hyperlink() const { return (flags & kColumnFlagHyperlink) != 0; }
  bool compressed_unicode() const { return (extra_flags & kColumnExtraCompressedUnicode) != 0; }
  bool is_long_value() const { return type == ColumnType::kMemo || type == ColumnType::kOle; }
  bool is_textual() const { return type == ColumnType::kText || type == ColumnType::kMemo; }
};

// One column of an index key.
struct IndexColumn {
  std::uint16_t column_number = 0;  // ColumnDef::number
  bool ascending = true;
};

// Real index flag bits (RealIndexDef::flags).
inline constexpr std::uint8_t kIndexFlagUnique = 0x01;
inline constexpr std::uint8_t kIndexFlagIgnoreNulls = 0x02;
inline constexpr std::uint8_t kIndexFlagRequired = 0x08;

// A physical index: the B-tree that holds keys.
struct RealIndexDef {
  std::uint32_t number = 0;              // position among the table's real indexes
  std::vector<IndexColumn> columns;      // key columns in key order (at most 10)
  RowLocator used_pages;                 // usage map of the index's pages
  PageNumber first_page = 0;             // root page of the B-tree
  std::uint8_t flags = 0;                // kIndexFlag* bits
  std::uint32_t unique_entry_count = 0;  // as stored; Access leaves it stale at times

  bool unique() const { return (flags & kIndexFlagUnique) != 0; }
  bool ignore_nulls() const { return (flags & kIndexFlagIgnoreNulls) != 0; }
  bool required() const { return (flags & kIndexFlagRequired) != 0; }
};

enum class IndexKind : std::uint8_t { kNormal = 0, kPrimaryKey = 1, kForeignKey = 2 };

// A logical index: a name over a real index (several may share one).
struct LogicalIndexDef {
  std::string name;              // UTF-8
  std::uint32_t number = 0;      // as stored (not always in order)
  std::uint32_t real_index = 0;  // RealIndexDef::number
  IndexKind kind = IndexKind::kNormal;
  // Foreign keys only:
  std::uint8_t related_table_type = 0;  // which side of the relation this is
  std::int32_t related_index = -1;      // logical index number in the other table
  PageNumber related_table_page = 0;    // TDEF page of the other table
  bool cascade_updates = false;
  bool cascade_deletes = false;
  bool cascade_null = false;  // deletes set the referring keys to null
};

// A usage map of one variable column (found after the indexes).
struct ColumnUsageMaps {
  std::uint16_t column_number = 0;
  RowLocator used_pages;
  RowLocator free_pages;
};

inline constexpr std::uint8_t kTableTypeUser = 0x4E;
inline constexpr std::uint8_t kTableTypeSystem = 0x53;

struct TableDef {
  std::string name;                    // from the catalog
  PageNumber tdef_page = 0;            // first page of the TDEF chain
  std::vector<PageNumber> tdef_pages;  // the whole chain in order
  std::uint32_t row_count = 0;
  std::uint32_t next_auto_number = 0;
  std::uint32_t next_complex_auto_number = 0;
  std::uint8_t table_type = kTableTypeUser;
  std::uint16_t max_column_count = 0;  // columns a row may store (with deleted ones)
  std::uint16_t variable_column_count = 0;
  std::vector<ColumnDef> columns;  // ordered by ColumnDef::number
  std::vector<RealIndexDef> real_indexes;
  std::vector<LogicalIndexDef> logical_indexes;
  std::vector<ColumnUsageMaps> column_usage_maps;
  RowLocator used_pages;  // usage map of the table's data pages
  RowLocator free_pages;  // usage map of its pages with free space
  // From the catalog's LvProp; check its status before acting on them.
  TableProperties properties;

  // Case-insensitive lookup (Jet names ignore case, also in Cyrillic);
  // nullptr when absent.
  const ColumnDef* FindColumn(std::string_view name) const;
  const ColumnDef* FindColumnByNumber(std::uint16_t number) const;
  const LogicalIndexDef* FindIndex(std::string_view name) const;
  const RealIndexDef* FindRealIndex(std::uint32_t number) const;
};

// Reads the definition whose chain starts at `tdef_page`. `name` is the
// catalog's name for the table (used in the model and in failures). Fails with
// a Corruption failure naming file, table and page on a page of the wrong
// type, a pointer out of range, a loop in the chain or a truncated block.
Result<TableDef> ReadTableDef(PageIo& pages, PageNumber tdef_page, std::string_view name);

}  // namespace tarnlow::jet
