// Rowsets: the result rowset that Connection::Execute returns for a query
// (forward-only, read-only; MoveFirst runs the query again), and the updatable
// rowset that Recordset::Open makes on a connection (a dynamic cursor with
// optimistic locking: rows are found, added, changed and saved one at a time).
//
// Saving rules of the updatable rowset. Writing a field makes the current row
// pending; AddNew starts a new pending row. The pending row is saved by
// Update, and before the rowset leaves it by MoveFirst, MoveNext, Find and
// AddNew. Each save is written to the file at once.
//
// A pending row that the database refuses to save (a duplicate in a unique
// index, a required field left empty) is dropped: its changes are discarded, a
// new row is taken out of the rowset, and the operation that tried to save it
// fails with the database's description. MoveFirst, Find and AddNew still do
// their own work before failing (the first row, the search, the new row), so
// that the caller stands where it asked to; Update leaves the rowset at its end.
// Either way the rowset never stands on a stored row carrying refused changes,
// and nothing is written into a row that the caller did not choose.
//
// Every failure raises DataError (data/errors.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/field_value.h"

namespace tarnlow::data {

// ADO's enumerations, with ADO's values.
enum CursorTypeEnum : int {
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3
};
enum LockTypeEnum : int {
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4
};
enum SearchDirectionEnum : int { adSearchBackward = -1, adSearchForward = 1 };
inline constexpr int adCmdUnspecified = -1;

class Connection;
class Recordset;
class RowsetImpl;

class Field {
 public:
  const std::string& Name() const { return name_; }
  // The field's value in the current row; fails at the end of the rowset.
  FieldValue Value() const;
  // Writes the field in the current row, converted to its type; fails when the
  // field cannot take the value or cannot be written.
  void SetValue(const FieldValue& value);
  // As SetValue, but a write the field does not take (no current row, a field
  // filled automatically or read-only, a value that does not convert) is
  // returned as its failure, not raised; other failures are raised.
  std::optional<Failure> TrySetValue(const FieldValue& value);

 private:
  friend class Recordset;
  Field(Recordset* owner, std::size_t ordinal, std::string name)
      : owner_(owner), ordinal_(ordinal), name_(std::move(name)) {}
  Recordset* owner_;
  std::size_t ordinal_;
  std::string name_;
};

class Fields {
 public:
  std::size_t Count() const { return fields_.size(); }
  // The field of that name, without regard to letter case; fails when none.
  Field& Item(std::string_view name);
  // The field of that name as Item finds it; nullptr when none.
  Field* Find(std::string_view name);
  // The field at `ordinal`; fails when there is none.
  Field& Item(std::size_t ordinal);
  std::vector<Field>::iterator begin() { return fields_.begin(); }
  std::vector<Field>::iterator end() { return fields_.end(); }

 private:
  friend class Recordset;
  std::vector<Field> fields_;
};

class Recordset {
 public:
  Recordset();
  // Release closes an open rowset; a pending row is discarded.
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Opens an updatable rowset over `source` on the connection itself. Works on
  // a new rowset and on a closed one; fails on an open one. The rowset stands
  // on its first row, or at its end when the query selects no rows.
  void Open(std::string_view source, Connection& active_connection,
            CursorTypeEnum cursor_type = adOpenDynamic, LockTypeEnum lock_type = adLockOptimistic,
            int options = adCmdUnspecified);
  bool IsOpen() const { return impl_ != nullptr; }

  // True exactly when the rowset stands past its last row.
  bool Eof() const;
  // The number of rows, counting rows added through the rowset.
  long RecordCount() const;
  void MoveFirst();
  void MoveNext();
  // Saves the pending row, then examines the rows from the current one on and
  // makes the first that satisfies `criteria` current; at the end when none
  // does (not a failure). `criteria` is one comparison: field, operator, value.
  // The value is compared as it is: one that a numeric field cannot hold
  // exactly (5.5 for a Long field, a number past its range) finds no row.
  void Find(std::string_view criteria, long skip_records = 0,
            SearchDirectionEnum direction = adSearchForward);
  void AddNew();
  // Saves the pending row; with none it does nothing.
  void Update();
  // Closes the rowset; it can be opened again. A pending row is discarded.
  void Close();

  Fields& GetFields();
  // The same as writing Value of the field of that name.
  void SetCollect(std::string_view name, const FieldValue& value);

 private:
  friend class Connection;
  friend class Field;
  void Attach(std::unique_ptr<RowsetImpl> impl);
  RowsetImpl& impl() const;

  std::unique_ptr<RowsetImpl> impl_;
  Fields fields_;
};

}  // namespace tarnlow::data
