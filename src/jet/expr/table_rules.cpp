/*
 * Turns the default values and validation rules in a table's properties into parsed expressions
 * once, then applies them to rows. ForTable builds the object and keeps the columns that have
 * something to apply; text outside the subset does not stop it but leaves a description in
 * unsupported_. FillDefaults puts defaults into a row through DefaultOf, which evaluates an
 * expression and has ForColumn convert the result to the column's type. Check tests a finished
 * row, column by column and then as a whole. Both read the clock at most once per row, so the
 * expressions of one pass agree on the time.
 */
#include "jet/expr/table_rules.h"

#include <cmath>
#include <limits>
#include <utility>

#include "jet/expr/evaluate.h"
#include "jet/expr/expr_text.h"
#include "jet/format/properties.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// A property's text, trimmed; nullopt when absent or blank.
std::optional<std::string> TextProperty(const PropertyMap& map, std::string_view name) {
  const Property* p = map.Find(name);
  // A property of another kind counts as absent, so a non-text DefaultValue gives the column no
  // default.
  if (p == nullptr || p->value.kind() != ValueKind::kText) {
    return std::nullopt;
  }
  std::string_view text = p->value.text();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  return std::string(text);
}

Failure CannotConvert(const ColumnDef& column, const std::string& why) {
  return Failure{kErrorExpressionValue, why + ": поле «" + column.name + "» его не примет"};
}

// A whole number rounded as Access rounds into an integer field (halves to
// even), within [low, high].
Result<std::int64_t> Whole(const ColumnDef& column, double d, double low, double high) {
  const double r = std::nearbyint(d);
  // The range is tested after rounding: for 0 to 255, 255.4 becomes 255 and passes, while 255.5
  // becomes 256 and is refused. NaN and infinities stop here too, because casting them or an
  // out-of-range double to an integer is undefined.
  if (!std::isfinite(r) || r < low || r > high) {
    return CannotConvert(column, "число " + TextFromNumber(d) + " вне диапазона");
  }
  return static_cast<std::int64_t>(r);
}

// The number a value stands for, as a default's value goes into a number column.
Result<double> NumberFor(const ColumnDef& column, const Value& v) {
  switch (v.kind()) {
    case ValueKind::kText:
      // A number is tried before a date, so text that reads both ways goes in as a number.
      if (const auto d = NumberFromText(v.text())) {
        return *d;
      }
      if (const auto days = DateFromText(v.text())) {
        return *days;
      }
      return CannotConvert(column, "текст «" + v.text() + "» не является числом");
    case ValueKind::kBoolean:
      // True is -1 as in Access, so a default of True puts -1 into a Long column.
      return v.boolean() ? -1.0 : 0.0;
    case ValueKind::kDateTime:
      return v.date_time().days;
    case ValueKind::kCurrency:
      // Currency counts ten-thousandths: 125000 units are 12.5.
      return static_cast<double>(v.currency().units) / 10000.0;
    case ValueKind::kSingle:
      return static_cast<double>(v.single());
    case ValueKind::kDouble:
      return v.double_value();
    case ValueKind::kDecimal:
      if (const auto d = NumberFromText(v.decimal().ToString())) {
        return *d;
      }
      break;
    default: {
      std::int64_t n = 0;
      if (v.AsInt64(n)) {
        return static_cast<double>(n);
      }
      break;
    }
  }
  return CannotConvert(column, "значение не является числом");
}

