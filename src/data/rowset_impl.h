// The two kinds of rowset behind Recordset, and statement execution. Internal
// to data/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/evaluate.h"
#include "data/field_value.h"
#include "data/query.h"
#include "data/sql.h"
#include "data/store.h"

namespace tarnlow::data {

class RowsetImpl {
 public:
  virtual ~RowsetImpl() = default;
  virtual const std::vector<std::string>& names() const = 0;
  virtual bool Eof() const = 0;
  virtual long RecordCount() const = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  virtual void Find(const sql::Criterion& criterion) = 0;
  virtual void AddNew() = 0;
  virtual void Update() = 0;
  virtual FieldValue Get(std::size_t ordinal) = 0;
  virtual void Set(std::size_t ordinal, const FieldValue& value) = 0;
  // As Set, but what the field does not take (no current row, a read-only
  // rowset or field, a value that does not convert) is returned, not raised;
  // a failure of the storage is still raised.
  virtual std::optional<Failure> TrySet(std::size_t ordinal, const FieldValue& value) = 0;
};

// Forward-only and read-only; MoveFirst runs the query again.
std::unique_ptr<RowsetImpl> OpenResultRowset(std::shared_ptr<StoredDatabase> store,
                                             sql::Select select);

// Over the rows that the query selects, and the rows added through it.
std::unique_ptr<RowsetImpl> OpenUpdatableRowset(std::shared_ptr<StoredDatabase> store,
                                                sql::Select select);

// INSERT, UPDATE (with one INNER JOIN) and DELETE; the number of rows changed.
std::int64_t ExecuteStatement(std::shared_ptr<StoredDatabase> store,
                              const sql::Statement& statement);

// A SELECT's rows (select.cpp): every name is resolved, and fails, here.
std::unique_ptr<QueryRows> RunSelect(std::shared_ptr<StoredDatabase> store,
                                     std::shared_ptr<const sql::Select> select);
// The rows of `table` that `where` (null: every row) keeps, read through an
// index where the condition bounds an indexed column, in the order read.
std::vector<jet::RowLocator> MatchingRows(StoredDatabase& store, const std::string& table,
                                          const sql::Expr* where);
// Runs every IN (SELECT ...) of the statement and puts its values in as the
// list, before the statement itself runs (a subquery sees no outer row).
void ExpandSubqueries(const std::shared_ptr<StoredDatabase>& store, sql::Statement& statement);
void ExpandSubqueries(const std::shared_ptr<StoredDatabase>& store, sql::Select& select);
// Its columns, without reading a row.
std::vector<QueryColumn> DescribeSelect(StoredDatabase& store, const sql::Select& select);
// Runs it to its end and says how each table was read and how many of its
// rows were examined ("T: индекс «PrimaryKey» по полю «ID», прочитано строк: 1").
std::string ExplainSelect(std::shared_ptr<StoredDatabase> store,
                          std::shared_ptr<const sql::Select> select);

// Resolves the columns of one table's row.
class RowScope final : public NameScope {
 public:
  RowScope(const jet::TableDef& def, RowView& row) : def_(def), row_(row) {}
  Result<FieldValue> Column(const sql::ColumnRef& ref) override;

 private:
  const jet::TableDef& def_;
  RowView& row_;
};

// Case-insensitive name equality, as Jet names compare.
bool SameName(std::string_view a, std::string_view b);

Failure ColumnNotFound(std::string_view table, std::string_view column);

}  // namespace tarnlow::data
