// A connection to one database file, opened with the connection text, a user
// name and a password. Mode set to adModeRead before the open opens the file
// for reading only (shared, and on read-only media); otherwise it is opened for
// reading and writing, exclusively. Release closes an open connection. Every
// failure raises DataError (data/errors.h).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/field_value.h"
#include "data/query.h"
#include "data/recordset.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace tarnlow::data {

inline constexpr int adModeUnknown = 0;
inline constexpr int adModeRead = 1;
inline constexpr int adModeWrite = 2;
inline constexpr int adModeReadWrite = 3;
inline constexpr int adConnectUnspecified = -1;

class StoredDatabase;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Mode() const { return mode_; }
  // REQUIRES: closed; fails on an open connection.
  void SetMode(int mode);

  // Opens the database that the connection text names. Fails with the
  // engine's description whenever it cannot be opened; the connection then
  // stays closed and can be opened again.
  void Open(std::string_view connection_string, std::string_view user_id, std::string_view password,
            int options = adConnectUnspecified);
  bool IsOpen() const { return store_ != nullptr; }
  // Fails when what was saved could not be put into the database file
  // itself; the connection is closed all the same, and the saves wait in the
  // file's log for its next open.
  void Close();

  // A transaction: the saves of every statement and rowset of the
  // connection from BeginTrans on reach the file together at CommitTrans, or
  // never (RollbackTrans, or a close before the commit). The connection's
  // own queries see them at once. One at a time; a connection opened for
  // reading alone cannot begin one.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const;

  // A query returns its result rowset, on its first row; a statement runs to
  // its end and returns a closed rowset.
  std::unique_ptr<Recordset> Execute(std::string_view command_text, int options = adCmdUnspecified);

  // Runs one SQL text (doc/sql.md): a SELECT returns its rows, a statement
  // its count of changed rows. The `?` markers take `parameters` in order,
  // bound as values and never put into the text; a count that does not match
  // fails before anything is read or written.
  QueryOutcome Run(std::string_view sql, std::span<const jet::Value> parameters = {});
  // Parses `sql` and counts its `?` markers.
  std::size_t ParameterCount(std::string_view sql);
  // A SELECT's columns, without running it (no row is read); none for a
  // statement. Fails as Run would on a wrong text, table or column.
  std::vector<QueryColumn> Describe(std::string_view sql);
  // Runs a SELECT to its end and tells how each of its tables was read (the
  // whole table, or an index and its column) and how many rows of each were
  // examined; for tests and for seeing why a query is slow.
  std::string Explain(std::string_view sql, std::span<const jet::Value> parameters = {});

  // The catalog as the engine keeps it, for programs that list what the
  // database holds (the ODBC driver's catalog functions). Table names in
  // catalog order: the user's tables, or with `system` the engine's own.
  std::vector<std::string> TableNames(bool system = false);
  // The definition of `table` (columns, indexes, properties); fails when
  // there is no such table.
  jet::TableDef TableDefinition(std::string_view table);
  // Every row of `table` in storage order, each value by column ordinal: for
  // small tables such as MSysRelationships.
  std::vector<std::vector<FieldValue>> ReadAllRows(std::string_view table);

 private:
  friend class Recordset;
  StoredDatabase& store() const;

  int mode_ = adModeUnknown;
  std::shared_ptr<StoredDatabase> store_;
};

}  // namespace tarnlow::data
