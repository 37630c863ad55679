// The data layer's storage over the project's Jet 4 engine.
#include <algorithm>
#include <map>
#include <optional>

#include "data/errors.h"
#include "data/store.h"
#include "jet/database.h"
#include "jet/database_creator.h"
#include "jet/expr/evaluate.h"
#include "jet/format/errors.h"
#include "jet/index.h"
#include "jet/schema_change.h"
#include "jet/table_writer.h"
#include "jet/write/write_unit.h"

namespace tarnlow::data {
namespace {

// Engine failures keep their description; the numbers of the situations the
// callers tell apart become the data layer's.
Failure Translate(Failure failure) {
  switch (failure.number) {
    case jet::kErrorTableNotFound:
      failure.number = kErrorTableNotFound;
      break;
    case jet::kErrorColumnNotFound:
      failure.number = kErrorFieldNotFound;
      break;
    case jet::kErrorDuplicateKey:
      failure.number = kErrorDuplicateKey;
      break;
    case jet::kErrorRequired:
      failure.number = kErrorRequired;
      break;
    case jet::kErrorValueRefused:
      failure.number = kErrorTypeConversion;
      break;
    case jet::kErrorRowTooLarge:
      failure.number = kErrorRowTooLarge;
      break;
    case jet::kErrorSchemaRefused:
      failure.number = kErrorDefinitionRefused;
      break;
    case jet::kErrorIndexNotFound:
      failure.number = kErrorIndexNotFound;
      break;
    case jet::kErrorBadTableSpec:
      failure.number = kErrorArgument;
      break;
    case jet::kErrorRelatedRowsExist:
      failure.number = kErrorRelatedRowsExist;
      break;
    case jet::kErrorRelatedRowMissing:
      failure.number = kErrorRelatedRowMissing;
      break;
    case jet::kErrorRuleRefused:
      failure.number = kErrorValidationRule;
      break;
    case jet::kErrorZeroLength:
      failure.number = kErrorZeroLength;
      break;
    case jet::kErrorExpressionValue:
      failure.number = kErrorTypeConversion;
      break;
    default:
      break;
  }
  return failure;
}

template <typename T>
Result<T> Translated(Result<T> r) {
  if (!r) {
    return Translate(std::move(r).failure());
  }
  return r;
}

// The open database, shared by the store and its tables; closing the store
// empties it, and every later use fails as on a closed connection.
struct StoreState {
  std::unique_ptr<jet::Database> database;
  // Moves on at every change of the schema: tables and scans taken before
  // look again at what they stand on.
  std::uint64_t schema_version = 0;
  // The first TDEF page of each table dropped, with the version its drop
  // made: a table made later may take the same page.
  std::vector<std::pair<jet::PageNumber, std::uint64_t>> dropped;
};

Failure Closed() {
  return Failure{kErrorObjectClosed, "Операция недопустима: подключение к базе данных закрыто"};
}

// Whether the table `name` is still the one whose definition starts at
// `tdef_page`, as it was at schema version `since` (a table dropped, or
// dropped and made again, is gone).
Status StillThere(const StoreState& state, const std::string& name, jet::PageNumber tdef_page,
                  std::uint64_t since) {
  const jet::CatalogEntry* entry = state.database->FindTable(name);
  bool gone = entry == nullptr || entry->tdef_page() != tdef_page;
  for (const auto& [page, version] : state.dropped) {
    gone = gone || (page == tdef_page && version > since);
  }
  if (gone) {
    return Failure{kErrorTableNotFound, "Таблица «" + name + "» удалена из базы данных «" +
                                            state.database->path() + "»"};
  }
  return Status::Ok();
}

class JetRowView final : public RowView {
 public:
  explicit JetRowView(const StoreState& state) : state_(state) {}
  void Reset(const jet::Row* row) { row_ = row; }
  Result<FieldValue> Get(std::size_t ordinal) override {
    // A row may be read after its scan's step (a column asked for later):
    // by then the store may be closed, and the row's database with it.
    if (state_.database == nullptr) {
      return Closed();
    }
    return Translated(row_->Get(ordinal));
  }

