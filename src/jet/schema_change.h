// Changing the schema of an open, writable database: dropping a table,
// adding an index to a table that already holds rows, dropping an index.
//
// Each change is one save (one write unit): the catalog rows, the table
// definitions, the B-tree pages and the freed pages land together, or none of
// them. Every check runs first, so a refused change leaves the file byte for
// byte as it was. Afterwards the database reads its catalog again: Tables,
// CatalogEntry pointers and TableWriters taken before must not be used (a
// writer opened before an index was added would not keep the new index).
//
// The numbering of logical indexes follows the files Access writes, which
// mdbtools relies on: the logical index that names a real index carries that
// real index's number, and the logical numbers are 0..n-1. Where a change
// moves the number of a foreign-key index, the matching index of the other
// table follows (doc/jet-schema.md).
#pragma once

#include <cstdint>
#include <string_view>

#include "jet/database.h"
#include "jet/database_creator.h"
#include "platform/status.h"

namespace tarnlow::jet {

// Failure numbers: a change the database refuses as it stands (a system
// table, a table or index in a relationship, an index name taken), and an
// index that is not there.
inline constexpr std::int32_t kErrorSchemaRefused = 2202;
inline constexpr std::int32_t kErrorIndexNotFound = 2203;

// Removes the user table `name`: its catalog row with its properties, its
// rows in MSysRelationships and its permissions in MSysACEs, and frees every
// page it owned (definition, data, long values, index pages, usage-map
// pages that hold only its maps). Fails with kErrorTableNotFound, with
// kErrorSchemaRefused for a system table or one whose relationship another
// table's definition enforces (a foreign key: drop the relationship first),
// and with kErrorCorrupt when a page the table names is not its own.
Status DropTable(Database& database, std::string_view name);

// Adds the index `spec` to `table` and builds it from the rows the table
// holds. An index with the same columns, directions and flags as one the
// table has shares its B-tree, as Access does. The definition may grow onto
// more pages. Fails with kErrorDuplicateKey when a unique index meets two
// rows with one key, with kErrorRequired when a primary key (or an index
// that disallows nulls) meets a null; with kErrorSchemaRefused when the name
// is taken, a second primary key is asked for, or the table has 32 indexes;
// with kErrorBadTableSpec for a column that is not there or cannot be
// indexed; with kErrorUnsupportedFeature when the keys of a text column's
// sort order cannot be built.
Status CreateIndex(Database& database, std::string_view table, const IndexSpec& spec);

// Removes the logical index `index` of `table`, and its B-tree with its pages
// when no other logical index shares it. Fails with kErrorIndexNotFound, and
// with kErrorSchemaRefused for a foreign-key index or one a relationship uses.
Status DropIndex(Database& database, std::string_view table, std::string_view index);

}  // namespace tarnlow::jet
