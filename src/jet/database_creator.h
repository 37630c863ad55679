// Creating Jet 4 files and tables: a new database in the Access 2000 format
// (4096-byte pages, General sort order, the system tables Access expects) and
// new tables with columns of every type, auto-numbers, required columns and
// indexes.
//
// A new table is written as Jet lays one out: its TDEF page (a chain when the
// definition is long), one data page of usage-map rows (the table's pages,
// its pages with free space, each index's pages, each long-value column's
// pages), an empty leaf as the root of every index, and its row in
// MSysObjects, added through the table writer so that the catalog's own
// indexes stay in order. The Required, AllowZeroLength, DefaultValue,
// ValidationRule and ValidationText properties go to the row's LvProp, where
// Access and the readers look for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/format/table_def.h"
#include "jet/relationships.h"
#include "platform/status.h"

namespace tarnlow::jet {

// Failure number of an invalid table description.
inline constexpr std::int32_t kErrorBadTableSpec = 2201;

struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::kLong;
  // Text: characters (1..255); Binary: bytes (1..510). Ignored for the rest.
  std::uint16_t size = 255;
  bool compressed_unicode = true;  // Text and Memo
  bool required = false;           // written as the Required property
  bool auto_number = false;        // Long only
  std::uint8_t precision = 18;     // Numeric (1..28)
  std::uint8_t scale = 0;          // Numeric (0..precision)
  // System tables only: flag bits as Access writes them, replacing the usual.
  std::uint8_t flags_override = 0;
  // The properties Access keeps for rules and defaults, written when set:
  // DefaultValue and ValidationRule as expressions (expr/expression.h),
  // ValidationText as the message a refusal shows, AllowZeroLength.
  std::optional<std::string> default_value = std::nullopt;
  std::optional<std::string> validation_rule = std::nullopt;
  std::optional<std::string> validation_text = std::nullopt;
  std::optional<bool> allow_zero_length = std::nullopt;
};

struct IndexColumnSpec {
  std::string column;
  bool ascending = true;
};

struct IndexSpec {
  std::string name;
  std::vector<IndexColumnSpec> columns;  // 1..10
  bool primary = false;                  // implies unique and required
  bool unique = false;
  bool ignore_nulls = false;
  bool required = false;  // no null in any key column (implied by primary)
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;
  bool system = false;  // TDEF type 0x53 and the system flag in the catalog
  // The table's own ValidationRule (naming columns in brackets) and its text.
  std::optional<std::string> validation_rule = std::nullopt;
  std::optional<std::string> validation_text = std::nullopt;
};

struct CreateOptions {
  std::uint16_t code_page = 1252;
  // OLE automation date of the header and of the catalog rows; 0: now.
  double creation_date = 0;
  // Up to 20 characters; empty: no password.
  std::string password;
};

// Checks a table description: names present and unique (case-insensitively),
// sizes in range, index columns known, at most one primary key. Fails with
// kErrorBadTableSpec naming the table and what is wrong.
Status CheckTableSpec(const TableSpec& spec);

// Creates a new database at `path` with the system tables, then `tables`,
// then `relationships` between them, written as Access writes them: rows of
// MSysRelationships and MSysObjects, and for enforced ones a foreign-key
// index in both tables' definitions (relationships.h; the referring side
// over an index of the table on the foreign key when it has one, else over
// a new one). An enforced relationship needs a unique index of the
// referenced table on the referenced columns; columns pair up by type;
// cascading relationships may not lead back to where they start. The
// grbit's one-to-one bit is set as Access sets it (a unique index on the
// foreign key). The file is built under a temporary name beside `path` and
// renamed at the end, so a failure leaves no file behind (nor a half-made
// one). Fails with kErrorInvalidArgument when `path` already exists, with
// kErrorBadTableSpec on a wrong table or relationship.
Status CreateDatabase(const std::string& path, const CreateOptions& options,
                      const std::vector<TableSpec>& tables = {},
                      const std::vector<Relationship>& relationships = {});

// Adds the table `spec` to an open, writable database: its pages and its
// catalog row in one save, so a failure leaves the file as it was. The
// database's catalog is read again afterwards, so the table can be opened at
// once.
Status CreateTable(Database& database, const TableSpec& spec);

}  // namespace tarnlow::jet
