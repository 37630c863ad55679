// Object properties: the LvProp blob of an object's MSysObjects row, where
// Access keeps what the table definition has no room for (a column's
// Required, its caption, default value, ...).
//
// Blob: "MR2\0" (Jet 4; "KKD\0" in Jet 3), then chunks:
//   OFFSET  SIZE  DESCRIPTION
//   0       4     chunk length, these 6 bytes included
//   4       2     chunk type: 0x80 the name pool; 0x00..0x02 a property block
// Name pool: names, each a 2-byte byte length and UCS-2.
// Property block:
//   0       4     block length
//   4       2     length of the block's object name (the column; the table's
//                 own block names the table)
//   6       ...   the name, UCS-2, then records until the chunk ends:
//   +0      2     record length
//   +2      1     DDL flag
//   +3      1     value type (a ColumnType code)
//   +4      2     name pool index of the property's name
//   +6      2     value length
//   +8      ...   the value as a column of that type stores it
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/database.h"

namespace tarnlow::jet {

inline constexpr std::string_view kPropertiesMagicJet4{"MR2\0", 4};
inline constexpr std::string_view kRequiredProperty = "Required";

struct Property {
  std::string name;  // UTF-8
  std::uint8_t type = 0;
  std::vector<std::byte> value;
};
struct PropertyBlock {
  std::string object;  // column (or table) name
  std::vector<Property> properties;
};

// Parses an LvProp blob. Fails with a Corruption failure naming `where`.
Result<std::vector<PropertyBlock>> ParseProperties(std::span<const std::byte> blob,
                                                   const Where& where);
// Builds an LvProp blob of `blocks` (names pooled in order of first use).
std::vector<std::byte> BuildProperties(const std::vector<PropertyBlock>& blocks);

// The columns of `table` whose Required property is true.
Result<std::vector<std::string>> ReadRequiredColumns(Database& database, const CatalogEntry& table);

}  // namespace tarnlow::jet
