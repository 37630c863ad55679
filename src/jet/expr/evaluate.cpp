/*
 * Computes the value of a parsed expression by walking its nodes recursively from the root, and
 * decides whether the result counts as true. Evaluate builds a short-lived Evaluator, which
 * computes a node's operands first and then passes their values to the helpers for arithmetic,
 * comparison, logic, pattern matching or function calls. Null travels through as an ordinary value
 * with three-valued rules, while bad input ends the whole walk with a Failure. Numeric operands
 * are brought to one intermediate form, Number, and turned back into a Value at the end. The row,
 * the current value and the moment taken as now come from the caller's EvalContext; LocalNow reads
 * the system clock separately.
 */
#include "jet/expr/evaluate.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "jet/expr/expr_text.h"

namespace tarnlow::jet {
namespace {

// Every failure raised here carries the same error number, so only the message tells one cause
// from another.
Failure ValueError(std::string what) {
  return Failure{kErrorExpressionValue, std::move(what)};
}

// A number as arithmetic sees it: whole (and exact) or floating, and whether
// it came from a date (so that date + 1 stays a date).
struct Number {
  // The value sits in i when whole is set and in d otherwise, with the other field left at 0. Read
  // it through AsDouble unless whole has been checked.
  bool whole = false;
  std::int64_t i = 0;
  double d = 0;
  bool date = false;
  double AsDouble() const { return whole ? static_cast<double>(i) : d; }
};

// Goes through the decimal's text form; nullopt means that text could not be read back as a
// number.
std::optional<double> DecimalAsDouble(const Decimal& value) {
  return NumberFromText(value.ToString());
}

// Null and kinds that are no number give nullopt; text must read as one.
std::optional<Number> NumberOf(const Value& value) {
  std::int64_t n = 0;
  switch (value.kind()) {
    case ValueKind::kBoolean:
      // True is -1, not 1, so True + 1 gives 0. All bits set is also what lets Logic treat truth
      // values and integers alike.
      return Number{true, value.boolean() ? -1 : 0, 0, false};
    case ValueKind::kByte:
    case ValueKind::kInteger:
    case ValueKind::kLong:
      value.AsInt64(n);
      return Number{true, n, 0, false};
    case ValueKind::kCurrency:
      // Currency is a count of ten-thousandths: 12345 units become 1.2345. The result is floating,
      // so currency arithmetic ends as a Double.
      return Number{false, 0, static_cast<double>(value.currency().units) / 10000.0, false};
    case ValueKind::kSingle:
      return Number{false, 0, value.single(), false};
    case ValueKind::kDouble:
      return Number{false, 0, value.double_value(), false};
    case ValueKind::kDateTime:
      return Number{false, 0, value.date_time().days, true};
    case ValueKind::kDecimal:
      if (const auto d = DecimalAsDouble(value.decimal())) {
        return Number{false, 0, *d, false};
      }
      return std::nullopt;
    case ValueKind::kText:
      // Numeric text is never marked whole, so "2" + 3 gives the Double 5, not a Long.
      if (const auto d = NumberFromText(value.text())) {
        return Number{false, 0, *d, false};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Picks the kind of an arithmetic result. The date mark wins; a whole number that fits 32 bits
// becomes a Long; the rest becomes a Double. 2147483647 + 1 is still computed exactly in 64 bits
// but comes out as the Double 2147483648.
Value FromNumber(const Number& n) {
  if (n.date) {
    return Value::Date(DateTime{n.AsDouble()});
  }
  if (n.whole && n.i >= std::numeric_limits<std::int32_t>::min() &&
      n.i <= std::numeric_limits<std::int32_t>::max()) {
    return Value::Long(static_cast<std::int32_t>(n.i));
  }
  return Value::Double(n.AsDouble());
}

// Describes a value for an error message. Text is quoted in full; kinds without a case of their
// own share one general word.
std::string KindName(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kText:
      return "текст «" + v.text() + "»";
    case ValueKind::kBinary:
      return "двоичное значение";
    case ValueKind::kGuid:
      return "код GUID";
    default:
      return "значение";
  }
}

// Null fails here too, because NumberOf gives nullopt for it. Callers that want Null to pass
// through must test for it before calling.
Result<Number> NeedNumber(const Value& v) {
  if (auto n = NumberOf(v)) {
    return *n;
  }
  return ValueError(KindName(v) + " не является числом");
}

// Text as & and the string functions see a value.
Result<std::string> TextOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNull:
      // Null reads as empty text, which makes Null & "a" give "a". Where Null must stay Null, the
      // caller checks before asking for text.
      return std::string();
    case ValueKind::kText:
      return v.text();
    case ValueKind::kBoolean:
      return std::string(v.boolean() ? "True" : "False");
    case ValueKind::kDateTime:
      return TextFromDate(v.date_time().days);
    case ValueKind::kDecimal:
      return v.decimal().ToString();
    case ValueKind::kGuid:
      return v.guid().ToString();
    case ValueKind::kBinary:
      return ValueError("двоичное значение нельзя прочесть как текст");
    default:
      // Numeric kinds end here and are written from their double value. A kind NumberOf does not
      // know would be written as 0.
      return TextFromNumber(NumberOf(v).value_or(Number{}).AsDouble());
  }
}

bool Finite(double d) {
  return std::isfinite(d);
}

// Evaluates a binary arithmetic operator. Null on either side gives Null before anything is
// converted, so Null + "abc" is Null and not an error.
Result<Value> Arithmetic(ExprOp op, const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) {
    return Value::Null();
  }
  // Must come before the conversion to numbers: "2" + "3" is the text "23", while "2" + 3 is the
  // number 5.
  if (op == ExprOp::kAdd && a.kind() == ValueKind::kText && b.kind() == ValueKind::kText) {
    return Value::String(a.text() + b.text());
  }
  JET_ASSIGN_OR_RETURN(const Number x, NeedNumber(a));
  JET_ASSIGN_OR_RETURN(const Number y, NeedNumber(b));
  Number r;
  const bool whole = x.whole && y.whole;
  switch (op) {
    case ExprOp::kAdd:
    case ExprOp::kSubtract:
    case ExprOp::kMultiply: {
      if (whole) {
        // Operands are at most 32-bit wide in practice; 64 bits cannot overflow here
        // unless they are far larger, which the double path then takes.
        const bool small =
            std::llabs(x.i) < (std::int64_t{1} << 31) && std::llabs(y.i) < (std::int64_t{1} << 31);
        // With both magnitudes below 2^31, a product stays below 2^62, so the 64-bit result is
        // exact.
        if (small) {
          r.whole = true;
          r.i = op == ExprOp::kAdd ? x.i + y.i : op == ExprOp::kSubtract ? x.i - y.i : x.i * y.i;
          break;
        }
      }
      const double dx = x.AsDouble();
      const double dy = y.AsDouble();
      // For dates as day counts: date 45000 + 1 is the date 45001, 45001 - 45000 between two dates
      // is the number 1, and 5 minus a date is a plain number.
      r.d = op == ExprOp::kAdd ? dx + dy : op == ExprOp::kSubtract ? dx - dy : dx * dy;
      // A date moved by days stays a date; the days between two dates are a number.
      r.date = op != ExprOp::kMultiply && (x.date != y.date) && (op == ExprOp::kAdd || x.date);
      break;
    }
    case ExprOp::kDivide: {
      if (y.AsDouble() == 0) {
        return ValueError("деление на ноль");
      }
      // Division leaves whole and date unset, so 6 / 3 is the Double 2, and a date divided by 2 is
      // a number.
      r.d = x.AsDouble() / y.AsDouble();
      break;
    }
    case ExprOp::kIntDivide:
    case ExprOp::kModulo: {
      // Both operands are rounded to whole numbers first (halves to even).
      const double dx = std::nearbyint(x.AsDouble());
      const double dy = std::nearbyint(y.AsDouble());
      // 9e18 lies below 2^63 (about 9.22e18), so the casts that follow stay in range. Writing the
      // test as a negated <= also turns NaN away, since any comparison with NaN is false.
      if (!(std::fabs(dx) <= 9e18) || !(std::fabs(dy) <= 9e18)) {  // NaN too
        return ValueError("число слишком велико");
      }
      const auto ix = static_cast<std::int64_t>(dx);
      const auto iy = static_cast<std::int64_t>(dy);
      if (iy == 0) {
        return ValueError("деление на ноль");
      }
      r.whole = true;
      r.i = (ix == std::numeric_limits<std::int64_t>::min() && iy == -1)
                ? 0
                : (op == ExprOp::kIntDivide ? ix / iy : ix % iy);
      break;
    }
    case ExprOp::kPower:
      r.d = std::pow(x.AsDouble(), y.AsDouble());
      break;
    default:
      return ValueError("неизвестная операция");
  }
  // Catches overflow and undefined powers in one place: 1E308 * 10 is infinite and (-8) ^ 0.5 is
  // NaN. Whole results need no such test.
  if (!r.whole && !Finite(r.d)) {
    return ValueError("результат вне диапазона чисел");
  }
  return FromNumber(r);
}

bool IsTextual(const Value& v) {
  return v.kind() == ValueKind::kText;
}

// Three-way comparison; nullopt when either side is Null.
Result<std::optional<int>> Compare(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) {
    return std::optional<int>();
  }
  if (IsTextual(a) && IsTextual(b)) {
    // Both sides are folded the same way and then ordered by code point value, not by a language's
    // sort order.
    const std::u32string x = Folded(a.text());
    const std::u32string y = Folded(b.text());
    return std::optional<int>(x < y ? -1 : (y < x ? 1 : 0));
  }
  // GUIDs and binary values compare only with their own kind. This must precede the numeric path,
  // which would report them as not being numbers.
  if (a.kind() == ValueKind::kGuid || b.kind() == ValueKind::kGuid ||
      a.kind() == ValueKind::kBinary || b.kind() == ValueKind::kBinary) {
    if (a.kind() == b.kind()) {
      return std::optional<int>(a == b ? 0
                                       : (a.kind() == ValueKind::kGuid
                                              ? (a.guid().bytes < b.guid().bytes ? -1 : 1)
                                              : (a.binary() < b.binary() ? -1 : 1)));
    }
    return ValueError("значения разных типов нельзя сравнить");
  }
  // Text against a date reads as a date, against a number as a number.
  const auto side = [](const Value& v, const Value& other) -> Result<double> {
    // Each side is converted knowing the other's kind. Text that does not read as a date falls
    // through to the numeric reading, so "45000" can still be compared with a date by its day
    // count.
    if (IsTextual(v) && other.kind() == ValueKind::kDateTime) {
      if (const auto days = DateFromText(v.text())) {
        return *days;
      }
    }
    JET_ASSIGN_OR_RETURN(const Number n, NeedNumber(v));
    return n.AsDouble();
  };
  JET_ASSIGN_OR_RETURN(const double x, side(a, b));
  JET_ASSIGN_OR_RETURN(const double y, side(b, a));
  return std::optional<int>(x < y ? -1 : (y < x ? 1 : 0));
}

