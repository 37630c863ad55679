// The catalog: the rows of MSysObjects, whose table definition is always on
// page 2. Each row names an object (table, query, relation, ...); for a table
// its Id is the first page of the table definition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"

namespace tarnlow::jet {

inline constexpr PageNumber kCatalogTdefPage = 2;
inline constexpr std::string_view kCatalogTableName = "MSysObjects";
// The catalog column that holds each object's properties (properties.h).
inline constexpr std::string_view kCatalogPropertiesColumn = "LvProp";

// MSysObjects.Type values that matter here.
inline constexpr std::int16_t kObjectTypeTable = 1;
inline constexpr std::int16_t kObjectTypeLinkedOdbc = 4;
inline constexpr std::int16_t kObjectTypeQuery = 5;
inline constexpr std::int16_t kObjectTypeLinkedTable = 6;
// MSysObjects.Flags bits that mark system objects.
inline constexpr std::uint32_t kObjectFlagSystem = 0x80000000u;
inline constexpr std::uint32_t kObjectFlagHidden = 0x00000002u;
// Id bits that hold the TDEF page (the top byte carries flags).
inline constexpr std::uint32_t kObjectIdPageMask = 0x00FFFFFFu;

struct CatalogEntry {
  std::string name;  // UTF-8
  std::int32_t id = 0;
  std::int32_t parent_id = 0;
  std::int16_t type = 0;  // kObjectType*
  std::uint32_t flags = 0;
  std::size_t index = 0;  // position in Catalog::entries
  RowLocator row;         // the MSysObjects row (for its LvProp)

  PageNumber tdef_page() const { return static_cast<std::uint32_t>(id) & kObjectIdPageMask; }
  bool is_table() const { return type == kObjectTypeTable; }
  bool is_system() const { return (flags & (kObjectFlagSystem | kObjectFlagHidden)) != 0; }
  bool is_user_table() const { return is_table() && !is_system(); }
};

struct Catalog {
  std::vector<CatalogEntry> entries;  // in MSysObjects storage order

  // The table entry named `name` (case-insensitive); nullptr when absent.
  const CatalogEntry* FindTable(std::string_view name) const;
};

}  // namespace tarnlow::jet
