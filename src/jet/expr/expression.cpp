/*
 * Turns expression text into a flat array of nodes that refer to their operands by index.
 * ParseExpression first has Tokenize cut the whole text into tokens, then a Parser descends
 * through them, one method per level of precedence, and appends each node after its operands. The
 * expression kind decides what a name may mean: table rules resolve columns, column rules can
 * leave out the column they check, and defaults name no column. The first error ends the work and
 * comes back as a Failure with a Russian text, often with a position. Depth is limited twice, for
 * the parser's own recursion and for the finished tree.
 */
#include "jet/expr/expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "jet/expr/expr_text.h"

namespace tarnlow::jet {
namespace {

enum class Tok : std::uint8_t {
  kEnd,
  kNumber,
  kString,
  kDate,
  kName,     // a bare word: keyword, function or column
  kBracket,  // [name]
  kSymbol,   // an operator or punctuation, in `text`
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // the word, name, string contents or symbol
  // Position of the first byte, counted from 1, for messages. It counts bytes, not characters.
  std::size_t at = 0;
};

Failure Unsupported(std::string what) {
  return Failure{kErrorExpressionUnsupported, std::move(what)};
}

// Bytes from 0x80 up count as letters, so a Cyrillic name in UTF-8 stays one word without being
// decoded.
bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
  return IsWordStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Folds ASCII letters only, which is enough for keywords and function names. Other bytes must
// match exactly.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// The result ends with a kEnd token even for empty text. Parser::Peek relies on this and would
// have nothing to stop at without it.
Result<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token token;
    token.at = i + 1;
    // A point starts a number only when a digit follows, as in ".5". Any other point reaches the
    // symbol branch and is refused there.
    if (IsDigit(c) ||
        (c == '.' && i + 1 < text.size() && IsDigit(static_cast<unsigned char>(text[i + 1])))) {
      std::size_t end = i;
      while (end < text.size() && IsDigit(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && IsDigit(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
      }
      if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exp = end + 1;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) {
          ++exp;
        }
        // The exponent is taken only if it has a digit. "2E3" is one number, while "2E" is the
        // number 2 followed by the word E.
        if (exp < text.size() && IsDigit(static_cast<unsigned char>(text[exp]))) {
          end = exp;
          while (end < text.size() && IsDigit(static_cast<unsigned char>(text[end]))) {
            ++end;
          }
        }
      }
      token.kind = Tok::kNumber;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else if (c == '"' || c == '\'') {
      // Strings in either quote; a doubled quote stands for itself.
      const char quote = static_cast<char>(c);
      std::size_t pos = i + 1;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == quote) {
          if (pos + 1 < text.size() && text[pos + 1] == quote) {
            token.text += quote;
            pos += 2;
            continue;
          }
          closed = true;
          ++pos;
          break;
        }
        token.text += text[pos++];
      }
      // Running off the end without a closing quote is an error; the contents gathered so far are
      // not used.
      if (!closed) {
        return Unsupported("строка в позиции " + std::to_string(token.at) + " не закрыта");
      }
      token.kind = Tok::kString;
      i = pos;
    } else if (c == '#') {
      const std::size_t end = text.find('#', i + 1);
      if (end == std::string_view::npos) {
        return Unsupported("дата в позиции " + std::to_string(token.at) + " не закрыта знаком #");
      }
      token.kind = Tok::kDate;
      // The contents are kept raw here; ParsePrimary has DateFromText check them.
      token.text = std::string(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '[') {
      // The first ] ends the name and everything before it is taken as it stands, so spaces,
      // operators and keywords can be part of a column name.
      const std::size_t end = text.find(']', i + 1);
      if (end == std::string_view::npos) {
        return Unsupported("имя в позиции " + std::to_string(token.at) + " не закрыто скобкой ]");
      }
      token.kind = Tok::kBracket;
      token.text = std::string(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (IsWordStart(c)) {
      std::size_t end = i;
      while (end < text.size() && IsWordChar(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      token.kind = Tok::kName;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else {
      static constexpr std::array<std::string_view, 4> kPairs = {"<>", "<=", ">=", "=<"};
      token.kind = Tok::kSymbol;
      token.text = std::string(1, static_cast<char>(c));
      for (const std::string_view pair : kPairs) {
        if (text.substr(i, 2) == pair) {
          // Reversed spellings are normalized here, so the parser has just six comparison symbols
          // to know.
          token.text = pair == "=<" ? "<=" : std::string(pair);
          break;
        }
      }
      // "=>" reads as ">=" in Access too.
      if (text.substr(i, 2) == "=>") {
        token.text = ">=";
      }
      static constexpr std::string_view kSingles = "+-*/\\^&=<>(),";
      // Only single characters need this check, as the pairs come from a fixed list. Bytes of
      // non-ASCII letters do not get here, because IsWordStart has claimed them.
      if (token.text.size() == 1 && kSingles.find(token.text.front()) == std::string_view::npos) {
        return Unsupported("знак «" + token.text + "» в позиции " + std::to_string(token.at) +
                           " не поддерживается");
      }
      // The length of the normalized text serves as the step, which holds because "=<" and "<="
      // are equally long. A replacement of another length would break it.
      i += token.text.size();
    }
    tokens.push_back(std::move(token));
  }
  tokens.push_back(Token{Tok::kEnd, {}, text.size() + 1});
  return tokens;
}

struct FunctionInfo {
  std::string_view name;
  ExprFunction function;
  std::size_t min_args;
  std::size_t max_args;
};

// max_args of 0 also marks a function that reads the clock: ParsePrimary sets uses_clock from it
// and lets such a function go without parentheses. An argument-free function that does not read
// the clock would need a separate flag.
constexpr std::array<FunctionInfo, 15> kFunctions = {{
    {"Now", ExprFunction::kNow, 0, 0},
    {"Date", ExprFunction::kDate, 0, 0},
    {"Time", ExprFunction::kTime, 0, 0},
    {"Len", ExprFunction::kLen, 1, 1},
    {"Left", ExprFunction::kLeft, 2, 2},
    {"Right", ExprFunction::kRight, 2, 2},
    {"Mid", ExprFunction::kMid, 2, 3},
    {"UCase", ExprFunction::kUCase, 1, 1},
    {"LCase", ExprFunction::kLCase, 1, 1},
    {"Trim", ExprFunction::kTrim, 1, 1},
    {"LTrim", ExprFunction::kLTrim, 1, 1},
    {"RTrim", ExprFunction::kRTrim, 1, 1},
    {"Year", ExprFunction::kYear, 1, 1},
    {"Month", ExprFunction::kMonth, 1, 1},
    {"Day", ExprFunction::kDay, 1, 1},
}};

// Returns a pointer into the constant table, or nullptr for an unknown name.
const FunctionInfo* FindFunction(std::string_view name) {
  for (const FunctionInfo& f : kFunctions) {
    if (SameWord(f.name, name)) {
      return &f;
    }
  }
  return nullptr;
}

// Words that are operators, so never column names.
bool IsKeyword(std::string_view word) {
  // Xor, Eqv and Imp have no grammar rule but are listed so that they are not taken for columns;
  // Unexpected then names the operator in its message. In brackets, as in [And], they remain
  // usable names.
  static constexpr std::array<std::string_view, 11> kWords = {
      "And", "Or", "Not", "Is", "Like", "Between", "In", "Mod", "Xor", "Eqv", "Imp"};
  for (const std::string_view k : kWords) {
    if (SameWord(k, word)) {
      return true;
    }
  }
  return false;
}

// Tells conditions from plain values. ParseWhole uses it to refuse a rule that compares nothing,
// and ParseCompare to decide whether a bare value still needs the implied equality.
bool IsBooleanOp(ExprOp op) {
  switch (op) {
    case ExprOp::kNot:
    case ExprOp::kEqual:
    case ExprOp::kNotEqual:
    case ExprOp::kLess:
    case ExprOp::kLessEqual:
    case ExprOp::kGreater:
    case ExprOp::kGreaterEqual:
    case ExprOp::kAnd:
    case ExprOp::kOr:
    case ExprOp::kIsNull:
    case ExprOp::kLike:
    case ExprOp::kBetween:
    case ExprOp::kIn:
      return true;
    default:
      return false;
  }
}

// The grammar's functions that recurse, per level of parentheses.
constexpr std::size_t kLevelsPerNesting = 4;

// Recursive descent from the loosest operator to the tightest: Or, And, Not, comparisons, &, + and
// -, Mod, \, * and /, the sign, ^, then single operands. Each Parse method starts at
// tokens_[pos_], leaves pos_ after what it consumed and returns the index of its node. An object
// parses once, as pos_ is not reset, and `columns` and `out` must outlive it because they are held
// by reference.
class Parser {
 public:
  Parser(std::vector<Token> tokens, ExpressionKind kind, const ColumnResolver& columns,
         Expression& out)
      : tokens_(std::move(tokens)), kind_(kind), columns_(columns), out_(out) {}

  Result<std::uint32_t> ParseWhole() {
    if (kind_ == ExpressionKind::kDefault && IsSymbol("=")) {
      ++pos_;  // "=Now()": the form Access shows a default in
    }
    if (Peek().kind == Tok::kEnd) {
      return Unsupported("выражение пусто");
    }
    JET_ASSIGN_OR_RETURN(const std::uint32_t root, ParseOr());
    // Add only sets this flag, as it returns a plain index and cannot fail. An expression that is
    // too deep must be caught here, before anything recurses over the tree.
    if (tree_too_deep_) {
      return TooDeep();
    }
    // The loops below stop at a token they do not know, so leftovers such as the second number in
    // "1 2" show up here.
    if (Peek().kind != Tok::kEnd) {
      return Unexpected();
    }
    if (kind_ != ExpressionKind::kDefault && !IsBooleanOp(out_.nodes[root].op)) {
      return Unsupported("условие ничего не сравнивает");
    }
    return root;
  }

 private:
  // Looking past the end gives the kEnd token again, so callers can look ahead without checking
  // bounds.
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool IsSymbol(std::string_view s, std::size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kSymbol && Peek(ahead).text == s;
  }
  // Matches bare words only. A bracketed [Or] is a kBracket token and cannot act as an operator.
  bool IsWord(std::string_view w, std::size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kName && SameWord(Peek(ahead).text, w);
  }
  // Describes the token at pos_, so a caller must not step past the offending token before calling
  // this.
  Failure Unexpected() const {
    const Token& t = Peek();
    if (t.kind == Tok::kEnd) {
      return Unsupported("выражение обрывается");
    }
    if (t.kind == Tok::kName &&
        (SameWord(t.text, "Xor") || SameWord(t.text, "Eqv") || SameWord(t.text, "Imp"))) {
      return Unsupported("оператор " + t.text + " не поддерживается");
    }
    return Unsupported("непонятно, что означает «" + t.text + "» в позиции " +
                       std::to_string(t.at));
  }

  // Every level of the grammar passes here, so nesting is bounded.
  class Depth {
   public:
    // Counting in the constructor and destructor keeps depth_ right on every early return,
    // including those inside JET_ASSIGN_OR_RETURN. Copying is deleted because a copy would count
    // down twice.
    explicit Depth(Parser& p) : p_(p) { ++p_.depth_; }
    ~Depth() { --p_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    // A parenthesis passes through ParseOr, ParseNot, ParseConcat and ParseUnary, each holding a
    // Depth, hence the factor of four. Adding a Depth to another method on that path would lower
    // the nesting actually allowed unless the factor grows too.
    bool too_deep() const { return p_.depth_ > kMaxExpressionDepth * kLevelsPerNesting; }

   private:
    Parser& p_;
  };
  Failure TooDeep() const {
    return Unsupported("выражение вложено глубже " + std::to_string(kMaxExpressionDepth) +
                       " уровней");
  }

  // A node is one deeper than its deepest operand; evaluation recurses as
  // deep as the tree, so a long chain ("1+1+...") is refused as well.
  std::uint32_t Add(ExprNode node) {
    std::size_t depth = 1;
    for (const std::uint32_t operand : node.operands) {
      // Operands must already have been added, since their depths are looked up by index. In
      // "1+1+1" the numbers have depth 1, the first sum 2 and the second 3, although the parser
      // itself does not recurse for the chain.
      depth = std::max<std::size_t>(depth, tree_depths_[operand] + 1);
    }
    tree_too_deep_ = tree_too_deep_ || depth > kMaxExpressionDepth;
    // tree_depths_ and out_.nodes grow together, so one index serves both. Nodes must not be
    // appended anywhere else.
    tree_depths_.push_back(depth);
    out_.nodes.push_back(std::move(node));
    // Indexes stay valid when the vector reallocates; pointers to nodes would not.
    return static_cast<std::uint32_t>(out_.nodes.size() - 1);
  }
  std::uint32_t Binary(ExprOp op, std::uint32_t a, std::uint32_t b) {
    ExprNode node;
    node.op = op;
    node.operands = {a, b};
    return Add(std::move(node));
  }
  std::uint32_t Literal(Value value) {
    ExprNode node;
    node.op = ExprOp::kLiteral;
    node.value = std::move(value);
    return Add(std::move(node));
  }

  // Also the entry point for the inside of parentheses and for function arguments. Chains group
  // from the left: "a Or b Or c" is (a Or b) Or c.
  Result<std::uint32_t> ParseOr() {
    Depth depth(*this);
    if (depth.too_deep()) {
      return TooDeep();
    }
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseAnd());
    while (IsWord("Or")) {
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseAnd());
      left = Binary(ExprOp::kOr, left, right);
    }
    return left;
  }

  // Binds tighter than Or, so "a Or b And c" is a Or (b And c). It needs no Depth, because its
  // caller ParseOr already holds one.
  Result<std::uint32_t> ParseAnd() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseNot());
    while (IsWord("And")) {
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseNot());
      left = Binary(ExprOp::kAnd, left, right);
    }
    return left;
  }

  // Not stands above comparisons, so "Not a = b" negates the whole comparison.
  Result<std::uint32_t> ParseNot() {
    Depth depth(*this);
    if (depth.too_deep()) {
      return TooDeep();
    }
    if (IsWord("Not")) {
      ++pos_;
      // The recursion allows "Not Not a". A column rule such as "Not Like "x*"" also passes here
      // and becomes kNot over a Like with the implied column, whereas "[a] Not Like "x*"" is a
      // single negated node built in ParseCompare.
      JET_ASSIGN_OR_RETURN(const std::uint32_t operand, ParseNot());
      ExprNode node;
      node.op = ExprOp::kNot;
      node.operands = {operand};
      return Add(std::move(node));
    }
    return ParseCompare();
  }

  // True when an operator stands where the left operand should be, as in ">100" or "Between 1 And
  // 5". The answer matters only in column rules, where the checked column then becomes that
  // operand.
  bool StartsComparison() const {
    static constexpr std::array<std::string_view, 6> kSymbols = {"=", "<>", "<", ">", "<=", ">="};
    for (const std::string_view s : kSymbols) {
      if (IsSymbol(s)) {
        return true;
      }
    }
    return IsWord("Is") || IsWord("Like") || IsWord("Between") || IsWord("In") ||
           (IsWord("Not") && (IsWord("Like", 1) || IsWord("Between", 1) || IsWord("In", 1)));
  }

  std::uint32_t Self() {
    ExprNode node;
    node.op = ExprOp::kSelf;
    return Add(std::move(node));
  }

  Result<std::uint32_t> ParseCompare() {
    std::uint32_t left = 0;
    // Inside a function's arguments the column is not implied.
    const bool rule_level = kind_ == ExpressionKind::kColumnRule && arguments_ == 0;
    // Must be settled before anything is consumed, as it looks at the current token.
    const bool implicit = rule_level && StartsComparison();
    if (implicit) {
      left = Self();
    } else {
      JET_ASSIGN_OR_RETURN(left, ParseConcat());
    }
    bool compared = false;
    // All comparisons share one level and group from the left, so "a = b = c" compares the result
    // of a = b with c.
    while (true) {
      static constexpr std::array<std::pair<std::string_view, ExprOp>, 6> kOps = {{
          {"=", ExprOp::kEqual},
          {"<>", ExprOp::kNotEqual},
          {"<", ExprOp::kLess},
          {"<=", ExprOp::kLessEqual},
          {">", ExprOp::kGreater},
          {">=", ExprOp::kGreaterEqual},
      }};
      std::optional<ExprOp> symbol;
      for (const auto& [text, op] : kOps) {
        // Tokens hold whole symbols, so "<" does not match a "<=" token and at most one entry
        // fits.
        if (IsSymbol(text)) {
          symbol = op;
        }
      }
      if (symbol) {
        ++pos_;
        JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseConcat());
        left = Binary(*symbol, left, right);
      } else if (IsWord("Is")) {
        ++pos_;
        ExprNode node;
        node.op = ExprOp::kIsNull;
        // "Is Not Null" is stored as a flag on the node instead of a surrounding kNot. Nothing but
        // Null may follow Is.
        if (IsWord("Not")) {
          node.negated = true;
          ++pos_;
        }
        if (!IsWord("Null")) {
          return Unexpected();
        }
        ++pos_;
        node.operands = {left};
        left = Add(std::move(node));
      } else if (IsWord("Like") || IsWord("Between") || IsWord("In") ||
                 (IsWord("Not") &&
                  (IsWord("Like", 1) || IsWord("Between", 1) || IsWord("In", 1)))) {
        ExprNode node;
        if (IsWord("Not")) {
          node.negated = true;
          ++pos_;
        }
        // Both flags have to be read before pos_ moves past the word; what is neither Like nor
        // Between must be In.
        const bool like = IsWord("Like");
        const bool between = IsWord("Between");
        ++pos_;
        // The tested value is operand 0. After it come the pattern for Like, the low and high
        // bounds for Between, or the list items for In.
        node.operands = {left};
        if (like) {
          node.op = ExprOp::kLike;
          JET_ASSIGN_OR_RETURN(const std::uint32_t pattern, ParseConcat());
          node.operands.push_back(pattern);
        } else if (between) {
          node.op = ExprOp::kBetween;
          // The bounds are read below the level of And, so that the word is left to separate them.
          // In "a Between 1 And 5 And b > 2" the second And goes back to ParseAnd.
          JET_ASSIGN_OR_RETURN(const std::uint32_t low, ParseConcat());
          if (!IsWord("And")) {
            return Unexpected();
          }
          ++pos_;
          JET_ASSIGN_OR_RETURN(const std::uint32_t high, ParseConcat());
          node.operands.push_back(low);
          node.operands.push_back(high);
        } else {
          node.op = ExprOp::kIn;
          if (!IsSymbol("(")) {
            return Unexpected();
          }
          ++pos_;
          while (true) {
            // An item is required at once, so the empty list "In ()" fails here.
            JET_ASSIGN_OR_RETURN(const std::uint32_t item, ParseConcat());
            node.operands.push_back(item);
            if (IsSymbol(",")) {
              ++pos_;
              continue;
            }
            if (!IsSymbol(")")) {
              return Unexpected();
            }
            ++pos_;
            break;
          }
        }
        left = Add(std::move(node));
      } else {
        break;
      }
      compared = true;
    }
    // A bare value in a column rule ("0 Or >100") is the column's equality.
    if (rule_level && !compared && !implicit && !IsBooleanOp(out_.nodes[left].op)) {
      // "0 Or >100" arrives here as two separate operands: the 0 becomes column = 0, and the other
      // already has its implied column. "(>5)" is left alone, as its node is a comparison already.
      left = Binary(ExprOp::kEqual, Self(), left);
    }
    return left;
  }

