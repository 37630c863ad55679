// Statements: preparing and running a text through the data layer with its
// parameters (bound, or sent at execution in pieces), the result's columns,
// fetching forward, and SQLGetData in pieces.
#include <cstring>

#include "data/errors.h"
#include "odbc/driver.h"
#include "odbc/text.h"

namespace tarnlow::odbc {
namespace {

// Adapts the data layer's row source to the ResultSet interface and owns it for as long as the
// statement keeps this result. Fetch and GetData work through that interface, so they treat these
// rows and MemoryResult's alike.
class QueryResult final : public ResultSet {
 public:
  explicit QueryResult(std::unique_ptr<data::QueryRows> rows) : rows_(std::move(rows)) {}
  bool Next() override { return rows_->Next(); }
  const std::vector<jet::Value>& row() const override { return rows_->row(); }

 private:
  std::unique_ptr<data::QueryRows> rows_;
};

// Serves rows that were already built in memory and handed to SetResult, through the same
// forward-only interface as a query.
class MemoryResult final : public ResultSet {
 public:
  explicit MemoryResult(std::vector<std::vector<jet::Value>> rows) : rows_(std::move(rows)) {}
  bool Next() override {
    if (next_ >= rows_.size()) {
      return false;
    }
    // current_ stays one behind next_. With two rows, the first call leaves current_ 0 and next_
    // 1, the second 1 and 2, and the third returns false without moving current_. Fetch relies on
    // that: a block larger than the remaining rows calls Next past the end, and GetData still has
    // to read the last row.
    current_ = next_++;
    return true;
  }
  // Valid only after Next has returned true; with no rows there is no element 0 to refer to.
  const std::vector<jet::Value>& row() const override { return rows_[current_]; }