// The value an expression gave, as the column stores it.
Result<Value> ForColumn(const ColumnDef& column, const Value& v) {
  // Null fits a column of whatever type, even one the switch below refuses, so it has to leave
  // before the switch.
  if (v.is_null()) {
    return v;
  }
  switch (column.type) {
    case ColumnType::kText:
    case ColumnType::kMemo: {
      if (v.kind() == ValueKind::kText) {
        return v;
      }
      // Must come before the numeric path, which would store the date as its bare day number.
      if (v.kind() == ValueKind::kDateTime) {
        return Value::String(TextFromDate(v.date_time().days));
      }
      if (v.kind() == ValueKind::kBoolean) {
        return Value::String(v.boolean() ? "-1" : "0");  // as Jet stores a truth in text
      }
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      return Value::String(TextFromNumber(d));
    }
    case ColumnType::kBoolean: {
      if (v.kind() == ValueKind::kBoolean) {
        return v;
      }
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      // A nonzero number is True, fractions included: 0.3 gives True, not a rounded 0.
      return Value::Boolean(d != 0);
    }
    case ColumnType::kByte: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      JET_ASSIGN_OR_RETURN(const std::int64_t n, Whole(column, d, 0, 255));
      return Value::Byte(static_cast<std::uint8_t>(n));
    }
    case ColumnType::kInteger: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      JET_ASSIGN_OR_RETURN(const std::int64_t n, Whole(column, d, -32768, 32767));
      return Value::Integer(static_cast<std::int16_t>(n));
    }
    case ColumnType::kLong: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      JET_ASSIGN_OR_RETURN(const std::int64_t n, Whole(column, d, -2147483648.0, 2147483647.0));
      return Value::Long(static_cast<std::int32_t>(n));
    }
    case ColumnType::kCurrency: {
      // Returned as it is, since a trip through double would lose units above 2^53.
      if (v.kind() == ValueKind::kCurrency) {
        return v;
      }
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      // Scaling comes before rounding, so four decimals survive: 1.25 becomes 12500 units. The
      // bounds lie just inside the 64-bit range, about 9.22e18, so the cast cannot overflow.
      JET_ASSIGN_OR_RETURN(const std::int64_t units, Whole(column, d * 10000.0, -9.2e18, 9.2e18));
      return Value::Money(Currency{units});
    }
    case ColumnType::kSingle: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      // Tested before the cast, because converting a double beyond float's range is undefined.
      if (std::fabs(d) > std::numeric_limits<float>::max()) {
        return CannotConvert(column, "число " + TextFromNumber(d) + " вне диапазона");
      }
      return Value::Single(static_cast<float>(d));
    }
    case ColumnType::kDouble: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      return Value::Double(d);
    }
    case ColumnType::kDateTime: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      return Value::Date(DateTime{d});
    }
    case ColumnType::kNumeric: {
      JET_ASSIGN_OR_RETURN(const double d, NumberFor(column, v));
      // The decimal is held as a whole number with a separate sign and scale: -2.5 at scale 2
      // becomes -250, stored as negative with low = 250. The limit of 9e18 keeps the magnitude
      // within the one 64-bit word that is filled.
      const double scaled = std::nearbyint(d * std::pow(10.0, column.scale));
      if (!std::isfinite(scaled) || std::fabs(scaled) > 9e18) {
        return CannotConvert(column, "число " + TextFromNumber(d) + " вне диапазона");
      }
      Decimal out;
      out.negative = scaled < 0;
      out.low = static_cast<std::uint64_t>(std::fabs(scaled));
      out.scale = column.scale;
      out.precision = column.precision;
      return Value::Numeric(out);
    }
    default:
      return CannotConvert(column, "значение по умолчанию для поля этого типа не поддерживается");
  }
}

}  // namespace

