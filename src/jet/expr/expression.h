// Access expressions as a table's properties hold them: a column's
// DefaultValue and ValidationRule, and the table's own ValidationRule. The
// engine knows a subset, described in doc/jet-expressions.md: literals
// (numbers, "text", #dates#, True/False/Yes/No/On/Off, Null), arithmetic
// (+ - * / \ Mod ^), comparison, And/Or/Not, Is [Not] Null, [Not] Like with
// Access wildcards, [Not] Between, [Not] In, concatenation (&, +) and the
// functions Now, Date, Time, Len, Left, Right, Mid, UCase, LCase, Trim, LTrim,
// RTrim, Year, Month, Day.
//
// Anything else (another function, a form reference, a domain function, a
// text that does not parse) is refused with a description that names what
// the engine does not know: a table whose properties hold such an
// expression cannot be written, rather than be written differently from
// Access. Parsing never throws, and nesting deeper than kMaxExpressionDepth
// is refused, so hostile property text costs bounded time and stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/errors.h"
#include "jet/format/value.h"
#include "platform/status.h"

namespace tarnlow::jet {

// Failure number of an expression outside the subset, or malformed.
inline constexpr std::int32_t kErrorExpressionUnsupported = 2131;

inline constexpr std::size_t kMaxExpressionDepth = 64;
inline constexpr std::size_t kMaxExpressionLength = 4096;  // bytes of UTF-8

// Where an expression stands decides what it may name.
enum class ExpressionKind : std::uint8_t {
  // A DefaultValue: a constant expression, optionally after a leading "=".
  kDefault,
  // A column's ValidationRule: the column's value is the left operand of a
  // comparison that has none (">0", "Between 1 And 10", "Is Null Or >0").
  kColumnRule,
  // A table's ValidationRule: names columns, in [brackets] or bare.
  kTableRule,
};

enum class ExprOp : std::uint8_t {
  kLiteral,   // value
  kColumn,    // column (an ordinal)
  kSelf,      // the column a column rule belongs to
  kNegate,    // -a
  kNot,       // Not a
  kAdd,       // a + b
  kSubtract,  // a - b
  kMultiply,
  kDivide,
  kIntDivide,  // a \ b
  kModulo,
  kPower,
  kConcat,  // a & b
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAnd,
  kOr,
  kIsNull,   // a Is Null
  kLike,     // a Like b
  kBetween,  // a Between b And c
  kIn,       // a In (b, c, ...)
  kCall,     // function(args...)
};

enum class ExprFunction : std::uint8_t {
  kNow,
  kDate,
  kTime,
  kLen,
  kLeft,
  kRight,
  kMid,
  kUCase,
  kLCase,
  kTrim,
  kLTrim,
  kRTrim,
  kYear,
  kMonth,
  kDay,
};

// One node of a parsed expression; children by index into Expression::nodes.
struct ExprNode {
  ExprOp op = ExprOp::kLiteral;
  bool negated = false;  // Is Not Null, Not Like, Not Between, Not In
  ExprFunction function = ExprFunction::kNow;
  Value value;                          // kLiteral
  std::size_t column = 0;               // kColumn: the column's ordinal
  std::vector<std::uint32_t> operands;  // in order
};

struct Expression {
  std::string text;  // as the property holds it
  std::vector<ExprNode> nodes;
  std::uint32_t root = 0;
  // Whether the value depends on the clock (Now, Date, Time).
  bool uses_clock = false;
};

// Finds a column by name for a table rule: its ordinal, or nullopt.
using ColumnResolver = std::function<std::optional<std::size_t>(std::string_view name)>;

// Parses `text` as an expression of `kind`. `columns` resolves the names of a
// table rule (the other kinds name no column). Fails with
// kErrorExpressionUnsupported and a Russian description of what is outside
// the subset (the description does not repeat the text; callers name it).
Result<Expression> ParseExpression(std::string_view text, ExpressionKind kind,
                                   const ColumnResolver& columns = {});

}  // namespace tarnlow::jet
