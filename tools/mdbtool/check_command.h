// `mdbtool check FILE`: the integrity check of every index of every user
// table (jet/index_check.h), printed one fault per line.
#pragma once

#include <cstdio>

#include "jet/database.h"

namespace tarnlow::mdbtool {

// Error number of a check that found faults.
inline constexpr std::int32_t kCheckErrorFaults = 2301;

// Checks `db`, writing each fault, each note on what could not be checked and
// a summary line to `out`. Fails with kCheckErrorFaults when any index is
// faulty, and with the engine's failure when a table cannot be read at all.
Status CheckDatabase(jet::Database& db, std::FILE* out);

}  // namespace tarnlow::mdbtool