 private:
  const StoreState& state_;
  const jet::Row* row_ = nullptr;
};

class JetScan final : public RowScan {
 public:
  JetScan(std::shared_ptr<StoreState> state, const jet::TableDef& def, jet::Cursor cursor)
      : state_(std::move(state)),
        name_(def.name),
        tdef_page_(def.tdef_page),
        version_(state_->schema_version),
        cursor_(std::move(cursor)) {}
  Result<bool> Next() override {
    if (Status usable = Usable(); !usable) {
      return std::move(usable).failure();
    }
    auto more = cursor_.Next();
    if (more && *more) {
      view_.Reset(&cursor_.row());
    }
    return more;
  }
  Result<bool> NextLocator() override {
    if (state_->database == nullptr) {
      return Closed();
    }
    view_.Reset(nullptr);  // the row is not read
    return cursor_.NextLocator();
  }
  Status RemainingLocators(const LocatorSink& each) override {
    if (state_->database == nullptr) {
      return Closed();
    }
    view_.Reset(nullptr);
    return cursor_.RemainingLocators(each);
  }
  Result<bool> NextColumn(std::size_t ordinal) override {
    if (Status usable = Usable(); !usable) {
      return std::move(usable).failure();
    }
    view_.Reset(nullptr);  // only the one column is read
    return cursor_.NextColumn(ordinal);
  }
  Status RemainingColumn(std::size_t ordinal, const ColumnSink& each) override {
    if (Status usable = Usable(); !usable) {
      return usable;
    }
    view_.Reset(nullptr);
    // Nothing closes the store or changes the schema within the pass.
    return cursor_.RemainingColumn(ordinal, each);
  }
  jet::RowLocator locator() const override { return cursor_.locator(); }
  RowView& row() override { return view_; }
  Result<FieldValue> value() override {
    // As a row's column read after its step: the store may be closed by then.
    if (state_->database == nullptr) {
      return Closed();
    }
    return Translated(cursor_.value());
  }

 private:
  // Whether the scan may step: its store open, its table still there.
  Status Usable() {
    if (state_->database == nullptr) {
      return Closed();
    }
    if (version_ != state_->schema_version) {
      // The table's pages are freed when it is dropped: its rows end here.
      if (Status there = StillThere(*state_, name_, tdef_page_, version_); !there) {
        return there;
      }
      version_ = state_->schema_version;
    }
    return Status::Ok();
  }

  std::shared_ptr<StoreState> state_;
  std::string name_;
  jet::PageNumber tdef_page_;
  std::uint64_t version_;
  jet::Cursor cursor_;
  JetRowView view_{*state_};
};

// Rows through an index: each entry's row fetched by its locator.
class JetIndexScan final : public RowScan {
 public:
  JetIndexScan(std::shared_ptr<StoreState> state, jet::Table& table, jet::Index index)
      : state_(std::move(state)),
        table_(table),
        tdef_page_(table.def().tdef_page),
        version_(state_->schema_version),
        index_(std::move(index)),
        cursor_(index_.Cursor()) {}

  Status Seek(const FieldValue& from, const FieldValue& to) {
    if (!to.is_null()) {
      auto key = index_.encoder().Encode(std::span<const jet::Value>(&to, 1));
      if (!key) {
        return Translate(std::move(key).failure());
      }
      last_ = std::move(*key);
    }
    // The first non-null key: a null's flag byte sorts before every value's.
    jet::IndexKey first = {index_.encoder().columns().front().ascending ? jet::kKeyStartAscending
                                                                        : jet::kKeyStartDescending};
    if (!from.is_null()) {
      auto key = index_.encoder().Encode(std::span<const jet::Value>(&from, 1));
      if (!key) {
        return Translate(std::move(key).failure());
      }
      first = std::move(*key);
    }
    return cursor_.Seek(first);
  }

