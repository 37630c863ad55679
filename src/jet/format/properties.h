// Object properties: what Access keeps outside the table definition, in the
// catalog row's LvProp column (a long binary value). For a table these are its
// own settings (Description, GUID, ...) and, per column, Required,
// AllowZeroLength, DefaultValue, Format, DecimalPlaces and the rest. The
// engine needs Required: a null in a required column must be refused.
//
// The blob (all integers little-endian; see doc/jet-format.md):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     signature "MR2\0" (Jet 4)
//   4       ...   chunks, to the end of the blob
//
// Chunk:
//   0       4     chunk length, these 6 header bytes included
//   4       2     chunk type: 0x80 the name pool; 0x00, 0x01, 0x02 a property map
//   6       ...   body
//
// Name pool body: names one after another, each a 2-byte byte length and
// UCS-2 text. Property maps refer to names by their position in the pool.
//
// Property map body:
//   0       4     length of the map-name block, these 4 bytes included
//   4       2     byte length N of the map name (absent when the block is 4 long)
//   6       N     map name, UCS-2: a column's name; empty for the object itself
//   ...           properties, to the end of the chunk
//
// Property:
//   0       2     property length, these 8 header bytes included
//   2       1     flags (kept as stored)
//   3       1     data type (a ColumnType code: 0x01 Boolean, 0x0A Text, ...)
//   4       2     index of the property's name in the name pool
//   6       2     data size D
//   8       D     value, stored as a column of that type stores it in a row
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/byte_reader.h"
#include "jet/format/errors.h"
#include "jet/format/value.h"

namespace tarnlow::jet {

struct TableDef;
struct ColumnDef;

inline constexpr std::size_t kPropertySignatureSize = 4;
inline constexpr std::size_t kPropertyChunkLengthOffset = 0;
inline constexpr std::size_t kPropertyChunkTypeOffset = 4;
inline constexpr std::size_t kPropertyChunkHeaderSize = 6;
inline constexpr std::uint16_t kPropertyChunkNames = 0x80;
inline constexpr std::uint16_t kPropertyChunkObjectMap = 0x00;
inline constexpr std::uint16_t kPropertyChunkColumnMap = 0x01;
inline constexpr std::uint16_t kPropertyChunkOtherMap = 0x02;  // seen by mdbtools, meaning unknown
inline constexpr std::size_t kPropertyNameLengthSize = 2;
inline constexpr std::size_t kPropertyMapNameBlockLengthSize = 4;
inline constexpr std::size_t kPropertyLengthOffset = 0;
inline constexpr std::size_t kPropertyFlagsOffset = 2;
inline constexpr std::size_t kPropertyTypeOffset = 3;
inline constexpr std::size_t kPropertyNameIndexOffset = 4;
inline constexpr std::size_t kPropertyDataSizeOffset = 6;
inline constexpr std::size_t kPropertyHeaderSize = 8;
static_assert(kPropertyChunkHeaderSize == kPropertyChunkTypeOffset + 2);
static_assert(kPropertyHeaderSize == kPropertyDataSizeOffset + 2);

// Names of the properties the engine itself interprets.
inline constexpr std::string_view kPropertyRequired = "Required";
inline constexpr std::string_view kPropertyAllowZeroLength = "AllowZeroLength";
inline constexpr std::string_view kPropertyDefaultValue = "DefaultValue";

struct Property {
  std::string name;        // UTF-8, from the name pool
  std::uint8_t type = 0;   // ColumnType code as stored
  std::uint8_t flags = 0;  // as stored; meaning unknown
  Value value;             // decoded by type; a 16-byte Binary named GUID as a Guid
};

// The properties of one object (the table, or one of its columns), in stored
// order. Jet treats property names case-insensitively.
struct PropertyMap {
  std::string name;  // the column's name; empty for the table's own map
  std::vector<Property> properties;

  // The property `name` (case-insensitive); nullptr when absent.
  const Property* Find(std::string_view name) const;
};

// A decoded blob: every map, in stored order, names unique (case-insensitive;
// a repeated map name adds to the first map of that name).
struct PropertyBlob {
  std::vector<PropertyMap> maps;

  // The map named `name` (case-insensitive; "" for the object's own map);
  // nullptr when absent.
  const PropertyMap* Find(std::string_view name) const;
};

// Decodes an LvProp blob. An empty blob has no maps. Fails with kErrorCorrupt
// (naming `where`) on a wrong signature, a chunk or property whose length
// leaves its container or is too short to hold its header, a map before the
// name pool, or a name index past the pool. Chunks of unknown type are passed
// over.
Result<PropertyBlob> DecodeProperties(std::span<const std::byte> blob, const Where& where);

// The blob of `blob`'s maps, in order, as Access lays one out: the name pool
// (names in order of first use), then a chunk per map, the object's own (name
// "") as type 0x00 with an empty name, a column's as type 0x01. Boolean
// properties take one byte (0xFF for Yes), Text and Memo ones UCS-2; a
// property of another kind is left out. Empty when no map has a property.
std::vector<std::byte> EncodeProperties(const PropertyBlob& blob);

// What the engine reads from a column's properties, and all of them.
struct ColumnProperties {
  // Required = Yes: the column refuses null. Absent means No.
  bool required = false;
  // AllowZeroLength = No: a Text or Memo column refuses "". Absent means Yes,
  // as Jet imposes nothing a property does not ask for.
  bool allow_zero_length = true;
  // The DefaultValue expression as Access stores it ("0", "=Now()", "\"x\"").
  std::optional<std::string> default_value;
  PropertyMap all;  // every property of the column
};

// The table's properties as loaded with its definition. A blob that cannot be
// decoded leaves the rows readable: `status` keeps the failure, and every
// map stays empty, so callers that act on properties must check `status`
// (ColumnRequired does).
struct TableProperties {
  Status status;      // the decoding failure, if any
  PropertyMap table;  // the table's own map
};

// Fills `def.properties` and each column's `properties` from `blob`; on a
// decoding failure records it in `def.properties.status` instead.
void ApplyProperties(TableDef& def, std::span<const std::byte> blob, const Where& where);

// Whether `column` of `def` is required. Fails when the table's properties
// could not be read, so that a writer never takes a null for allowed only
// because the blob was damaged.
Result<bool> ColumnRequired(const TableDef& def, const ColumnDef& column);

}  // namespace tarnlow::jet