 private:
  std::vector<std::vector<jet::Value>> rows_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
};

// Run and NumResultCols both build their columns here, so a statement described before it runs and
// one already running give the same fields.
std::vector<ResultColumn> ColumnsOf(const std::vector<data::QueryColumn>& columns) {
  std::vector<ResultColumn> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    ResultColumn r;
    r.name = c.name;
    r.table = c.table;
    r.base_column = c.base_column;
    r.type = c.type;
    r.size = c.size;
    r.nullable = c.nullable;
    r.auto_number = c.auto_number;
    out.push_back(std::move(r));
  }
  return out;
}

// Only a SELECT has columns before it runs; the data layer describes no other.
bool IsSelect(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() &&
         (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n' || sql[i] == '(')) {
    ++i;
  }
  static constexpr std::string_view kSelect = "SELECT";
  // The loop above stops at the end of the text at the latest, so i never exceeds sql.size() and
  // the unsigned subtraction cannot wrap. A blank text leaves 0 and is not a SELECT.
  if (sql.size() - i < kSelect.size()) {
    return false;
  }
  for (std::size_t k = 0; k < kSelect.size(); ++k) {
    char c = sql[i + k];
    // Folds ASCII letters by hand, so the answer does not depend on the locale: " (select" matches
    // as well as "SELECT".
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != kSelect[k]) {
      return false;
    }
  }
  return true;
}

// The indicator is read through its pointer at each call, so the application may change it between
// executions. A length announced in advance is encoded below the offset: SQL_LEN_DATA_AT_EXEC(20)
// is -120, which passes the test against -100.
bool IsDataAtExecution(const Parameter& p) {
  return p.indicator != nullptr &&
         (*p.indicator == SQL_DATA_AT_EXEC || *p.indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

// These types take their length from the caller and may arrive in several PutData pieces; for the
// others the type itself fixes the size.
bool IsVariableCType(SQLSMALLINT c_type) {
  return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
}

SQLSMALLINT ResolvedCType(const Parameter& p) {
  return p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
}

// Turns a failed conversion into a diagnostic that carries the converter's own text. The
// dereference at the end relies on Fail not returning.
jet::Value ParameterValue(const Parameter& p, const void* data, SQLLEN length) {
  std::string error;
  auto value = ValueFromC(p.c_type, p.sql_type, data, length, error);
  if (!value) {
    Fail("HY003", error);
  }
  return std::move(*value);
}

// The bytes of a bound parameter: the indicator's length, or a text's NUL.
SQLLEN BoundLength(const Parameter& p) {
  if (p.indicator == nullptr) {
    // Binary data may contain zero bytes, so without an indicator its length is the declared
    // buffer length; only character data can be measured by its terminator.
    return IsVariableCType(ResolvedCType(p)) && ResolvedCType(p) != SQL_C_BINARY ? SQL_NTS
                                                                                 : p.buffer_length;
  }
  return *p.indicator;
}

// The common last step of Start and ParamData, reached once every parameter has a value. Whether
// the outcome carries rows decides between opening a cursor and recording a count of affected
// rows.
SQLRETURN Run(Statement& stmt, const std::vector<jet::Value>& values) {
  data::Connection& db = Database(*stmt.dbc);
  // Read-only asked for after the file was opened for writing: the file stays
  // held, and the driver refuses the changes itself.
  if (stmt.dbc->read_only && !IsSelect(stmt.sql)) {
    Fail("HY000", "Подключение только для чтения: изменения в базе данных «" +
                      stmt.dbc->database_path + "» не допускаются");
  }
  // With autocommit off the first change opens the transaction that
  // SQLEndTran ends; a query alone opens none (a read-only file has none).
  if (!stmt.dbc->autocommit && !db.InTransaction() && !IsSelect(stmt.sql)) {
    // The read-only refusal comes first, so a refused change does not leave a transaction open.
    db.BeginTrans();
  }
  data::QueryOutcome outcome = db.Run(stmt.sql, values);
  if (outcome.rows != nullptr) {
    // The columns have to be copied before the next lines move outcome.rows into the result; after
    // the move the pointer is empty.
    stmt.columns = ColumnsOf(outcome.rows->columns());
    stmt.columns_known = true;
    stmt.result = std::make_unique<QueryResult>(std::move(outcome.rows));
    // A query's row count is not known before its rows are fetched, and -1 says so.
    stmt.row_count = -1;
  } else {
    stmt.columns.clear();
    // An empty list marked as known lets NumResultCols answer 0 without asking for a description.
    stmt.columns_known = true;
    stmt.row_count = outcome.rows_affected;
  }
  stmt.diag.row_count = stmt.row_count;
  return SQL_SUCCESS;
}

// Every bound value, or the list of those sent at execution.
SQLRETURN Start(Statement& stmt) {
  // Clears the previous cursor and anything left from an unfinished exchange of parameter data, so
  // that old pieces cannot be joined to the new values.
  stmt.CloseCursor();
  stmt.row_count = -1;
  stmt.need_data = false;
  stmt.pending.clear();
  stmt.next_pending = 0;
  stmt.sent.clear();
  stmt.sent_null.clear();
  // The first pass converts nothing: it checks that parameters 1 to parameter_count are all bound
  // and collects those to be sent later. Bindings with higher numbers are ignored.
  for (std::size_t i = 1; i <= stmt.parameter_count; ++i) {
    const auto it = stmt.parameters.find(static_cast<SQLUSMALLINT>(i));
    if (it == stmt.parameters.end()) {
      Fail("07002", "Инструкции нужно параметров: " + std::to_string(stmt.parameter_count) +
                        ", а значение параметра " + std::to_string(i) + " не задано");
    }
    if (IsDataAtExecution(it->second)) {
      stmt.pending.push_back(it->first);
    }
  }
  if (!stmt.pending.empty()) {
    // The statement has not run yet. With three parameters of which the second is sent at
    // execution, pending holds {2}: the first ParamData call hands out its token and the next one
    // runs the text. Parameters 1 and 3 are read only then, so their buffers must stay valid until
    // that call.
    stmt.need_data = true;
    return SQL_NEED_DATA;
  }
  std::vector<jet::Value> values;
  values.reserve(stmt.parameter_count);
  for (std::size_t i = 1; i <= stmt.parameter_count; ++i) {
    const Parameter& p = stmt.parameters.at(static_cast<SQLUSMALLINT>(i));
    // NULL is tested before the value pointer, because a NULL parameter needs no buffer.
    if (p.indicator != nullptr && *p.indicator == SQL_NULL_DATA) {
      values.emplace_back();
    } else if (p.value == nullptr) {
      Fail("HY009", "У параметра " + std::to_string(i) + " нет значения");
    } else {
      values.push_back(ParameterValue(p, p.value, BoundLength(p)));
    }
  }
  return Run(stmt, values);
}

// Gives PutData the number of bytes to copy for types whose size does not come from the caller.
// Zero means the type is not handled here, and PutData refuses it.
std::size_t FixedCTypeSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_TINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID:
      return sizeof(SQLGUID);
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    default:
      return 0;
  }
}

// Errors leave through Fail, and a warning is recorded before its code is returned. Other codes
// pass through unchanged, so the end of a value read in pieces can reach the caller without a
// diagnostic.
SQLRETURN Report(Statement& stmt, const ConvertOutcome& outcome) {
  if (outcome.code == SQL_ERROR) {
    Fail(outcome.sqlstate, outcome.message);
  }
  if (outcome.code == SQL_SUCCESS_WITH_INFO) {
    stmt.diag.Add(outcome.sqlstate, outcome.message);
  }
  return outcome.code;
}

}  // namespace

