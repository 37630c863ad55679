// A table's defaults and rules, compiled once per writer: each column's
// DefaultValue, ValidationRule (with its ValidationText) and AllowZeroLength,
// and the table's own ValidationRule. Auto-number columns take none of them,
// as in Access. A table with none of them compiles to an empty set, which
// the writer does not consult at all.
//
// What a refusal says: the rule's ValidationText when it has one, word for
// word (what Access shows), else a Russian description naming the table, the
// column and the rule. A table whose expressions fall outside the subset
// (expression.h) has an unsupported_reason naming the expression; the
// writer then refuses every save to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/expr/expression.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "platform/status.h"

namespace tarnlow::jet {

inline constexpr std::int32_t kErrorRuleRefused = 2133;  // a validation rule refuses the row
inline constexpr std::int32_t kErrorZeroLength = 2134;   // "" where AllowZeroLength is No

inline constexpr std::string_view kPropertyValidationRule = "ValidationRule";
inline constexpr std::string_view kPropertyValidationText = "ValidationText";

class TableRules {
 public:
  // Compiles the properties of `def`; never fails (see unsupported_reason).
  // Keeps what it needs of `def`.
  static TableRules ForTable(const TableDef& def);

  // Nothing to fill or check.
  bool empty() const { return columns_.empty() && !table_rule_ && unsupported_.empty(); }
  // Empty when every expression is within the subset; otherwise why not,
  // naming the expression, the column and what is outside.
  const std::string& unsupported_reason() const { return unsupported_; }

  // Gives each column that the caller left out its default value, converted
  // to the column's type: a column is left out when `given` says so (by
  // ordinal), or, with `given` empty, when it holds null. Fails when a
  // default cannot be computed for the column (text that is no number for a
  // number column, say), naming it. REQUIRES: unsupported_reason() empty.
  Status FillDefaults(std::vector<Value>& row, const std::vector<bool>& given) const;

  // The values a new row starts with before any is written: defaults where
  // the columns have them, null elsewhere.
  Result<std::vector<Value>> DefaultRow() const;

  // Refuses `row` (kErrorZeroLength, kErrorRuleRefused) when a text column
  // that does not allow it holds "", or a rule is false for it; Null passes a
  // rule, as in Access. On an update (`old` given) the columns that keep
  // their value are not checked again; the table's rule always is.
  Status Check(const std::vector<Value>& row, const std::vector<Value>* old) const;

 private:
  struct Column {
    std::size_t ordinal = 0;
    ColumnDef def;  // a copy: the rules outlive no definition
    std::optional<Expression> default_value;
    std::optional<Result<Value>> constant_default;  // when it needs no clock
    std::optional<Expression> rule;
    std::string rule_text;  // ValidationText, may be empty
    bool refuses_empty = false;
  };

  Result<Value> DefaultOf(const Column& column, double now) const;
  Failure RuleRefusal(const std::string& validation_text, std::string fallback) const;

  std::string table_;
  std::vector<Column> columns_;  // only the columns with something to do
  std::optional<Expression> table_rule_;
  std::string table_rule_text_;
  bool uses_clock_ = false;
  std::string unsupported_;
};

}  // namespace tarnlow::jet
