// Index keys: the bytes that an index entry stores for a row, built from the
// row's values of the index columns. Keys compare as unsigned byte strings;
// that order is the index's order. doc/jet-indexes.md describes each type's
// encoding.
//
// Per key column:
//   null:      one flag byte, 0x00 ascending, 0xFF descending
//   non-null:  a start flag, 0x7F ascending, 0x80 descending, then the value:
//     Boolean                 0x00 true / 0xFF false (never null; null is false)
//     Byte                    the byte
//     Integer, Long, Currency big-endian two's complement, sign bit flipped
//     Single, Double, Date    big-endian IEEE 754; sign bit flipped when >= 0,
//                             every bit inverted when < 0
//     Binary, GUID            8-byte groups, each followed by a length byte
//                             (9: more follows); GUIDs in canonical order
//     Text, Memo              codes of the column's sort order (collation.h)
//   descending columns invert the value bytes (text: see collation.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/index/collation.h"
#include "platform/status.h"

namespace tarnlow::jet {

using IndexKey = std::vector<std::uint8_t>;

// Flag bytes that start each column's part of a key.
inline constexpr std::uint8_t kKeyNullAscending = 0x00;
inline constexpr std::uint8_t kKeyNullDescending = 0xFF;
inline constexpr std::uint8_t kKeyStartAscending = 0x7F;
inline constexpr std::uint8_t kKeyStartDescending = 0x80;

// One key column, resolved against the table definition.
struct KeyColumn {
  std::string name;  // for failures
  ColumnType type = ColumnType::kLong;
  std::size_t ordinal = 0;  // position in TableDef::columns (Row::Get)
  bool ascending = true;
  std::optional<TextCollation> collation;  // Text and Memo; nullopt: not supported
  SortOrder sort_order;                    // as stored, for messages
};

// Builds keys for one real index. Reading an index never needs it; building
// or checking keys does.
class KeyEncoder {
 public:
  // Resolves the index's columns. `default_sort_order` (the header's) stands
  // for a text column whose stored sort order is 0. Fails with Corruption when
  // an index column is missing from the table.
  static Result<KeyEncoder> ForIndex(const TableDef& table, const RealIndexDef& index,
                                     SortOrder default_sort_order, std::string index_name);

  const std::vector<KeyColumn>& columns() const { return columns_; }

  // Empty when every column can be encoded; otherwise why not (a column type
  // such as Numeric, or a text sort order the engine does not know). A table
  // with such an index must stay read-only.
  const std::string& unsupported_reason() const { return unsupported_; }

  // The key of `values`, one per column in key order. Fewer values than
  // columns give the key of that prefix, which sorts before every longer key
  // that starts with it (what a seek on leading columns needs).
  // Failures: kErrorUnsupportedFeature (type or sort order, or a character the
  // sort order cannot encode), kErrorInvalidArgument (a value of the wrong
  // kind, more values than columns).
  Result<IndexKey> Encode(std::span<const Value> values) const;

 private:
  std::string table_;
  std::string index_;
  std::vector<KeyColumn> columns_;
  std::string unsupported_;
};

// Appends one column's part of a key. Failures as KeyEncoder::Encode, the
// description naming `column` only; callers add table and index.
Status AppendKeyColumn(const KeyColumn& column, const Value& value, IndexKey& out);

// The key bytes as hex for messages ("7F 80 00 00 01").
std::string KeyToHex(std::span<const std::uint8_t> key);

}  // namespace tarnlow::jet
