// The engine's public reading API: open a database, list its tables, read a
// table's definition, scan its rows in storage order, read values by column
// name or ordinal, and fetch one row by its locator (for index seeks).
//
// Not thread-safe: one Database and everything from it belong to one thread.
// A Table and its Cursors refer to the Database; the Database must outlive
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/catalog.h"
#include "jet/format/data_page.h"
#include "jet/format/header.h"
#include "jet/format/page_io.h"
#include "jet/format/row_codec.h"
#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/format/write_ahead_log.h"
#include "platform/random_access_file.h"

namespace tarnlow::jet {

struct OpenOptions {
  platform::FileAccess access = platform::FileAccess::kReadOnlyShared;
  std::string password;                 // checked when the file has one
  std::size_t cache_bytes = 16u << 20;  // page cache budget
  // Where the write-ahead log's file lies: beside the database on the disc
  // for a file opened by path, in memory for a file handed over (unless
  // this names other files).
  LogFiles* log_files = nullptr;
  LogOptions log;
};

class Database;
class Table;

// A decoded row: its locator and each column's raw slice, with values decoded
// on request (long values are read only when asked for).
class Row {
 public:
  const RowLocator& locator() const { return locator_; }
  std::size_t column_count() const { return def_->columns.size(); }

  // The value of the column at `ordinal` (TableDef::columns order). Fails on a
  // bad ordinal (kErrorColumnNotFound) or a damaged long value.
  Result<Value> Get(std::size_t ordinal) const;
  // The value of the column named `name`, case-insensitively.
  Result<Value> Get(std::string_view name) const;
  // True when the column holds null (no long-value reads).
  Result<bool> IsNull(std::size_t ordinal) const;

 private:
  friend class Table;
  friend class Cursor;
  // The value of `column`, lying at `slice` of `cracked`, on a row read from
  // `page` of `database`'s table `def`.
  static Result<Value> Decode(Database& database, const TableDef& def, const ColumnDef& column,
                              const CrackedRow& cracked, const ColumnSlice& slice, PageNumber page);
  Database* database_ = nullptr;
  const TableDef* def_ = nullptr;
  RowLocator locator_;
  CrackedRow cracked_;
};

// Rows of a table in storage order: the pages of the table's usage map in
// ascending order, and on each page its rows in slot order; deleted rows are
// skipped and overflow rows are read from where they point. A page of the map
// that is not a data page of the table is damage, never an empty page; a page
// that has left the map since the scan began (deletes gave it back to the
// database) is passed over.
class Cursor {
 public:
  // Moves to the next row. Returns false at the end (the cursor then stays at
  // the end); fails on a damaged page, leaving the cursor where it was.
  Result<bool> Next();
  // REQUIRES: the last Next() returned true.
  const Row& row() const { return row_; }
  // Moves to the next row as Next does, without splitting it into its
  // columns (nor checking them): for scans that want where the rows are.
  // Afterwards only locator() may be asked, not row().
  Result<bool> NextLocator();
  // Moves to the end as NextLocator does row by row, giving `each` the
  // locators of the rows it passes, in order, some rows at a time. On a
  // damaged page it fails as NextLocator does there, the rows before given.
  using LocatorSink = std::function<void(std::span<const RowLocator>)>;
  Status RemainingLocators(const LocatorSink& each);
  // Moves to the next row as Next does, failing on the same damaged rows,
  // but keeps only the column at `ordinal`, without splitting the row into
  // the others: for a pass that reads one column of every row. A bad
  // ordinal fails (kErrorColumnNotFound) with the cursor where it was.
  // Afterwards only locator() and value() may be asked, not row().
  Result<bool> NextColumn(std::size_t ordinal);
  // Moves to the end as NextColumn(ordinal) does row by row, calling `each`
  // at every row, where it may ask locator() and value(). Fails as
  // NextColumn does, or with the first failure `each` returns.
  using ColumnSink = std::function<Status()>;
  Status RemainingColumn(std::size_t ordinal, const ColumnSink& each);
  // REQUIRES: the last Next(), NextLocator() or NextColumn() returned true.
  const RowLocator& locator() const { return row_.locator(); }
  // The kept column's value, as row().Get(ordinal) gives it (a long value is
  // read now, and fails as there). REQUIRES: the last NextColumn() returned true.
  Result<Value> value() const;

 private:
  friend class Table;
  explicit Cursor(Table* table) : table_(table) {}
  enum class Read { kCrack, kLocate, kColumn };
  // The column a kColumn pass keeps; a bad ordinal fails, the cursor left as it was.
  Status KeepColumn(std::size_t ordinal);
  // With `each`, goes on to the end, calling it at each row found (a
  // failure it returns ends the pass).
  template <Read read, typename Each = std::nullptr_t>
  Result<bool> Advance(const Each& each = nullptr);
  Table* table_;
  std::vector<PageNumber> pages_;  // data pages of the table, ascending
  std::size_t page_index_ = 0;
  std::uint32_t next_row_ = 0;
  Row row_;
  // The page last checked as the table's own. Pages are immutable: while the
  // cache hands out the same one, its rows are read without checking again.
  std::optional<DataPage> checked_;
  // NextColumn's column: its ordinal, and where it lies in `column_.bytes`
  // (its bytes alone, or the whole row when the row was split: see
  // Table::TakeColumn); the end of the table's furthest fixed column.
  std::size_t column_ordinal_ = 0;
  ColumnSlice column_slice_;
  CrackedRow column_;
  std::optional<std::size_t> fixed_end_;
};

class Table {
 public:
  const TableDef& def() const { return *def_; }
  const std::string& name() const { return def_->name; }