// Turns the sign of a three-way comparison into the operator's answer. The default stands for
// greater-or-equal, so call it with comparison operators only.
bool Satisfies(ExprOp op, int c) {
  switch (op) {
    case ExprOp::kEqual:
      return c == 0;
    case ExprOp::kNotEqual:
      return c != 0;
    case ExprOp::kLess:
      return c < 0;
    case ExprOp::kLessEqual:
      return c <= 0;
    case ExprOp::kGreater:
      return c > 0;
    default:
      return c >= 0;
  }
}

// Carries an undecided answer into the value world: nullopt becomes Null, not False.
Value Truth(std::optional<bool> t) {
  return t ? Value::Boolean(*t) : Value::Null();
}

// And, Or and Not: on truth values three-valued logic; on numbers the bits of
// 32-bit integers, with Null kept where the other side does not decide.
Result<Value> Logic(ExprOp op, const Value& a, const Value* b) {
  // Reads an operand as a 32-bit pattern held in 64 bits, rounding fractions first. The limit
  // keeps the final cast to Long in range, and the negated comparison refuses NaN as well.
  const auto bits = [](const Value& v) -> Result<std::optional<std::int64_t>> {
    if (v.is_null()) {
      return std::optional<std::int64_t>();
    }
    JET_ASSIGN_OR_RETURN(const Number n, NeedNumber(v));
    const double d = std::nearbyint(n.AsDouble());
    if (!(std::fabs(d) <= 2147483647.0)) {
      return ValueError("число слишком велико для логической операции");
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
  };
  // The result is Boolean only if no operand is of another kind; a single number makes it a Long.
  // Null does not count against it, so Null And False is False while Null And 0 is the Long 0.
  const bool truthy = (a.is_null() || a.kind() == ValueKind::kBoolean) &&
                      (b == nullptr || b->is_null() || b->kind() == ValueKind::kBoolean);
  JET_ASSIGN_OR_RETURN(const auto x, bits(a));
  std::optional<std::int64_t> y;
  if (b != nullptr) {
    JET_ASSIGN_OR_RETURN(y, bits(*b));
  }
  std::optional<std::int64_t> r;
  if (op == ExprOp::kNot) {
    if (x) {
      // Inverting bits serves both uses: True is -1 and becomes 0, while Not 5 becomes -6.
      r = ~*x;
    }
  } else if (op == ExprOp::kAnd) {
    if (x && y) {
      r = *x & *y;
    } else if ((x && *x == 0) || (y && *y == 0)) {
      // A zero decides And whatever the Null side might be. With any other known value the answer
      // stays Null, so Null And 5 is Null.
      r = 0;
    }
  } else {
    if (x && y) {
      r = *x | *y;
    } else if ((x && *x == -1) || (y && *y == -1)) {
      // Only -1, with all bits set, decides Or against Null. Null Or 4 stays Null because the
      // unknown side could still add bits.
      r = -1;
    }
  }
  if (!r) {
    return Value::Null();
  }
  if (truthy) {
    return Value::Boolean(*r != 0);
  }
  return Value::Long(static_cast<std::int32_t>(*r));
}

// ---------------------------------------------------------------- Like

struct PatternItem {
  // c is used by kChar alone; negate and set are used by kSet alone.
  enum Kind : std::uint8_t { kAny, kOne, kDigit, kChar, kSet } kind = kChar;
  char32_t c = 0;
  bool negate = false;
  std::u32string set;  // pairs: low, high
};

// Translates a Like pattern into one item per wildcard, character or bracket set, so that matching
// never has to parse. "a[!0-9]*" becomes the character a, a negated set holding the pair 0,9, and
// a star.
std::vector<PatternItem> CompilePattern(const std::u32string& pattern) {
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    PatternItem item;
    const char32_t c = pattern[i];
    if (c == U'*') {
      item.kind = PatternItem::kAny;
    } else if (c == U'?') {
      item.kind = PatternItem::kOne;
    } else if (c == U'#') {
      item.kind = PatternItem::kDigit;
    } else if (c == U'[' && pattern.find(U']', i + 1) != std::u32string::npos) {
      const std::size_t end = pattern.find(U']', i + 1);
      std::size_t k = i + 1;
      item.kind = PatternItem::kSet;
      if (k < end && pattern[k] == U'!') {
        item.negate = true;
        ++k;
      }
      while (k < end) {
        char32_t low = pattern[k];
        char32_t high = low;
        // A hyphen makes a range only with a character after it inside the brackets. "[a-c]"
        // stores the pair a,c; in "[a-]" the hyphen is a member of its own. Single characters are
        // stored as a range from themselves to themselves.
        if (k + 2 < end && pattern[k + 1] == U'-') {
          high = pattern[k + 2];
          k += 3;
        } else {
          ++k;
        }
        item.set += low;
        item.set += high;
      }
      // Leaves i on the closing bracket; the loop's own increment then steps past it.
      i = end;
    } else {
      item.c = c;
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool ItemMatches(const PatternItem& item, char32_t c) {
  switch (item.kind) {
    case PatternItem::kOne:
      return true;
    case PatternItem::kDigit:
      return c >= U'0' && c <= U'9';
    case PatternItem::kChar:
      return item.c == c;
    case PatternItem::kSet: {
      bool in = false;
      for (std::size_t k = 0; k + 1 < item.set.size(); k += 2) {
        in = in || (c >= item.set[k] && c <= item.set[k + 1]);
      }
      // Differs from in only when the set is negated, which covers both "[...]" and "[!...]" with
      // one test.
      return in != item.negate;
    }
    // A star can stand for any number of characters, so it has no answer for a single one;
    // LikeMatches handles it before calling here.
    default:
      return false;
  }
}

// ---------------------------------------------------------------- functions

Result<std::optional<std::int64_t>> Count(const Value& v, std::string_view function) {
  // Null comes back as nullopt rather than as a failure, which lets each function word its own
  // message.
  if (v.is_null()) {
    return std::optional<std::int64_t>();
  }
  JET_ASSIGN_OR_RETURN(const Number n, NeedNumber(v));
  // Lengths and positions are rounded, halves to even: 2.5 counts as 2 and 3.5 as 4. Negative
  // numbers, NaN and values above 1e9 are refused, so the result converts to a size without
  // wrapping.
  const double d = std::nearbyint(n.AsDouble());
  if (!(d >= 0 && d <= 1e9)) {
    return ValueError("недопустимый аргумент функции " + std::string(function) + ": " +
                      TextFromNumber(n.AsDouble()));
  }
  return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
}

Result<std::optional<double>> DateArgument(const Value& v) {
  if (v.is_null()) {
    return std::optional<double>();
  }
  // Text is tried as a date first and as a number of days only if that fails.
  if (v.kind() == ValueKind::kText) {
    if (const auto days = DateFromText(v.text())) {
      return std::optional<double>(*days);
    }
  }
  JET_ASSIGN_OR_RETURN(const Number n, NeedNumber(v));
  return std::optional<double>(n.AsDouble());
}

// Runs a built-in function on arguments already evaluated. The clock functions return first
// because they need no arguments; the date parts follow; the rest work on the first argument as
// text.
Result<Value> Call(ExprFunction function, const std::vector<Value>& args, double now) {
  switch (function) {
    case ExprFunction::kNow:
      return Value::Date(DateTime{now});
    case ExprFunction::kDate:
      // The whole part of a day count is the date and the fraction is the time: 45000.75 splits
      // into day 45000 and 0.75, which is 18:00.
      return Value::Date(DateTime{std::floor(now)});
    case ExprFunction::kTime:
      return Value::Date(DateTime{now - std::floor(now)});
    default:
      break;
  }
  const std::size_t needed = function == ExprFunction::kLeft || function == ExprFunction::kRight ||
                                     function == ExprFunction::kMid
                                 ? 2
                                 : 1;
  // Guards args[0] and args[1] below. The optional third argument of Mid is checked where it is
  // used.
  if (args.size() < needed) {
    return ValueError("у функции не хватает аргументов");
  }
  const Value& first = args[0];
  // A Null first argument settles the result before the others are looked at, so Left(Null, -1) is
  // Null rather than an error.
  if (first.is_null()) {
    return Value::Null();
  }
  switch (function) {
    case ExprFunction::kYear:
    case ExprFunction::kMonth:
    case ExprFunction::kDay: {
      JET_ASSIGN_OR_RETURN(const auto days, DateArgument(first));
      // The fallback 0 is not reached: DateArgument gives nullopt only for Null, which has already
      // returned.
      const auto civil = ToCivil(DateTime{days.value_or(0)});
      if (!civil || civil->year < 100 || civil->year > 9999) {
        return ValueError("значение вне диапазона дат");
      }
      const int part = function == ExprFunction::kYear    ? civil->year
                       : function == ExprFunction::kMonth ? civil->month
                                                          : civil->day;
      return Value::Integer(static_cast<std::int16_t>(part));
    }
    default:
      break;
  }
  JET_ASSIGN_OR_RETURN(const std::string text, TextOf(first));
  // Working on code points keeps Left, Right and Mid from cutting through a multi-byte UTF-8
  // sequence.
  std::u32string chars = ToCodePoints(text);
  switch (function) {
    case ExprFunction::kLen: {
      std::int64_t units = 0;
      for (const char32_t c : chars) {
        units += c > 0xFFFF ? 2 : 1;  // Access counts UTF-16 units
      }
      return Value::Long(static_cast<std::int32_t>(units));
    }
    case ExprFunction::kUCase:
    case ExprFunction::kLCase:
      for (char32_t& c : chars) {
        c = function == ExprFunction::kUCase ? UpperOf(c) : LowerOf(c);
      }
      return Value::String(FromCodePoints(chars));
    case ExprFunction::kTrim:
    case ExprFunction::kLTrim:
    case ExprFunction::kRTrim: {
      std::size_t begin = 0;
      std::size_t end = chars.size();
      // RTrim skips the leading side and LTrim the trailing one; Trim does both. Only the space
      // character is removed, so tabs and line breaks stay.
      if (function != ExprFunction::kRTrim) {
        while (begin < end && chars[begin] == U' ') {
          ++begin;
        }
      }
      if (function != ExprFunction::kLTrim) {
        while (end > begin && chars[end - 1] == U' ') {
          --end;
        }
      }
      return Value::String(FromCodePoints(std::u32string_view(chars).substr(begin, end - begin)));
    }
    case ExprFunction::kLeft:
    case ExprFunction::kRight: {
      JET_ASSIGN_OR_RETURN(const auto n,
                           Count(args[1], function == ExprFunction::kLeft ? "Left" : "Right"));
      if (!n) {
        return ValueError("у функции Left/Right длина не задана (Null)");
      }
      // A length beyond the text takes all of it. The clamp also keeps size - take from wrapping
      // below zero for Right.
      const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(*n), chars.size());
      const std::u32string_view view(chars);
      return Value::String(FromCodePoints(function == ExprFunction::kLeft
                                              ? view.substr(0, take)
                                              : view.substr(chars.size() - take)));
    }
    case ExprFunction::kMid: {
      JET_ASSIGN_OR_RETURN(const auto start, Count(args[1], "Mid"));
      if (!start || *start < 1) {
        return ValueError("у функции Mid начало должно быть не меньше 1");
      }
      std::optional<std::int64_t> length;
      if (args.size() > 2) {
        JET_ASSIGN_OR_RETURN(length, Count(args[2], "Mid"));
        if (!length) {
          return ValueError("у функции Mid длина не задана (Null)");
        }
      }
      const auto from = static_cast<std::size_t>(*start - 1);
      // Positions start at 1. Starting past the end gives empty text, and returning here keeps the
      // subtraction below from wrapping. Mid("abcd", 2, 2) has from 1 and takes 2 of the 3
      // characters left: "bc".
      if (from >= chars.size()) {
        return Value::String("");
      }
      const std::size_t take =
          length ? std::min<std::size_t>(static_cast<std::size_t>(*length), chars.size() - from)
                 : chars.size() - from;
      return Value::String(FromCodePoints(std::u32string_view(chars).substr(from, take)));
    }
    default:
      return ValueError("неизвестная функция");
  }
}

// Holds references only, so the expression and the context must outlive it.
class Evaluator {
 public:
  Evaluator(const Expression& e, const EvalContext& c) : e_(e), c_(c) {}

  // Evaluates one node, recursing through operand for its children. Indexes of nodes and operands
  // are checked on each step, so a damaged expression gives a failure instead of a read out of
  // bounds.
  Result<Value> Eval(std::uint32_t index) {
    if (index >= e_.nodes.size()) {
      return ValueError("повреждённое выражение");
    }
    const ExprNode& node = e_.nodes[index];
    const auto operand = [&](std::size_t k) -> Result<Value> {
      if (k >= node.operands.size()) {
        return ValueError("повреждённое выражение");
      }
      return Eval(node.operands[k]);
    };
    switch (node.op) {
      case ExprOp::kLiteral:
        return node.value;
      case ExprOp::kColumn:
        // A missing row or column is an error, unlike a missing current value, which reads as
        // Null.
        if (c_.row == nullptr || node.column >= c_.row->size()) {
          return ValueError("поле выражения недоступно");
        }
        return (*c_.row)[node.column];
      case ExprOp::kSelf:
        return c_.self != nullptr ? *c_.self : Value::Null();
      case ExprOp::kNegate: {
        JET_ASSIGN_OR_RETURN(const Value v, operand(0));
        // Negation is subtraction from zero and inherits its rules: Null stays Null, numeric text
        // is converted, and a negated date becomes a plain number.
        return Arithmetic(ExprOp::kSubtract, Value::Long(0), v);
      }
      case ExprOp::kNot: {
        JET_ASSIGN_OR_RETURN(const Value v, operand(0));
        return Logic(ExprOp::kNot, v, nullptr);
      }
      case ExprOp::kAnd:
      case ExprOp::kOr: {
        // Both sides are evaluated before Logic sees them. There is no short circuit, so False And
        // 1 / 0 fails.
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value b, operand(1));
        return Logic(node.op, a, &b);
      }
      case ExprOp::kAdd:
      case ExprOp::kSubtract:
      case ExprOp::kMultiply:
      case ExprOp::kDivide:
      case ExprOp::kIntDivide:
      case ExprOp::kModulo:
      case ExprOp::kPower: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value b, operand(1));
        return Arithmetic(node.op, a, b);
      }
      case ExprOp::kConcat: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value b, operand(1));
        // Concatenation is Null only when both sides are; a single Null counts as empty text.
        if (a.is_null() && b.is_null()) {
          return Value::Null();
        }
        JET_ASSIGN_OR_RETURN(const std::string x, TextOf(a));
        JET_ASSIGN_OR_RETURN(const std::string y, TextOf(b));
        return Value::String(x + y);
      }
      case ExprOp::kEqual:
      case ExprOp::kNotEqual:
      case ExprOp::kLess:
      case ExprOp::kLessEqual:
      case ExprOp::kGreater:
      case ExprOp::kGreaterEqual: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value b, operand(1));
        JET_ASSIGN_OR_RETURN(const auto c, Compare(a, b));
        return c ? Value::Boolean(Satisfies(node.op, *c)) : Value::Null();
      }
      case ExprOp::kIsNull: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        // The inequality flips the answer for the negated form. This test always gives True or
        // False, never Null.
        return Value::Boolean(a.is_null() != node.negated);
      }
      case ExprOp::kLike: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value p, operand(1));
        if (a.is_null() || p.is_null()) {
          return Value::Null();
        }
        JET_ASSIGN_OR_RETURN(const std::string text, TextOf(a));
        JET_ASSIGN_OR_RETURN(const std::string pattern, TextOf(p));
        return Value::Boolean(LikeMatches(text, pattern) != node.negated);
      }
      case ExprOp::kBetween: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        JET_ASSIGN_OR_RETURN(const Value low, operand(1));
        JET_ASSIGN_OR_RETURN(const Value high, operand(2));
        JET_ASSIGN_OR_RETURN(const auto above, Compare(a, low));
        JET_ASSIGN_OR_RETURN(const auto below, Compare(a, high));
        // Each bound is judged separately so that one failed bound can decide alone. 5 Between 10
        // And Null is False, but 5 Between 1 And Null is Null. Negation then flips only a known
        // answer.
        const std::optional<bool> lo = above ? std::optional<bool>(*above >= 0) : std::nullopt;
        const std::optional<bool> hi = below ? std::optional<bool>(*below <= 0) : std::nullopt;
        std::optional<bool> in;
        if ((lo && !*lo) || (hi && !*hi)) {
          in = false;
        } else if (lo && hi) {
          in = true;
        }
        if (in && node.negated) {
          in = !*in;
        }
        return Truth(in);
      }
      case ExprOp::kIn: {
        JET_ASSIGN_OR_RETURN(const Value a, operand(0));
        bool unknown = a.is_null();
        bool found = false;
        // Stops at the first match, leaving later items unevaluated. A Null item matters only if
        // nothing matches: 1 In (1, Null) is True, while 3 In (1, Null) is Null, and so is its
        // negated form.
        for (std::size_t k = 1; k < node.operands.size() && !found; ++k) {
          JET_ASSIGN_OR_RETURN(const Value item, operand(k));
          JET_ASSIGN_OR_RETURN(const auto c, Compare(a, item));
          if (!c) {
            unknown = true;
          } else if (*c == 0) {
            found = true;
          }
        }
        if (found) {
          return Value::Boolean(!node.negated);
        }
        // With no match and no Null, the plain form is False and the negated form True, which is
        // the value of negated itself.
        return unknown ? Value::Null() : Value::Boolean(node.negated);
      }
      case ExprOp::kCall: {
        std::vector<Value> args;
        args.reserve(node.operands.size());
        for (std::size_t k = 0; k < node.operands.size(); ++k) {
          JET_ASSIGN_OR_RETURN(Value v, operand(k));
          args.push_back(std::move(v));
        }
        // The time comes from the context, so every clock function in one evaluation sees the same
        // moment.
        return Call(node.function, args, c_.now);
      }
    }
    return ValueError("повреждённое выражение");
  }

 private:
  const Expression& e_;
  const EvalContext& c_;
};

}  // namespace