// Does not fail as a whole: a column or table rule that cannot be parsed is left out and described
// in unsupported_, and the remaining ones are still compiled.
TableRules TableRules::ForTable(const TableDef& def) {
  TableRules rules;
  rules.table_ = def.name;
  // Keeps the first description; later ones are dropped, so the message names the earliest column
  // in definition order, or the table rule when all columns parsed.
  const auto outside = [&rules](const std::string& text, const std::string& what,
                                const Failure& why) {
    if (rules.unsupported_.empty()) {
      rules.unsupported_ =
          "выражение «" + text + "» (" + what + ") не поддерживается: " + why.description;
    }
  };
  for (const ColumnDef& column : def.columns) {
    // Access applies none of these to a number or GUID it generates.
    if (column.auto_number() || column.auto_guid()) {
      // Skipping before parsing also means that an unsupported expression on such a column does
      // not mark the table as unsupported.
      continue;
    }
    Column compiled;
    compiled.ordinal = column.ordinal;
    const PropertyMap& props = column.properties.all;
    compiled.refuses_empty = column.is_textual() && !column.properties.allow_zero_length;
    if (const auto text = TextProperty(props, kPropertyDefaultValue)) {
      auto parsed = ParseExpression(*text, ExpressionKind::kDefault);
      if (!parsed.ok()) {
        outside(*text, "значение по умолчанию поля «" + column.name + "»", parsed.failure());
        // Leaves out the whole column, including its rule and its empty-text check. FillDefaults
        // and Check do not consult unsupported_, so their caller has to know of it before relying
        // on them.
        continue;
      }
      compiled.default_value = std::move(parsed).value();
    }
    if (const auto text = TextProperty(props, kPropertyValidationRule)) {
      auto parsed = ParseExpression(*text, ExpressionKind::kColumnRule);
      if (!parsed.ok()) {
        outside(*text, "условие на значение поля «" + column.name + "»", parsed.failure());
        continue;
      }
      compiled.rule = std::move(parsed).value();
      compiled.rule_text = TextProperty(props, kPropertyValidationText).value_or("");
    }
    // Columns with nothing to apply are not kept, so a position in columns_ is not an ordinal;
    // rows must be indexed by the stored ordinal.
    if (!compiled.default_value && !compiled.rule && !compiled.refuses_empty) {
      continue;
    }
    // Has to be set before DefaultOf is called below, which reads the column's type and name from
    // it.
    compiled.def = column;
    if (compiled.default_value) {
      if (compiled.default_value->uses_clock) {
        rules.uses_clock_ = true;
      } else {
        // A default without the clock is evaluated once here, so the time passed is irrelevant. A
        // failure is kept like a value and surfaces only when a row needs this default.
        compiled.constant_default = rules.DefaultOf(compiled, 0);
      }
    }
    rules.uses_clock_ = rules.uses_clock_ || (compiled.rule && compiled.rule->uses_clock);
    rules.columns_.push_back(std::move(compiled));
  }
  if (const auto text = TextProperty(def.properties.table, kPropertyValidationRule)) {
    // Looks in the full definition rather than in columns_, so a table rule may name columns
    // skipped above, such as an autonumber. The reference to def is used only while parsing; the
    // parsed rule holds ordinals.
    const ColumnResolver resolve = [&def](std::string_view name) -> std::optional<std::size_t> {
      const ColumnDef* column = def.FindColumn(name);
      return column != nullptr ? std::optional<std::size_t>(column->ordinal) : std::nullopt;
    };
    auto parsed = ParseExpression(*text, ExpressionKind::kTableRule, resolve);
    if (!parsed.ok()) {
      outside(*text, "условие на значение таблицы", parsed.failure());
    } else {
      rules.table_rule_ = std::move(parsed).value();
      rules.table_rule_text_ =
          TextProperty(def.properties.table, kPropertyValidationText).value_or("");
      rules.uses_clock_ = rules.uses_clock_ || rules.table_rule_->uses_clock;
    }
  }
  return rules;
}

// The column must have a default_value. The context gets neither a row nor a column's own value,
// as a default is a constant expression.
Result<Value> TableRules::DefaultOf(const Column& column, double now) const {
  if (column.constant_default) {
    return *column.constant_default;
  }
  EvalContext context;
  context.now = now;
  auto value = Evaluate(*column.default_value, context);
  // A failed conversion replaces the value, so it shares the message below with a failed
  // evaluation: text that is no number, as a Long column's default, is reported the same way as an
  // expression that cannot be computed.
  if (value.ok()) {
    value = ForColumn(column.def, *value);
  }
  if (!value.ok()) {
    return Failure{kErrorExpressionValue, "Значение по умолчанию «" + column.default_value->text +
                                              "» поля «" + column.def.name + "» таблицы «" +
                                              table_ +
                                              "» не вычисляется: " + value.failure().description};
  }
  return value;
}

Status TableRules::FillDefaults(std::vector<Value>& row, const std::vector<bool>& given) const {
  const double now = uses_clock_ ? LocalNow() : 0;
  for (const Column& column : columns_) {
    if (!column.default_value || column.ordinal >= row.size()) {
      continue;
    }
    // Without flags, a Null counts as left out and is replaced. With flags, an explicitly given
    // Null stays, and a column beyond the end of the flags counts as left out: flags {true, false}
    // keep ordinal 0 and fill 1, 2 and so on.
    const bool left_out = given.empty()
                              ? row[column.ordinal].is_null()
                              : (column.ordinal >= given.size() || !given[column.ordinal]);
    if (left_out) {
      // On failure the row keeps the defaults already filled in for earlier columns.
      JET_ASSIGN_OR_RETURN(row[column.ordinal], DefaultOf(column, now));
    }
  }
  return Status::Ok();
}

