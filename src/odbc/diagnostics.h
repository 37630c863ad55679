// Diagnostics of one handle: the records the last call left, read back with
// SQLGetDiagRec and SQLGetDiagField. Every call but the diagnostic ones
// clears them first. Messages carry the engine's Russian description; none
// ever holds a password (the engine's descriptions hold none, and the driver
// never puts the connection text into one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/errors.h"
#include "odbc/odbc_api.h"

namespace tarnlow::odbc {

// What every message starts with, as ODBC components name themselves.
inline constexpr const char* kMessagePrefix = "[Tarnlow][ODBC] ";

struct DiagRecord {
  std::string sqlstate;  // five characters
  std::int32_t native = 0;
  std::string message;  // with kMessagePrefix
};

struct Diagnostics {
  std::vector<DiagRecord> records;
  SQLRETURN return_code = SQL_SUCCESS;
  SQLLEN row_count = 0;  // SQL_DIAG_ROW_COUNT of the last statement

  void Clear() {
    records.clear();
    return_code = SQL_SUCCESS;
  }
  void Add(std::string sqlstate, std::string message, std::int32_t native = 0) {
    records.push_back({std::move(sqlstate), native, kMessagePrefix + message});
  }
};

// The SQLSTATE that fits a failure of the data layer or the engine: 23000 a
// refused row (duplicate, required field, a relationship's refusal), 42S02 no
// such table, 42S22 no such
// column, 42000 a statement that does not parse, 07002 a count of values
// that does not match the statement's markers, 28000 a wrong password,
// 22018 a value the column cannot take, 08004 a database that another
// program holds (busy), 08001 a file that cannot be opened, HY000 otherwise.
std::string SqlStateOf(const data::DataError& error);

}  // namespace tarnlow::odbc
