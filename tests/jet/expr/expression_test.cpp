// The expression subset: what each form evaluates to, what stays outside,
// and that no input, however hostile, crashes the parser or the evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "jet/expr/evaluate.h"
#include "jet/expr/expr_text.h"
#include "jet/expr/expression.h"

namespace tarnlow::jet {
namespace {

// 2021-03-15 14:30:00, the clock of every case.
const double kNow = *DaysFromCivil(2021, 3, 15, 14, 30, 0);

// Turns a value into text whose delimiters tell the kinds apart: text in quotes, dates in #,
// numbers bare. So the expected 6 of "5" + 1 proves a number, as the text would show as "6" in
// quotes. Quotes inside a text are not doubled, which is why the expected strings hold them
// single.
std::string Show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNull:
      return "Null";
    case ValueKind::kBoolean:
      return v.boolean() ? "True" : "False";
    case ValueKind::kText:
      return "\"" + v.text() + "\"";
    case ValueKind::kDateTime:
      return "#" + TextFromDate(v.date_time().days) + "#";
    case ValueKind::kDouble:
      return TextFromNumber(v.double_value());
    // The integer kinds and whatever else AsInt64 converts show as a plain number. A kind it can't
    // convert shows as "?", which no case expects, so the case fails with a readable mismatch.
    default: {
      std::int64_t n = 0;
      return v.AsInt64(n) ? std::to_string(n) : "?";
    }
  }
}

// One row of the tables below. The kind matters as much as the text: "[a]" is refused in a default
// because it may not refer to a column, and in a table rule because it compares nothing.
struct Case {
  ExpressionKind kind;
  std::string text;
  Value self;            // the column's value, for a column rule
  std::string expected;  // Show() of the result, or "error: <part of the description>"
};

// gtest prints a failing parameter through this operator; without it the report would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.text;
}

// The name lookup handed to ParseExpression. It gets the name without brackets and answers with
// the position in the row that Outcome builds, so [a] reads 1 and [b] reads 2. An empty answer is
// what makes a table rule report an unknown field, as for [нет].
std::optional<std::size_t> Columns(std::string_view name) {
  if (name == "a" || name == "A") {
    return 0;
  }
  // The second column also answers to a Cyrillic name, so that "[Цена] > [a]" takes a non-ASCII
  // name through the parser and evaluates as 2 > 1.
  if (name == "b" || name == "Цена") {
    return 1;
  }
  return std::nullopt;
}

// Runs both stages and folds their result into one string, so that a table row can expect a value
// or a refusal in the same field. The stage is told apart by the error number: a parse may fail
// only as unsupported, an evaluation only as a value error. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value.
std::string Outcome(const Case& c) {
  auto parsed = ParseExpression(c.text, c.kind, Columns);
  if (!parsed.ok()) {
    EXPECT_EQ(parsed.failure().number, kErrorExpressionUnsupported);
    return "error: " + parsed.failure().description;
  }
  // The order must match the positions that Columns returns. The context keeps pointers to this
  // row and to the case's own value, so both have to outlive the call to Evaluate.
  const std::vector<Value> row = {Value::Long(1), Value::Long(2)};
  EvalContext context;
  context.row = &row;
  context.self = &c.self;
  // A fixed clock makes the results of Now(), Date() and Time() exact, so they can be written into
  // the tables as literals.
  context.now = kNow;
  auto value = Evaluate(*parsed, context);
  if (!value.ok()) {
    EXPECT_EQ(value.failure().number, kErrorExpressionValue);
    return "error: " + value.failure().description;
  }
  return Show(*value);
}

class Expressions : public ::testing::TestWithParam<Case> {};