  // The operand level of comparisons. & binds looser than +, so "a" & 1+2 joins "a" with 3.
  Result<std::uint32_t> ParseConcat() {
    Depth depth(*this);
    if (depth.too_deep()) {
      return TooDeep();
    }
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseAdditive());
    while (IsSymbol("&")) {
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseAdditive());
      left = Binary(ExprOp::kConcat, left, right);
    }
    return left;
  }

  Result<std::uint32_t> ParseAdditive() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseModulo());
    while (IsSymbol("+") || IsSymbol("-")) {
      // The operator is noted before pos_ moves on. Grouping is from the left: 10-3-2 is (10-3)-2
      // = 5.
      const ExprOp op = IsSymbol("+") ? ExprOp::kAdd : ExprOp::kSubtract;
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseModulo());
      left = Binary(op, left, right);
    }
    return left;
  }

  // Sits between + and \, so 10 Mod 4*2 is 10 Mod 8 = 2.
  Result<std::uint32_t> ParseModulo() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseIntDivide());
    while (IsWord("Mod")) {
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseIntDivide());
      left = Binary(ExprOp::kModulo, left, right);
    }
    return left;
  }

  // Binds looser than * and /: 12\2*3 is 12\6 = 2, while 12/2*3 is 18 because those two share a
  // level.
  Result<std::uint32_t> ParseIntDivide() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseMultiply());
    while (IsSymbol("\\")) {
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseMultiply());
      left = Binary(ExprOp::kIntDivide, left, right);
    }
    return left;
  }

  Result<std::uint32_t> ParseMultiply() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParseUnary());
    while (IsSymbol("*") || IsSymbol("/")) {
      const ExprOp op = IsSymbol("*") ? ExprOp::kMultiply : ExprOp::kDivide;
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t right, ParseUnary());
      left = Binary(op, left, right);
    }
    return left;
  }

  // Unary minus binds looser than ^, as in VBA: -2^2 is -4.
  Result<std::uint32_t> ParseUnary() {
    Depth depth(*this);
    if (depth.too_deep()) {
      return TooDeep();
    }
    if (IsSymbol("-") || IsSymbol("+")) {
      const bool minus = IsSymbol("-");
      ++pos_;
      JET_ASSIGN_OR_RETURN(const std::uint32_t operand, ParseUnary());
      // A unary plus leaves no node behind, so the operand stays exactly as parsed.
      if (!minus) {
        return operand;
      }
      ExprNode node;
      node.op = ExprOp::kNegate;
      node.operands = {operand};
      return Add(std::move(node));
    }
    return ParsePower();
  }

  Result<std::uint32_t> ParsePower() {
    JET_ASSIGN_OR_RETURN(std::uint32_t left, ParsePrimary());
    while (IsSymbol("^")) {
      ++pos_;
      // Lives for one pass of the loop, covering the exponent's operand; a chain of ^ does not
      // pile up depth here.
      Depth depth(*this);
      if (depth.too_deep()) {
        return TooDeep();
      }
      std::uint32_t right = 0;
      // ParsePrimary accepts no sign, so one minus is handled here to allow 2^-1. It covers just
      // the next operand, and powers group from the left: 2^3^2 is (2^3)^2 = 64.
      if (IsSymbol("-")) {
        ++pos_;
        JET_ASSIGN_OR_RETURN(const std::uint32_t operand, ParsePrimary());
        ExprNode node;
        node.op = ExprOp::kNegate;
        node.operands = {operand};
        right = Add(std::move(node));
      } else {
        JET_ASSIGN_OR_RETURN(right, ParsePrimary());
      }
      left = Binary(ExprOp::kPower, left, right);
    }
    return left;
  }

  // Expects pos_ to be past the name already. Only a table rule with a resolver set can name
  // columns; the resolver answers with the ordinal stored in the node, or nullopt when there is no
  // such column.
  Result<std::uint32_t> Column(const Token& name) {
    if (kind_ != ExpressionKind::kTableRule || !columns_) {
      return Unsupported(kind_ == ExpressionKind::kDefault
                             ? "значение по умолчанию не может ссылаться на «" + name.text + "»"
                             : "условие поля не может ссылаться на «" + name.text + "»");
    }
    const std::optional<std::size_t> ordinal = columns_(name.text);
    if (!ordinal) {
      return Unsupported("в таблице нет поля «" + name.text + "»");
    }
    ExprNode node;
    node.op = ExprOp::kColumn;
    node.column = *ordinal;
    return Add(std::move(node));
  }

  Result<std::uint32_t> ParsePrimary() {
    const Token token = Peek();
    switch (token.kind) {
      case Tok::kNumber: {
        ++pos_;
        const auto number = NumberFromText(token.text);
        if (!number) {
          return Unsupported("число «" + token.text + "» не распознано");
        }
        // A whole number written with digits alone becomes a Long: "12" does, while "12.0", "2E3"
        // and 2147483648 become Doubles. The range check must come before the cast, which is
        // undefined for values that do not fit.
        if (*number == std::trunc(*number) && std::fabs(*number) <= 2147483647.0 &&
            token.text.find_first_of(".eE") == std::string::npos) {
          return Literal(Value::Long(static_cast<std::int32_t>(*number)));
        }
        return Literal(Value::Double(*number));
      }
      case Tok::kString:
        ++pos_;
        return Literal(Value::String(token.text));
      case Tok::kDate: {
        ++pos_;
        const auto days = DateFromText(token.text);
        if (!days) {
          return Unsupported("дата #" + token.text + "# не распознана");
        }
        return Literal(Value::Date(DateTime{*days}));
      }
      case Tok::kBracket:
        ++pos_;
        // A bracketed name is not a function name, so "[Len](" is refused here.
        if (IsSymbol("(") || (Peek().kind == Tok::kSymbol && Peek().text == ".")) {
          return Unexpected();
        }
        return Column(token);
      case Tok::kSymbol:
        if (token.text == "(") {
          ++pos_;
          // Parentheses add no node of their own, and a column rule keeps its implied column
          // inside them, as in "(>5)".
          JET_ASSIGN_OR_RETURN(const std::uint32_t inner, ParseOr());
          if (!IsSymbol(")")) {
            return Unexpected();
          }
          ++pos_;
          return inner;
        }
        return Unexpected();
      case Tok::kName:
        break;
      case Tok::kEnd:
        return Unexpected();
    }
    // A word: a constant, a function, or a column.
    for (const auto& [word, value] :
         std::array<std::pair<std::string_view, bool>, 6>{{{"True", true},
                                                           {"Yes", true},
                                                           {"On", true},
                                                           {"False", false},
                                                           {"No", false},
                                                           {"Off", false}}}) {
      // Constants are tried before columns, so a column called On or No can be reached only in
      // brackets.
      if (SameWord(token.text, word)) {
        ++pos_;
        return Literal(Value::Boolean(value));
      }
    }
    if (SameWord(token.text, "Null")) {
      ++pos_;
      return Literal(Value::Null());
    }
    // pos_ has not moved yet, so the message names this word and not the one after it.
    if (IsKeyword(token.text)) {
      return Unexpected();
    }
    ++pos_;
    if (IsSymbol("(")) {
      const FunctionInfo* info = FindFunction(token.text);
      if (info == nullptr) {
        return Unsupported("функция " + token.text + " не поддерживается");
      }
      ++pos_;
      ExprNode node;
      node.op = ExprOp::kCall;
      node.function = info->function;
      if (!IsSymbol(")")) {
        while (true) {
          // A counter and not a flag, since calls nest. Without it, the "ab" in a column rule's
          // Left("ab", 1) would turn into a comparison with the column.
          ++arguments_;
          auto parsed_arg = ParseOr();
          // Runs before the result is examined, so the count is restored even when the argument
          // fails to parse.
          --arguments_;
          JET_ASSIGN_OR_RETURN(const std::uint32_t arg, std::move(parsed_arg));
          node.operands.push_back(arg);
          if (IsSymbol(",")) {
            ++pos_;
            continue;
          }
          break;
        }
        if (!IsSymbol(")")) {
          return Unexpected();
        }
      }
      ++pos_;
      // Checked after the whole list is read, so the message can give the real count. Mid with one
      // argument fails, as its minimum is 2.
      if (node.operands.size() < info->min_args || node.operands.size() > info->max_args) {
        return Unsupported("у функции " + std::string(info->name) + " не то число аргументов (" +
                           std::to_string(node.operands.size()) + ")");
      }
      out_.uses_clock = out_.uses_clock || info->max_args == 0;
      return Add(std::move(node));
    }
    // Now, Date and Time are also written without parentheses.
    if (const FunctionInfo* info = FindFunction(token.text);
        info != nullptr && info->max_args == 0 && kind_ != ExpressionKind::kTableRule) {
      // In a table rule a bare Date or Time is looked up as a column instead, so there the
      // function needs its parentheses.
      ExprNode node;
      node.op = ExprOp::kCall;
      node.function = info->function;
      out_.uses_clock = true;
      return Add(std::move(node));
    }
    if (kind_ != ExpressionKind::kTableRule) {
      return Unsupported("имя «" + token.text + "» не поддерживается");
    }
    return Column(token);
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  // Depth of the parser's recursion at this moment, whereas tree_depths_ holds the heights of
  // finished nodes.
  std::size_t depth_ = 0;
  std::size_t arguments_ = 0;             // how many function calls the parser is inside
  std::vector<std::size_t> tree_depths_;  // by node
  bool tree_too_deep_ = false;
  ExpressionKind kind_;
  const ColumnResolver& columns_;
  Expression& out_;
};

}  // namespace

Result<Expression> ParseExpression(std::string_view text, ExpressionKind kind,
                                   const ColumnResolver& columns) {
  // Checked before tokenizing, so an overlong text costs no further work. The limit is in bytes.
  if (text.size() > kMaxExpressionLength) {
    return Unsupported("выражение длиннее " + std::to_string(kMaxExpressionLength) + " байт");
  }
  JET_ASSIGN_OR_RETURN(std::vector<Token> tokens, Tokenize(text));
  Expression out;
  out.text = std::string(text);
  // The parser writes nodes and uses_clock straight into `out`; on failure `out` is dropped with
  // whatever was built so far.
  Parser parser(std::move(tokens), kind, columns, out);
  JET_ASSIGN_OR_RETURN(out.root, parser.ParseWhole());
  return out;
}

}  // namespace tarnlow::jet