// Runs nothing and describes no columns; it only counts the parameters. NumResultCols obtains the
// columns when they are first asked for.
SQLRETURN Prepare(Statement& stmt, std::string sql) {
  stmt.CloseCursor();
  stmt.need_data = false;
  data::Connection& db = Database(*stmt.dbc);
  // The count has to be taken before the text is moved into the statement on the next line.
  stmt.parameter_count = db.ParameterCount(sql);
  stmt.sql = std::move(sql);
  stmt.prepared = true;
  stmt.columns.clear();
  stmt.columns_known = false;
  return SQL_SUCCESS;
}

// May be called repeatedly after one Prepare: Start reads the bound buffers and indicators afresh
// each time.
SQLRETURN Execute(Statement& stmt) {
  if (!stmt.prepared) {
    Fail("HY010", "Инструкция не подготовлена");
  }
  return Start(stmt);
}

// Goes through Prepare so that the text, the parameter count and the column state are set up the
// same way as for Execute.
SQLRETURN ExecDirect(Statement& stmt, std::string sql) {
  Prepare(stmt, std::move(sql));
  return Start(stmt);
}

// Called once for each pending parameter and once more to run the statement. With pending {2, 5},
// the first call returns the token of 2, the second that of 5, and the third converts all values
// and runs.
SQLRETURN ParamData(Statement& stmt, SQLPOINTER* value) {
  if (!stmt.need_data) {
    Fail("HY010", "Значения параметров при выполнении не ожидаются");
  }
  if (stmt.next_pending < stmt.pending.size()) {
    // After the increment next_pending is one past the parameter being sent, which is why PutData
    // looks at next_pending - 1.
    const Parameter& p = stmt.parameters.at(stmt.pending[stmt.next_pending++]);
    if (value != nullptr) {
      *value = p.value;  // the caller's token for this parameter
    }
    return SQL_NEED_DATA;
  }
  // Cleared before the conversions, so a failure below also ends the exchange, and another
  // ParamData call gets HY010 until the statement is executed again.
  stmt.need_data = false;
  std::vector<jet::Value> values;
  values.reserve(stmt.parameter_count);
  for (std::size_t i = 1; i <= stmt.parameter_count; ++i) {
    const auto number = static_cast<SQLUSMALLINT>(i);
    const Parameter& p = stmt.parameters.at(number);
    // The indicator is read again here, so the application must leave it as it was when Start
    // sorted the parameters.
    if (IsDataAtExecution(p)) {
      const auto sent = stmt.sent.find(number);
      // A parameter for which PutData was not called becomes NULL, as does one sent as
      // SQL_NULL_DATA even if bytes were sent too. An empty entry in sent is different: it is
      // converted as a value of zero length.
      if (stmt.sent_null.count(number) != 0 || sent == stmt.sent.end()) {
        values.emplace_back();
      } else {
        values.push_back(
            ParameterValue(p, sent->second.data(), static_cast<SQLLEN>(sent->second.size())));
      }
    } else if (p.indicator != nullptr && *p.indicator == SQL_NULL_DATA) {
      values.emplace_back();
    } else {
      values.push_back(ParameterValue(p, p.value, BoundLength(p)));
    }
  }
  stmt.sent.clear();
  return Run(stmt, values);
}

