// libFuzzer target: the SQL parser, the Find criterion parser, and the
// evaluator over every expression of a parsed statement, with column values
// of every kind the engine hands out.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "data/errors.h"
#include "data/evaluate.h"
#include "data/sql.h"
#include "fuzz_support.h"

namespace {

using tarnlow::data::FieldValue;
namespace sql = tarnlow::data::sql;

// Gives each column name a value of one kind, picked by the name, so that the
// fuzzer can steer an expression to any pair of kinds.
class KindsScope final : public tarnlow::data::NameScope {
 public:
  tarnlow::Result<FieldValue> Column(const sql::ColumnRef& ref) override {
    // Only the length of the table name counts, but every byte of the column name does. Column A
    // with an empty table gives 65, remainder 1, a Boolean; with a one-letter table it gives 31 +
    // 65 = 96, remainder 0, a Null.
    std::size_t h = ref.table.size();
    for (const char c : ref.column) {
      h = h * 31 + static_cast<unsigned char>(c);
    }
    switch (h % 16) {
      case 0:
        return FieldValue::Null();
      case 1:
        return FieldValue::Boolean(true);
      case 2:
        return FieldValue::Byte(255);
      case 3:
        // The lowest 16-bit value, whose negation does not fit the type again.
        return FieldValue::Integer(-32768);
      case 4:
        return FieldValue::Long(2147483647);
      case 5:
        // Adding any positive amount to this overflows the 64-bit integer underneath.
        return FieldValue::Money(tarnlow::jet::Currency{INT64_MAX});
      case 6:
        return FieldValue::Single(-1.5e38f);
      case 7:
        // Still finite, but doubling it passes the largest double.
        return FieldValue::Double(1e308);
      case 8:
        return FieldValue::Date(tarnlow::jet::DateTime{-657434.25});
      case 9:
        // Text that is a number only where the comma is the decimal sign; the next case is text
        // that is no number at all.
        return FieldValue::String("12,5");
      case 10:
        return FieldValue::String("Строка");
      case 11:
        return FieldValue::Binary({0x00, 0xFF, 0x41});
      case 12:
        return FieldValue::Uuid(tarnlow::jet::Guid{});
      case 13: {
        tarnlow::jet::Decimal d;
        d.negative = true;
        d.high = 0x4B3B4CA85A86C47AULL;  // near the 28-digit limit
        d.low = 0x098A223FFFFFFFFFULL;
        d.precision = 28;
        d.scale = 4;
        return FieldValue::Numeric(d);
      }
      case 14:
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign
        // would apply only after the literal.
        return FieldValue::Long(-2147483647 - 1);
      default:
        // Reached by remainder 15 alone, for example column O (79) with an empty table, so
        // evaluation also meets a lookup that fails.
        return tarnlow::Failure{tarnlow::data::kErrorFieldNotFound,
                                "Нет поля «" + ref.column + "»"};
    }
  }
};

// Takes null so that callers can pass optional parts, such as a missing WHERE, untested. Results
// are dropped because a failed evaluation is a valid outcome; the calls only have to return.
void Run(const sql::Expr* expr, KindsScope& scope) {
  if (expr == nullptr) {
    return;
  }
  (void)tarnlow::data::HasAggregate(*expr);
  (void)tarnlow::data::Evaluate(*expr, scope);
  (void)tarnlow::data::EvaluateCondition(*expr, scope);
}

void RunSelect(sql::Select& select, KindsScope& scope) {
  sql::ForEachExpression(select, [&](sql::ExprPtr& e) { Run(e.get(), scope); });
}

void RunStatement(sql::Statement& statement, KindsScope& scope) {
  // A statement kind without a branch here compiles and is skipped silently, so a new kind with
  // expressions needs its own branch.
  std::visit(
      [&](auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, sql::Select>) {
          RunSelect(s, scope);
        } else if constexpr (std::is_same_v<T, sql::Insert>) {
          for (const auto& value : s.values) {
            Run(value.get(), scope);
          }
          // An insert may take its rows from a query instead of a value list, so both places are
          // walked.
          if (s.select) {
            RunSelect(*s.select, scope);
          }
        } else if constexpr (std::is_same_v<T, sql::Update>) {
          if (s.join) {
            Run(s.join->on.get(), scope);
          }
          for (const auto& assignment : s.assignments) {
            Run(assignment.value.get(), scope);
          }
          Run(s.where.get(), scope);
        } else if constexpr (std::is_same_v<T, sql::Delete>) {
          Run(s.where.get(), scope);
        }
      },
      statement);
}

}  // namespace

// The same text goes to both parsers whether or not the first accepts it, since a bare criterion
// need not be a whole statement. No database is opened: column values come from the scope alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KindsScope scope;
  auto statement = sql::Parse(text);
  if (statement.ok()) {
    RunStatement(*statement, scope);
  } else {
    tarnlow::fuzz::Expect(!statement.failure().description.empty(),
                          "a failure without a description");
  }
  (void)sql::ParseCriterion(text);
  return 0;
}
