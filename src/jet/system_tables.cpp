/*
 * Builds, as plain data, the description of the system tables and of the container rows in the
 * catalog. SystemTableSpecs returns one TableSpec per system table, assembled from the Fixed,
 * Variable and Index helpers, and SystemFolderRows returns the catalog rows that are not tables.
 * Nothing here touches a database, and each call builds its result anew, so a caller may alter
 * what it gets. The order of tables, columns and rows is part of the result.
 */
#include "jet/system_tables.h"

#include <iterator>

namespace tarnlow::jet {
namespace {

// Column flag bytes that Access writes for the system tables' columns.
constexpr std::uint8_t kSystemFixedFlags = 0x13;
constexpr std::uint8_t kSystemVariableFlags = 0x12;
constexpr std::uint8_t kSystemBinaryFlags = 0x32;
constexpr std::uint16_t kSystemNameChars = 255;  // 510 bytes, as Access sizes them
constexpr std::uint16_t kSystemBinaryBytes = 510;
// MSysAccessObjects.Data: a fixed column of an undocumented type, 3992 bytes.
constexpr auto kAccessObjectDataType = static_cast<ColumnType>(0x11);
constexpr std::uint16_t kAccessObjectDataBytes = 3992;

// Leaves size at the ColumnSpec default and turns text compression off. The override replaces the
// flags that would otherwise follow from the type, so a system column must come through here or
// through Variable to get them.
ColumnSpec Fixed(std::string name, ColumnType type) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  c.compressed_unicode = false;
  c.flags_override = kSystemFixedFlags;
  return c;
}

// Callers pass a size for the text and binary columns and leave it 0 for the Memo and OLE ones. Of
// the types used here, binary alone gets its own flag byte; OLE shares the one for text and memo.
ColumnSpec Variable(std::string name, ColumnType type, std::uint16_t size = 0) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  c.size = size;
  c.compressed_unicode = false;
  c.flags_override = type == ColumnType::kBinary ? kSystemBinaryFlags : kSystemVariableFlags;
  return c;
}

// The flags are positional at every call: primary, unique, then ignore_nulls. So {"Id"}, true,
// true is a unique primary key, and false, false, true is a plain index that ignores nulls.
IndexSpec Index(std::string name, std::vector<std::string> columns, bool primary, bool unique,
                bool ignore_nulls = false) {
  IndexSpec index;
  index.name = std::move(name);
  // The order of the names becomes the order of the key columns, so {"ParentId", "Name"} sorts by
  // parent first and by name within it.
  for (std::string& column : columns) {
    index.columns.push_back(IndexColumnSpec{std::move(column), true});
  }
  index.primary = primary;
  index.unique = unique;
  index.ignore_nulls = ignore_nulls;
  return index;
}

}  // namespace