// Collects the value of the parameter that ParamData handed out last. Nothing is converted here,
// so a value that cannot be converted is reported by the ParamData call that runs the statement.
SQLRETURN PutData(Statement& stmt, SQLPOINTER data, SQLLEN length) {
  // next_pending is 0 while the application has not yet called ParamData, so there is no current
  // parameter to receive data.
  if (!stmt.need_data || stmt.next_pending == 0) {
    Fail("HY010", "Значение параметра сейчас не ожидается");
  }
  const SQLUSMALLINT number = stmt.pending[stmt.next_pending - 1];
  const Parameter& p = stmt.parameters.at(number);
  if (length == SQL_NULL_DATA) {
    stmt.sent_null.insert(number);
    return SQL_SUCCESS;
  }
  const SQLSMALLINT c_type = ResolvedCType(p);
  // The lookup creates the entry even when no bytes follow, which is how a piece of length 0 gives
  // an empty value instead of NULL.
  std::string& bytes = stmt.sent[number];
  if (!IsVariableCType(c_type)) {
    const std::size_t size = FixedCTypeSize(c_type);
    if (data == nullptr || size == 0) {
      Fail("HY009", "Нет значения параметра");
    }
    // A fixed-size value comes whole: the given length is not used, and a second call replaces the
    // first instead of adding to it.
    bytes.assign(static_cast<const char*>(data), size);
    return SQL_SUCCESS;
  }
  if (data == nullptr) {
    if (length == 0) {
      return SQL_SUCCESS;
    }
    Fail("HY009", "Нет значения параметра");
  }
  std::size_t n = 0;
  if (length == SQL_NTS) {
    if (c_type == SQL_C_WCHAR) {
      const auto* w = static_cast<const SQLWCHAR*>(data);
      while (w[n] != 0) {
        ++n;
      }
      // The loop counted 16-bit units, while the buffer is kept in bytes: two characters of one
      // unit each make 4 bytes. An explicit length is already in bytes.
      n *= sizeof(SQLWCHAR);
    } else {
      n = std::strlen(static_cast<const char*>(data));
    }
  } else if (length < 0) {
    Fail("HY090", "Неверная длина значения");
  } else {
    n = static_cast<std::size_t>(length);
  }
  // Pieces are joined as raw bytes and converted only in ParamData, so a character split between
  // two calls is whole again by then: "abc" followed by "de" gives "abcde".
  bytes.append(static_cast<const char*>(data), n);
  return SQL_SUCCESS;
}

// Describes the columns on first use and keeps them until the statement gets a new text or result.
// Column calls it with a null count just to make sure they are loaded.
SQLRETURN NumResultCols(Statement& stmt, SQLSMALLINT* count) {
  if (!stmt.columns_known) {
    if (!stmt.prepared) {
      Fail("HY010", "Инструкция не подготовлена");
    }
    stmt.columns = IsSelect(stmt.sql) ? ColumnsOf(Database(*stmt.dbc).Describe(stmt.sql))
                                      : std::vector<ResultColumn>{};
    stmt.columns_known = true;
  }
  if (count != nullptr) {
    *count = static_cast<SQLSMALLINT>(stmt.columns.size());
  }
  return SQL_SUCCESS;
}

