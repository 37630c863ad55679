// The Jet 4 row layout, independent of where the row lies on its page:
//
//   OFFSET           SIZE  DESCRIPTION
//   0                2     number of columns stored in this row
//   2                ...   fixed-length columns at 2 + ColumnDef::fixed_offset
//   ...              ...   variable-length column data
//   E-2V-4           2     end of the variable data ("eod")
//   E-2V-2 .. E-4    2*V   variable offset table, in reverse: entry i at E-4-2i
//   E-2              2     V = number of variable columns stored in the row
//   E .. end         N     null mask, N = (columns + 7) / 8, bit set = not null;
//                          Boolean columns keep their value in their bit
//
// where E = row size - N. Columns numbered at or past the row's own column
// count (added after the row was written) read as null. The variable area is
// absent when the table has no variable columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/byte_reader.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace tarnlow::jet {

inline constexpr std::size_t kRowColumnCountSize = 2;
inline constexpr std::size_t kRowVarCountSize = 2;
inline constexpr std::size_t kRowVarEntrySize = 2;
inline constexpr std::size_t kRowEodSize = 2;

// Stored sizes of the fixed-length types.
inline constexpr std::size_t kSizeByte = 1;
inline constexpr std::size_t kSizeInteger = 2;
inline constexpr std::size_t kSizeLong = 4;
inline constexpr std::size_t kSizeCurrency = 8;
inline constexpr std::size_t kSizeSingle = 4;
inline constexpr std::size_t kSizeDouble = 8;
inline constexpr std::size_t kSizeDateTime = 8;
inline constexpr std::size_t kSizeGuid = 16;
inline constexpr std::size_t kSizeNumeric = 17;  // sign byte + 16 magnitude bytes
inline constexpr std::size_t kSizeComplex = 4;

// Where one column's value lies inside the row's bytes.
struct ColumnSlice {
  bool is_null = true;
  bool boolean = false;  // Boolean columns: the value
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// A row split into its columns (per TableDef::columns). Owns a copy of the row
// bytes, so it outlives the page it came from.
struct CrackedRow {
  std::vector<std::byte> bytes;
  std::vector<ColumnSlice> columns;
  std::span<const std::byte> Of(const ColumnSlice& s) const {
    return std::span<const std::byte>(bytes).subspan(s.offset, s.size);
  }
};

// The bytes a fixed-length column takes in a row: its type's size, or the
// column's own length for the types the definition sizes (fixed text, binary).
std::size_t FixedSizeOf(const ColumnDef& column);

// Whether every value of `type` has the same size (all in-row types but text
// and binary). Its column may still lie in the variable part of the row
// (Access keeps Numeric columns and some GUID columns there); the value then
// takes the same FixedSizeOf bytes, between its variable offsets.
bool HasTypeSize(ColumnType type);

// Splits `row` into columns. Fails (naming `where`) when a column's bytes lie
// outside the row or the offset tables contradict each other.
Status CrackRow(const TableDef& def, std::span<const std::byte> row, const Where& where,
                CrackedRow& out);

// Decodes an in-row value (every type but Memo and OLE, whose slices hold a
// long-value reference: see long_value.h).
Result<Value> DecodeInRowValue(const ColumnDef& column, std::span<const std::byte> bytes,
                               const Where& where);

// The text value of stored text `bytes` (a Text or Memo column's), keeping
// its UCS-2 where its decoding is exact so that it is written again from it.
// `owned`, when given, holds the same bytes and may be taken.
Value DecodeTextValue(std::span<const std::byte> bytes, std::vector<std::byte>* owned = nullptr);

}  // namespace tarnlow::jet