  Result<bool> Next() override {
    if (state_->database == nullptr) {
      return Closed();
    }
    if (version_ != state_->schema_version) {
      if (Status there = StillThere(*state_, table_.name(), tdef_page_, version_); !there) {
        return std::move(there).failure();
      }
      // The index's pages are freed when it is dropped.
      auto now = state_->database->OpenTable(table_.name());
      const jet::LogicalIndexDef* logical =
          now ? now->def().FindIndex(index_.logical().name) : nullptr;
      const jet::RealIndexDef* real =
          logical != nullptr ? now->def().FindRealIndex(logical->real_index) : nullptr;
      if (real == nullptr || real->first_page != index_.real().first_page) {
        return Failure{kErrorIndexNotFound, "Индекс «" + index_.logical().name + "» таблицы «" +
                                                table_.name() + "» удалён"};
      }
      version_ = state_->schema_version;
    }
    auto more = cursor_.Next();
    if (!more || !*more) {
      return more;
    }
    if (last_) {
      // Past the last key when above it and not one of its longer keys.
      const jet::IndexKey& key = cursor_.entry().key;
      const bool extends =
          key.size() >= last_->size() && std::equal(last_->begin(), last_->end(), key.begin());
      if (key > *last_ && !extends) {
        return false;
      }
    }
    auto row = table_.FetchRow(cursor_.entry().row);
    if (!row) {
      return Translate(std::move(row).failure());
    }
    if (!row->has_value()) {
      return Failure{kErrorNoCurrentRow, "Запись индекса «" + index_.logical().name +
                                             "» таблицы «" + table_.name() +
                                             "» указывает на строку, которой нет"};
    }
    row_.emplace(std::move(**row));
    view_.Reset(&*row_);
    return true;
  }
  jet::RowLocator locator() const override { return row_->locator(); }
  RowView& row() override { return view_; }

 private:
  std::shared_ptr<StoreState> state_;
  jet::Table& table_;
  jet::PageNumber tdef_page_;
  std::uint64_t version_;
  jet::Index index_;
  jet::IndexCursor cursor_;
  std::optional<jet::IndexKey> last_;
  std::optional<jet::Row> row_;
  JetRowView view_{*state_};
};

class JetTable final : public StoredTable {
 public:
  JetTable(std::shared_ptr<StoreState> state, jet::Table table)
      : state_(std::move(state)),
        def_(table.def()),
        table_(std::move(table)),
        version_(state_->schema_version) {}

  const jet::TableDef& def() const override { return def_; }

  // Drops everything that refers to the database, before it closes.
  void Detach() {
    writer_.reset();
    table_.reset();
    retired_.clear();
  }

  Result<std::unique_ptr<RowScan>> Scan() override {
    if (Status current = Current(); !current) {
      return std::move(current).failure();
    }
    auto cursor = table_->Scan();
    if (!cursor) {
      return Translate(std::move(cursor).failure());
    }
    return std::unique_ptr<RowScan>(new JetScan(state_, def_, std::move(cursor).value()));
  }

  Result<std::unique_ptr<RowScan>> ScanIndex(std::string_view index, const FieldValue& from,
                                             const FieldValue& to) override {
    if (Status current = Current(); !current) {
      return std::move(current).failure();
    }
    auto opened = jet::Index::Open(*state_->database, *table_, index);
    if (!opened) {
      return Translate(std::move(opened).failure());
    }
    auto scan = std::make_unique<JetIndexScan>(state_, *table_, std::move(opened).value());
    if (Status s = scan->Seek(from, to); !s) {
      return Translate(std::move(s).failure());
    }
    return std::unique_ptr<RowScan>(std::move(scan));
  }

  Result<std::vector<FieldValue>> Read(jet::RowLocator locator) override {
    auto row = Fetch(locator);
    if (!row) {
      return std::move(row).failure();
    }
    std::vector<FieldValue> values;
    values.reserve(def().columns.size());
    for (std::size_t i = 0; i < def().columns.size(); ++i) {
      auto v = row->Get(i);
      if (!v) {
        return Translate(std::move(v).failure());
      }
      values.push_back(std::move(*v));
    }
    return values;
  }

  Result<FieldValue> ReadValue(jet::RowLocator locator, std::size_t column) override {
    auto row = Fetch(locator);
    if (!row) {
      return std::move(row).failure();
    }
    return Translated(row->Get(column));
  }

  Result<jet::RowLocator> Insert(RowChanges& values) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    jet::RowValues row(def().columns.size());
    // A column left out takes its default; a null written stays null.
    given_.assign(row.size(), false);
    for (std::size_t i = 0; i < row.size() && i < values.size(); ++i) {
      if (values[i]) {
        row[i] = std::move(*values[i]);
        given_[i] = true;
      }
    }
    return Translated((*writer)->Insert(std::move(row), given_));
  }

  Result<std::vector<FieldValue>> NewRowValues() override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    return Translated((*writer)->NewRowValues());
  }