// Column numbers start at 1, and 0 is refused. The reference points into stmt.columns, so it holds
// only until that list is replaced.
const ResultColumn& Column(Statement& stmt, SQLUSMALLINT number) {
  NumResultCols(stmt, nullptr);
  if (number == 0 || number > stmt.columns.size()) {
    Fail("07009", "Нет столбца с номером " + std::to_string(number));
  }
  return stmt.columns[number - 1u];
}

// Opens a cursor over rows built by the driver rather than by a query text. Clearing prepared
// makes a later Execute fail with HY010, while columns_known lets NumResultCols answer without a
// prepared text.
void SetResult(Statement& stmt, std::vector<ResultColumn> columns,
               std::vector<std::vector<jet::Value>> rows) {
  stmt.CloseCursor();
  stmt.prepared = false;
  stmt.need_data = false;
  stmt.columns = std::move(columns);
  stmt.columns_known = true;
  stmt.result = std::make_unique<MemoryResult>(std::move(rows));
  stmt.row_count = -1;
}

// Fills one block of rows into the bound buffers. With a block of 10 and 3 rows left, fetched
// becomes 3, statuses 3 to 9 are set to SQL_ROW_NOROW and the call succeeds; the next call finds
// no row and returns SQL_NO_DATA.
SQLRETURN Fetch(Statement& stmt) {
  if (stmt.result == nullptr) {
    Fail("24000", "Нет открытого курсора");
  }
  // A block of up to row_array_size rows; each bound column's element r lies
  // at r times its buffer length (column-wise binding) or r times the row
  // structure's size (row-wise).
  const SQLULEN block = stmt.row_array_size;
  const bool by_row = stmt.row_bind_type != SQL_BIND_BY_COLUMN;
  SQLULEN fetched = 0;
  SQLRETURN code = SQL_SUCCESS;
  for (; fetched < block; ++fetched) {
    // The limit is tested before Next, so no row beyond it is taken from the result. rows_fetched
    // runs on across blocks: a limit of 25 with blocks of 10 gives 10, 10 and 5 rows. Zero means
    // no limit.
    if ((stmt.max_rows != 0 && stmt.rows_fetched >= stmt.max_rows) || !stmt.result->Next()) {
      break;
    }
    ++stmt.rows_fetched;
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    const auto& row = stmt.result->row();
    for (const auto& [number, binding] : stmt.bindings) {
      // Bindings may outnumber the columns of this result or have no target; such ones are skipped
      // rather than treated as errors.
      if (number == 0 || number > row.size() || binding.target == nullptr) {
        continue;
      }
      SQLSMALLINT c_type = binding.c_type;
      if (c_type == SQL_C_DEFAULT) {
        c_type = DefaultCType(TypeInfoOf(stmt.columns[number - 1u]).sql_type);
      }
      const SQLULEN step =
          by_row ? stmt.row_bind_type
                 : static_cast<SQLULEN>(binding.buffer_length > 0 ? binding.buffer_length : 0);
      char* target = static_cast<char*>(binding.target) + fetched * step;
      // The indicator moves by its own rule: one SQLLEN per row in column-wise binding, but the
      // whole structure size in row-wise binding. With a 24-byte structure, row 2 finds its
      // indicator 48 bytes past the bound address.
      SQLLEN* indicator =
          binding.indicator == nullptr
              ? nullptr
              : (by_row ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(binding.indicator) +
                                                    fetched * stmt.row_bind_type)
                        : binding.indicator + fetched);
      // No piece state is passed: a bound value is converted in one go, and the pieces read by
      // GetData are tracked apart from it.
      const ConvertOutcome outcome = ValueToC(row[number - 1u], c_type, target,
                                              binding.buffer_length, nullptr, indicator, nullptr);
      if (outcome.code == SQL_ERROR) {
        if (stmt.row_status_ptr != nullptr) {
          stmt.row_status_ptr[fetched] = SQL_ROW_ERROR;
        }
        Fail(outcome.sqlstate, outcome.message + " (столбец " + std::to_string(number) + ")");
      }
      // One warning marks both its row and the whole call, and later rows without warnings do not
      // reset code.
      if (outcome.code == SQL_SUCCESS_WITH_INFO) {
        stmt.diag.Add(outcome.sqlstate, outcome.message);
        status = SQL_ROW_SUCCESS_WITH_INFO;
        code = SQL_SUCCESS_WITH_INFO;
      }
    }
    if (stmt.row_status_ptr != nullptr) {
      stmt.row_status_ptr[fetched] = status;
    }
  }
  if (stmt.rows_fetched_ptr != nullptr) {
    *stmt.rows_fetched_ptr = fetched;
  }
  if (stmt.row_status_ptr != nullptr) {
    for (SQLULEN r = fetched; r < block; ++r) {
      stmt.row_status_ptr[r] = SQL_ROW_NOROW;
    }
  }
  // SQLGetData reads the block's last row.
  stmt.on_row = fetched > 0;
  // A new row starts each column from its beginning, so GetData does not continue a value half
  // read on the previous row.
  stmt.pieces.assign(stmt.columns.size(), PieceState{});
  return fetched == 0 ? static_cast<SQLRETURN>(SQL_NO_DATA) : code;
}

