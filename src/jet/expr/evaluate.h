// Evaluating a parsed expression (expression.h) over a row's values, as the
// Access expression service does for the subset: Null propagates through
// arithmetic and comparison, & treats Null as empty text, And/Or/Not follow
// three-valued logic on truth values and work bit by bit on numbers (True is
// -1), text compares without regard to letter case, and Like matches Access
// wildcards (* ? # [set] [!set] [a-z]).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "jet/expr/expression.h"
#include "jet/format/value.h"
#include "platform/status.h"

namespace tarnlow::jet {

// Failure number of an expression that cannot be evaluated for the values it
// met: text that is no number, division by zero, an overflow, an argument out
// of range.
inline constexpr std::int32_t kErrorExpressionValue = 2132;

struct EvalContext {
  const std::vector<Value>* row = nullptr;  // the values a table rule names
  const Value* self = nullptr;              // the value a column rule checks
  double now = 0;                           // Now(): the local date and time
};

// The value of `expression`. Never throws; fails with kErrorExpressionValue
// and a Russian description.
Result<Value> Evaluate(const Expression& expression, const EvalContext& context);

// A value as a condition reads it: nullopt for Null, a number's truth is
// whether it is not 0, text must be a number. Fails for other text and
// binary values.
Result<std::optional<bool>> TruthOf(const Value& value);

// Whether `text` matches the Access wildcard `pattern`, without regard to
// letter case. Costs at most the product of the two lengths.
bool LikeMatches(std::string_view text, std::string_view pattern);

// The local date and time as an OLE automation date, to the second.
double LocalNow();

}  // namespace tarnlow::jet
