// Writing rows: insert, update and delete in one table, each a save of its
// own (one WriteUnit, committed before the call returns), or many saves in
// one batch that lands whole or not at all (a statement's rows).
//
// Every check comes before anything is staged: a value the column cannot take
// (wrong kind, out of range, text longer than the column), a null in a
// required column, a write to an auto-number column, a duplicate in a unique
// index, a foreign key that names no row or a referenced row that others
// still refer to (relationships.h), an index that the engine cannot
// maintain, "" where AllowZeroLength is No, and the validation rules of the
// columns and the table (expr/). A new row's columns left out take their
// DefaultValue first. A save's cascades go into its own unit, so one refused
// further down fails the save as a whole. A refused save leaves the file
// byte for byte as it was.
//
// Placement follows Jet: a new row goes to the table's last page with free
// space when it fits, else to a new data page (the table's usage maps
// follow); an updated row that outgrows its place moves to another page and
// leaves an overflow pointer behind, so its locator (and every index entry
// that names it) stays valid; a deleted row is only flagged, and a data page
// that no row is left on goes back to the database's free pages in the same
// save, for any table to take. Long values are stored inline (up to 64
// bytes), on one LVAL page, or as a chain, and their pages are freed or
// reused when the row changes or goes.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/expr/table_rules.h"
#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/relationships.h"
#include "jet/write/index_maintenance.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

// One value per column, in TableDef::columns order. Auto-number columns take
// null on insert (the engine fills them).
using RowValues = std::vector<Value>;

class TableWriter {
 public:
  // Opens `table` of `database` for writing. Fails when the database is
  // read-only (kErrorNotWritable), the table is missing, or its definition or
  // properties cannot be read.
  static Result<std::unique_ptr<TableWriter>> Open(Database& database, std::string_view table);
  // The same over a definition read by the caller, for a table the catalog
  // does not list yet (MSysObjects itself, while a new file is made).
  static Result<std::unique_ptr<TableWriter>> Open(Database& database, TableDef def);

  const TableDef& def() const { return def_; }
  // Columns whose Required property is set (by ColumnDef::number).
  const std::set<std::uint16_t>& required() const { return required_; }

  // A batch: the saves that follow share one write unit and reach the file
  // together at CommitBatch, or never (AbandonBatch). Each save is still
  // checked before it stages anything, against the file as the batch has
  // changed it so far (a unique key taken by an earlier row of the batch is
  // taken). After a save in the batch fails, CommitBatch refuses: the batch
  // can only be abandoned. A row may be saved once in a batch; updating or
  // deleting it again (or a row the batch inserted) is refused. A batch that
  // grows past the unit's memory budget fails its save (write_unit.h).
  Status BeginBatch();
  // A batch in the caller's unit, for a change that also edits other tables
  // and pages in the same save (a schema change): the saves stage into
  // `unit`, which the caller commits or abandons, then ends the batch with
  // AbandonBatch. REQUIRES: `unit` outlives the batch.
  Status BeginBatch(WriteUnit& unit);
  Status CommitBatch();
  void AbandonBatch();
  bool in_batch() const { return batch_ != nullptr; }

  // Adds a row; returns its locator. Auto-number columns get the next number;
  // a null stands for a value not given, so a column with a DefaultValue
  // takes its default.
  Result<RowLocator> Insert(const RowValues& values);
  // The same, taking the values (long texts are moved, not copied).
  Result<RowLocator> Insert(RowValues&& values);
  // The same, with the columns given named by `given` (by ordinal): the
  // others take their defaults, and a null given stays null.
  Result<RowLocator> Insert(RowValues&& values, const std::vector<bool>& given);
  // The values a new row holds before any is written: its columns'
  // defaults (null where there is none, and for auto-numbers). Fails when the
  // table's defaults cannot be computed, or fall outside what the engine
  // evaluates (expr/expression.h).
  Result<RowValues> NewRowValues() const;
  // Replaces the values of the row at `row` (a locator from Insert or a scan).
  Status Update(RowLocator row, const RowValues& values);
  // As Update, with the values of the columns that `changes` gives (by
  // ordinal); the others keep what the row holds. The row is read once, for
  // both the values it keeps and the ones its indexes drop.
  Status UpdateChanged(RowLocator row, std::span<const std::optional<Value>> changes);
  // Removes the row at `row`.
  Status Delete(RowLocator row);

  // Values by column name: a row of nulls with `named` filled in; fails with
  // kErrorColumnNotFound on an unknown name.
  Result<RowValues> MakeRow(const std::vector<std::pair<std::string, Value>>& named) const;

 private:
  // Cascades stage their changes into the writer of the referring table.
  friend class ReferentialIntegrity;
  TableWriter(Database& database, TableDef def) : database_(database), def_(std::move(def)) {}

