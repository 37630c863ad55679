/*
 * Computes the value of a parsed SQL expression by walking its tree: Evaluate picks the rule for
 * the node's type, calls itself for the operands and asks the NameScope for columns and
 * aggregates. Null travels as an ordinary value and means unknown in conditions, while an error
 * comes back as a failed Result. Where a truth is needed, EvaluateCondition turns the value into
 * true, false or unknown. LIKE folds case on both sides, cuts them into code points and matches by
 * backtracking. VisitExpression and HasAggregate look through a tree without computing anything.
 */
#include "data/evaluate.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "data/errors.h"
#include "jet/expr/evaluate.h"

namespace tarnlow::data {
namespace {

using sql::BinaryOp;

Failure TypeMismatch() {
  return Failure{kErrorTypeConversion, "Несоответствие типов данных в выражении"};
}

// An empty optional means unknown, which is what null gives; a number other than zero is true, and
// a value with no number fails. Callers have to tell three answers from a failure.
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

// Jet rounds the operands of \\ and Mod to whole numbers, half to even.
Result<FieldValue> WholeArithmetic(BinaryOp op, double x, double y) {
  const double a = std::nearbyint(x);
  const double b = std::nearbyint(y);
  if (b == 0) {
    return Failure{kErrorTypeConversion, "Деление на ноль"};
  }
  const double r = op == BinaryOp::kModulo ? std::fmod(a, b) : std::trunc(a / b);
  if (r >= std::numeric_limits<std::int32_t>::min() &&
      r <= std::numeric_limits<std::int32_t>::max()) {
    return FieldValue::Long(static_cast<std::int32_t>(r));
  }
  return FieldValue::Double(r);
}

// The order of the cases matters: null first, then the whole-number operators, then the currency
// and text pairs that keep their kind, and plain numbers last.
Result<FieldValue> Arithmetic(BinaryOp op, const FieldValue& a, const FieldValue& b) {
  if (a.is_null() || b.is_null()) {
    return FieldValue::Null();
  }
  if (op == BinaryOp::kIntegerDivide || op == BinaryOp::kModulo) {
    const auto x = ToNumber(a);
    const auto y = ToNumber(b);
    if (!x || !y) {
      return TypeMismatch();
    }
    return WholeArithmetic(op, *x, *y);
  }
  if (a.kind() == jet::ValueKind::kCurrency && b.kind() == jet::ValueKind::kCurrency &&
      (op == BinaryOp::kAdd || op == BinaryOp::kSubtract)) {
    // Units are added as integers, so a sum of money stays exact and stays currency; multiplying
    // or dividing money takes the general path below.
    const std::int64_t x = a.currency().units;
    const std::int64_t y = b.currency().units;
    return FieldValue::Money(jet::Currency{op == BinaryOp::kAdd ? x + y : x - y});
  }
  // Two texts are joined, so "1" + "2" is "12"; a text beside a number goes on to ToNumber.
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
  // Division is kept out so that 7 / 2 gives 3.5 and not 3.
  const bool whole = AsWhole(a, i) && AsWhole(b, j) && op != BinaryOp::kDivide;
  if (whole) {
    // Computed in 64 bits so that a result too large for 32 is noticed: 2147483647 + 1 comes back
    // as the Double 2147483648.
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

// UTF-8 code points, for LIKE and the text functions.
std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Matches the pattern from p against the text from t. A token other than "*" uses up one code
// point, and a match counts when the pattern and the text end together, hence the test on the last
// line.
bool MatchFrom(const std::vector<std::string_view>& text, std::size_t t,
               const std::vector<std::string_view>& pattern, std::size_t p) {
  while (p < pattern.size()) {
    const std::string_view token = pattern[p];
    if (token == "*") {
      // A run of stars is taken as one, which spares nested retries; a star at the end accepts
      // whatever is left.
      while (p < pattern.size() && pattern[p] == "*") {
        ++p;
      }
      if (p == pattern.size()) {
        return true;
      }
      // Tries the rest of the pattern at each position, starting with the star standing for
      // nothing. With a*c on "abcc" the first c fails, because text is left over after it, and the
      // second one succeeds.
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (MatchFrom(text, k, pattern, p)) {
          return true;
        }
      }
      return false;
    }
    if (t >= text.size()) {
      return false;
    }
    if (token == "?") {
      ++p;
    } else if (token == "#") {
      if (text[t].size() != 1 || text[t][0] < '0' || text[t][0] > '9') {
        return false;
      }
      ++p;
    } else if (token == "[") {
      // [abc], [a-z], [!abc]; a "[" with no "]" stands for itself.
      std::size_t close = p + 1;
      while (close < pattern.size() && pattern[close] != "]") {
        ++close;
      }
      if (close == pattern.size()) {
        if (text[t] != "[") {
          return false;
        }
        ++p;
      } else {
        std::size_t q = p + 1;
        bool negate = false;
        if (q < close && pattern[q] == "!") {
          negate = true;
          ++q;
        }
        bool hit = false;
        for (; q < close; ++q) {
          // A range needs a character after the hyphen inside the brackets, so in [a-] the hyphen
          // stands for itself. The bounds compare as bytes, which in UTF-8 is the order of the
          // code points.
          if (q + 2 < close && pattern[q + 1] == "-") {
            hit = hit || (pattern[q] <= text[t] && text[t] <= pattern[q + 2]);
            q += 2;
          } else {
            hit = hit || pattern[q] == text[t];
          }
        }
        if (hit == negate) {
          return false;
        }
        p = close + 1;
      }
    } else {
      if (token != text[t]) {
        return false;
      }
      ++p;
    }
    ++t;
  }
  return t == text.size();
}

Result<std::string> TextArgument(const FieldValue& v) {
  auto text = ToText(v);
  if (!text) {
    return TypeMismatch();
  }
  return std::move(*text);
}

Result<double> NumberArgument(const FieldValue& v) {
  const auto n = ToNumber(v);
  if (!n) {
    return TypeMismatch();
  }
  return *n;
}

FieldValue WholeOrDouble(double d) {
  if (d >= std::numeric_limits<std::int32_t>::min() &&
      d <= std::numeric_limits<std::int32_t>::max() && d == std::trunc(d)) {
    return FieldValue::Long(static_cast<std::int32_t>(d));
  }
  return FieldValue::Double(d);
}

std::string UpperText(std::string_view text) {
  // Folding gives lower case; upper case maps the same letters back.
  std::string out;
  // Letters outside ASCII and the Cyrillic ranges below are copied unchanged. The mapped letters
  // keep their length in bytes.
  for (const std::string_view cp : CodePoints(text)) {
    const auto c0 = static_cast<unsigned char>(cp[0]);
    if (cp.size() == 1 && c0 >= 'a' && c0 <= 'z') {
      out += static_cast<char>(c0 - 'a' + 'A');
    } else if (cp.size() == 2 && (c0 == 0xD0 || c0 == 0xD1)) {
      // Cyrillic: а-п D0 B0-BF -> D0 90-9F; р-я D1 80-8F -> D0 A0-AF; ё D1 91 -> D0 81.
      const auto c1 = static_cast<unsigned char>(cp[1]);
      if (c0 == 0xD0 && c1 >= 0xB0 && c1 <= 0xBF) {
        out += '\xD0';
        out += static_cast<char>(c1 - 0x20);
      } else if (c0 == 0xD1 && c1 >= 0x80 && c1 <= 0x8F) {
        out += '\xD0';
        out += static_cast<char>(c1 + 0x20);
      } else if (c0 == 0xD1 && c1 >= 0x90 && c1 <= 0x9F) {
        out += '\xD0';
        out += static_cast<char>(c1 - 0x10);
      } else {
        out += cp;
      }
    } else {
      out += cp;
    }
  }
  return out;
}

std::string TrimText(std::string_view text, bool left, bool right) {
  std::size_t a = 0;
  std::size_t b = text.size();
  while (left && a < b && text[a] == ' ') {
    ++a;
  }
  while (right && b > a && text[b - 1] == ' ') {
    --b;
  }
  return std::string(text.substr(a, b - a));
}

// start and count are in code points, not bytes, so a Cyrillic letter is not cut in two. Testing i
// - start against count avoids a sum that could overflow when count is huge. A start past the end
// gives an empty text.
std::string Slice(std::string_view text, std::size_t start, std::size_t count) {
  const auto cps = CodePoints(text);
  std::string out;
  for (std::size_t i = start; i < cps.size() && i - start < count; ++i) {
    out += cps[i];
  }
  return out;
}

// Names are compared as upper-case text and arguments are indexed without being counted, so a call
// must arrive with an upper-case name and as many arguments as its function needs. NOW, DATE and
// NZ have to come before the null test. A name that matches nothing is treated as CDBL.
Result<FieldValue> CallFunction(const sql::Function& f, NameScope& scope) {
  std::vector<FieldValue> args;
  // IIf and Nz take only what they need: the branch not taken may fail.
  if (f.name == "IIF") {
    auto condition = EvaluateCondition(*f.arguments[0], scope);
    if (!condition) {
      return condition.failure();
    }
    // An unknown condition picks the third argument, just as false does.
    return Evaluate(condition->value_or(false) ? *f.arguments[1] : *f.arguments[2], scope);
  }
  // Arguments are evaluated from left to right, and the first failure becomes the result of the
  // call.
  for (const sql::ExprPtr& a : f.arguments) {
    auto v = Evaluate(*a, scope);
    if (!v) {
      return v;
    }
    args.push_back(std::move(*v));
  }
  const std::string& n = f.name;
  if (n == "NOW") {
    return CurrentDateTime();
  }
  if (n == "DATE") {
    // The fraction of a day is the time, so floor leaves the date at midnight.
    return FieldValue::Date(jet::DateTime{std::floor(CurrentDateTime().date_time().days)});
  }
  if (n == "NZ") {
    if (!args[0].is_null()) {
      return args[0];
    }
    return args.size() > 1 ? args[1] : FieldValue::Long(0);
  }
  // Every other function gives null for a null argument.
  for (const FieldValue& a : args) {
    if (a.is_null()) {
      return FieldValue::Null();
    }
  }
  if (n == "UCASE" || n == "LCASE" || n == "TRIM" || n == "LTRIM" || n == "RTRIM" || n == "CSTR" ||
      n == "LEN") {
    auto text = TextArgument(args[0]);
    if (!text) {
      return text.failure();
    }
    if (n == "UCASE") {
      return FieldValue::String(UpperText(*text));
    }
    if (n == "LCASE") {
      return FieldValue::String(FoldCase(*text));
    }
    if (n == "LEN") {
      return FieldValue::Long(static_cast<std::int32_t>(CodePoints(*text).size()));
    }
    if (n == "CSTR") {
      return FieldValue::String(std::move(*text));
    }
    return FieldValue::String(TrimText(*text, n != "RTRIM", n != "LTRIM"));
  }
  if (n == "LEFT" || n == "RIGHT" || n == "MID") {
    auto text = TextArgument(args[0]);
    auto count = NumberArgument(args[1]);
    if (!text || !count) {
      return TypeMismatch();
    }
    const std::size_t length = CodePoints(*text).size();
    if (n == "MID") {
      if (*count < 1) {
        return Failure{kErrorArgument, "Неверный аргумент функции Mid"};
      }
      std::size_t take = length;
      if (args.size() > 2) {
        auto t = NumberArgument(args[2]);
        if (!t || *t < 0) {
          return Failure{kErrorArgument, "Неверный аргумент функции Mid"};
        }
        take = static_cast<std::size_t>(*t);
      }
      // Mid counts from 1 and Slice from 0: Mid("abcdef", 2, 3) takes the code points at 1 to 3,
      // "bcd".
      return FieldValue::String(Slice(*text, static_cast<std::size_t>(*count) - 1, take));
    }
    if (*count < 0) {
      return Failure{kErrorArgument, "Неверный аргумент функции " + n};
    }
    // Capping at the length keeps length - k from wrapping below zero: Right("abc", 5) gives
    // "abc".
    const auto k = std::min(length, static_cast<std::size_t>(*count));
    return FieldValue::String(n == "LEFT" ? Slice(*text, 0, k) : Slice(*text, length - k, k));
  }
  if (n == "YEAR" || n == "MONTH" || n == "DAY" || n == "HOUR" || n == "MINUTE" || n == "SECOND") {
    // The argument is read as a number of days, so a plain number is accepted as well as a date.
    // One that ToCivil cannot turn into a calendar date is a type mismatch.
    auto days = NumberArgument(args[0]);
    if (!days) {
      return days.failure();
    }
    const auto civil = jet::ToCivil(jet::DateTime{*days});
    if (!civil) {
      return TypeMismatch();
    }
    const int part = n == "YEAR"     ? civil->year
                     : n == "MONTH"  ? civil->month
                     : n == "DAY"    ? civil->day
                     : n == "HOUR"   ? civil->hour
                     : n == "MINUTE" ? civil->minute
                                     : civil->second;
    return FieldValue::Integer(static_cast<std::int16_t>(part));
  }
  if (n == "STR") {
    auto text = TextArgument(args[0]);
    if (!text) {
      return text.failure();
    }
    // Str leaves room for the sign of a number that is not negative.
    return FieldValue::String(text->starts_with('-') ? *text : " " + *text);
  }
  if (n == "VAL") {
    auto text = TextArgument(args[0]);
    if (!text) {
      return text.failure();
    }
    const std::string trimmed = TrimText(*text, true, true);
    // strtod reads as much of the front as forms a number and gives 0 when nothing does: "12 kg"
    // is 12, "kg" is 0.
    return FieldValue::Double(std::strtod(trimmed.c_str(), nullptr));
  }
  auto x = NumberArgument(args[0]);
  if (!x) {
    return x.failure();
  }
  if (n == "ABS") {
    if (args[0].kind() == jet::ValueKind::kCurrency) {
      return FieldValue::Money(jet::Currency{std::abs(args[0].currency().units)});
    }
    return WholeOrDouble(std::fabs(*x));
  }
  if (n == "INT") {
    // floor goes down for negative numbers too: Int(-2.5) is -3.
    return WholeOrDouble(std::floor(*x));
  }
  if (n == "CLNG") {
    // Rounded before the range test, so 2147483647.4 still fits. Halves go to the even neighbour:
    // 1.5 and 2.5 both give 2.
    const double r = std::nearbyint(*x);
    if (r < std::numeric_limits<std::int32_t>::min() ||
        r > std::numeric_limits<std::int32_t>::max()) {
      return Failure{kErrorTypeConversion, "Переполнение при преобразовании в целое"};
    }
    return FieldValue::Long(static_cast<std::int32_t>(r));
  }
  return FieldValue::Double(*x);  // CDBL
}

}  // namespace

// Evaluate leaves Aggregate nodes to the scope; a scope that answers with this method refuses
// them, whatever the aggregate is.
Result<FieldValue> NameScope::AggregateValue(const sql::Aggregate&) {
  return Failure{kErrorNotAllowed, "Итоговая функция допустима только в списке полей запроса"};
}

FieldValue CurrentDateTime() {
  return FieldValue::Date(jet::DateTime{jet::LocalNow()});  // the clock rules and defaults read
}

// Swaps the ANSI wildcards for Jet's and puts Jet's own wildcards in brackets, where MatchFrom
// takes them literally: 5%_* becomes 5*?[*]. Text already inside brackets is copied untouched,
// since % and _ are ordinary characters there.
std::string JetPatternOfAnsi(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_set = false;
  for (const char c : pattern) {
    if (in_set) {
      in_set = c != ']';
      out += c;
    } else if (c == '[') {
      in_set = true;
      out += c;
    } else if (c == '%') {
      out += '*';
    } else if (c == '_') {
      out += '?';
    } else if (c == '*' || c == '?' || c == '#') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool MatchesLike(std::string_view text, std::string_view pattern) {
  // Both sides are folded, so the match ignores case, inside sets and ranges as well.
  return MatchFrom(CodePoints(FoldCase(text)), 0, CodePoints(FoldCase(pattern)), 0);
}

// Calls visit on a node before its children; an answer of false skips what lies below that node
// but not its siblings. Node types without a branch here, such as Literal and ColumnRef, are
// visited but not descended into.
void VisitExpression(const sql::Expr& expr, const std::function<bool(const sql::Expr&)>& visit) {
  if (!visit(expr)) {
    return;
  }
  auto inner = [&](const sql::ExprPtr& e) {
    if (e != nullptr) {
      VisitExpression(*e, visit);
    }
  };
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Unary> || std::is_same_v<T, sql::IsNull>) {
          inner(node.operand);
        } else if constexpr (std::is_same_v<T, sql::Binary>) {
          inner(node.left);
          inner(node.right);
        } else if constexpr (std::is_same_v<T, sql::Aggregate>) {
          inner(node.argument);
        } else if constexpr (std::is_same_v<T, sql::Like>) {
          inner(node.operand);
          inner(node.pattern);
        } else if constexpr (std::is_same_v<T, sql::InList>) {
          inner(node.operand);
          for (const auto& item : node.items) {
            inner(item);
          }
        } else if constexpr (std::is_same_v<T, sql::Between>) {
          inner(node.operand);
          inner(node.low);
          inner(node.high);
        } else if constexpr (std::is_same_v<T, sql::Function>) {
          for (const auto& a : node.arguments) {
            inner(a);
          }
        }
      },
      expr.node);
}

bool HasAggregate(const sql::Expr& expr) {
  bool found = false;
  VisitExpression(expr, [&](const sql::Expr& e) {
    found = found || std::holds_alternative<sql::Aggregate>(e.node);
    return !found;
  });
  return found;
}

Result<FieldValue> Evaluate(const sql::Expr& expr, NameScope& scope) {
  return std::visit(
      [&](const auto& node) -> Result<FieldValue> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Literal>) {
          return node.value;
        } else if constexpr (std::is_same_v<T, sql::ColumnRef>) {
          return scope.Column(node);
        } else if constexpr (std::is_same_v<T, sql::Parameter>) {
          // A parameter has to be replaced by its value before evaluation; one that is still in
          // the tree fails. index counts from 0, the message from 1.
          return Failure{kErrorParameterCount,
                         "Параметру " + std::to_string(node.index + 1) + " не задано значение"};
        } else if constexpr (std::is_same_v<T, sql::Function>) {
          return CallFunction(node, scope);
        } else if constexpr (std::is_same_v<T, sql::Aggregate>) {
          return scope.AggregateValue(node);
        } else if constexpr (std::is_same_v<T, sql::Like>) {
          auto v = Evaluate(*node.operand, scope);
          if (!v) {
            return v;
          }
          auto p = Evaluate(*node.pattern, scope);
          if (!p) {
            return p;
          }
          if (v->is_null() || p->is_null()) {
            return FieldValue::Null();
          }
          const auto text = ToText(*v);
          const auto pattern = ToText(*p);
          if (!text || !pattern) {
            return TypeMismatch();
          }
          const bool matches = node.ansi ? MatchesLike(*text, JetPatternOfAnsi(*pattern))
                                         : MatchesLike(*text, *pattern);
          return FieldValue::Boolean(matches != node.negated);
        } else if constexpr (std::is_same_v<T, sql::InList>) {
          auto v = Evaluate(*node.operand, scope);
          if (!v) {
            return v;
          }
          if (v->is_null()) {
            return FieldValue::Null();
          }
          // With number_keys, one lookup replaces the comparison with the items one by one. It
          // serves operands that have a number and are not text; a text operand goes through
          // Compare below.
          if (node.number_keys && ToNumber(*v) && v->kind() != jet::ValueKind::kText) {
            if (node.number_keys->contains(EqualityKey(*v))) {
              return FieldValue::Boolean(!node.negated);
            }
            return node.has_null ? FieldValue::Null() : FieldValue::Boolean(node.negated);
          }
          // 3 IN (1, NULL) is null, since the null might be 3, and so is its NOT IN; 1 IN (NULL,
          // 1) is true, because a match settles the question. Items after the match are not
          // evaluated.
          bool unknown = false;
          for (const sql::ExprPtr& item : node.items) {
            auto w = Evaluate(*item, scope);
            if (!w) {
              return w;
            }
            auto c = Compare(*v, *w);
            if (!c) {
              return c.failure();
            }
            if (!*c) {
              unknown = true;
            } else if (**c == 0) {
              return FieldValue::Boolean(!node.negated);
            }
          }
          return unknown ? FieldValue::Null() : FieldValue::Boolean(node.negated);
        } else if constexpr (std::is_same_v<T, sql::Between>) {
          auto v = Evaluate(*node.operand, scope);
          if (!v) {
            return v;
          }
          auto low = Evaluate(*node.low, scope);
          if (!low) {
            return low;
          }
          auto high = Evaluate(*node.high, scope);
          if (!high) {
            return high;
          }
          auto a = Compare(*v, *low);
          if (!a) {
            return a.failure();
          }
          auto b = Compare(*v, *high);
          if (!b) {
            return b.failure();
          }
          // x >= low AND x <= high, with unknown as AND has it.
          const std::optional<bool> ge = *a ? std::optional<bool>(**a >= 0) : std::nullopt;
          const std::optional<bool> le = *b ? std::optional<bool>(**b <= 0) : std::nullopt;
          std::optional<bool> both;
          // One known false is enough: 5 BETWEEN 10 AND NULL is false and its negation true, while
          // 15 BETWEEN 10 AND NULL stays unknown. Negation has to follow this step, and it leaves
          // unknown as it is.
          if ((ge && !*ge) || (le && !*le)) {
            both = false;
          } else if (ge && le) {
            both = true;
          }
          if (both && node.negated) {
            both = !*both;
          }
          return FromTruth(both);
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
            // NOT works on the truth of the value and not on its bits: NOT 5 is false. Unknown
            // stays unknown.
            return FromTruth(*t ? std::optional<bool>(!**t) : std::nullopt);
          }
          if (v->is_null()) {
            return FieldValue::Null();
          }
          std::int64_t i = 0;
          // The lowest 32-bit number has no positive counterpart in 32 bits, so it goes on to be
          // negated as a Double, giving 2147483648.
          if (AsWhole(*v, i) && i != std::numeric_limits<std::int32_t>::min()) {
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
            // The left side has not settled the answer, but the right one still can, even when the
            // left is unknown: NULL AND False is false, NULL AND True is null.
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
              // Null counts as empty text beside a value, so "a" & NULL is "a", but two nulls give
              // null. A value that ToText cannot convert is joined as empty text too.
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
            case BinaryOp::kIntegerDivide:
            case BinaryOp::kModulo:
              return Arithmetic(node.op, *l, *r);
            default: {
              // The comparison operators share this call: Compare gives a number below, at or
              // above zero, or nothing for unknown, which makes the comparison null.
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
        }
      },
      expr.node);
}

// Serves IIf, AND and OR, which need a truth and not a value. Unknown is passed on as an empty
// optional for the caller to interpret.
Result<std::optional<bool>> EvaluateCondition(const sql::Expr& expr, NameScope& scope) {
  auto v = Evaluate(expr, scope);
  if (!v) {
    return v.failure();
  }
  return Truth(*v);
}

}  // namespace tarnlow::data