// Reads one column of the current row; repeated calls for the same column and type continue where
// the last one stopped, by means of its PieceState.
SQLRETURN GetData(Statement& stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                  SQLLEN buffer_length, SQLLEN* indicator) {
  // on_row is false again once a fetch has returned no rows, so reading past the end is refused
  // even though the result is still open.
  if (stmt.result == nullptr || !stmt.on_row) {
    Fail("24000", "Курсор не стоит на записи");
  }
  if (column == 0 || column > stmt.columns.size()) {
    Fail("07009", "Нет столбца с номером " + std::to_string(column));
  }
  if (c_type == SQL_C_DEFAULT) {
    c_type = DefaultCType(TypeInfoOf(stmt.columns[column - 1u]).sql_type);
  } else if (c_type == SQL_ARD_TYPE) {
    // SQL_ARD_TYPE means the type given when the column was bound, so here the column must have a
    // binding.
    const auto it = stmt.bindings.find(column);
    if (it == stmt.bindings.end()) {
      Fail("HY003", "Столбец не привязан, тип не известен");
    }
    c_type = it->second.c_type;
  }
  if (buffer_length < 0) {
    Fail("HY090", "Неверная длина буфера");
  }
  PieceState& piece = stmt.pieces[column - 1u];
  // Progress made in one C type has no meaning in another, so a change of type starts the value
  // again from its beginning.
  if (piece.started && piece.c_type != c_type) {
    piece = PieceState{};
  }
  const ConvertOutcome outcome = ValueToC(stmt.result->row()[column - 1u], c_type, target,
                                          buffer_length, nullptr, indicator, &piece);
  piece.c_type = c_type;
  return Report(stmt, outcome);
}