  // A row's bytes before the padding that an update in place needs: long
  // values are already written, so the row can be finished at any size.
  struct EncodedRow {
    std::vector<std::byte> body;  // column count, fixed and variable data
    std::vector<std::uint16_t> offsets;
    std::uint16_t eod = 0;
    bool has_var_area = false;
    std::vector<std::byte> mask;
  };

  // The unit a save stages into: the batch's, or `local`, its own.
  WriteUnit& UnitFor(std::optional<WriteUnit>& local);
  // Ends a save staged into UnitFor(local): commits a save of its own; in a
  // batch a failure spoils the batch.
  Status EndSave(std::optional<WriteUnit>& local, Status staged);
  Status RefuseSpoiledBatch() const;
  Status CheckRowFreeInBatch(RowLocator row) const;
  Status LoadTdefCounters(WriteUnit& unit);
  // The largest number the rows hold in the auto-number `column` (0 when no
  // row holds a positive one): Access leaves the stored counter below it at
  // times. Read once per writer (and again after a rollback), from the last
  // entry of an ascending index that leads with the column, else by a scan of
  // the table.
  Result<std::int64_t> LargestAutoNumber(WriteUnit& unit, const ColumnDef& column);
  Result<RowLocator> StageInsert(WriteUnit& unit, RowValues values, const std::vector<bool>& given);
  // `values` is the whole new row, or null when `changes` gives the columns to replace.
  Status StageUpdate(WriteUnit& unit, RowLocator row, const RowValues* values,
                     std::span<const std::optional<Value>> changes);
  Status StageDelete(WriteUnit& unit, RowLocator row);

  Status CheckValues(const RowValues& values, bool insert, const RowValues* old) const;
  // The stored values of `row`. A column that `replaced` gives a value for
  // is left null, unread (its long value not decoded), unless an index or
  // an auto-number needs what it held.
  Result<RowValues> ReadValues(RowLocator row, std::span<const std::optional<Value>> replaced = {});
  Status CheckIndexes(WriteUnit& unit, const RowValues& values, const RowValues* old);
  Status MaintainIndexes(WriteUnit& unit, const RowValues* old, const RowValues* now,
                         RowLocator row);
  Result<EncodedRow> EncodeRow(WriteUnit& unit, const RowValues& values);
  // The row with padding (before its trailer) up to `min_size` bytes.
  Result<std::vector<std::byte>> FinishRow(const EncodedRow& encoded, std::size_t min_size) const;
  Result<std::vector<std::byte>> WriteLongValue(WriteUnit& unit, const ColumnDef& column,
                                                std::span<const std::byte> data,
                                                std::size_t room_in_row);
  Status FreeLongValues(WriteUnit& unit, std::span<const std::byte> row_bytes);
  // A data page of the table that no row is left on leaves its usage maps and
  // goes back to the database's free pages.
  Status ReleasePageIfEmpty(WriteUnit& unit, PageNumber page);
  Result<RowLocator> PlaceRow(WriteUnit& unit, std::span<const std::byte> row, std::uint16_t flags);
  Result<PageNumber> LongValuePage(WriteUnit& unit, const ColumnDef& column, std::size_t size);
  Status WriteTdefCounters(WriteUnit& unit, std::int64_t row_delta);
  // The header row's slot and, for a moved row, where its bytes live.
  struct RowHome {
    RowLocator header;
    RowLocator data;  // == header unless the row overflowed
  };
  Result<RowHome> FindHome(WriteUnit& unit, RowLocator row);
  Failure Refuse(std::int32_t number, std::string_view column, std::string_view why) const;

  Database& database_;
  TableDef def_;
  std::set<std::uint16_t> required_;
  std::vector<bool> keyed_;  // by ordinal: the column is in some index's key
  // Non-empty: an index the engine cannot keep, or a default or rule it
  // cannot evaluate.
  std::string read_only_reason_;
  std::unique_ptr<IndexMaintainer> indexes_;
  // Defaults and validation rules; null when the table has none, so that a
  // save of such a table pays nothing for them.
  std::unique_ptr<const TableRules> rules_;
  std::unique_ptr<WriteUnit> own_batch_;
  WriteUnit* batch_ = nullptr;  // own_batch_, or the caller's unit
  bool batch_spoiled_ = false;
  std::set<std::uint32_t> batch_rows_;               // packed locators the batch has saved
  std::optional<std::int64_t> largest_auto_number_;  // LargestAutoNumber, once known
  std::uint64_t largest_auto_number_rollbacks_ = 0;  // ... as of this many rollbacks
  // The table as the writer reads its rows, opened once.
  Result<Table*> Reader();
  std::optional<Table> reader_;
  std::unique_ptr<ReferentialIntegrity> integrity_;  // null: in no enforced relationship
};

}  // namespace tarnlow::jet
