// A connection to one database file, opened with the connection text, a user
// name and a password. Mode set to adModeRead before the open opens the file
// for reading only (shared, and on read-only media); otherwise it is opened for
// reading and writing, exclusively. Release closes an open connection. Every
// failure raises DataError (data/errors.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/recordset.h"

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

 private:
  friend class Recordset;
  StoredDatabase& store() const;

  int mode_ = adModeUnknown;
  std::shared_ptr<StoredDatabase> store_;
};

}  // namespace tarnlow::data
