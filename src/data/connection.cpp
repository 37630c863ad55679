#include "data/connection.h"

#include "data/connection_string.h"
#include "data/errors.h"
#include "data/rowset_impl.h"
#include "data/store.h"

namespace tarnlow::data {

Connection::Connection() = default;
// Release closes the connection, and with it the rowsets that stand on it.
Connection::~Connection() {
  if (store_ != nullptr) {
    (void)store_->Close();
  }
}

StoredDatabase& Connection::store() const {
  if (store_ == nullptr) {
    Raise(kErrorObjectClosed, "Операция недопустима: подключение закрыто");
  }
  return *store_;
}

void Connection::SetMode(int mode) {
  if (store_ != nullptr) {
    Raise(kErrorObjectOpen, "Режим доступа нельзя изменить у открытого подключения");
  }
  mode_ = mode;
}

void Connection::Open(std::string_view connection_string, std::string_view /*user_id*/,
                      std::string_view password, int /*options*/) {
  if (store_ != nullptr) {
    Raise(kErrorObjectOpen, "Операция недопустима: подключение уже открыто");
  }
  const ConnectionSettings settings = ValueOrRaise(ParseConnectionString(connection_string));
  StoreOpenOptions options;
  // Only a mode without the write right opens the file for reading alone.
  options.read_only = (mode_ & adModeWrite) == 0 && mode_ != adModeUnknown;
  options.password = std::string(password);
  store_ = ValueOrRaise(OpenJetStore(settings.database_path, options));
}

void Connection::Close() {
  const Status closed = store().Close();
  store_.reset();
  RaiseIfFailed(closed);
}

void Connection::BeginTrans() {
  RaiseIfFailed(store().BeginTransaction());
}

void Connection::CommitTrans() {
  RaiseIfFailed(store().CommitTransaction());
}

void Connection::RollbackTrans() {
  RaiseIfFailed(store().RollbackTransaction());
}

bool Connection::InTransaction() const {
  return store_ != nullptr && store_->in_transaction();
}

std::unique_ptr<Recordset> Connection::Execute(std::string_view command_text, int /*options*/) {
  store();
  auto statement = ValueOrRaise(sql::Parse(command_text));
  auto result = std::make_unique<Recordset>();
  if (auto* select = std::get_if<sql::Select>(&statement)) {
    result->Attach(OpenResultRowset(store_, std::move(*select)));
  } else {
    ExecuteStatement(*store_, statement);
  }
  return result;
}

}  // namespace tarnlow::data
