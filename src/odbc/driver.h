// The driver's work behind the entry points (entry_points.cpp), which only
// turn ANSI and wide texts into UTF-8 and back, find the handle, take the
// connection's lock and catch failures into diagnostics.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "odbc/handles.h"

namespace tarnlow::odbc {

// A failure of the driver's own, with the SQLSTATE that fits it.
struct OdbcError {
  std::string sqlstate;
  std::string message;
};
[[noreturn]] inline void Fail(std::string sqlstate, std::string message) {
  throw OdbcError{std::move(sqlstate), std::move(message)};
}

// Connecting (connect.cpp). The attributes as the data layer parses a
// connection text (data/connection_string.h): names upper case, Extended
// Properties unpacked among them.
std::map<std::string, std::string> ParseAttributes(std::string_view text);
// Opens the database that `attributes` name (DBQ, or the DSN's), with the
// password from PWD. `*completed` receives the connection text without the
// password, for SQLDriverConnect's out-text.
SQLRETURN Connect(Connection& dbc, std::map<std::string, std::string> attributes,
                  std::string* completed);
void Disconnect(Connection& dbc);
// The connection's database; fails (08003) when not connected.
data::Connection& Database(Connection& dbc);

// Transactions and attributes (connect.cpp).
SQLRETURN EndTransaction(Connection& dbc, SQLSMALLINT completion);
SQLRETURN SetConnectAttr(Connection& dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                         bool wide);
SQLRETURN GetConnectAttr(Connection& dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER capacity, SQLINTEGER* length, bool wide);

// What the driver offers (info.cpp).
SQLRETURN GetInfo(Connection& dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length, bool wide);
SQLRETURN GetFunctions(SQLUSMALLINT function, SQLUSMALLINT* supported);

// Statements (statement.cpp).
SQLRETURN Prepare(Statement& stmt, std::string sql);
SQLRETURN Execute(Statement& stmt);
SQLRETURN ExecDirect(Statement& stmt, std::string sql);
SQLRETURN ParamData(Statement& stmt, SQLPOINTER* value);
SQLRETURN PutData(Statement& stmt, SQLPOINTER data, SQLLEN length);
SQLRETURN NumResultCols(Statement& stmt, SQLSMALLINT* count);
// The column `number` (1-based) of the result or the prepared SELECT.
const ResultColumn& Column(Statement& stmt, SQLUSMALLINT number);
SQLRETURN Fetch(Statement& stmt);
SQLRETURN GetData(Statement& stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                  SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN ColAttribute(Statement& stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* length, SQLLEN* number, bool wide);
SQLRETURN SetStmtAttr(Statement& stmt, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetStmtAttr(Statement& stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER capacity,
                      SQLINTEGER* length);
// Puts rows built in memory in place of a result (the catalog functions).
void SetResult(Statement& stmt, std::vector<ResultColumn> columns,
               std::vector<std::vector<jet::Value>> rows);

// Catalog functions (catalog.cpp). A null optional is a null argument.
using Name = std::optional<std::string>;
SQLRETURN Tables(Statement& stmt, const Name& catalog, const Name& schema, const Name& table,
                 const Name& types);
SQLRETURN Columns(Statement& stmt, const Name& table, const Name& column);
SQLRETURN PrimaryKeys(Statement& stmt, const Name& table);
SQLRETURN Statistics(Statement& stmt, const Name& table, SQLUSMALLINT unique);
SQLRETURN ForeignKeys(Statement& stmt, const Name& pk_table, const Name& fk_table);
SQLRETURN TypeInfo(Statement& stmt, SQLSMALLINT data_type);

}  // namespace tarnlow::odbc