Result<Value> Evaluate(const Expression& expression, const EvalContext& context) {
  return Evaluator(expression, context).Eval(expression.root);
}

// Null gives nullopt, leaving the caller to decide what an unknown condition means. Any number
// other than zero is true; text must read as a number, so "0" is false and "abc" fails.
Result<std::optional<bool>> TruthOf(const Value& value) {
  if (value.is_null()) {
    return std::optional<bool>();
  }
  if (value.kind() == ValueKind::kBoolean) {
    return std::optional<bool>(value.boolean());
  }
  JET_ASSIGN_OR_RETURN(const Number n, NeedNumber(value));
  return std::optional<bool>(n.AsDouble() != 0);
}

// The pattern must cover the whole text, not just a part of it. Both sides are folded, and bracket
// ranges are therefore compared in folded form too.
bool LikeMatches(std::string_view text_utf8, std::string_view pattern_utf8) {
  const std::u32string text = Folded(text_utf8);
  const std::vector<PatternItem> items = CompilePattern(Folded(pattern_utf8));
  // Greedy matching that goes back to the last * only: each * retries at most
  // once per character of the text.
  std::size_t t = 0;
  std::size_t p = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < items.size() && items[p].kind == PatternItem::kAny) {
      // Remembers the star and first lets it stand for no characters at all.
      star = p++;
      star_text = t;
    } else if (p < items.size() && ItemMatches(items[p], text[t])) {
      ++p;
      ++t;
    } else if (star) {
      // On a mismatch the last star takes one more character and matching resumes after it. For
      // "aab" against "*ab", the second a fails against b, the star absorbs the first a, and the
      // retry from position 1 succeeds.
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern may only be stars, each standing for
  // nothing: "ab" matches "ab*" but not "ab?".
  while (p < items.size() && items[p].kind == PatternItem::kAny) {
    ++p;
  }
  return p == items.size();
}

// Gives the current local time as a day count with the time of day as its fraction, or 0 if the
// conversion fails.
double LocalNow() {
  // localtime keeps its result in shared storage: one caller at a time.
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const std::tm* t = std::localtime(&now)) {
      // Copied while the lock is held, because the next call overwrites the storage the pointer
      // refers to.
      local = *t;
    }
  }
  // The C library counts years from 1900 and months from 0, hence the offsets. Its seconds can
  // reach 60 on a leap second, so they are capped at 59.
  return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, std::min(local.tm_sec, 59))
      .value_or(0);
}

}  // namespace tarnlow::jet