std::vector<TableSpec> SystemTableSpecs() {
  std::vector<TableSpec> out;

  TableSpec objects;
  objects.name = "MSysObjects";
  objects.system = true;
  objects.columns = {
      Fixed("Id", ColumnType::kLong),
      Fixed("ParentId", ColumnType::kLong),
      Variable("Name", ColumnType::kText, kSystemNameChars),
      Fixed("Type", ColumnType::kInteger),
      Fixed("DateCreate", ColumnType::kDateTime),
      Fixed("DateUpdate", ColumnType::kDateTime),
      Variable("Owner", ColumnType::kBinary, kSystemBinaryBytes),
      Fixed("Flags", ColumnType::kLong),
      Variable("Database", ColumnType::kMemo),
      Variable("Connect", ColumnType::kMemo),
      Variable("ForeignName", ColumnType::kText, kSystemNameChars),
      Variable("RmtInfoShort", ColumnType::kBinary, kSystemBinaryBytes),
      Variable("RmtInfoLong", ColumnType::kOle),
      Variable("Lv", ColumnType::kOle),
      Variable("LvProp", ColumnType::kOle),
      Variable("LvModule", ColumnType::kOle),
      Variable("LvExtra", ColumnType::kOle),
  };
  // The second index allows one Name per ParentId. SystemFolderRows keeps to that: its nine rows
  // under the root have nine different names, and MSysDb stands under Databases.
  objects.indexes = {Index("Id", {"Id"}, true, true),
                     Index("ParentIdName", {"ParentId", "Name"}, false, true)};
  // Access marks the catalog's primary key unique but not required.
  out.push_back(std::move(objects));

  TableSpec aces;
  aces.name = "MSysACEs";
  aces.system = true;
  aces.columns = {Fixed("ObjectId", ColumnType::kLong),
                  Variable("SID", ColumnType::kBinary, kSystemBinaryBytes),
                  Fixed("ACM", ColumnType::kLong), Fixed("FInheritable", ColumnType::kBoolean)};
  aces.indexes = {Index("ObjectId", {"ObjectId"}, false, false)};
  out.push_back(std::move(aces));

  TableSpec queries;
  queries.name = "MSysQueries";
  queries.system = true;
  queries.columns = {Fixed("ObjectId", ColumnType::kLong),
                     Fixed("Attribute", ColumnType::kByte),
                     Variable("Order", ColumnType::kBinary, kSystemBinaryBytes),
                     Variable("Name1", ColumnType::kText, kSystemNameChars),
                     Variable("Name2", ColumnType::kText, kSystemNameChars),
                     Variable("Expression", ColumnType::kMemo),
                     Fixed("Flag", ColumnType::kInteger),
                     Fixed("LvExtra", ColumnType::kLong)};
  // The key has three columns although the index name mentions two; Order is what tells apart rows
  // with the same ObjectId and Attribute.
  queries.indexes = {Index("ObjectIdAttribute", {"ObjectId", "Attribute", "Order"}, false, true)};
  out.push_back(std::move(queries));

  TableSpec relationships;
  relationships.name = "MSysRelationships";
  relationships.system = true;
  relationships.columns = {Variable("szRelationship", ColumnType::kText, kSystemNameChars),
                           Fixed("grbit", ColumnType::kLong),
                           Fixed("ccolumn", ColumnType::kLong),
                           Fixed("icolumn", ColumnType::kLong),
                           Variable("szObject", ColumnType::kText, kSystemNameChars),
                           Variable("szColumn", ColumnType::kText, kSystemNameChars),
                           Variable("szReferencedObject", ColumnType::kText, kSystemNameChars),
                           Variable("szReferencedColumn", ColumnType::kText, kSystemNameChars)};
  // None of the three is unique, so one relationship name, or one table name, may stand in several
  // rows. They are the sole indexes here that pass ignore_nulls.
  relationships.indexes = {Index("szRelationship", {"szRelationship"}, false, false, true),
                           Index("szObject", {"szObject"}, false, false, true),
                           Index("szReferencedObject", {"szReferencedObject"}, false, false, true)};
  out.push_back(std::move(relationships));

  // A table of Access's own (forms and layout data); empty in a new file.
  TableSpec access_objects;
  access_objects.name = "MSysAccessObjects";
  // These two columns are filled in by hand because Fixed would set the system flag byte. Here
  // flags_override keeps its default, and the table's system field is not set either, unlike in
  // the four tables before it.
  ColumnSpec data;
  data.name = "Data";
  data.type = kAccessObjectDataType;
  data.size = kAccessObjectDataBytes;
  data.compressed_unicode = false;
  ColumnSpec id;
  id.name = "ID";
  id.type = ColumnType::kLong;
  access_objects.columns = {data, id};
  access_objects.indexes = {Index("AOIndex", {"ID"}, true, true)};
  out.push_back(std::move(access_objects));
  return out;
}

std::vector<FolderRow> SystemFolderRows() {
  std::vector<FolderRow> rows = {
      {kObjectIdTables, kObjectIdRoot, "Tables", kObjectTypeContainer, kObjectFlagSystem},
      {kObjectIdDatabases, kObjectIdRoot, "Databases", kObjectTypeContainer, kObjectFlagSystem},
      {kObjectIdRelationships, kObjectIdRoot, "Relationships", kObjectTypeContainer,
       kObjectFlagSystem},
      {kObjectIdMSysDb, kObjectIdDatabases, "MSysDb", kObjectTypeDatabase, kObjectFlagSystem},
  };
  const char* const kAccessFolders[] = {"DataAccessPages", "Forms",   "Modules",
                                        "Reports",         "Scripts", "SysRel"};
  // The header promises ids after the folders' own to later objects, counted by
  // kAccessFolderCount. A name added here without raising that constant would take an id meant for
  // one of them.
  static_assert(std::size(kAccessFolders) == kAccessFolderCount);
  // Counted unsigned because the first id has the top bit set and is past the int32 range. The
  // cast gives the stored form: DataAccessPages, 0x80000000, becomes -2147483648, and SysRel, five
  // later, becomes -2147483643.
  std::uint32_t id = kObjectIdAccessFolders;
  for (const char* name : kAccessFolders) {
    rows.push_back({static_cast<std::int32_t>(id++), kObjectIdRoot, name, kObjectTypeContainer, 0});
  }
  return rows;
}

}  // namespace tarnlow::jet
