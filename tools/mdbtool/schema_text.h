// The schema as text: each user table as a CREATE TABLE block in the layout
// of mdbtools' mdb-schema (Access dialect), then its indexes as comments.
// Column types, sizes and "NOT NULL" (Boolean and required columns) match
// mdb-schema. A table whose properties cannot be read gets a comment line with
// the failure before its block, and no NOT NULL but for Booleans.
#pragma once

#include <string>

#include "jet/database.h"

namespace tarnlow::mdbtool {

// The type as mdb-schema names it, with its size ("Text (50)").
std::string SchemaTypeName(const jet::ColumnDef& column);

Result<std::string> SchemaText(jet::Database& db);

}  // namespace tarnlow::mdbtool