  Status Update(jet::RowLocator locator, const RowChanges& changes) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    // The row must still be there; the writer reads the values it keeps.
    if (auto row = Fetch(locator); !row) {
      return row.failure();
    }
    if (Status s = (*writer)->UpdateChanged(locator, changes); !s) {
      return Translate(std::move(s).failure());
    }
    return Status::Ok();
  }

  Status Delete(jet::RowLocator locator) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    if (Status s = (*writer)->Delete(locator); !s) {
      return Translate(std::move(s).failure());
    }
    return Status::Ok();
  }

  Status BeginBatch() override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    return (*writer)->BeginBatch();
  }

  Status CommitBatch() override {
    if (writer_ == nullptr) {
      return table_ ? Status::Ok() : Status(Closed());
    }
    if (Status s = writer_->CommitBatch(); !s) {
      return Translate(std::move(s).failure());
    }
    return Status::Ok();
  }

  void AbandonBatch() override {
    if (writer_ != nullptr) {
      writer_->AbandonBatch();
    }
  }

 private:
  // Opened on the first save: a table that is only read never needs it.
  Result<jet::TableWriter*> Writer() {
    if (Status current = Current(); !current) {
      return std::move(current).failure();
    }
    if (writer_ == nullptr) {
      auto writer = jet::TableWriter::Open(*state_->database, def_.name);
      if (!writer) {
        return Translate(std::move(writer).failure());
      }
      writer_ = std::move(writer).value();
    }
    return writer_.get();
  }

  // The stored row at `locator`; a row that is gone is no current row.
  Result<jet::Row> Fetch(jet::RowLocator locator) {
    if (Status current = Current(); !current) {
      return std::move(current).failure();
    }
    auto row = table_->FetchRow(locator);
    if (!row) {
      return Translate(std::move(row).failure());
    }
    if (!row->has_value()) {
      return Failure{kErrorNoCurrentRow,
                     "Запись таблицы «" + def_.name + "» удалена или недоступна"};
    }
    return std::move(**row);
  }

  // The table as the schema now stands: after a change of the schema its
  // definition is read again and its writer (which keeps the indexes it
  // knew) opened again; a table that went fails as one that is not there.
  // The definition's columns never change (there is no ALTER TABLE), so the
  // ordinals that rowsets hold stay right.
  Status Current() {
    if (!table_) {
      return Closed();
    }
    if (version_ == state_->schema_version) {
      return Status::Ok();
    }
    if (writer_ != nullptr && writer_->in_batch()) {
      return Failure{kErrorNotAllowed,
                     "Структура таблицы «" + def_.name + "» изменилась во время инструкции"};
    }
    if (Status there = StillThere(*state_, def_.name, def_.tdef_page, version_); !there) {
      return there;
    }
    auto reopened = state_->database->OpenTable(def_.name);
    if (!reopened) {
      return Translate(std::move(reopened).failure());
    }
    writer_.reset();
    // Rows and index cursors read before still point into the old
    // definition: it stays alive with the table object.
    retired_.push_back(std::move(*table_));
    table_.emplace(std::move(reopened).value());
    def_ = table_->def();
    version_ = state_->schema_version;
    return Status::Ok();
  }

  std::shared_ptr<StoreState> state_;
  jet::TableDef def_;
  std::optional<jet::Table> table_;  // empty once the store is closed
  std::vector<jet::Table> retired_;  // as the table stood before schema changes
  std::uint64_t version_;
  std::unique_ptr<jet::TableWriter> writer_;
  std::vector<bool> given_;  // Insert's, kept between rows
};

Status Checked(Status status) {
  if (!status.ok()) {
    return Translate(std::move(status).failure());
  }
  return Status::Ok();
}

class JetStore final : public StoredDatabase {
 public:
  JetStore(std::unique_ptr<jet::Database> database, bool read_only)
      : state_(std::make_shared<StoreState>()), read_only_(read_only) {
    state_->database = std::move(database);
  }
  ~JetStore() override { (void)Close(); }

  bool read_only() const override { return read_only_; }

  Result<std::shared_ptr<StoredTable>> Table(std::string_view name) override {
    if (state_->database == nullptr) {
      return Closed();
    }
    auto table = state_->database->OpenTable(name);
    if (!table) {
      return Translate(std::move(table).failure());
    }
    auto stored = std::make_shared<JetTable>(state_, std::move(table).value());
    tables_.push_back(stored);
    return std::shared_ptr<StoredTable>(std::move(stored));
  }

