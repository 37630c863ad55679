// The SQL that the data layer understands: Jet's dialect, parsed into
// statements that the executor runs over the engine. doc/sql.md lists it in
// full; in short:
//
//   SELECT [DISTINCT] [TOP n] * | item [, item ...] [FROM from] [WHERE condition]
//       [GROUP BY expression, ...] [HAVING condition] [ORDER BY key [ASC|DESC], ...]
//       item: expression [AS alias] | table.*
//       from: table [[AS] alias] | (from) | from INNER|LEFT|RIGHT JOIN from ON condition
//             | from, from
//       key: expression | an item's alias | an item's number
//   INSERT INTO table [(column, ...)] VALUES (expression, ...) | SELECT ...
//   UPDATE table [INNER JOIN table ON condition] SET column = expression [, ...]
//       [WHERE condition]
//   DELETE [*] FROM table [WHERE condition]
//   CREATE ... and DROP ...: handed whole to sql_ddl.h
//
// Expressions: literals (numbers, 'text' or "text", #date#, True, False, Null),
// `?` parameters, column names (plain, [bracketed], `quoted`, or
// table.column), + - * / \ Mod &, comparisons = <> < <= > >=, [NOT] LIKE,
// [NOT] IN (list or SELECT), [NOT] BETWEEN, IS [NOT] NULL, NOT, AND, OR,
// parentheses, ODBC's {d}, {t}, {ts}, {fn} and {oj}, the aggregates COUNT SUM
// MIN MAX AVG and a few functions (UCase LCase Len Left Right Mid Trim LTrim
// RTrim Nz IIf Year Month Day Hour Minute Second Now Date Abs Int Val Str
// CStr CLng CDbl). Names compare without regard to letter case. Anything else
// fails with a description that names what is not supported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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

// A `?` marker: the index-th value given with the text (from 0).
struct Parameter {
  std::size_t index = 0;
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
  kIntegerDivide,  // backslash
  kModulo,         // Mod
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

enum class AggregateFunction : std::uint8_t { kMin, kMax, kCount, kSum, kAvg };
struct Aggregate {
  AggregateFunction function;
  ExprPtr argument;  // nullptr: COUNT(*)
};

// operand [NOT] LIKE pattern, with Jet's wildcards * ? # [set] [!set].
struct Like {
  ExprPtr operand;
  ExprPtr pattern;
  bool negated = false;
};

struct Select;

// operand [NOT] IN (items), or IN (SELECT ...): the subquery's one column,
// worked out before the statement runs (ExpandSubqueries, rowset_impl.h),
// becomes the items.
struct InList {
  ExprPtr operand;
  std::vector<ExprPtr> items;
  bool negated = false;
  std::shared_ptr<Select> subquery;
  // A subquery's numbers, by their equality keys (field_value.h), so that a
  // long list costs a lookup; empty when the list is not all numbers.
  std::shared_ptr<const std::unordered_set<std::string>> number_keys;
  bool has_null = false;  // with number_keys: the list holds a null
};

struct Between {
  ExprPtr operand;
  ExprPtr low;
  ExprPtr high;
  bool negated = false;
};

// A built-in function; `name` in upper case, one of those the header lists.
struct Function {
  std::string name;
  std::vector<ExprPtr> arguments;
};

struct Expr {
  std::variant<Literal, ColumnRef, Parameter, Unary, Binary, IsNull, Aggregate, Like, InList,
               Between, Function>
      node;
};

struct SelectItem {
  ExprPtr expr;      // nullptr for table.*
  std::string name;  // the alias, or a name made up as Jet makes it (Expr1000)
  bool aliased = false;
  std::string star_table;  // table.*: the table's name or alias
};

struct TableRef {
  std::string name;
  std::string alias;  // empty: none; the table is then named by its name
};

struct FromItem;
using FromPtr = std::unique_ptr<FromItem>;

// kCross: the comma of `FROM a, b`, every row of one with every row of the other.
enum class JoinKind : std::uint8_t { kInner, kLeft, kRight, kCross };
struct JoinedTables {
  JoinKind kind = JoinKind::kInner;
  FromPtr left;
  FromPtr right;
  ExprPtr on;  // nullptr for kCross
};

struct FromItem {
  std::variant<TableRef, JoinedTables> node;
};

struct OrderKey {
  ExprPtr expr;
  bool descending = false;
};

struct Select {
  bool all_columns = false;  // SELECT * (alone)
  bool distinct = false;
  std::optional<std::uint32_t> top;
  std::vector<SelectItem> items;
  std::string table;  // the one table when FROM names only one, without an alias
  FromPtr from;       // nullptr: no FROM, one row of the items
  ExprPtr where;      // nullptr: every row
  std::vector<ExprPtr> group_by;
  ExprPtr having;
  std::vector<OrderKey> order_by;

  // Only SELECT [*|columns] FROM table [WHERE ...]: what an updatable rowset takes.
  bool IsSimple() const;
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;  // empty: every column in order
  std::vector<ExprPtr> values;       // VALUES (...)
  std::unique_ptr<Select> select;    // or SELECT ...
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

// CREATE ... or DROP ...: its text, for sql_ddl.h.
struct Definition {
  std::string text;
};

using Statement = std::variant<Select, Insert, Update, Delete, Definition>;

// The lexer, for the data-definition statements too (sql_ddl.cpp).
enum class TokenKind : std::uint8_t {
  kEnd,
  kName,    // plain identifier or keyword
  kQuoted,  // [bracketed] name
  kNumber,
  kText,
  kDate,
  kSymbol,  // = <> < <= > >= ( ) , . * + - / & ;
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // name, bracketed name, literal text, symbol or number's digits
  std::size_t position = 0;
};

// The tokens of `text`, ended by one of kind kEnd.
Result<std::vector<Token>> Tokenize(std::string_view text);
// "Синтаксическая ошибка в инструкции SQL (позиция N): what".
Failure SyntaxError(std::size_t position, const std::string& what);
// "Не поддерживается в инструкции SQL: what".
Failure Unsupported(const std::string& what);
// ASCII letters in upper case (keywords compare so).
std::string Upper(std::string_view s);

// Parses one statement. `parameter_count`, when given, receives the number
// of `?` markers.
Result<Statement> Parse(std::string_view text, std::size_t* parameter_count = nullptr);

// Replaces every `?` of `statement` by its value. REQUIRES: as many values as
// markers.
void BindParameters(Statement& statement, std::span<const jet::Value> values);
void BindParameters(Select& select, std::span<const jet::Value> values);

// Calls `visit` with every expression of `select` at its top (not inside
// other expressions): items, ON conditions, WHERE, GROUP BY, HAVING, ORDER BY.
void ForEachExpression(Select& select, const std::function<void(ExprPtr&)>& visit);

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