TEST_P(Expressions, EvaluateAsAccessDoes) {
  const Case& c = GetParam();
  const std::string got = Outcome(c);
  // rfind with position 0 is a "starts with" test. The 7 characters of "error: " are then cut off
  // and the rest is sought anywhere in the outcome, so a case names just the telling part of a
  // message, while a value has to match in full.
  if (c.expected.rfind("error: ", 0) == 0) {
    EXPECT_NE(got.find(c.expected.substr(7)), std::string::npos) << got;
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

constexpr auto kDefault = ExpressionKind::kDefault;
constexpr auto kColumn = ExpressionKind::kColumnRule;
constexpr auto kTable = ExpressionKind::kTableRule;

// Some results that surprise: 2^3^2 is 64 because powers group from the left, (2^3)^2 = 8^2; -2^2
// is -4 because the minus applies after the power; 2147483647+1 goes past 32 bits instead of
// overflowing. Date literals with slashes read the month first, so #1/2/2020# shows as 02.01.2020.
// 1900 was not a leap year, hence the refusal of its 29 February.
INSTANTIATE_TEST_SUITE_P(
    Defaults, Expressions,
    ::testing::Values(
        // Literals, as Access stores defaults.
        Case{kDefault, "0", {}, "0"}, Case{kDefault, "=No", {}, "False"},
        Case{kDefault, "Yes", {}, "True"}, Case{kDefault, "\"rrr\"", {}, "\"rrr\""},
        Case{kDefault, "'одинарные'", {}, "\"одинарные\""},
        Case{
            kDefault,
            "\"с \"\"кавычкой\"\"\"",
            {},
            "\"с \"кавычкой\"\"",
        },
        Case{kDefault, "Null", {}, "Null"}, Case{kDefault, "2.5E3", {}, "2500"},
        Case{kDefault, "#1/2/2020#", {}, "#02.01.2020#"},
        Case{kDefault, "#2020-01-02 10:30#", {}, "#02.01.2020 10:30:00#"},
        Case{kDefault, "#3:15 PM#", {}, "#15:15:00#"},
        // Arithmetic and its precedence.
        Case{kDefault, "1+2*3", {}, "7"}, Case{kDefault, "(1+2)*3", {}, "9"},
        Case{kDefault, "2^3^2", {}, "64"}, Case{kDefault, "-2^2", {}, "-4"},
        Case{kDefault, "2^-1", {}, "0.5"}, Case{kDefault, "10/4", {}, "2.5"},
        Case{kDefault, "7 \\ 2", {}, "3"}, Case{kDefault, "7 Mod 3", {}, "1"},
        Case{kDefault, "2147483647+1", {}, "2147483648"},
        Case{kDefault, "#1/1/2020# + 1", {}, "#02.01.2020#"},
        Case{kDefault, "#1/3/2020# - #1/1/2020#", {}, "2"},
        // Concatenation: & takes Null as empty, + propagates it.
        Case{kDefault, "\"a\" & Null & 1", {}, "\"a1\""}, Case{kDefault, "Null & Null", {}, "Null"},
        Case{kDefault, "Null + 1", {}, "Null"}, Case{kDefault, "\"5\" + 1", {}, "6"},
        Case{kDefault, "\"a\" + \"b\"", {}, "\"ab\""},
        // The functions.
        Case{kDefault, "=Now()", {}, "#15.03.2021 14:30:00#"},
        Case{kDefault, "Date()", {}, "#15.03.2021#"}, Case{kDefault, "Date", {}, "#15.03.2021#"},
        Case{kDefault, "Time()", {}, "#14:30:00#"}, Case{kDefault, "Len(\"Привет\")", {}, "6"},
        Case{kDefault, "Len(Null)", {}, "Null"},
        Case{kDefault,
             "Left(\"abcdef\",2) & Right(\"abcdef\",2) & Mid(\"abcdef\",3,2)",
             {},
             "\"abefcd\""},
        Case{kDefault, "Mid(\"abcdef\",5)", {}, "\"ef\""},
        Case{kDefault, "Mid(\"abc\",9,1)", {}, "\"\""},
        Case{kDefault, "UCase(\"ёжик Ab\") & LCase(\"ПРИВЕТ\")", {}, "\"ЁЖИК ABпривет\""},
        Case{kDefault,
             "\"[\" & Trim(\"  a  \") & LTrim(\" b \") & RTrim(\" c \") & \"]\"",
             {},
             "\"[ab  c]\""},
        Case{kDefault, "Year(Date())*10000+Month(Date())*100+Day(Date())", {}, "20210315"},
        Case{kDefault, "Year(#2/29/1900#)", {}, "error: не распознана"},
        // Values the evaluator refuses.
        Case{kDefault, "1/0", {}, "error: деление на ноль"},
        Case{kDefault, "5 Mod 0", {}, "error: деление на ноль"},
        Case{kDefault, "\"abc\" * 2", {}, "error: не является числом"},
        Case{kDefault, "Left(\"abc\", -1)", {}, "error: недопустимый аргумент"},
        Case{kDefault, "10^400", {}, "error: вне диапазона"}));

// Between includes its ends: 10 passes and 10.5 does not. In (1, Null) for 3 is False Or Null,
// thus Null, while "<0 And Is Null" for 1 is False on both sides. Text compares without case, yet
// Ё lies outside the range а-я, so "Ёлка" fails where "Дом" passes. kNow is 14:30 of the day whose
// midnight Date() returns, so "<Date()" is False for it.
INSTANTIATE_TEST_SUITE_P(
    ColumnRules, Expressions,
    ::testing::Values(Case{kColumn, ">=0", Value::Long(5), "True"},
                      Case{kColumn, ">=0", Value::Long(-1), "False"},
                      // Null passes a comparison: it is neither true nor false.
                      Case{kColumn, ">=0", Value::Null(), "Null"},
                      Case{kColumn, "Between 1 And 10", Value::Long(10), "True"},
                      Case{kColumn, "Between 1 And 10", Value::Double(10.5), "False"},
                      Case{kColumn, "Not Between 1 And 10", Value::Long(0), "True"},
                      Case{kColumn, "Is Null Or >0", Value::Null(), "True"},
                      Case{kColumn, "Is Null Or >0", Value::Long(-3), "False"},
                      Case{kColumn, "Is Not Null", Value::Null(), "False"},
                      Case{kColumn, "Like \"A*\"", Value::String("abc"), "True"},
                      Case{kColumn, "Like \"A*\"", Value::String("bca"), "False"},
                      Case{kColumn, "Not Like \"A?C\"", Value::String("aXc"), "False"},
                      Case{kColumn, "Like \"[!0-9]#*\"", Value::String("x1yz"), "True"},
                      Case{kColumn, "Like \"[!0-9]#*\"", Value::String("11"), "False"},
                      Case{kColumn, "Like \"[а-я]*\"", Value::String("Ёлка"), "False"},
                      Case{kColumn, "Like \"[а-я]*\"", Value::String("Дом"), "True"},
                      Case{kColumn, "Like \"*[*]\"", Value::String("звезда*"), "True"},
                      Case{kColumn, "In (\"a\", \"b\")", Value::String("B"), "True"},
                      Case{kColumn, "In (\"a\", \"b\")", Value::String("c"), "False"},
                      Case{kColumn, "Not In (1, 2)", Value::Long(3), "True"},
                      Case{kColumn, "In (1, Null)", Value::Long(3), "Null"},
                      // A bare value is the column's equality: "0 Or >100".
                      Case{kColumn, "0 Or >100", Value::Long(0), "True"},
                      Case{kColumn, "0 Or >100", Value::Long(50), "False"},
                      Case{kColumn, "\"Москва\" Or \"Тверь\"", Value::String("тверь"), "True"},
                      Case{kColumn, "<Date()", Value::Date(DateTime{kNow - 400}), "True"},
                      Case{kColumn, "<Date()", Value::Date(DateTime{kNow}), "False"},
                      Case{kColumn, "<#1/1/2000#", Value::String("1999-12-31"), "True"},
                      Case{kColumn, "Len(\"x\") > 0 And >0", Value::Long(1), "True"},
                      Case{kColumn, "<>\"\"", Value::String(""), "False"},
                      Case{kColumn, ">0", Value::String("abc"), "error: не является числом"},
                      // Numbers work bit by bit under And, Or and Not; truths three-valued.
                      Case{kColumn, "Not >0", Value::Null(), "Null"},
                      Case{kColumn, ">0 And Is Null", Value::Null(), "Null"},
                      Case{kColumn, "<0 And Is Null", Value::Long(1), "False"}));

// Here a is 1 and b is 2. The last case shows And working on bits: 1 And 2 have no bit in common
// and give 0, so the comparison with 0 holds, though both operands are nonzero.
INSTANTIATE_TEST_SUITE_P(
    TableRules, Expressions,
    ::testing::Values(Case{kTable, "[a] < [b]", {}, "True"}, Case{kTable, "a + b = 3", {}, "True"},
                      Case{kTable, "[Цена] > [a] And [a] Is Not Null", {}, "True"},
                      Case{kTable, "[a] Between [b] And 5", {}, "False"},
                      Case{kTable, "([a] And [b]) = 0", {}, "True"}));

// Each case expects the refusal to name what was not understood. The depth limit meets both real
// nesting, 200 parentheses, and a flat chain of additions; the length case is one character over
// kMaxExpressionLength. In a table rule a bare Now is looked up as a field, whereas a default
// accepts a bare Date as the function.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheSubset, Expressions,
    ::testing::Values(
        Case{kDefault, "GenGUID()", {}, "error: функция GenGUID не поддерживается"},
        Case{kColumn, "CLng(\"a1\")>2", {}, "error: функция CLng не поддерживается"},
        Case{kDefault, "DLookUp(\"x\",\"t\")", {}, "error: функция DLookUp"},
        Case{kDefault, "[Forms]![Form1]![x]", {}, "error: знак «!»"},
        Case{kColumn, "1 Xor 2", {}, "error: оператор Xor"},
        Case{kDefault, "\"abc", {}, "error: не закрыта"},
        Case{kDefault, "#1/2/2020", {}, "error: не закрыта"},
        Case{kDefault, "#31/31/2020#", {}, "error: не распознана"},
        Case{kDefault, "", {}, "error: выражение пусто"},
        Case{kDefault, "1 +", {}, "error: обрывается"},
        Case{kDefault, "(1", {}, "error: обрывается"}, Case{kDefault, "1 2", {}, "error: «2»"},
        Case{kDefault, "abc", {}, "error: имя «abc»"},
        Case{kDefault, "[x]", {}, "error: не может ссылаться"},
        Case{kColumn, "[a] > 0", {}, "error: не может ссылаться"},
        Case{kTable, "[нет] > 0", {}, "error: нет поля «нет»"},
        Case{kTable, "[a]", {}, "error: ничего не сравнивает"},
        Case{kTable, "Now > 0", {}, "error: нет поля «Now»"},
        Case{kDefault, "Left(\"a\")", {}, "error: не то число аргументов"},
        Case{kDefault, "Is Null", {}, "error: «Is»"},
        Case{kDefault,
             std::string(200, '(') + "1" + std::string(200, ')'),
             {},
             "error: вложено глубже"},
        Case{kDefault,
             [] {
               // Builds 1+1+...+1 with 100 additions: no parentheses at all, yet it must hit the
               // same depth limit.
               std::string sum = "1";
               for (int i = 0; i < 100; ++i) {
                 sum += "+1";
               }
               return sum;
             }(),
             {},
             "error: вложено глубже"},
        Case{kDefault, std::string(kMaxExpressionLength + 1, '1'), {}, "error: длиннее"}));

// Garbage made of the subset's own pieces: every input parses or is refused,
// and what parses evaluates or is refused, over values of every kind.
TEST(Expressions, HostileTextNeverCrashes) {
  // Whole tokens mixed with opening halves such as "Len(", "[" and a lone quote, and with broken
  // UTF-8: \xD0 starts a two-byte character that may never be completed, and \xFF is valid
  // nowhere.
  static const std::vector<std::string> kPieces = {
      "(",          ")",    "[a]",    "[b]",        "\"x\"",     "'",    "\"",    "#",
      "#1/1/2000#", "1",    "0",      "-",          "+",         "*",    "/",     "\\",
      "^",          "&",    "=",      "<>",         "<",         ">=",   " And ", " Or ",
      " Not ",      " Is ", " Null ", " Like ",     " Between ", " In ", ",",     " Mod ",
      "Len(",       "Mid(", "Now()",  "Date",       "[",         "]",    "\xD0",  "\xFF",
      "Ж",          "*",    "?",      "2147483647", "1E308",     ".5",   "!"};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same texts
  // on every platform, so a failure can be repeated.
  std::mt19937 random(20261218);
  // Values chosen to strain conversions: NaN, minus infinity, a double far beyond any integer, a
  // date far in the past, and binary data, beside a null and ordinary ones.
  const std::vector<Value> selves = {Value::Null(),
                                     Value::Long(-7),
                                     Value::Double(1e300),
                                     Value::Double(std::nan("")),
                                     Value::Double(-HUGE_VAL),
                                     Value::String("Ab*"),
                                     Value::Date(DateTime{-700000}),
                                     Value::Boolean(true),
                                     Value::Binary({1, 2, 3})};
  // Counts accepted pairs of text and kind, so one text can add up to three.
  std::size_t parsed = 0;
  for (int run = 0; run < 4000; ++run) {
    std::string text;
    const std::size_t n = 1 + random() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      text += kPieces[random() % kPieces.size()];
    }
    for (const ExpressionKind kind : {kDefault, kColumn, kTable}) {
      auto e = ParseExpression(text, kind, Columns);
      if (!e.ok()) {
        EXPECT_FALSE(e.failure().description.empty()) << text;
        continue;
      }
      ++parsed;
      for (const Value& self : selves) {
        // The same awkward value also stands in column a, so table rules meet it through [a];
        // column b holds text that reads as a number.
        const std::vector<Value> row = {self, Value::String("7")};
        EvalContext context{&row, &self, kNow};
        auto v = Evaluate(*e, context);
        // The result itself is not judged, as random text has no expected value. What is checked
        // is that a failure is the evaluator's own value error.
        EXPECT_TRUE(v.ok() || v.failure().number == kErrorExpressionValue) << text;
      }
    }
  }
  EXPECT_GT(parsed, 100u);  // the pieces do make expressions, not only garbage
}

// Like costs the product of the lengths at most: many stars over a long text
// that almost matches end at once.
TEST(Like, StarsDoNotBacktrackWithoutEnd) {
  // The pattern is "*a" 200 times and then "b". The text has no b, so the mismatch shows only at
  // the very end, and a matcher that retried every split between the stars would practically never
  // finish.
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) {
    pattern += "*a";
  }
  EXPECT_FALSE(LikeMatches(text, pattern + "b"));
  // With the b in place the same stars have to match, so the quick refusal above can't come from
  // simply giving up on long input.
  EXPECT_TRUE(LikeMatches(text + "b", pattern + "b"));
  EXPECT_TRUE(LikeMatches("", "*"));
  EXPECT_FALSE(LikeMatches("", "?"));
  EXPECT_TRUE(LikeMatches("[x", "[x"));  // an unclosed [ is itself
}

}  // namespace
}  // namespace tarnlow::jet