  Result<std::vector<std::string>> TableNames(bool system) override {
    if (state_->database == nullptr) {
      return Closed();
    }
    std::vector<std::string> names;
    for (const jet::CatalogEntry& entry : state_->database->catalog().entries) {
      if (entry.is_table() && entry.is_system() == system) {
        names.push_back(entry.name);
      }
    }
    return names;
  }

  Status BeginTransaction() override {
    if (state_->database == nullptr) {
      return Closed();
    }
    return Checked(state_->database->BeginTransaction());
  }
  Status CommitTransaction() override {
    if (state_->database == nullptr) {
      return Closed();
    }
    return Checked(state_->database->CommitTransaction());
  }
  Status RollbackTransaction() override {
    if (state_->database == nullptr) {
      return Closed();
    }
    Status rolled_back = state_->database->RollbackTransaction();
    // A rollback may undo a change of the schema: the tables look again.
    ++state_->schema_version;
    return Checked(std::move(rolled_back));
  }
  bool in_transaction() const override {
    return state_->database != nullptr && state_->database->in_transaction();
  }

  Status CreateTable(const jet::TableSpec& spec) override {
    return SchemaChange([&](jet::Database& database) -> Status {
      if (database.FindTable(spec.name) != nullptr) {
        return Failure{kErrorTableExists, "Таблица «" + spec.name + "» уже есть в базе данных «" +
                                              database.path() + "»"};
      }
      return jet::CreateTable(database, spec);
    });
  }
  Status DropTable(std::string_view name) override {
    return SchemaChange([&](jet::Database& database) -> Status {
      const jet::CatalogEntry* entry = database.FindTable(name);
      const jet::PageNumber page = entry != nullptr ? entry->tdef_page() : 0;
      JET_RETURN_IF_ERROR(jet::DropTable(database, name));
      state_->dropped.emplace_back(page, state_->schema_version + 1);
      return Status::Ok();
    });
  }
  Status CreateIndex(std::string_view table, const jet::IndexSpec& spec) override {
    return SchemaChange([&](jet::Database& database) -> Status {
      if (auto opened = database.OpenTable(table); opened && opened->def().FindIndex(spec.name)) {
        return Failure{kErrorIndexExists,
                       "У таблицы «" + opened->name() + "» уже есть индекс «" + spec.name + "»"};
      }
      return jet::CreateIndex(database, table, spec);
    });
  }
  Status DropIndex(std::string_view table, std::string_view index) override {
    return SchemaChange(
        [&](jet::Database& database) { return jet::DropIndex(database, table, index); });
  }

  Status Close() override {
    for (const auto& weak : tables_) {
      if (auto table = weak.lock()) {
        table->Detach();
      }
    }
    tables_.clear();
    if (state_->database == nullptr) {
      return Status::Ok();
    }
    // The saves go from the log into the file before it is released.
    Status closed = state_->database->Close();
    state_->database.reset();  // the file is released here
    if (!closed.ok()) {
      return Translate(std::move(closed).failure());
    }
    return Status::Ok();
  }

 private:
  // Runs a change of the schema; whatever it did, the tables of the store
  // look at the catalog again at their next use.
  template <typename Change>
  Status SchemaChange(Change change) {
    if (state_->database == nullptr) {
      return Closed();
    }
    Status changed = change(*state_->database);
    ++state_->schema_version;
    return Checked(std::move(changed));
  }

  std::shared_ptr<StoreState> state_;
  std::vector<std::weak_ptr<JetTable>> tables_;
  bool read_only_;
};

}  // namespace

Result<std::unique_ptr<StoredDatabase>> OpenJetStore(const std::string& path,
                                                     const StoreOpenOptions& options) {
  jet::OpenOptions open;
  open.access = options.read_only ? platform::FileAccess::kReadOnlyShared
                                  : platform::FileAccess::kReadWriteExclusive;
  open.password = options.password;
  auto database = jet::Database::Open(path, open);
  if (!database) {
    return std::move(database).failure();
  }
  return std::unique_ptr<StoredDatabase>(
      new JetStore(std::move(database).value(), options.read_only));
}

}  // namespace tarnlow::data