Result<std::vector<Value>> TableRules::DefaultRow() const {
  if (!unsupported_.empty()) {
    return Failure{kErrorExpressionUnsupported, unsupported_};
  }
  // The row reaches only to the highest ordinal kept in columns_: ordinals 0 and 4 give five
  // values, and no kept column gives an empty row. It can thus be shorter than the table.
  std::size_t size = 0;
  for (const Column& column : columns_) {
    size = std::max(size, column.ordinal + 1);
  }
  std::vector<Value> row(size);
  JET_RETURN_IF_ERROR(FillDefaults(row, {}));
  return row;
}

Failure TableRules::RuleRefusal(const std::string& validation_text, std::string fallback) const {
  // The table designer's own validation text, when present, replaces the generated message
  // entirely.
  return Failure{kErrorRuleRefused,
                 validation_text.empty() ? std::move(fallback) : validation_text};
}

// Stops at the first refusal. A null old means there is no earlier row to compare with, so every
// kept column within the row is tested.
Status TableRules::Check(const std::vector<Value>& row, const std::vector<Value>* old) const {
  const double now = uses_clock_ ? LocalNow() : 0;
  for (const Column& column : columns_) {
    if (column.ordinal >= row.size()) {
      continue;
    }
    const Value& value = row[column.ordinal];
    // An unchanged value is not tested again, so a row that already breaks a column's rule can
    // still be updated in its other columns.
    if (old != nullptr && column.ordinal < old->size() && (*old)[column.ordinal] == value) {
      continue;
    }
    // Comes before the rule, so an empty text is reported with its own failure number even if the
    // rule would refuse it too. Null is not an empty text and goes on to the rule.
    if (column.refuses_empty && value.kind() == ValueKind::kText && value.text().empty()) {
      return Failure{kErrorZeroLength, "Поле «" + column.def.name + "» таблицы «" + table_ +
                                           "» не может содержать пустую строку"};
    }
    if (!column.rule) {
      continue;
    }
    EvalContext context;
    context.self = &value;
    context.now = now;
    auto result = Evaluate(*column.rule, context);
    // A rule that cannot be evaluated and a result that has no reading as a truth both end up in
    // truth as a failure, and both refuse the row.
    Result<std::optional<bool>> truth =
        result.ok() ? TruthOf(*result) : Result<std::optional<bool>>(result.failure());
    if (!truth.ok()) {
      return Failure{kErrorRuleRefused, "Значение поля «" + column.def.name + "» таблицы «" +
                                            table_ + "» не проверить условием на значение «" +
                                            column.rule->text +
                                            "»: " + truth.failure().description};
    }
    // Only a definite False refuses. A result without a truth value lets the row pass, so a rule
    // has to exclude Null explicitly if it is unwanted.
    if (truth->has_value() && !**truth) {
      return RuleRefusal(column.rule_text, "Значение поля «" + column.def.name + "» таблицы «" +
                                               table_ + "» не удовлетворяет условию на значение «" +
                                               column.rule->text + "»");
    }
  }
  // Tested even when old is given and no column changed, since the rule may combine several
  // columns. It sees the whole row and finds its values by ordinal.
  if (table_rule_) {
    EvalContext context;
    context.row = &row;
    context.now = now;
    auto result = Evaluate(*table_rule_, context);
    Result<std::optional<bool>> truth =
        result.ok() ? TruthOf(*result) : Result<std::optional<bool>>(result.failure());
    if (!truth.ok()) {
      return Failure{kErrorRuleRefused,
                     "Запись таблицы «" + table_ + "» не проверить условием на значение таблицы «" +
                         table_rule_->text + "»: " + truth.failure().description};
    }
    if (truth->has_value() && !**truth) {
      return RuleRefusal(table_rule_text_, "Запись таблицы «" + table_ +
                                               "» не удовлетворяет условию на значение таблицы «" +
                                               table_rule_->text + "»");
    }
  }
  return Status::Ok();
}

}  // namespace tarnlow::jet