// Text fields go to the text buffer and numeric ones to number. The column count is answered
// before the lookup because it belongs to no column, so any column number is accepted with it.
SQLRETURN ColAttribute(Statement& stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* length, SQLLEN* number, bool wide) {
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    SQLSMALLINT count = 0;
    NumResultCols(stmt, &count);
    if (number != nullptr) {
      *number = count;
    }
    return SQL_SUCCESS;
  }
  const ResultColumn& c = Column(stmt, column);
  const SqlTypeInfo t = TypeInfoOf(c);
  auto put_text = [&](const std::string& s) -> SQLRETURN {
    const bool fits = wide ? OutTextShort(s, static_cast<SQLWCHAR*>(text), capacity, length, true)
                           : OutTextShort(s, static_cast<SQLCHAR*>(text), capacity, length);
    // A null buffer only asks for the length, so it is not reported as truncation.
    if (!fits && text != nullptr) {
      stmt.diag.Add("01004", "Данные усечены");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  };
  auto put_number = [&](SQLLEN v) -> SQLRETURN {
    if (number != nullptr) {
      *number = v;
    }
    return SQL_SUCCESS;
  };
  const bool is_text = c.type == jet::ColumnType::kText || c.type == jet::ColumnType::kMemo;
  switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_COLUMN_NAME:
      return put_text(c.name);
    case SQL_DESC_BASE_COLUMN_NAME:
      return put_text(c.base_column);
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_TABLE_NAME:
      return put_text(c.table);
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_SCHEMA_NAME:
      return put_text("");
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
      return put_text(t.type_name);
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      // The marks that enclose a literal in SQL text: quotes for text and memo, number signs for
      // dates, nothing for other types.
      return put_text(is_text ? "'" : c.type == jet::ColumnType::kDateTime ? "#" : "");
    case SQL_DESC_CONCISE_TYPE:  // also SQL_COLUMN_TYPE
      return put_number(t.sql_type);
    case SQL_DESC_TYPE:
      // The verbose type splits a timestamp in two: SQL_DATETIME here and SQL_CODE_TIMESTAMP in
      // the interval code field. The concise type above keeps SQL_TYPE_TIMESTAMP whole.
      return put_number(t.sql_type == SQL_TYPE_TIMESTAMP ? SQL_DATETIME : t.sql_type);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      return put_number(t.sql_type == SQL_TYPE_TIMESTAMP ? SQL_CODE_TIMESTAMP : 0);
    case SQL_DESC_LENGTH:
    case SQL_COLUMN_PRECISION:
    case SQL_DESC_PRECISION:
      // A radix of 0 marks a type that is not numeric. Its precision is 0, while the length field
      // still gives the column size.
      if (field == SQL_DESC_PRECISION && t.radix == 0) {
        return put_number(0);
      }
      return put_number(static_cast<SQLLEN>(t.column_size));
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
      return put_number(t.octet_length);
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
      return put_number(t.decimal_digits);
    case SQL_DESC_DISPLAY_SIZE:
      return put_number(t.display_size);
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
      return put_number(c.nullable ? SQL_NULLABLE : SQL_NO_NULLS);
    case SQL_DESC_UNSIGNED:
      return put_number(t.is_unsigned || t.radix == 0 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      return put_number(c.auto_number ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
      return put_number(SQL_FALSE);
    case SQL_DESC_SEARCHABLE:
      return put_number(c.type == jet::ColumnType::kMemo || c.type == jet::ColumnType::kOle
                            ? SQL_PRED_CHAR
                            : SQL_PRED_SEARCHABLE);
    case SQL_DESC_UPDATABLE:
      // A column with no base table, such as a computed one, has nowhere to write to; an
      // auto-number column is reported as read-only too.
      return put_number(c.table.empty() || c.auto_number ? SQL_ATTR_READONLY : SQL_ATTR_WRITE);
    case SQL_DESC_FIXED_PREC_SCALE:
      return put_number(c.type == jet::ColumnType::kCurrency ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_NUM_PREC_RADIX:
      return put_number(t.radix);
    case SQL_DESC_UNNAMED:
      return put_number(c.name.empty() ? SQL_UNNAMED : SQL_NAMED);
    default:
      Fail("HY091", "Неизвестное поле описания столбца " + std::to_string(field));
  }
}

SQLRETURN SetStmtAttr(Statement& stmt, SQLINTEGER attribute, SQLPOINTER value) {
  // ODBC passes integer attributes in the pointer argument itself, so number and value are two
  // readings of the same argument, and the attribute decides which one applies.
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  // For settings where the driver can go on with its own value: the call succeeds with a warning,
  // and GetStmtAttr shows the value in force.
  auto changed = [&](const char* what) -> SQLRETURN {
    stmt.diag.Add("01S02", what);
    return SQL_SUCCESS_WITH_INFO;
  };
  switch (attribute) {
    case SQL_ATTR_MAX_ROWS:
      stmt.max_rows = number;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      stmt.max_length = number;
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      stmt.query_timeout = number;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      stmt.noscan = number;
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
      stmt.retrieve_data = number;
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
      stmt.metadata_id = number;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      // A block of 0 would make Fetch read nothing and report the end of the data at once.
      if (number == 0) {
        Fail("HY024", "Размер набора записей должен быть не меньше 1");
      }
      stmt.row_array_size = number;
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      // Only the address is kept. Fetch writes through it later, so the variable must outlive the
      // fetches or be reset to null.
      stmt.rows_fetched_ptr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      stmt.row_status_ptr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      // Either SQL_BIND_BY_COLUMN or the size in bytes of the application's row structure, which
      // Fetch uses as its step.
      stmt.row_bind_type = number;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      if (number != 1) {
        return changed("Параметры передаются по одному набору: размер оставлен равным 1");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      stmt.params_processed_ptr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      stmt.param_status_ptr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      if (number != SQL_PARAM_BIND_BY_COLUMN) {
        Fail("HYC00", "Привязка параметров по строкам не поддерживается");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        return changed("Курсор только прямой: тип оставлен SQL_CURSOR_FORWARD_ONLY");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      if (number != SQL_CONCUR_READ_ONLY) {
        return changed("Курсор только для чтения");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (number != SQL_NONSCROLLABLE) {
        Fail("HYC00", "Прокручиваемые курсоры не поддерживаются");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
      if (number != 0) {
        return changed("Значение атрибута не поддерживается и оставлено прежним");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      // An ignored offset would make the driver use the wrong addresses, so it is refused
      // outright; null means no offset and is accepted.
      if (value != nullptr) {
        Fail("HYC00", "Смещение привязки не поддерживается");
      }
      return SQL_SUCCESS;
    default:
      Fail("HY092", "Неизвестный атрибут инструкции " + std::to_string(attribute));
  }
}

// Returns stored settings as they were set. Constants stand for attributes that have a single
// supported value, such as a parameter set size of 1.
SQLRETURN GetStmtAttr(Statement& stmt, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER /*capacity*/, SQLINTEGER* length) {
  auto put = [&](SQLULEN v) { return OutValue(v, value, length); };
  auto put_pointer = [&](void* p) { return OutValue(p, value, length); };
  switch (attribute) {
    case SQL_ATTR_MAX_ROWS:
      return put(stmt.max_rows);
    case SQL_ATTR_MAX_LENGTH:
      return put(stmt.max_length);
    case SQL_ATTR_QUERY_TIMEOUT:
      return put(stmt.query_timeout);
    case SQL_ATTR_NOSCAN:
      return put(stmt.noscan);
    case SQL_ATTR_RETRIEVE_DATA:
      return put(stmt.retrieve_data);
    case SQL_ATTR_METADATA_ID:
      return put(stmt.metadata_id);
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      return put(stmt.row_array_size);
    case SQL_ATTR_PARAMSET_SIZE:
      return put(1);
    case SQL_ATTR_ROW_BIND_TYPE:
      return put(stmt.row_bind_type);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return put(SQL_PARAM_BIND_BY_COLUMN);
    case SQL_ATTR_CURSOR_TYPE:
      return put(SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY:
      return put(SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return put(SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return put(SQL_INSENSITIVE);
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
      return put(0);
    case SQL_ATTR_ROW_NUMBER:
      // Counts from the start of the cursor and names the last row of the block: after blocks of
      // 10, 10 and 3 rows it is 23. Off a row it is 0.
      return put(stmt.on_row ? stmt.rows_fetched : 0);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return put_pointer(stmt.rows_fetched_ptr);
    case SQL_ATTR_ROW_STATUS_PTR:
      return put_pointer(stmt.row_status_ptr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return put_pointer(stmt.params_processed_ptr);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return put_pointer(stmt.param_status_ptr);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return put_pointer(nullptr);
    default:
      Fail("HY092", "Атрибут инструкции " + std::to_string(attribute) + " не поддерживается");
  }
}

}  // namespace tarnlow::odbc
