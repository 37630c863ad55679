// The system tables of a new Access 2000 database and the catalog rows that
// name them, as the blank files Access writes have them: MSysObjects (on
// page 2, with its Id and ParentIdName indexes), MSysACEs, MSysQueries,
// MSysRelationships and MSysAccessObjects, and the containers (Tables,
// Databases, Relationships, the Access object folders) and MSysDb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/database_creator.h"

namespace tarnlow::jet {

// MSysObjects.Id of the container folders and parents of the catalog rows.
inline constexpr std::int32_t kObjectIdRoot = 0x0F000000;
inline constexpr std::int32_t kObjectIdTables = 0x0F000001;
inline constexpr std::int32_t kObjectIdDatabases = 0x0F000002;
inline constexpr std::int32_t kObjectIdRelationships = 0x0F000003;
inline constexpr std::int32_t kObjectIdMSysDb = 0x10000000;
// Access's own folders carry ids from the top bit on, and the objects Access
// adds later (relationships) the ids after them.
inline constexpr std::uint32_t kObjectIdAccessFolders = 0x80000000u;
inline constexpr std::uint32_t kAccessFolderCount = 6;
inline constexpr std::int16_t kObjectTypeContainer = 3;
inline constexpr std::int16_t kObjectTypeDatabase = 2;
inline constexpr std::int16_t kObjectTypeRelationship = 8;
// MSysAccessObjects is a table of Access's own, flagged hidden rather than system.
inline constexpr std::uint32_t kObjectFlagAccessTable = 0x00000002u;

// The system tables, MSysObjects first (it must get page 2).
std::vector<TableSpec> SystemTableSpecs();

// A catalog row other than a table's: a container or MSysDb.
struct FolderRow {
  std::int32_t id = 0;
  std::int32_t parent_id = 0;
  std::string name;
  std::int16_t type = kObjectTypeContainer;
  std::uint32_t flags = 0;
};
std::vector<FolderRow> SystemFolderRows();

}  // namespace tarnlow::jet
