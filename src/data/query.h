// What a query run through Connection::Run hands back: the columns of a
// SELECT with their Jet types, its rows one at a time, and for a statement
// the number of rows it changed. The ODBC driver and other clients read
// results through these types only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace tarnlow::data {

struct QueryColumn {
  std::string name;         // as the select list names it (its alias, else the column's name)
  std::string table;        // the base table, empty for an expression
  std::string base_column;  // the base column, empty for an expression
  jet::ColumnType type = jet::ColumnType::kText;  // of its values (an expression: of its result)
  // Text: length in characters; Binary: bytes; Memo and OLE: 1073741823 (what
  // Access allows); else the type's size in bytes.
  std::uint32_t size = 0;
  bool nullable = true;
  bool auto_number = false;
};

// A forward-only result; raises DataError (data/errors.h) on failure.
class QueryRows {
 public:
  virtual ~QueryRows() = default;
  virtual const std::vector<QueryColumn>& columns() const = 0;
  // Moves to the next row; false past the last row.
  virtual bool Next() = 0;
  // REQUIRES: the last Next() returned true. One value a column.
  virtual const std::vector<jet::Value>& row() const = 0;
  // REQUIRES: the last Next() returned true. The value of one column; it may
  // cost less than the whole row, whose other columns need not be read.
  virtual jet::Value Get(std::size_t column) const { return row().at(column); }
};

struct QueryOutcome {
  std::unique_ptr<QueryRows> rows;  // a SELECT: the rows (non-null); a statement: null
  std::int64_t rows_affected = -1;  // INSERT/UPDATE/DELETE: rows changed; DDL: 0
};

}  // namespace tarnlow::data