  // A cursor before the first row. Fails when the table's usage map is damaged.
  Result<Cursor> Scan();

  // The row at `locator`. Returns nullopt when the slot holds no row of this
  // table (deleted, past the page's row count, or on a page that deletes gave
  // back: zeroed, and no longer in the table's map); fails when the page is
  // damaged or belongs to no data of this table.
  Result<std::optional<Row>> FetchRow(RowLocator locator);

  // Pages the table's usage map names, ascending (data pages and any others).
  Result<std::vector<PageNumber>> UsedPages();

 private:
  friend class Database;
  friend class Cursor;
  Table(Database* database, std::shared_ptr<const TableDef> def)
      : database_(database), def_(std::move(def)) {}
  // `page` read as a data page of this table; anything else that the usage
  // map names (a zeroed page, another type, another table's page) is a
  // Corruption failure naming the page.
  Result<DataPage> OwnDataPage(const PageRef& page) const;
  // Decodes the row in `slot` of `data` into `out`; false when deleted.
  // `crack`: split the row into its columns; without, only its locator is set.
  // With `column`, only the cursor's column is kept (in the cursor), the row
  // checked as a split checks it.
  Result<bool> ReadSlot(const DataPage& data, std::uint16_t slot, Row& out, bool crack = true,
                        Cursor* column = nullptr);
  // Keeps `cursor`'s column of `row` (read from `where`).
  Status TakeColumn(std::span<const std::byte> row, const Where& where, Cursor& cursor);

  Database* database_;
  std::shared_ptr<const TableDef> def_;
};

class Database {
 public:
  // Opens `path`: reads and checks the header, the password and the catalog,
  // and reads the write-ahead log beside the file when a writer left one (a
  // read-write open then puts its saves into the file). A log written for
  // another file is never applied: a read-write open moves it aside
  // (set_aside_log()). Failures: the file's own (not found, locked, denied),
  // kErrorNotJetFile, kErrorUnsupportedVersion, kErrorWrongPassword,
  // kErrorCorrupt, kErrorLog.
  static Result<std::unique_ptr<Database>> Open(const std::string& path,
                                                const OpenOptions& options = {});
  // The same over a file already open with `options.access` (e.g. one in
  // memory, for fuzzing).
  static Result<std::unique_ptr<Database>> Open(std::unique_ptr<platform::RandomAccessFile> file,
                                                const OpenOptions& options = {});

  const std::string& path() const { return pages_->path(); }
  const DatabaseHeader& header() const { return header_; }
  PageIo& pages() { return *pages_; }
  const Catalog& catalog() const { return catalog_; }

  // Names of the user tables (not system, not linked), in catalog order.
  std::vector<std::string> TableNames() const;

  // The catalog entry of the table `name` (case-insensitive); nullptr if none.
  const CatalogEntry* FindTable(std::string_view name) const;

  // The table `name`; fails with kErrorTableNotFound when there is none, and
  // with kErrorCorrupt when its definition is damaged. Definitions are read
  // once and kept, with the properties of the table and its columns; damaged
  // properties do not fail the open but stay in def().properties.status.
  Result<Table> OpenTable(std::string_view name);
  Result<Table> OpenTable(const CatalogEntry& entry);

  // Puts the saves into the file and removes the log (a checkpoint); the
  // destructor does the same, dropping a failure. After a failure the saves
  // stay in the log, and the next open puts them into the file.
  Status Close() { return pages_->Close(); }
  // The path a log of another file was moved to by this open; empty if none.
  const std::string& set_aside_log() const { return set_aside_log_; }

  // A transaction: the saves of every table's writers from BeginTransaction
  // to CommitTransaction reach the database together, or never
  // (RollbackTransaction, or a close or a crash before the commit). Reads
  // through this object see them at once; other opens of the file see them
  // after the commit. A commit that returned survives a killed process, as a
  // save does. After a rollback that undid a change of the catalog, it is
  // read again (see ReloadCatalog); writers of tables the rollback created
  // or changed must not be used afterwards.
  Status BeginTransaction();
  Status CommitTransaction();
  Status RollbackTransaction();
  bool in_transaction() const { return pages_->in_transaction(); }

  // Reads the catalog again (after a table was created). Table definitions
  // read before are dropped; Tables and CatalogEntry pointers taken before
  // must not be used afterwards.
  Status ReloadCatalog();

 private:
  Database() = default;
  Status LoadCatalog();
  // Decodes the LvProp of `entry`'s catalog row into `def` (properties.h).
  void LoadProperties(const CatalogEntry& entry, TableDef& def);
  static Result<std::unique_ptr<Database>> OpenWithLog(
      std::unique_ptr<platform::RandomAccessFile> file, const OpenOptions& options,
      std::unique_ptr<LogFiles> own_log_files);
  // Before pages_: the log's files outlive the log.
  std::unique_ptr<LogFiles> own_log_files_;
  std::unique_ptr<PageIo> pages_;
  std::string set_aside_log_;
  std::uint64_t catalog_loads_ = 0;           // ReloadCatalog calls so far
  std::uint64_t catalog_loads_at_begin_ = 0;  // ... when the transaction began
  DatabaseHeader header_;
  Catalog catalog_;
  std::shared_ptr<const TableDef> catalog_def_;        // MSysObjects
  std::vector<std::shared_ptr<const TableDef>> defs_;  // by catalog index, lazily
};

}  // namespace tarnlow::jet
