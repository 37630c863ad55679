// Evaluation of SQL expressions over the rows of one or two tables.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "data/field_value.h"
#include "data/sql.h"
#include "platform/status.h"

namespace tarnlow::data {

// Resolves the column names of an expression to values of the current row(s).
class NameScope {
 public:
  virtual ~NameScope() = default;
  virtual Result<FieldValue> Column(const sql::ColumnRef& ref) = 0;
  // An aggregate's value over the current group; outside a grouped query
  // an aggregate is no value of a row and fails.
  virtual Result<FieldValue> AggregateValue(const sql::Aggregate& aggregate);
};

// The value of `expr`. Aggregates are not values of a row: they fail here and
// are computed by the query itself.
Result<FieldValue> Evaluate(const sql::Expr& expr, NameScope& scope);

// A condition: true, false, or unknown (nullopt) when it involves a null.
Result<std::optional<bool>> EvaluateCondition(const sql::Expr& expr, NameScope& scope);

// Whether the expression holds an aggregate anywhere.
bool HasAggregate(const sql::Expr& expr);

// Calls `visit` with `expr` and every expression inside it, outermost first;
// `visit` returns false to leave out what lies inside the one it was given.
void VisitExpression(const sql::Expr& expr, const std::function<bool(const sql::Expr&)>& visit);

// Whether `text` matches a Jet LIKE pattern (* ? # [set] [!set]), without
// regard to letter case.
bool MatchesLike(std::string_view text, std::string_view pattern);

// The current local date and time as a Date/Time value (Now).
FieldValue CurrentDateTime();

}  // namespace tarnlow::data
