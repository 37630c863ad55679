// libFuzzer target: the expressions of defaults and validation rules. Each
// input is parsed as a default, a column rule and a table rule; whatever
// parses is evaluated over values of every kind, and a whole table's rules
// built from it are applied to a row. Parse and evaluation either succeed or
// fail with their own failure numbers; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "jet/expr/evaluate.h"
#include "jet/expr/expression.h"
#include "jet/expr/table_rules.h"

namespace {

using tarnlow::jet::Value;
namespace jet = tarnlow::jet;

std::vector<Value> Values() {
  jet::Decimal d;
  d.low = 12345;
  d.scale = 2;
  return {Value::Null(),
          Value::Boolean(true),
          Value::Byte(255),
          Value::Integer(-32768),
          Value::Long(2147483647),
          Value::Money(jet::Currency{INT64_MIN}),
          Value::Single(-1.5f),
          Value::Double(1e308),
          Value::Double(std::numeric_limits<double>::quiet_NaN()),
          Value::Double(-std::numeric_limits<double>::infinity()),
          Value::Date(jet::DateTime{-657434.5}),
          Value::String("Ab*?#[ё"),
          Value::String(""),
          Value::Binary({0, 1, 2}),
          Value::Uuid(jet::Guid{}),
          Value::Numeric(d)};
}

std::optional<std::size_t> Resolve(std::string_view name) {
  return name.empty() ? std::nullopt : std::optional<std::size_t>(name.size() % 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<Value> values = Values();
  for (const jet::ExpressionKind kind :
       {jet::ExpressionKind::kDefault, jet::ExpressionKind::kColumnRule,
        jet::ExpressionKind::kTableRule}) {
    auto parsed = jet::ParseExpression(text, kind, Resolve);
    if (!parsed.ok()) {
      tarnlow::fuzz::Expect(parsed.failure().number == jet::kErrorExpressionUnsupported,
                            "a parse failure with a foreign number", text);
      continue;
    }
    for (const Value& self : values) {
      jet::EvalContext context{&values, &self, 44000.25};
      auto v = jet::Evaluate(*parsed, context);
      tarnlow::fuzz::Expect(v.ok() || v.failure().number == jet::kErrorExpressionValue,
                            "an evaluation failure with a foreign number", text);
    }
  }
  // The same text as every property of a table with a column of each type.
  jet::TableDef def;
  def.name = "T";
  const jet::ColumnType types[] = {jet::ColumnType::kBoolean,  jet::ColumnType::kLong,
                                   jet::ColumnType::kCurrency, jet::ColumnType::kDateTime,
                                   jet::ColumnType::kText,     jet::ColumnType::kNumeric};
  const std::string property(text);
  for (std::size_t i = 0; i < std::size(types); ++i) {
    jet::ColumnDef column;
    column.name = "c" + std::to_string(i);
    column.type = types[i];
    column.ordinal = i;
    column.properties.all.properties = {
        {"DefaultValue", 0x0C, 0, Value::String(property)},
        {"ValidationRule", 0x0C, 0, Value::String(i % 2 == 0 ? property : ">0")}};
    def.columns.push_back(std::move(column));
  }
  def.properties.table.properties = {{"ValidationRule", 0x0C, 0, Value::String(property)}};
  const jet::TableRules rules = jet::TableRules::ForTable(def);
  if (rules.unsupported_reason().empty()) {
    auto row = rules.DefaultRow();
    if (row.ok()) {
      row->resize(def.columns.size());
      (void)rules.Check(*row, nullptr);
    }
  }
  return 0;
}
