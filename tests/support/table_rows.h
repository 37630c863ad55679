// A table's rows as the engine reads them, keyed by column name: what tests
// compare databases with.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jet/database.h"

namespace tarnlow::testing {

using TableRow = std::map<std::string, jet::Value>;

// Every row of `table`, in storage order; an empty list when the file or the
// table cannot be read (the failure goes to *error when given).
inline std::vector<TableRow> ReadTable(const std::string& file, const std::string& table,
                                       const std::string& password = {},
                                       std::string* error = nullptr) {
  std::vector<TableRow> rows;
  jet::OpenOptions options;
  options.password = password;
  auto database = jet::Database::Open(file, options);
  if (!database) {
    if (error)
      *error = database.failure().description;
    return rows;
  }
  auto t = (*database)->OpenTable(table);
  if (!t) {
    if (error)
      *error = t.failure().description;
    return rows;
  }
  auto cursor = t->Scan();
  if (!cursor) {
    if (error)
      *error = cursor.failure().description;
    return rows;
  }
  for (;;) {
    auto more = cursor->Next();
    if (!more || !*more) {
      if (!more && error)
        *error = more.failure().description;
      break;
    }
    TableRow row;
    for (std::size_t i = 0; i < t->def().columns.size(); ++i) {
      auto v = cursor->row().Get(i);
      row[t->def().columns[i].name] = v ? *v : jet::Value::Null();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Rows by the whole-number value of `key`.
inline std::map<std::int64_t, TableRow> ByKey(const std::vector<TableRow>& rows,
                                              const std::string& key) {
  std::map<std::int64_t, TableRow> out;
  for (const TableRow& row : rows) {
    std::int64_t k = 0;
    if (row.at(key).AsInt64(k)) {
      out.emplace(k, row);
    }
  }
  return out;
}

}  // namespace tarnlow::testing
