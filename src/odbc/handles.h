// The driver's three handle kinds. The driver manager hands each call the
// pointer that SQLAllocHandle returned; every call on a connection or one of
// its statements holds the connection's lock, since the data layer under it
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/connection.h"
#include "jet/format/value.h"
#include "odbc/diagnostics.h"
#include "odbc/odbc_api.h"
#include "odbc/types.h"

namespace tarnlow::odbc {

// Every handle starts with its kind, so that a call given the wrong kind of
// handle can tell.
enum class HandleKind : int { kEnvironment = 0x454e5631, kConnection, kStatement };

struct Environment {
  HandleKind kind = HandleKind::kEnvironment;
  Diagnostics diag;
  SQLINTEGER odbc_version = SQL_OV_ODBC3;
};

struct Statement;

struct Connection {
  HandleKind kind = HandleKind::kConnection;
  explicit Connection(Environment* e) : env(e) {}
  Environment* env;
  Diagnostics diag;
  std::recursive_mutex mutex;
  std::unique_ptr<data::Connection> db;  // null until connected
  std::string database_path;             // DBQ, for SQL_DATABASE_NAME and SQL_DATA_SOURCE_NAME
  std::string dsn;
  bool autocommit = true;
  bool read_only = false;         // SQL_ATTR_ACCESS_MODE, or ReadOnly in the connection text
  bool opened_read_only = false;  // how the file was opened (shared, for reading)
  SQLUINTEGER login_timeout = 0;
  SQLUINTEGER connection_timeout = 0;
  std::set<Statement*> statements;
};

// Something that yields rows: a query's result, or a catalog function's rows
// built in memory. Raises data::DataError on failure.
class ResultSet {
 public:
  virtual ~ResultSet() = default;
  virtual bool Next() = 0;
  virtual const std::vector<jet::Value>& row() const = 0;
};

struct Parameter {
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

struct ColumnBinding {
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLPOINTER target = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

struct Statement {
  HandleKind kind = HandleKind::kStatement;
  explicit Statement(Connection* c) : dbc(c) {}
  Connection* dbc;
  Diagnostics diag;

  std::string sql;  // the prepared or last executed text
  bool prepared = false;
  std::size_t parameter_count = 0;
  std::map<SQLUSMALLINT, Parameter> parameters;
  std::map<SQLUSMALLINT, ColumnBinding> bindings;

  // The open cursor, or null; the columns of it, or of the prepared SELECT.
  std::unique_ptr<ResultSet> result;
  std::vector<ResultColumn> columns;
  bool columns_known = false;
  bool on_row = false;
  SQLULEN rows_fetched = 0;
  std::vector<PieceState> pieces;  // SQLGetData's, one a column
  SQLLEN row_count = -1;

  // Data at execution: the parameters still to come, and the one being sent.
  bool need_data = false;
  std::vector<SQLUSMALLINT> pending;  // parameter numbers, in order
  std::size_t next_pending = 0;
  std::map<SQLUSMALLINT, std::string> sent;  // bytes sent by SQLPutData
  std::set<SQLUSMALLINT> sent_null;

  // Attributes.
  SQLULEN max_rows = 0;
  SQLULEN max_length = 0;
  SQLULEN query_timeout = 0;
  SQLULEN row_array_size = 1;
  SQLULEN* rows_fetched_ptr = nullptr;
  SQLUSMALLINT* row_status_ptr = nullptr;
  SQLULEN row_bind_type = SQL_BIND_BY_COLUMN;
  SQLULEN* params_processed_ptr = nullptr;
  SQLUSMALLINT* param_status_ptr = nullptr;
  SQLULEN metadata_id = SQL_FALSE;
  SQLULEN noscan = SQL_NOSCAN_OFF;
  SQLULEN retrieve_data = SQL_RD_ON;

  void CloseCursor() {
    result.reset();
    on_row = false;
    rows_fetched = 0;
    pieces.clear();
  }
};

}  // namespace tarnlow::odbc
