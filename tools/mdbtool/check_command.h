// `mdbtool check FILE`: every row and value of every user table read, and the
// integrity check of every index (jet/index_check.h), one fault per line.
#pragma once

#include <cstdio>

#include "jet/database.h"

namespace tarnlow::mdbtool {

// Error number of a check that found faults.
inline constexpr std::int32_t kCheckErrorFaults = 2301;

// Checks `db`, writing each fault, each note on what could not be checked and
// a summary line to `out`. Fails with kCheckErrorFaults when a table cannot be
// read to its end (its fault is the engine's description) or an index is faulty.
Status CheckDatabase(jet::Database& db, std::FILE* out);

}  // namespace tarnlow::mdbtool
