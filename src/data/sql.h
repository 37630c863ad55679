// The SQL that the data layer understands: a small Jet SQL dialect, parsed into
// statements that the executor runs over the engine.
//
//   SELECT * | item [, item ...] FROM table [WHERE condition]
//       item: expression [AS alias] | MIN(e) | MAX(e) | COUNT(*) | COUNT(e) | SUM(e)
//   INSERT INTO table [(column, ...)] VALUES (expression, ...)
//   UPDATE table [INNER JOIN table ON condition] SET column = expression [, ...]
//       [WHERE condition]
//   DELETE [*] FROM table [WHERE condition]
//
// Expressions: literals (numbers, 'text' or "text", #date#, True, False, Null),
// column names (plain, [bracketed], or table.column), + - * / &, comparisons
// = <> < <= > >=, IS [NOT] NULL, NOT, AND, OR and parentheses. Names compare
// without regard to letter case. Anything else fails with a description that
// names what is not supported.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jet/format/value.h"
#include "platform/status.h"

namespace tarnlow::data::sql {

// Failure numbers of the parser.
inline constexpr std::int32_t kErrorSyntax = 3075;       // errors.h: kErrorSqlSyntax
inline constexpr std::int32_t kErrorUnsupported = 3002;  // errors.h: kErrorSqlUnsupported

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Literal {
  jet::Value value;
};

struct ColumnRef {
  std::string table;  // empty when not qualified
  std::string column;
};

enum class UnaryOp : std::uint8_t { kNot, kNegate };
struct Unary {
  UnaryOp op;
  ExprPtr operand;
};

enum class BinaryOp : std::uint8_t {
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAnd,
  kOr,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kConcatenate,
};
struct Binary {
  BinaryOp op;
  ExprPtr left;
  ExprPtr right;
};

struct IsNull {
  ExprPtr operand;
  bool negated = false;  // IS NOT NULL
};

enum class AggregateFunction : std::uint8_t { kMin, kMax, kCount, kSum };
struct Aggregate {
  AggregateFunction function;
  ExprPtr argument;  // nullptr: COUNT(*)
};

struct Expr {
  std::variant<Literal, ColumnRef, Unary, Binary, IsNull, Aggregate> node;
};

struct SelectItem {
  ExprPtr expr;
  std::string name;  // the alias, or a name made up as Jet makes it (Expr1000)
};

struct Select {
  bool all_columns = false;  // SELECT *
  std::vector<SelectItem> items;
  std::string table;
  ExprPtr where;  // nullptr: every row
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;  // empty: every column in order
  std::vector<ExprPtr> values;
};

struct Join {
  std::string table;
  ExprPtr on;
};

struct Assignment {
  ColumnRef target;
  ExprPtr value;
};

struct Update {
  std::string table;
  std::optional<Join> join;
  std::vector<Assignment> assignments;
  ExprPtr where;
};

struct Delete {
  std::string table;
  ExprPtr where;
};

using Statement = std::variant<Select, Insert, Update, Delete>;

Result<Statement> Parse(std::string_view text);

// A Find criterion: one field, one comparison, one literal value, and nothing
// else, so that no value can change what the search does.
struct Criterion {
  std::string column;
  BinaryOp op = BinaryOp::kEqual;  // a comparison
  jet::Value value;
};
Result<Criterion> ParseCriterion(std::string_view text);

// Days since 1899-12-30 for a calendar date and time (the OLE automation date).
double DateToOleDays(int year, int month, int day, int hour, int minute, int second);

}  // namespace tarnlow::data::sql
