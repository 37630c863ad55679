#include "data/evaluate.h"

#include <cmath>
#include <limits>

#include "data/errors.h"

namespace tarnlow::data {
namespace {

using sql::BinaryOp;

Failure TypeMismatch() {
  return Failure{kErrorTypeConversion, "Несоответствие типов данных в выражении"};
}

Result<std::optional<bool>> Truth(const FieldValue& v) {
  if (v.is_null()) {
    return std::optional<bool>();
  }
  const auto n = ToNumber(v);
  if (!n) {
    return TypeMismatch();
  }
  return std::optional<bool>(*n != 0);
}

FieldValue FromTruth(std::optional<bool> t) {
  return t ? FieldValue::Boolean(*t) : FieldValue::Null();
}

Result<FieldValue> Arithmetic(BinaryOp op, const FieldValue& a, const FieldValue& b) {
  if (a.is_null() || b.is_null()) {
    return FieldValue::Null();
  }
  if (op == BinaryOp::kAdd && a.kind() == jet::ValueKind::kText &&
      b.kind() == jet::ValueKind::kText) {
    return FieldValue::String(a.text() + b.text());
  }
  const auto x = ToNumber(a);
  const auto y = ToNumber(b);
  if (!x || !y) {
    return TypeMismatch();
  }
  std::int64_t i = 0, j = 0;
  const bool whole = a.AsInt64(i) && b.AsInt64(j) && op != BinaryOp::kDivide;
  if (whole) {
    const std::int64_t r = op == BinaryOp::kAdd ? i + j : op == BinaryOp::kSubtract ? i - j : i * j;
    if (r >= std::numeric_limits<std::int32_t>::min() &&
        r <= std::numeric_limits<std::int32_t>::max()) {
      return FieldValue::Long(static_cast<std::int32_t>(r));
    }
    return FieldValue::Double(static_cast<double>(r));
  }
  switch (op) {
    case BinaryOp::kAdd:
      return FieldValue::Double(*x + *y);
    case BinaryOp::kSubtract:
      return FieldValue::Double(*x - *y);
    case BinaryOp::kMultiply:
      return FieldValue::Double(*x * *y);
    default:
      if (*y == 0) {
        return Failure{kErrorTypeConversion, "Деление на ноль"};
      }
      return FieldValue::Double(*x / *y);
  }
}

}  // namespace

bool HasAggregate(const sql::Expr& expr) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Aggregate>) {
          return true;
        } else if constexpr (std::is_same_v<T, sql::Unary>) {
          return HasAggregate(*node.operand);
        } else if constexpr (std::is_same_v<T, sql::Binary>) {
          return HasAggregate(*node.left) || HasAggregate(*node.right);
        } else if constexpr (std::is_same_v<T, sql::IsNull>) {
          return HasAggregate(*node.operand);
        } else {
          return false;
        }
      },
      expr.node);
}

Result<FieldValue> Evaluate(const sql::Expr& expr, NameScope& scope) {
  return std::visit(
      [&](const auto& node) -> Result<FieldValue> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Literal>) {
          return node.value;
        } else if constexpr (std::is_same_v<T, sql::ColumnRef>) {
          return scope.Column(node);
        } else if constexpr (std::is_same_v<T, sql::Unary>) {
          auto v = Evaluate(*node.operand, scope);
          if (!v) {
            return v;
          }
          if (node.op == sql::UnaryOp::kNot) {
            auto t = Truth(*v);
            if (!t) {
              return t.failure();
            }
            return FromTruth(*t ? std::optional<bool>(!**t) : std::nullopt);
          }
          if (v->is_null()) {
            return FieldValue::Null();
          }
          std::int64_t i = 0;
          if (v->AsInt64(i) && i != std::numeric_limits<std::int32_t>::min()) {
            return FieldValue::Long(static_cast<std::int32_t>(-i));
          }
          const auto n = ToNumber(*v);
          if (!n) {
            return TypeMismatch();
          }
          return FieldValue::Double(-*n);
        } else if constexpr (std::is_same_v<T, sql::IsNull>) {
          auto v = Evaluate(*node.operand, scope);
          if (!v) {
            return v;
          }
          return FieldValue::Boolean(v->is_null() != node.negated);
        } else if constexpr (std::is_same_v<T, sql::Binary>) {
          if (node.op == BinaryOp::kAnd || node.op == BinaryOp::kOr) {
            auto l = EvaluateCondition(*node.left, scope);
            if (!l) {
              return l.failure();
            }
            const bool is_and = node.op == BinaryOp::kAnd;
            // False AND x is false, True OR x is true, whatever x is.
            if (*l && **l != is_and) {
              return FieldValue::Boolean(!is_and);
            }
            auto r = EvaluateCondition(*node.right, scope);
            if (!r) {
              return r.failure();
            }
            if (*r && **r != is_and) {
              return FieldValue::Boolean(!is_and);
            }
            if (!*l || !*r) {
              return FieldValue::Null();
            }
            return FieldValue::Boolean(is_and);
          }
          auto l = Evaluate(*node.left, scope);
          if (!l) {
            return l;
          }
          auto r = Evaluate(*node.right, scope);
          if (!r) {
            return r;
          }
          switch (node.op) {
            case BinaryOp::kConcatenate: {
              const std::string a = l->is_null() ? std::string() : ToText(*l).value_or("");
              const std::string b = r->is_null() ? std::string() : ToText(*r).value_or("");
              if (l->is_null() && r->is_null()) {
                return FieldValue::Null();
              }
              return FieldValue::String(a + b);
            }
            case BinaryOp::kAdd:
            case BinaryOp::kSubtract:
            case BinaryOp::kMultiply:
            case BinaryOp::kDivide:
              return Arithmetic(node.op, *l, *r);
            default: {
              auto c = Compare(*l, *r);
              if (!c) {
                return c.failure();
              }
              if (!*c) {
                return FieldValue::Null();
              }
              const int k = **c;
              bool t = false;
              switch (node.op) {
                case BinaryOp::kEqual:
                  t = k == 0;
                  break;
                case BinaryOp::kNotEqual:
                  t = k != 0;
                  break;
                case BinaryOp::kLess:
                  t = k < 0;
                  break;
                case BinaryOp::kLessEqual:
                  t = k <= 0;
                  break;
                case BinaryOp::kGreater:
                  t = k > 0;
                  break;
                default:
                  t = k >= 0;
                  break;
              }
              return FieldValue::Boolean(t);
            }
          }
        } else {
          return Failure{kErrorNotAllowed,
                         "Итоговая функция допустима только в списке полей запроса"};
        }
      },
      expr.node);
}

Result<std::optional<bool>> EvaluateCondition(const sql::Expr& expr, NameScope& scope) {
  auto v = Evaluate(expr, scope);
  if (!v) {
    return v.failure();
  }
  return Truth(*v);
}

}  // namespace tarnlow::data
