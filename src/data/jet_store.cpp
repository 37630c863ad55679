// The data layer's storage over the project's Jet 4 engine.
#include <map>
#include <optional>

#include "data/errors.h"
#include "data/store.h"
#include "jet/database.h"
#include "jet/expr/evaluate.h"
#include "jet/format/errors.h"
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
};

Failure Closed() {
  return Failure{kErrorObjectClosed, "Операция недопустима: подключение к базе данных закрыто"};
}

class JetRowView final : public RowView {
 public:
  void Reset(const jet::Row* row) { row_ = row; }
  Result<FieldValue> Get(std::size_t ordinal) override { return Translated(row_->Get(ordinal)); }

 private:
  const jet::Row* row_ = nullptr;
};

class JetScan final : public RowScan {
 public:
  JetScan(std::shared_ptr<StoreState> state, jet::Cursor cursor)
      : state_(std::move(state)), cursor_(std::move(cursor)) {}
  Result<bool> Next() override {
    if (state_->database == nullptr) {
      return Closed();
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
  jet::RowLocator locator() const override { return cursor_.locator(); }
  RowView& row() override { return view_; }

 private:
  std::shared_ptr<StoreState> state_;
  jet::Cursor cursor_;
  JetRowView view_;
};

class JetTable final : public StoredTable {
 public:
  JetTable(std::shared_ptr<StoreState> state, jet::Table table)
      : state_(std::move(state)), def_(table.def()), table_(std::move(table)) {}

  const jet::TableDef& def() const override { return def_; }

  // Drops everything that refers to the database, before it closes.
  void Detach() {
    writer_.reset();
    table_.reset();
  }

  Result<std::unique_ptr<RowScan>> Scan() override {
    if (!table_) {
      return Closed();
    }
    auto cursor = table_->Scan();
    if (!cursor) {
      return Translate(std::move(cursor).failure());
    }
    return std::unique_ptr<RowScan>(new JetScan(state_, std::move(cursor).value()));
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

  Result<jet::RowLocator> Insert(RowChanges values) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    jet::RowValues row(def().columns.size());
    // A column left out takes its default; a null written stays null.
    std::vector<bool> given(row.size(), false);
    for (std::size_t i = 0; i < row.size() && i < values.size(); ++i) {
      if (values[i]) {
        row[i] = std::move(*values[i]);
        given[i] = true;
      }
    }
    return Translated((*writer)->Insert(std::move(row), given));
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
    if (!table_) {
      return Closed();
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
    if (!table_) {
      return Closed();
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

  std::shared_ptr<StoreState> state_;
  jet::TableDef def_;
  std::optional<jet::Table> table_;  // empty once the store is closed
  std::unique_ptr<jet::TableWriter> writer_;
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
    return Checked(state_->database->RollbackTransaction());
  }
  bool in_transaction() const override {
    return state_->database != nullptr && state_->database->in_transaction();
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
