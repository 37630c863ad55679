// The data layer's storage over the project's Jet 4 engine.
#include <map>

#include "data/errors.h"
#include "data/store.h"
#include "jet/database.h"
#include "jet/errors.h"
#include "jet/table_writer.h"
#include "jet/write_unit.h"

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

class JetRowView final : public RowView {
 public:
  void Reset(const jet::Row* row) { row_ = row; }
  Result<FieldValue> Get(std::size_t ordinal) override { return Translated(row_->Get(ordinal)); }

 private:
  const jet::Row* row_ = nullptr;
};

class JetScan final : public RowScan {
 public:
  explicit JetScan(jet::Cursor cursor) : cursor_(std::move(cursor)) {}
  Result<bool> Next() override {
    auto more = cursor_.Next();
    if (more && *more) {
      view_.Reset(&cursor_.row());
    }
    return more;
  }
  jet::RowLocator locator() const override { return cursor_.row().locator(); }
  RowView& row() override { return view_; }

 private:
  jet::Cursor cursor_;
  JetRowView view_;
};

class JetTable final : public StoredTable {
 public:
  JetTable(std::shared_ptr<jet::Database> database, jet::Table table)
      : database_(std::move(database)), table_(std::move(table)) {}

  const jet::TableDef& def() const override { return table_.def(); }

  Result<std::unique_ptr<RowScan>> Scan() override {
    auto cursor = table_.Scan();
    if (!cursor) {
      return Translate(std::move(cursor).failure());
    }
    return std::unique_ptr<RowScan>(new JetScan(std::move(cursor).value()));
  }

  Result<std::vector<FieldValue>> Read(jet::RowLocator locator) override {
    auto row = table_.FetchRow(locator);
    if (!row) {
      return Translate(std::move(row).failure());
    }
    if (!row->has_value()) {
      return Failure{kErrorNoCurrentRow,
                     "Запись таблицы «" + table_.name() + "» удалена или недоступна"};
    }
    std::vector<FieldValue> values;
    values.reserve(def().columns.size());
    for (std::size_t i = 0; i < def().columns.size(); ++i) {
      auto v = (**row).Get(i);
      if (!v) {
        return Translate(std::move(v).failure());
      }
      values.push_back(std::move(*v));
    }
    return values;
  }

  Result<jet::RowLocator> Insert(const RowChanges& values) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    jet::RowValues row(def().columns.size());
    for (std::size_t i = 0; i < row.size() && i < values.size(); ++i) {
      if (values[i]) {
        row[i] = *values[i];
      }
    }
    return Translated((*writer)->Insert(row));
  }

  Status Update(jet::RowLocator locator, const RowChanges& changes) override {
    auto writer = Writer();
    if (!writer) {
      return writer.failure();
    }
    auto row = Read(locator);
    if (!row) {
      return row.failure();
    }
    for (std::size_t i = 0; i < row->size() && i < changes.size(); ++i) {
      if (changes[i]) {
        (*row)[i] = *changes[i];
      }
    }
    if (Status s = (*writer)->Update(locator, *row); !s) {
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

 private:
  // Opened on the first save: a table that is only read never needs it.
  Result<jet::TableWriter*> Writer() {
    if (writer_ == nullptr) {
      auto writer = jet::TableWriter::Open(*database_, table_.name());
      if (!writer) {
        return Translate(std::move(writer).failure());
      }
      writer_ = std::move(writer).value();
    }
    return writer_.get();
  }

  std::shared_ptr<jet::Database> database_;
  jet::Table table_;
  std::unique_ptr<jet::TableWriter> writer_;
};

class JetStore final : public StoredDatabase {
 public:
  JetStore(std::shared_ptr<jet::Database> database, bool read_only)
      : database_(std::move(database)), read_only_(read_only) {}

  bool read_only() const override { return read_only_; }

  Result<std::shared_ptr<StoredTable>> Table(std::string_view name) override {
    auto table = database_->OpenTable(name);
    if (!table) {
      return Translate(std::move(table).failure());
    }
    return std::shared_ptr<StoredTable>(new JetTable(database_, std::move(table).value()));
  }

 private:
  std::shared_ptr<jet::Database> database_;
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
      new JetStore(std::shared_ptr<jet::Database>(std::move(database).value()), options.read_only));
}

}  // namespace tarnlow::data
