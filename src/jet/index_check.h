// Integrity check of indexes: every real index of every user table must hold
// exactly the table's rows, each once, under the key encoded from the row's
// values, with its entries in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/database.h"

namespace tarnlow::jet {

struct IndexFault {
  std::string table;
  std::string index;       // the logical names over the real index, comma-separated
  std::int64_t page = -1;  // the index page, -1 when none applies
  std::string what;        // Russian, one line
};

struct IndexCheckReport {
  std::size_t tables = 0;
  std::size_t indexes = 0;  // real indexes walked
  std::size_t entries = 0;  // index entries read
  std::vector<IndexFault> faults;
  std::vector<std::string> notes;  // what could not be checked and why (not faults)
  bool ok() const { return faults.empty(); }
};

// Checks one table's indexes into `report`. Fails only when the table itself
// cannot be read (its definition or data pages); damage inside an index is a
// fault in the report. The stored "unique entry count" is not checked: Access
// leaves it stale.
Status CheckTableIndexes(Database& database, Table& table, IndexCheckReport& report);

// CheckTableIndexes over every user table; a table that cannot be read is a
// fault of that table (with no index named), and the rest are still checked.
Result<IndexCheckReport> CheckIndexes(Database& database);

// One line per fault, as `mdbtool check` prints them.
std::string FormatFault(const IndexFault& fault);

}  // namespace tarnlow::jet
