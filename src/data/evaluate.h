// Evaluation of SQL expressions over the rows of one or two tables.
#pragma once

#include <optional>

#include "data/field_value.h"
#include "data/sql.h"
#include "platform/status.h"

namespace tarnlow::data {

// Resolves the column names of an expression to values of the current row(s).
class NameScope {
 public:
  virtual ~NameScope() = default;
  virtual Result<FieldValue> Column(const sql::ColumnRef& ref) = 0;
};

// The value of `expr`. Aggregates are not values of a row: they fail here and
// are computed by the query itself.
Result<FieldValue> Evaluate(const sql::Expr& expr, NameScope& scope);

// A condition: true, false, or unknown (nullopt) when it involves a null.
Result<std::optional<bool>> EvaluateCondition(const sql::Expr& expr, NameScope& scope);

// Whether the expression holds an aggregate anywhere.
bool HasAggregate(const sql::Expr& expr);

}  // namespace tarnlow::data
