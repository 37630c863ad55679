// The schema as text: each user table as a CREATE TABLE block in the layout
// of mdbtools' mdb-schema (Access dialect), then its indexes as comments.
// Column types and sizes match mdb-schema; "NOT NULL" is written for Boolean
// columns only (mdb-schema also takes it from the Required property, which
// lives in the properties blob rather than the table definition).
#pragma once

#include <string>

#include "jet/database.h"

namespace tarnlow::mdbtool {

// The type as mdb-schema names it, with its size ("Text (50)").
std::string SchemaTypeName(const jet::ColumnDef& column);

Result<std::string> SchemaText(jet::Database& db);

}  // namespace tarnlow::mdbtool
