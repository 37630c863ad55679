// The data-definition statements (CREATE TABLE, CREATE [UNIQUE] INDEX, DROP
// TABLE, DROP INDEX), parsed and run apart from the queries: the SQL parser
// hands every statement that starts with CREATE or DROP here.
#pragma once

#include <cstdint>
#include <string_view>

#include "data/store.h"
#include "platform/status.h"

namespace tarnlow::data::sql {

// Runs the data-definition statement `text` on `database`. Fails with the
// parser's numbers on a text it does not take, with the engine's on a
// refusal.
Result<std::int64_t> RunDefinition(std::string_view text, StoredDatabase& database);

}  // namespace tarnlow::data::sql
