// What the data layer needs of the storage engine, in one small interface:
// tables with their definitions, rows by locator, scans, and row saves. The
// engine-backed implementation is jet_store.cpp; keeping the rowsets on this
// seam keeps their saving rules apart from the file format.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/field_value.h"
#include "jet/database_creator.h"
#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "platform/status.h"

namespace tarnlow::data {

// One stored row's values, by column ordinal, read on demand.
class RowView {
 public:
  virtual ~RowView() = default;
  virtual Result<FieldValue> Get(std::size_t ordinal) = 0;
};

// A row to save: for each column ordinal, the value to store, or nullopt to
// leave it (a new row: its default or generated value; a changed row: as it is).
using RowChanges = std::vector<std::optional<FieldValue>>;

// Rows of a table in storage order.
class RowScan {
 public:
  virtual ~RowScan() = default;
  // Moves to the next row; false at the end.
  virtual Result<bool> Next() = 0;
  // Moves on as Next does, for a scan that wants only where the rows are:
  // afterwards row() may not be asked.
  virtual Result<bool> NextLocator() { return Next(); }
  // Moves to the end as NextLocator does, giving `each` the rows' locators
  // in order, some at a time (those before a failure given).
  using LocatorSink = std::function<void(std::span<const jet::RowLocator>)>;
  virtual Status RemainingLocators(const LocatorSink& each) {
    for (;;) {
      auto more = NextLocator();
      if (!more) {
        return std::move(more).failure();
      }
      if (!*more) {
        return Status::Ok();
      }
      const jet::RowLocator at = locator();
      each(std::span<const jet::RowLocator>(&at, 1));
    }
  }
  // Moves on as Next does (failing on the same rows) for a scan that reads
  // one column of each row: afterwards value() gives the column at
  // `ordinal`, and row() may not be asked.
  virtual Result<bool> NextColumn(std::size_t ordinal) {
    column_ = ordinal;
    return Next();
  }
  // Moves to the end as NextColumn(ordinal) does, calling `each` at every
  // row, where it may ask locator() and value(); ends at the first failure,
  // the scan's or `each`'s.
  using ColumnSink = std::function<Status()>;
  virtual Status RemainingColumn(std::size_t ordinal, const ColumnSink& each) {
    for (;;) {
      auto more = NextColumn(ordinal);
      if (!more) {
        return std::move(more).failure();
      }
      if (!*more) {
        return Status::Ok();
      }
      if (Status s = each(); !s) {
        return s;
      }
    }
  }
  // REQUIRES: the last Next(), NextLocator() or NextColumn() returned true.
  virtual jet::RowLocator locator() const = 0;
  virtual RowView& row() = 0;
  // REQUIRES: the last NextColumn() returned true.
  virtual Result<FieldValue> value() { return row().Get(column_); }

 private:
  std::size_t column_ = 0;
};

class StoredTable {
 public:
  virtual ~StoredTable() = default;
  virtual const jet::TableDef& def() const = 0;
  // A scan before the first row.
  virtual Result<std::unique_ptr<RowScan>> Scan() = 0;
  // The rows in the order of the logical index `index` whose leading column
  // is not null and lies from `from` to `to` (null: no bound on that side);
  // entries past `to` are told by their keys, without reading their rows.
  // Fails when the table has no such index or a bound does not fit its column.
  virtual Result<std::unique_ptr<RowScan>> ScanIndex(std::string_view index, const FieldValue& from,
                                                     const FieldValue& to) = 0;
  // Every value of the row at `locator`; fails when there is no row there.
  virtual Result<std::vector<FieldValue>> Read(jet::RowLocator locator) = 0;
  // The value of one column of the row at `locator` (the others are not
  // decoded); fails as Read does.
  virtual Result<FieldValue> ReadValue(jet::RowLocator locator, std::size_t column) = 0;
  // Saves a new row; fails (file unchanged) when the database refuses it.
  // Takes the values: a long text is moved into the row, not copied. The
  // vector, its values moved from, stays the caller's to fill again.
  virtual Result<jet::RowLocator> Insert(RowChanges& values) = 0;
  // The values a new row holds before any is written: the columns' defaults,
  // null where there is none. Fails when the table cannot be written.
  virtual Result<std::vector<FieldValue>> NewRowValues() = 0;
  // Saves changes to a stored row, which keeps its locator.
  virtual Status Update(jet::RowLocator locator, const RowChanges& changes) = 0;
  virtual Status Delete(jet::RowLocator locator) = 0;

  // A statement's saves: from BeginBatch on, every save of this table is
  // staged, and they reach the file together at CommitBatch, or never
  // (AbandonBatch, or any failed save in between: CommitBatch then fails).
  // Each save is checked as it comes, against the rows saved before it.
  virtual Status BeginBatch() = 0;
  virtual Status CommitBatch() = 0;
  virtual void AbandonBatch() = 0;
};

class StoredDatabase {
 public:
  virtual ~StoredDatabase() = default;
  virtual bool read_only() const = 0;
  // Closes the file; every table and scan of the store fails from then on.
  // Fails when the saves could not be put into the file itself (they stay in
  // its log beside it, and the next open puts them there).
  virtual Status Close() = 0;
  // The table `name`, without regard to letter case; a failure naming it when
  // there is none.
  virtual Result<std::shared_ptr<StoredTable>> Table(std::string_view name) = 0;
  // Names of the tables in catalog order: the user's, and with `system` the
  // engine's own (MSysObjects, MSysRelationships...) instead.
  virtual Result<std::vector<std::string>> TableNames(bool system) = 0;

  // A transaction over every table of the store (jet::Database's): the saves
  // until the commit reach the file together, or never.
  virtual Status BeginTransaction() = 0;
  virtual Status CommitTransaction() = 0;
  virtual Status RollbackTransaction() = 0;
  virtual bool in_transaction() const = 0;

  // Data definition, each change one save that lands whole or not at all.
  // Afterwards every table object of the store sees the new schema: its
  // definition and writer are read again at its next use, and a table that
  // went fails as one that is not there.
  virtual Status CreateTable(const jet::TableSpec& spec) = 0;
  virtual Status DropTable(std::string_view name) = 0;
  virtual Status CreateIndex(std::string_view table, const jet::IndexSpec& spec) = 0;
  virtual Status DropIndex(std::string_view table, std::string_view index) = 0;
};

struct StoreOpenOptions {
  bool read_only = false;
  std::string password;
};

// Opens the database file through the engine.
Result<std::unique_ptr<StoredDatabase>> OpenJetStore(const std::string& path,
                                                     const StoreOpenOptions& options);

}  // namespace tarnlow::data
