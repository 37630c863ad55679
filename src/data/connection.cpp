/*
 * Runs SQL text and catalog requests against one open database and turns the failed results of the
 * layers below into raised DataErrors. The shared state is store_, which is null exactly while the
 * connection is closed; the access mode is read only at the open, so it must be set earlier. SQL
 * to be run is parsed, has its parameters bound and its subqueries expanded, and then splits: a
 * SELECT becomes rows, anything else goes to ExecuteStatement.
 */
#include "data/connection.h"

#include "data/connection_string.h"
#include "data/errors.h"
#include "data/rowset_impl.h"
#include "data/store.h"

namespace tarnlow::data {

Connection::Connection() = default;
// Release closes the connection, and with it the rowsets that stand on it.
Connection::~Connection() {
  // The status is dropped because an exception leaving a destructor would end the program. A
  // caller that must know whether the saves reached the file calls Close first, which leaves
  // nothing to do here.
  if (store_ != nullptr) {
    (void)store_->Close();
  }
}

// The common gate for calls that need an open database: it raises instead of returning a null
// reference.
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
  // store_ is assigned last, so a bad connection text or a failed open raises with the connection
  // still closed and ready for another try.
  const ConnectionSettings settings = ValueOrRaise(ParseConnectionString(connection_string));
  // With adModeRead, 1 & 2 is 0 and the file opens read-only. adModeUnknown also lacks the write
  // bit, but the second test excludes it, so the default mode can write.
  StoreOpenOptions options;
  // Only a mode without the write right opens the file for reading alone.
  options.read_only = (mode_ & adModeWrite) == 0 && mode_ != adModeUnknown;
  options.password = std::string(password);
  store_ = ValueOrRaise(OpenJetStore(settings.database_path, options));
}

void Connection::Close() {
  // The status is kept until store_ is reset, so the connection counts as closed even when this
  // raises. A second Close raises from store().
  const Status closed = store().Close();
  store_.reset();
  RaiseIfFailed(closed);
}

namespace {

// The statement of `text` with its `?` values in place; fails before
// anything runs when their count does not match.
sql::Statement Prepare(std::string_view text, std::span<const jet::Value> parameters) {
  std::size_t markers = 0;
  sql::Statement statement = ValueOrRaise(sql::Parse(text, &markers));
  if (markers != parameters.size()) {
    Raise(kErrorParameterCount, "Число параметров не совпадает: в инструкции SQL их " +
                                    std::to_string(markers) + ", а значений передано " +
                                    std::to_string(parameters.size()));
  }
  // Binding comes after the count check, so each marker has exactly one value.
  sql::BindParameters(statement, parameters);
  return statement;
}

}  // namespace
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
  // Tests store_ directly, so a closed connection answers false instead of raising.
  return store_ != nullptr && store_->in_transaction();
}

std::unique_ptr<Recordset> Connection::Execute(std::string_view command_text, int /*options*/) {
  // Called only for its check: a closed connection is reported as such before any error in the
  // text.
  store();
  // No values can be passed this way, so a text with a `?` marker raises kErrorParameterCount.
  auto statement = Prepare(command_text, {});
  ExpandSubqueries(store_, statement);
  // Stays unattached for a statement, which is how the caller gets a closed rowset and never a
  // null pointer.
  auto result = std::make_unique<Recordset>();
  if (auto* select = std::get_if<sql::Select>(&statement)) {
    result->Attach(OpenResultRowset(store_, std::move(*select)));
  } else {
    ExecuteStatement(store_, statement);
  }
  return result;
}

std::vector<std::string> Connection::TableNames(bool system) {
  return ValueOrRaise(store().TableNames(system));
}

jet::TableDef Connection::TableDefinition(std::string_view table) {
  // Returned by value, because the table handle is a temporary of this expression.
  return ValueOrRaise(store().Table(table))->def();
}

std::vector<std::vector<FieldValue>> Connection::ReadAllRows(std::string_view table) {
  const auto stored = ValueOrRaise(store().Table(table));
  const auto scan = ValueOrRaise(stored->Scan());
  const std::size_t columns = stored->def().columns.size();
  std::vector<std::vector<FieldValue>> rows;
  // Next gives false at the end of the table. A failure part way raises, and the rows gathered so
  // far are lost.
  while (ValueOrRaise(scan->Next())) {
    auto& row = rows.emplace_back();
    row.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
      row.push_back(ValueOrRaise(scan->row().Get(i)));
    }
  }
  return rows;
}

}  // namespace tarnlow::data

namespace tarnlow::data {

QueryOutcome Connection::Run(std::string_view sql, std::span<const jet::Value> parameters) {
  store();
  auto statement = Prepare(sql, parameters);
  // The parameters are already bound when the subqueries are expanded, and both come before the
  // split, so queries and statements are treated alike.
  ExpandSubqueries(store_, statement);
  QueryOutcome outcome;
  if (auto* select = std::get_if<sql::Select>(&statement)) {
    outcome.rows = RunSelect(store_, std::make_shared<sql::Select>(std::move(*select)));
  } else {
    outcome.rows_affected = ExecuteStatement(store_, statement);
  }
  return outcome;
}

std::size_t Connection::ParameterCount(std::string_view sql) {
  std::size_t markers = 0;
  // Needs no open database, since only the text is parsed.
  ValueOrRaise(sql::Parse(sql, &markers));
  return markers;
}

std::vector<QueryColumn> Connection::Describe(std::string_view sql) {
  store();
  // Prepare is bypassed, so no parameter values are asked for, and subqueries are left unexpanded.
  auto statement = ValueOrRaise(sql::Parse(sql));
  auto* select = std::get_if<sql::Select>(&statement);
  if (select == nullptr) {
    return {};  // a statement returns no rows
  }
  return DescribeSelect(*store_, *select);
}

std::string Connection::Explain(std::string_view sql, std::span<const jet::Value> parameters) {
  store();
  auto statement = Prepare(sql, parameters);
  ExpandSubqueries(store_, statement);
  auto* select = std::get_if<sql::Select>(&statement);
  if (select == nullptr) {
    // Raised before the statement itself could run, so explaining an UPDATE or DELETE does not
    // carry it out.
    Raise(kErrorNotAllowed, "Объяснить можно только запрос на выборку (SELECT)");
  }
  return ExplainSelect(store_, std::make_shared<sql::Select>(std::move(*select)));
}

}  // namespace tarnlow::data
