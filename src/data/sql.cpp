/*
 * Turns SQL text in Jet's dialect into a syntax tree and later puts parameter values into that
 * tree. Parse passes CREATE and DROP text on whole; other text goes through Tokenize, and Parser
 * reads the tokens by recursive descent. Parse reports how many ? marks it numbered, and
 * BindParameters, called afterwards with that many values, replaces their nodes with literals.
 * ParseCriterion reads a single comparison with the same lexer and literal rules, after trying a
 * shortcut for plain keys. Failures travel up as Result or Status values, and the first one ends
 * the parse.
 */
#include "data/sql.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "data/errors.h"

namespace tarnlow::data::sql {

// The parser's failures are ones that do not apply, as the data layer sorts them.
static_assert(KindOf(kErrorSyntax) == FailureKind::kNotApplicable);
static_assert(KindOf(kErrorUnsupported) == FailureKind::kNotApplicable);
// The names in this namespace must stay equal to the data layer's codes, so a caller may compare a
// failure with either.
static_assert(kErrorSyntax == kErrorSqlSyntax && kErrorUnsupported == kErrorSqlUnsupported);
// The lexer, shared with the data-definition statements (sql.h).

Failure SyntaxError(std::size_t position, const std::string& what) {
  // `position` is a zero-based byte offset and the message counts from 1. It counts bytes, so a
  // multi-byte character earlier in the text moves the number by more than one.
  return Failure{kErrorSyntax, "Синтаксическая ошибка в инструкции SQL (позиция " +
                                   std::to_string(position + 1) + "): " + what};
}

// For text that is understood but not carried out; it has a code of its own, so callers can tell
// it from a syntax error.
Failure Unsupported(const std::string& what) {
  return Failure{kErrorUnsupported, "Не поддерживается в инструкции SQL: " + what};
}

// Only ASCII letters change. Other bytes pass through, so the length stays the same and the result
// does not depend on the locale; keywords are compared in this form.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Bytes from 0x80 up count as letters, which keeps a multi-byte character in a name together
// without decoding it.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// ODBC's escape clauses, which clients send through the driver unchanged:
// {d 'yyyy-mm-dd'}, {t 'hh:mm:ss'} and {ts 'yyyy-mm-dd hh:mm:ss[.f]'} are
// date literals; {fn ...} and {oj ...} stand for what they enclose. Reads the
// clause's start at `i`; a date becomes `token`.
Status ReadEscape(std::string_view text, std::size_t& i, int& open_escapes, Token& token,
                  bool& is_token) {
  // The opening brace is the position reported for any failure in the clause, and also the
  // position of the date token.
  const std::size_t start = i;
  std::size_t j = i + 1;
  while (j < text.size() && text[j] == ' ') {
    ++j;
  }
  std::size_t word_end = j;
  while (word_end < text.size() && IsNameChar(static_cast<unsigned char>(text[word_end]))) {
    ++word_end;
  }
  const std::string word = Upper(text.substr(j, word_end - j));
  if (word == "FN" || word == "OJ") {
    // The contents of {fn ...} and {oj ...} are left for Tokenize to read as ordinary text. The
    // count tells it that one later «}» belongs to this clause and is to be dropped.
    ++open_escapes;
    i = word_end;
    is_token = false;
    return Status::Ok();
  }
  if (word != "D" && word != "T" && word != "TS") {
    return SyntaxError(start, "непонятная escape-последовательность ODBC «{" + word + "»");
  }
  j = word_end;
  while (j < text.size() && text[j] == ' ') {
    ++j;
  }
  const std::size_t quote = j;
  // The first quote after the opening one ends the value; doubled quotes are not looked for, since
  // a date or time has none.
  const std::size_t close_quote = quote < text.size() && text[quote] == '\''
                                      ? text.find('\'', quote + 1)
                                      : std::string_view::npos;
  if (close_quote == std::string_view::npos) {
    return SyntaxError(start, "ожидалось значение в кавычках после «{" + word + "»");
  }
  std::string value(text.substr(quote + 1, close_quote - quote - 1));
  j = close_quote + 1;
  while (j < text.size() && text[j] == ' ') {
    ++j;
  }
  if (j >= text.size() || text[j] != '}') {
    return SyntaxError(start, "нет закрывающей скобки «}»");
  }
  // Fractions of a second are below what a Date/Time keeps here.
  if (const std::size_t dot = value.find('.'); word != "D" && dot != std::string::npos) {
    // The fraction is cut off, not rounded: '2024-05-01 10:20:30.5' becomes '2024-05-01 10:20:30'.
    // A {d} value keeps its dot, and ParseDateLiteral then refuses it.
    value.resize(dot);
  }
  token.kind = TokenKind::kDate;
  token.position = start;
  // A time alone is placed on day zero of the OLE calendar, so {t '10:30:00'} comes out as 0.4375.
  // The value is not checked here; ParseLiteral does that when it reaches the token.
  token.text = word == "T" ? "1899-12-30 " + value : value;
  i = j + 1;
  is_token = true;
  return Status::Ok();
}

// Splits the text into tokens, each with the offset where it starts. Each turn of the loop moves
// `i` forward or returns a failure. Keywords are not told from names here, because that depends on
// where the parser meets them.
Result<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  int open_escapes = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Escapes are tried before the other tokens. ReadEscape moves `i` itself, and for {fn and {oj
    // it yields no token, so nothing is pushed.
    if (c == '{') {
      Token token;
      bool is_token = false;
      if (Status s = ReadEscape(text, i, open_escapes, token, is_token); !s) {
        return std::move(s).failure();
      }
      if (is_token) {
        tokens.push_back(std::move(token));
      }
      continue;
    }
    // A closing brace is skipped only while an {fn or {oj is open. Otherwise it reaches the symbol
    // branch below and is refused as an unknown sign.
    if (c == '}' && open_escapes > 0) {
      --open_escapes;
      ++i;
      continue;
    }
    Token token;
    // Set before any branch moves `i`, so that the parser's messages point at the start of the
    // token.
    token.position = i;
    if (IsNameStart(c)) {
      std::size_t j = i;
      while (j < text.size() && IsNameChar(static_cast<unsigned char>(text[j]))) {
        ++j;
      }
      token.kind = TokenKind::kName;
      token.text = text.substr(i, j - i);
      i = j;
    } else if (c == '[' || c == '`') {
      // [name], and `name` as the Access ODBC driver quotes names.
      const char closing = c == '[' ? ']' : '`';
      // There is no way to write the closing sign inside the name: the first one found ends it.
      const std::size_t close = text.find(closing, i + 1);
      if (close == std::string_view::npos) {
        return SyntaxError(i, std::string("нет закрывающего знака «") + closing + "»");
      }
      // A quoted name has its own kind so that reserved words can serve as names: [Order] is a
      // field, while ORDER starts a clause.
      token.kind = TokenKind::kQuoted;
      token.text = text.substr(i + 1, close - i - 1);
      if (token.text.empty()) {
        return SyntaxError(i, "пустое имя в скобках");
      }
      i = close + 1;
    } else if ((c >= '0' && c <= '9') ||
               (c == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')) {
      std::size_t j = i;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) {
        ++j;
      }
      // The exponent is taken only when a digit follows it. "2e+5" is one number; in "2e+" the
      // scan stays at the «e», and the check below refuses it.
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
          ++k;
        }
        if (k < text.size() && text[k] >= '0' && text[k] <= '9') {
          j = k;
          while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            ++j;
          }
        }
      }
      // "12abc" is refused here. Without this check it would split into the number 12 and the name
      // abc, which could then pass for an alias.
      if (j < text.size() && IsNameChar(static_cast<unsigned char>(text[j]))) {
        return SyntaxError(i, "неверное число");
      }
      token.kind = TokenKind::kNumber;
      token.text = text.substr(i, j - i);
      i = j;
    } else if (c == '\'' || c == '"') {
      // A quote inside is written twice.
      std::string value;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) {
          return SyntaxError(i, "незакрытая строка");
        }
        // `c` remembers which quote opened the string, so the other kind is plain text inside it:
        // "it's" needs no doubling, while 'it''s' gives it's.
        if (static_cast<unsigned char>(text[j]) == c) {
          if (j + 1 < text.size() && static_cast<unsigned char>(text[j + 1]) == c) {
            value += text[j];
            j += 2;
            continue;
          }
          break;
        }
        value += text[j++];
      }
      token.kind = TokenKind::kText;
      token.text = std::move(value);
      i = j + 1;
    } else if (c == '#') {
      const std::size_t close = text.find('#', i + 1);
      if (close == std::string_view::npos) {
        return SyntaxError(i, "нет закрывающего «#» у даты");
      }
      // The text between the signs is kept as written; whether it is a real date is decided in
      // ParseLiteral.
      token.kind = TokenKind::kDate;
      token.text = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      // Pairs are tried before single signs, or "<=" would come out as "<" and "=". At the last
      // byte substr gives one character, which matches no pair.
      static constexpr std::string_view kTwo[] = {"<>", "<=", ">=", "!="};
      token.kind = TokenKind::kSymbol;
      bool two = false;
      for (const auto symbol : kTwo) {
        if (text.substr(i, 2) == symbol) {
          // Both spellings of "not equal" become one, so ComparisonAt has a single form to know.
          token.text = symbol == "!=" ? "<>" : std::string(symbol);
          i += 2;
          two = true;
          break;
        }
      }
      if (!two) {
        // These are the single signs the parser may be handed. Being listed does not mean that a
        // sign has a use in the grammar; one without a use fails later as unexpected.
        if (std::string_view("=<>(),.*+-/&;?\\").find(static_cast<char>(c)) ==
            std::string_view::npos) {
          return SyntaxError(i, std::string("непонятный знак «") + static_cast<char>(c) + "»");
        }
        token.text = std::string(1, static_cast<char>(c));
        ++i;
      }
    }
    tokens.push_back(std::move(token));
  }
  // The end token relies on Token's default kind being kEnd. It is added even for empty text, so
  // the parser has a last token to stop at and its list is never empty.
  Token end;
  end.position = text.size();
  tokens.push_back(end);
  return tokens;
}

namespace {

// Parses "yyyy-mm-dd[ hh:mm[:ss]]" or "m/d/yyyy[ h:mm[:ss] [AM|PM]]" (Jet's own order; a
// two-digit year as Jet reads it).
std::optional<double> ParseDateLiteral(std::string_view text) {
  int parts[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  char separator = 0;
  std::size_t i = 0;
  // Reads a run of digits at `i` and reports whether there was one. The limit of five keeps the
  // sum well inside an int; a five-digit year gets through here and is refused by the range check
  // at the end.
  auto read_int = [&](int& out) {
    std::size_t start = i;
    out = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 5) {
      out = out * 10 + (text[i] - '0');
      ++i;
    }
    return i > start;
  };
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  std::size_t year_digits = 0;
  for (count = 0; count < 3; ++count) {
    const std::size_t before = i;
    if (!read_int(parts[count])) {
      return std::nullopt;
    }
    // After the loop this holds the length of the third part, which is the year when the separator
    // is a slash.
    year_digits = i - before;
    if (count < 2) {
      if (i >= text.size() || (text[i] != '-' && text[i] != '/')) {
        return std::nullopt;
      }
      // Both separators must be the same sign, since the sign decides the order of the parts:
      // 2024-01/05 is refused.
      if (separator != 0 && text[i] != separator) {
        return std::nullopt;
      }
      separator = text[i++];
    }
  }
  int year = parts[0], month = parts[1], day = parts[2];
  if (separator == '/') {
    month = parts[0];
    day = parts[1];
    year = parts[2];
    // Two digits of a year as Jet reads them: 00-29 this century, 30-99 the last.
    if (year_digits <= 2) {
      // 3/7/29 is read as 2029 and 3/7/30 as 1930. The digits are counted rather than the value
      // tested, so 0029 is not expanded and fails the check for years below 100. Years in the
      // dashed order are not expanded either.
      year += year < 30 ? 2000 : 1900;
    }
  }
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  const bool has_time = i < text.size();
  if (has_time) {
    // Minutes and seconds may be left out, so "10" and "10:20" are both times. A colon with no
    // digits after it fails, because the loop goes on to read the next part.
    for (int k = 3; k < 6; ++k) {
      if (!read_int(parts[k])) {
        return std::nullopt;
      }
      if (k < 5 && i < text.size() && text[i] == ':') {
        ++i;
      } else {
        break;
      }
    }
  }
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  // A 12-hour time: 12 AM is midnight, 12 PM noon.
  if (has_time && i + 2 == text.size() && (text[i + 1] == 'M' || text[i + 1] == 'm') &&
      (text[i] == 'A' || text[i] == 'a' || text[i] == 'P' || text[i] == 'p')) {
    // An hour of 0 or above 12 has no meaning with AM or PM. This must come before the conversion,
    // which would fold 13 into 1.
    if (parts[3] < 1 || parts[3] > 12) {
      return std::nullopt;
    }
    const bool pm = text[i] == 'P' || text[i] == 'p';
    // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives 12
    // and 3 PM gives 15.
    parts[3] = parts[3] % 12 + (pm ? 12 : 0);
    i += 2;
  }
  // Text left over after the last part ends up here too, as `i` is then short of the end. The
  // month must be in range before it can index the table below.
  if (i != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || year < 100 ||
      year > 9999 || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) {
    return std::nullopt;
  }
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table gives February 29 days and the leap rule takes the last one away in other years:
  // 1900-02-29 is refused, 2000-02-29 is accepted.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) {
    return std::nullopt;
  }
  return DateToOleDays(year, month, day, parts[3], parts[4], parts[5]);
}

// Reads one token list once, from front to back. Each Parse method starts at its first token and
// leaves the position just past what it took, so the caller checks what follows. On a failure the
// position and depth are not wound back, so the object is dropped after it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  // Must be set before parsing starts, because each LIKE node copies the setting when it is made.
  void set_ansi_wildcards(bool ansi) { ansi_wildcards_ = ansi; }

  // Final only when the parse has finished; until then it is the number of ? marks met so far.
  std::size_t parameter_count() const { return parameters_; }

  Result<Statement> ParseStatement() {
    // The starting failure is a placeholder: each branch below either assigns the result or
    // returns.
    Result<Statement> statement = Failure{};
    if (IsKeyword("SELECT")) {
      statement = Wrap(ParseSelect());
    } else if (IsKeyword("INSERT")) {
      statement = Wrap(ParseInsert());
    } else if (IsKeyword("UPDATE")) {
      statement = Wrap(ParseUpdate());
    } else if (IsKeyword("DELETE")) {
      statement = Wrap(ParseDelete());
    } else if (Peek().kind == TokenKind::kEnd) {
      return SyntaxError(Peek().position, "пустая инструкция");
    } else if (IsKeyword("ALTER") || IsKeyword("TRANSFORM") || IsKeyword("PARAMETERS") ||
               IsKeyword("EXECUTE") || IsKeyword("GRANT") || IsKeyword("REVOKE")) {
      // Statements known by their first word get the "unsupported" code rather than being called
      // unknown.
      return Unsupported("инструкция «" + Peek().text + "»");
    } else {
      return SyntaxError(Peek().position, "неизвестная инструкция «" + Peek().text +
                                              "»: ожидалось SELECT, INSERT, UPDATE, DELETE, "
                                              "CREATE или DROP");
    }
    // A failed parse stops in the middle of the text, so looking for the end would replace its
    // message with a less useful one.
    if (!statement) {
      return statement;
    }
    // One closing semicolon is allowed. Anything after it is refused, so a text holds exactly one
    // statement.
    if (IsSymbol(";")) {
      Advance();
    }
    if (Peek().kind != TokenKind::kEnd) {
      return Unexpected("конец инструкции");
    }
    return statement;
  }

  // "name=digits", as a merge searches every key, read as the tokens and the
  // parse would read it but without them; nullopt for any other text.
  static std::optional<Criterion> KeyCriterion(std::string_view text) {
    // The search is for the first «=», and the name and digits are then checked byte by byte.
    // Spaces, quotes, brackets, a minus or another operator therefore send the text to the full
    // parser. "ID=42" passes; "ID = 42" and "[ID]=42" do not.
    const std::size_t equals = text.find('=');
    if (equals == 0 || equals == std::string_view::npos ||
        !IsNameStart(static_cast<unsigned char>(text[0]))) {
      return std::nullopt;
    }
    const std::string_view name = text.substr(0, equals);
    const std::string_view digits = text.substr(equals + 1);
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return IsNameChar(static_cast<unsigned char>(c)); }) ||
        digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        IsReserved(Upper(name))) {
      return std::nullopt;
    }
    // At most ten digits got this far, so the sum cannot overflow 64 bits.
    std::int64_t v = 0;
    for (const char c : digits) {
      v = v * 10 + (c - '0');
    }
    // ID=3000000000 does not fit a Long. It is left to ParseLiteral, which makes it a Double, so
    // both routes give the same value.
    if (v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    // The operator is left at Criterion's default, so this shortcut depends on that default being
    // equality.
    Criterion criterion;
    criterion.column = std::string(name);
    criterion.value = jet::Value::Long(static_cast<std::int32_t>(v));
    return criterion;
  }

  // Reads a field, a comparison and one literal, such as Qty >= -5. The right side is not an
  // expression: another field, arithmetic or a ? is refused.
  Result<Criterion> ParseCriterionText() {
    Criterion criterion;
    auto name = ParseName("имя поля");
    if (!name) {
      return name.failure();
    }
    criterion.column = std::move(*name);
    auto op = ComparisonAt(Peek());
    if (!op) {
      return Unexpected("знак сравнения");
    }
    criterion.op = *op;
    Advance();
    // The sign is taken apart from the literal, since the lexer gives "-" as a symbol of its own.
    // One minus is accepted; a second one fails in ParseLiteral.
    bool negative = false;
    if (IsSymbol("-")) {
      negative = true;
      Advance();
    }
    if (Peek().kind == TokenKind::kEnd) {
      return SyntaxError(Peek().position, "нет значения после знака сравнения");
    }
    auto literal = ParseLiteral();
    if (!literal) {
      return literal.failure();
    }
    if (negative) {
      // Only numbers can be negated, so a minus before a text, a date, TRUE or NULL is an error.
      auto negated = Negate(*literal);
      if (!negated) {
        return SyntaxError(Peek().position, "минус перед нечисловым значением");
      }
      literal = std::move(*negated);
    }
    criterion.value = std::move(*literal);
    if (Peek().kind != TokenKind::kEnd) {
      return Unexpected("конец условия поиска");
    }
    return criterion;
  }

 private:
  // Moves a parsed statement of one type into the Statement variant, or passes its failure on
  // under the new result type.
  template <typename T>
  static Result<Statement> Wrap(Result<T> r) {
    if (!r) {
      return std::move(r).failure();
    }
    return Statement(std::move(r).value());
  }

  // Looking past the end gives the end token, so callers may look two tokens ahead without
  // checking the length. The reference stays good during the parse, as the list is not changed.
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // Stops at the end token, which can be looked at any number of times but not passed.
  void Advance() {
    if (pos_ + 1 < tokens_.size()) {
      ++pos_;
    }
  }
  // `keyword` must be given in capitals. Quoted names do not match, so [From] is never taken for a
  // keyword.
  bool IsKeyword(std::string_view keyword, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::kName && Upper(t.text) == keyword;
  }
  bool IsSymbol(std::string_view symbol) const {
    return Peek().kind == TokenKind::kSymbol && Peek().text == symbol;
  }
  Failure Unexpected(const std::string& expected) const {
    const Token& t = Peek();
    return SyntaxError(t.position, "ожидалось: " + expected + ", а стоит " +
                                       (t.kind == TokenKind::kEnd ? std::string("конец текста")
                                                                  : "«" + t.text + "»"));
  }
  // Takes the token if it is the given sign or word, and otherwise leaves the position alone.
  // Quoted names and strings do not match even with the same letters: the string '(' is not a
  // bracket.
  Status Expect(std::string_view keyword_or_symbol) {
    const Token& t = Peek();
    const bool ok = t.kind == TokenKind::kSymbol
                        ? t.text == keyword_or_symbol
                        : (t.kind == TokenKind::kName && Upper(t.text) == keyword_or_symbol);
    if (!ok) {
      return Unexpected("«" + std::string(keyword_or_symbol) + "»");
    }
    Advance();
    return Status::Ok();
  }

  // These words cannot be bare names; in brackets they can. The list is also what keeps FROM a
  // WHERE ... from reading WHERE as an alias of the table, so a new clause word belongs here. The
  // argument must be in capitals.
  static bool IsReserved(std::string_view upper) {
    static constexpr std::string_view kReserved[] = {
        "SELECT", "FROM",   "WHERE",  "AND",     "OR",     "NOT",      "IS",    "NULL",  "INSERT",
        "INTO",   "VALUES", "UPDATE", "SET",     "DELETE", "INNER",    "JOIN",  "ON",    "AS",
        "TRUE",   "FALSE",  "ORDER",  "GROUP",   "BY",     "LEFT",     "RIGHT", "UNION", "HAVING",
        "OUTER",  "LIKE",   "IN",     "BETWEEN", "MOD",    "DISTINCT", "TOP",   "ASC",   "DESC"};
    for (const auto word : kReserved) {
      if (upper == word) {
        return true;
      }
    }
    return false;
  }

  // The text is copied before Advance and keeps its letter case. `what` goes only into the
  // message.
  Result<std::string> ParseName(const std::string& what) {
    const Token& t = Peek();
    if (t.kind == TokenKind::kQuoted ||
        (t.kind == TokenKind::kName && !IsReserved(Upper(t.text)))) {
      std::string name = t.text;
      Advance();
      return name;
    }
    return Unexpected(what);
  }

  Result<std::string> ParseTableName() {
    auto name = ParseName("имя таблицы");
    // Used where a single table is allowed. The start of a second table is caught here, so the
    // message says it is unsupported instead of naming a stray sign.
    if (name && (IsSymbol(",") || IsKeyword("LEFT") || IsKeyword("RIGHT"))) {
      return Unsupported("выборка из нескольких таблиц");
    }
    return name;
  }

  Status UnsupportedClauses() {
    for (const char* clause : {"ORDER", "GROUP", "HAVING", "UNION"}) {
      if (IsKeyword(clause)) {
        return Unsupported("предложение " + std::string(clause));
      }
    }
    return Status::Ok();
  }

// Evaluates `expr` once, then stores its value or returns its failure from the enclosing method,
// which must itself return a Result or Status. The do-while makes it one statement, so it can
// stand in an if without braces.
#define TRY_ASSIGN(target, expr)          \
  do {                                    \
    auto tried_ = (expr);                 \
    if (!tried_) {                        \
      return std::move(tried_).failure(); \
    }                                     \
    target = std::move(tried_).value();   \
  } while (false)
// The same for a Status, which has no value to store.
#define TRY(status)                          \
  do {                                       \
    if (Status tried_ = (status); !tried_) { \
      return std::move(tried_).failure();    \
    }                                        \
  } while (false)

  // Reads the clauses in their fixed order and stops at the first token that belongs to none of
  // them. What may follow is left to the caller: the end of the text for a statement, «)» for a
  // subquery.
  Result<Select> ParseSelect() {
    Advance();  // SELECT
    Select select;
    if (IsKeyword("DISTINCT")) {
      select.distinct = true;
      Advance();
    } else if (IsKeyword("DISTINCTROW") || IsKeyword("ALL")) {
      Advance();  // rows of one table are distinct already
    }
    if (IsKeyword("TOP")) {
      Advance();
      const Token t = Peek();
      // Whole numbers of up to nine digits are taken: 999999999 fits 32 bits, so neither stoul nor
      // the cast can overflow. TOP 2.5 is refused.
      if (t.kind != TokenKind::kNumber ||
          t.text.find_first_not_of("0123456789") != std::string::npos || t.text.size() > 9) {
        return Unexpected("число строк после TOP");
      }
      select.top = static_cast<std::uint32_t>(std::stoul(t.text));
      Advance();
      if (IsKeyword("PERCENT")) {
        return Unsupported("TOP ... PERCENT");
      }
    }
    if (IsSymbol("*")) {
      select.all_columns = true;
      Advance();
    } else {
      // Counts just the expressions without a name, so in a, b+1, c*2 the names are a, Expr1000
      // and Expr1001.
      int unnamed = 0;
      for (;;) {
        SelectItem item;
        if ((Peek().kind == TokenKind::kName || Peek().kind == TokenKind::kQuoted) &&
            Peek(1).kind == TokenKind::kSymbol && Peek(1).text == "." &&
            Peek(2).kind == TokenKind::kSymbol && Peek(2).text == "*") {
          // For t.* the item keeps a null `expr`. Code that walks the items has to test for that,
          // as IsSimple and ForEachExpression do.
          item.star_table = Peek().text;
          Advance();
          Advance();
          Advance();
        } else {
          TRY_ASSIGN(item.expr, ParseExpression());
          if (IsKeyword("AS")) {
            Advance();
            TRY_ASSIGN(item.name, ParseName("имя столбца"));
            item.aliased = true;
          } else if (const auto* ref = std::get_if<ColumnRef>(&item.expr->node)) {
            // The table part is dropped from the name: t.Price is called Price. Duplicate names
            // are not looked for here.
            item.name = ref->column;
          } else {
            // Jet names an unnamed expression Expr1000, Expr1001, ...
            item.name = "Expr" + std::to_string(1000 + unnamed++);
          }
        }
        select.items.push_back(std::move(item));
        if (!IsSymbol(",")) {
          break;
        }
        Advance();
      }
    }
    // Jet takes a list of expressions without FROM: one row of them.
    if (IsKeyword("FROM") || select.all_columns) {
      // SELECT * with no FROM fails at this point, as there is no table to take columns from.
      TRY(Expect("FROM"));
      TRY_ASSIGN(select.from, ParseFrom());
      if (const auto* one = std::get_if<TableRef>(&select.from->node); one && one->alias.empty()) {
        // `table` is filled just for one table without an alias; joins and aliased tables leave it
        // empty, and IsSimple relies on that.
        select.table = one->name;
      }
    }
    if (IsKeyword("WHERE")) {
      Advance();
      TRY_ASSIGN(select.where, ParseExpression());
    }
    if (IsKeyword("GROUP")) {
      Advance();
      TRY(Expect("BY"));
      for (;;) {
        ExprPtr key;
        TRY_ASSIGN(key, ParseExpression());
        select.group_by.push_back(std::move(key));
        if (!IsSymbol(",")) {
          break;
        }
        Advance();
      }
    }
    if (IsKeyword("HAVING")) {
      Advance();
      TRY_ASSIGN(select.having, ParseExpression());
    }
    if (IsKeyword("ORDER")) {
      Advance();
      TRY(Expect("BY"));
      for (;;) {
        OrderKey key;
        TRY_ASSIGN(key.expr, ParseExpression());
        // Each key has its own direction, so in ORDER BY a DESC, b the DESC applies to `a` alone.
        // ASC is read and changes nothing.
        if (IsKeyword("DESC")) {
          key.descending = true;
          Advance();
        } else if (IsKeyword("ASC")) {
          Advance();
        }
        select.order_by.push_back(std::move(key));
        if (!IsSymbol(",")) {
          break;
        }
        Advance();
      }
    }
    if (IsKeyword("UNION")) {
      return Unsupported("предложение UNION");
    }
    return select;
  }

  // from: a table or a parenthesised from, then joins, left to right.
  Result<FromPtr> ParseFrom() {
    // Counts brackets nested inside FROM on the same counter as expressions. Failures may return
    // without counting back, since the parse ends with them.
    if (++depth_ > kMaxDepth) {
      return SyntaxError(Peek().position, "слишком глубокая вложенность соединений");
    }
    FromPtr left;
    TRY_ASSIGN(left, ParseFromPrimary());
    for (;;) {
      // Each join takes everything read so far as its left side: a INNER JOIN b ON x LEFT JOIN c
      // ON y becomes (a INNER b) LEFT c.
      JoinedTables join;
      if (IsSymbol(",")) {
        Advance();
        join.kind = JoinKind::kCross;
      } else if (IsKeyword("INNER") || IsKeyword("LEFT") || IsKeyword("RIGHT")) {
        // The kind must be read before Advance, which moves past the word that tells it.
        join.kind = IsKeyword("INNER")  ? JoinKind::kInner
                    : IsKeyword("LEFT") ? JoinKind::kLeft
                                        : JoinKind::kRight;
        Advance();
        // OUTER may follow LEFT or RIGHT. After INNER it is left in place, and the check for JOIN
        // refuses it.
        if (join.kind != JoinKind::kInner && IsKeyword("OUTER")) {
          Advance();
        }
        TRY(Expect("JOIN"));
      } else if (IsKeyword("JOIN")) {
        return Unexpected("INNER, LEFT или RIGHT перед JOIN");
      } else {
        break;
      }
      join.left = std::move(left);
      TRY_ASSIGN(join.right, ParseFromPrimary());
      // Tables parted by a comma have no ON, so `on` stays null in that node and any condition
      // comes from WHERE.
      if (join.kind != JoinKind::kCross) {
        TRY(Expect("ON"));
        TRY_ASSIGN(join.on, ParseExpression());
      }
      // The old `left` was moved into the join, so a new node has to be made to hold it.
      left = std::make_unique<FromItem>();
      left->node = std::move(join);
    }
    --depth_;
    return left;
  }

  Result<FromPtr> ParseFromPrimary() {
    auto item = std::make_unique<FromItem>();
    if (IsSymbol("(")) {
      Advance();
      if (IsKeyword("SELECT")) {
        // A SELECT in brackets is named as unsupported here; otherwise ParseFrom would complain
        // about a missing table name.
        return Unsupported("вложенный запрос");
      }
      TRY_ASSIGN(item, ParseFrom());
      TRY(Expect(")"));
      return item;
    }
    TableRef table;
    TRY_ASSIGN(table.name, ParseName("имя таблицы"));
    if (IsKeyword("AS")) {
      Advance();
      TRY_ASSIGN(table.alias, ParseName("другое имя таблицы"));
    } else if (Peek().kind == TokenKind::kQuoted ||
               (Peek().kind == TokenKind::kName && !IsReserved(Upper(Peek().text)))) {
      // An alias without AS must not be a reserved word, or the INNER, ON or WHERE that follows a
      // table would be swallowed as its alias.
      table.alias = Peek().text;
      Advance();
    }
    item->node = std::move(table);
    return item;
  }

  Result<Insert> ParseInsert() {
    Advance();  // INSERT
    if (Status s = Expect("INTO"); !s) {
      return std::move(s).failure();
    }
    Insert insert;
    auto table = ParseTableName();
    if (!table) {
      return table.failure();
    }
    insert.table = std::move(*table);
    if (IsSymbol("(")) {
      Advance();
      for (;;) {
        auto column = ParseName("имя поля");
        if (!column) {
          return column.failure();
        }
        insert.columns.push_back(std::move(*column));
        if (!IsSymbol(",")) {
          break;
        }
        Advance();
      }
      if (Status s = Expect(")"); !s) {
        return std::move(s).failure();
      }
    }
    // The rows may come from a query in place of VALUES. The number of its columns is not compared
    // here, since the width of a * cannot be told from the text.
    if (IsKeyword("SELECT")) {
      Select select;
      TRY_ASSIGN(select, ParseSelect());
      insert.select = std::make_unique<Select>(std::move(select));
      return insert;
    }
    if (Status s = Expect("VALUES"); !s) {
      return std::move(s).failure();
    }
    if (Status s = Expect("("); !s) {
      return std::move(s).failure();
    }
    for (;;) {
      auto value = ParseExpression();
      if (!value) {
        return value.failure();
      }
      insert.values.push_back(std::move(*value));
      if (!IsSymbol(",")) {
        break;
      }
      Advance();
    }
    if (Status s = Expect(")"); !s) {
      return std::move(s).failure();
    }
    // Without a field list there is nothing to compare the values with at this stage, so any
    // number of them is accepted.
    if (!insert.columns.empty() && insert.columns.size() != insert.values.size()) {
      return SyntaxError(Peek().position, "число полей и значений в INSERT не совпадает");
    }
    return insert;
  }

  Result<Update> ParseUpdate() {
    Advance();  // UPDATE
    Update update;
    // ParseTableName is not used here, because it would not let LEFT, RIGHT or a comma reach the
    // checks below.
    auto table = ParseName("имя таблицы");
    if (!table) {
      return table.failure();
    }
    update.table = std::move(*table);
    // One INNER JOIN is taken; a second one meets the check for SET and fails.
    if (IsKeyword("INNER")) {
      Advance();
      if (Status s = Expect("JOIN"); !s) {
        return std::move(s).failure();
      }
      Join join;
      auto other = ParseName("имя таблицы");
      if (!other) {
        return other.failure();
      }
      join.table = std::move(*other);
      if (Status s = Expect("ON"); !s) {
        return std::move(s).failure();
      }
      auto on = ParseExpression();
      if (!on) {
        return on.failure();
      }
      join.on = std::move(*on);
      update.join = std::move(join);
    } else if (IsKeyword("LEFT") || IsKeyword("RIGHT") || IsSymbol(",")) {
      return Unsupported("такое соединение таблиц");
    }
    if (Status s = Expect("SET"); !s) {
      return std::move(s).failure();
    }
    for (;;) {
      Assignment assignment;
      auto target = ParseColumnRef();
      if (!target) {
        return target.failure();
      }
      assignment.target = std::move(*target);
      // The first «=» is consumed as the assignment, so a later one is a comparison: SET a = b = c
      // stores the result of b = c in `a`.
      if (Status s = Expect("="); !s) {
        return std::move(s).failure();
      }
      auto value = ParseExpression();
      if (!value) {
        return value.failure();
      }
      assignment.value = std::move(*value);
      update.assignments.push_back(std::move(assignment));
      if (!IsSymbol(",")) {
        break;
      }
      Advance();
    }
    if (IsKeyword("WHERE")) {
      Advance();
      auto where = ParseExpression();
      if (!where) {
        return where.failure();
      }
      // Without WHERE this stays null, which BindParameters accepts.
      update.where = std::move(*where);
    }
    return update;
  }

  Result<Delete> ParseDelete() {
    Advance();  // DELETE
    // The star in DELETE * FROM t carries no information and is dropped.
    if (IsSymbol("*")) {
      Advance();
    }
    if (Status s = Expect("FROM"); !s) {
      return std::move(s).failure();
    }
    Delete del;
    auto table = ParseTableName();
    if (!table) {
      return table.failure();
    }
    del.table = std::move(*table);
    if (IsKeyword("WHERE")) {
      Advance();
      auto where = ParseExpression();
      if (!where) {
        return where.failure();
      }
      del.where = std::move(*where);
    }
    return del;
  }

  // Accepts name or table.name, with either part in brackets. With one name the table is left
  // empty; a second dot is not read here and fails in the caller.
  Result<ColumnRef> ParseColumnRef() {
    auto first = ParseName("имя поля");
    if (!first) {
      return first.failure();
    }
    ColumnRef ref;
    if (IsSymbol(".")) {
      Advance();
      auto second = ParseName("имя поля");
      if (!second) {
        return second.failure();
      }
      ref.table = std::move(*first);
      ref.column = std::move(*second);
    } else {
      ref.column = std::move(*first);
    }
    return ref;
  }

  // Wraps any node type in a new expression owned by the caller.
  static ExprPtr Make(auto node) {
    auto expr = std::make_unique<Expr>();
    expr->node = std::move(node);
    return expr;
  }

  // Precedence, lowest first: OR, AND, NOT, comparison / IS NULL, & , + -, * /, unary -.
  Result<ExprPtr> ParseExpression() {
    // Brackets, function arguments and list items all come back through here, so this bounds the
    // recursion they cause.
    if (++depth_ > kMaxDepth) {
      return SyntaxError(Peek().position, "слишком глубокая вложенность выражения");
    }
    auto result = ParseOr();
    --depth_;
    return result;
  }

  Result<ExprPtr> ParseOr() {
    auto left = ParseAnd();
    // The loop builds to the left and stops when `left` holds a failure, which is then returned as
    // it is. The levels below do the same, so 8 - 3 - 2 is (8 - 3) - 2. AND is read one level
    // down, so a OR b AND c groups as a OR (b AND c).
    while (left && IsKeyword("OR")) {
      Advance();
      auto right = ParseAnd();
      if (!right) {
        return right;
      }
      left = Make(Binary{BinaryOp::kOr, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseAnd() {
    auto left = ParseNot();
    while (left && IsKeyword("AND")) {
      Advance();
      auto right = ParseNot();
      if (!right) {
        return right;
      }
      left = Make(Binary{BinaryOp::kAnd, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseNot() {
    if (IsKeyword("NOT")) {
      Advance();
      // A run of NOTs calls this method directly and not through ParseExpression, so it has to
      // count its own depth.
      if (++depth_ > kMaxDepth) {
        return SyntaxError(Peek().position, "слишком глубокая вложенность выражения");
      }
      // The operand includes the comparison: NOT a = b is NOT (a = b).
      auto operand = ParseNot();
      --depth_;
      if (!operand) {
        return operand;
      }
      return Make(Unary{UnaryOp::kNot, std::move(*operand)});
    }
    return ParseComparison();
  }

  static std::optional<BinaryOp> ComparisonAt(const Token& t) {
    if (t.kind != TokenKind::kSymbol) {
      return std::nullopt;
    }
    if (t.text == "=")
      return BinaryOp::kEqual;
    if (t.text == "<>")
      return BinaryOp::kNotEqual;
    if (t.text == "<")
      return BinaryOp::kLess;
    if (t.text == "<=")
      return BinaryOp::kLessEqual;
    if (t.text == ">")
      return BinaryOp::kGreater;
    if (t.text == ">=")
      return BinaryOp::kGreaterEqual;
    return std::nullopt;
  }

  // Takes at most one test after the operand and does not chain: in a = b = c the second «=» is
  // left for the caller.
  Result<ExprPtr> ParseComparison() {
    auto left = ParseConcatenation();
    if (!left) {
      return left;
    }
    if (IsKeyword("IS")) {
      Advance();
      bool negated = false;
      if (IsKeyword("NOT")) {
        negated = true;
        Advance();
      }
      if (Status s = Expect("NULL"); !s) {
        return std::move(s).failure();
      }
      return Make(IsNull{std::move(*left), negated});
    }
    {
      // Looks one token further before taking NOT, so that it is consumed only as part of NOT
      // LIKE, NOT IN or NOT BETWEEN.
      const bool negated = IsKeyword("NOT") &&
                           (IsKeyword("LIKE", 1) || IsKeyword("IN", 1) || IsKeyword("BETWEEN", 1));
      if (negated) {
        Advance();
      }
      if (IsKeyword("LIKE")) {
        Advance();
        Like like{std::move(*left), nullptr, negated, ansi_wildcards_};
        // Operands are read at the level of «&», so a pattern may be built from parts, while an
        // AND or OR after it is left outside.
        TRY_ASSIGN(like.pattern, ParseConcatenation());
        return Make(std::move(like));
      }
      if (IsKeyword("IN")) {
        Advance();
        TRY(Expect("("));
        InList in;
        in.operand = std::move(*left);
        in.negated = negated;
        if (IsKeyword("SELECT")) {
          // ParseSelect does not count depth for itself, so nested IN (SELECT ...) is counted
          // here. Any ? inside the subquery takes its number from the same counter as the outer
          // statement.
          if (++depth_ > kMaxDepth) {
            return SyntaxError(Peek().position, "слишком глубокая вложенность запросов");
          }
          Select subquery;
          TRY_ASSIGN(subquery, ParseSelect());
          --depth_;
          in.subquery = std::make_shared<Select>(std::move(subquery));
          TRY(Expect(")"));
          return Make(std::move(in));
        }
        for (;;) {
          ExprPtr item;
          // At least one item is required: IN () fails here for want of a value.
          TRY_ASSIGN(item, ParseExpression());
          in.items.push_back(std::move(item));
          if (!IsSymbol(",")) {
            break;
          }
          Advance();
        }
        TRY(Expect(")"));
        return Make(std::move(in));
      }
      if (IsKeyword("BETWEEN")) {
        Advance();
        Between between{std::move(*left), nullptr, nullptr, negated};
        // The bounds must not be read with ParseExpression, which would take the AND between them
        // as a logical one. In x BETWEEN 1 AND 5 AND y = 2 the second AND is left to ParseAnd.
        TRY_ASSIGN(between.low, ParseConcatenation());
        TRY(Expect("AND"));
        TRY_ASSIGN(between.high, ParseConcatenation());
        return Make(std::move(between));
      }
    }
    if (auto op = ComparisonAt(Peek())) {
      Advance();
      auto right = ParseConcatenation();
      if (!right) {
        return right;
      }
      return Make(Binary{*op, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseConcatenation() {
    // «&» binds looser than «+», so 'a' & 1 + 2 joins 'a' with 3.
    auto left = ParseAdditive();
    while (left && IsSymbol("&")) {
      Advance();
      auto right = ParseAdditive();
      if (!right) {
        return right;
      }
      left = Make(Binary{BinaryOp::kConcatenate, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseAdditive() {
    auto left = ParseModulo();
    while (left && (IsSymbol("+") || IsSymbol("-"))) {
      // The operator is read before Advance, while Peek still shows it.
      const BinaryOp op = Peek().text == "+" ? BinaryOp::kAdd : BinaryOp::kSubtract;
      Advance();
      auto right = ParseModulo();
      if (!right) {
        return right;
      }
      left = Make(Binary{op, std::move(*left), std::move(*right)});
    }
    return left;
  }

  // Jet's order: * and / bind tighter than \, which binds tighter than Mod.
  Result<ExprPtr> ParseModulo() {
    // 17 Mod 5 * 2 is therefore 17 Mod 10, which is 7.
    auto left = ParseIntegerDivision();
    while (left && IsKeyword("MOD")) {
      Advance();
      auto right = ParseIntegerDivision();
      if (!right) {
        return right;
      }
      left = Make(Binary{BinaryOp::kModulo, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseIntegerDivision() {
    auto left = ParseMultiplicative();
    while (left && IsSymbol("\\")) {
      Advance();
      auto right = ParseMultiplicative();
      if (!right) {
        return right;
      }
      left = Make(Binary{BinaryOp::kIntegerDivide, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseMultiplicative() {
    auto left = ParseUnary();
    while (left && (IsSymbol("*") || IsSymbol("/"))) {
      const BinaryOp op = Peek().text == "*" ? BinaryOp::kMultiply : BinaryOp::kDivide;
      Advance();
      auto right = ParseUnary();
      if (!right) {
        return right;
      }
      left = Make(Binary{op, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr> ParseUnary() {
    // The sign binds tighter than the operators above, so -a * b is (-a) * b. A plus leaves no
    // node behind. A minus stays in the tree even before a number; it is not folded into the
    // literal as it is for a search criterion.
    if (IsSymbol("-") || IsSymbol("+")) {
      const bool negate = Peek().text == "-";
      Advance();
      if (++depth_ > kMaxDepth) {
        return SyntaxError(Peek().position, "слишком глубокая вложенность выражения");
      }
      auto operand = ParseUnary();
      --depth_;
      if (!operand || !negate) {
        return operand;
      }
      return Make(Unary{UnaryOp::kNegate, std::move(*operand)});
    }
    return ParsePrimary();
  }

  // Gives nullopt for values that are not numbers. The lowest Long has no positive counterpart in
  // 32 bits, so it is negated as a Double.
  static std::optional<jet::Value> Negate(const jet::Value& v) {
    switch (v.kind()) {
      case jet::ValueKind::kLong:
        if (v.long_value() == std::numeric_limits<std::int32_t>::min()) {
          return jet::Value::Double(-static_cast<double>(v.long_value()));
        }
        return jet::Value::Long(-v.long_value());
      case jet::ValueKind::kDouble:
        return jet::Value::Double(-v.double_value());
      default:
        return std::nullopt;
    }
  }

  Result<jet::Value> ParseLiteral() {
    const Token t = Peek();
    switch (t.kind) {
      case TokenKind::kNumber: {
        Advance();
        const bool integral = t.text.find_first_of(".eE") == std::string::npos;
        // Whole numbers that fit become a Long and the rest a Double: 2147483647 is a Long,
        // 2147483648 a Double. Ten digits at most keep strtoll in range. The sign is not part of
        // the token, so -2147483648 also comes out as a Double.
        if (integral && t.text.size() <= 10) {
          const long long v = std::strtoll(t.text.c_str(), nullptr, 10);
          if (v <= std::numeric_limits<std::int32_t>::max()) {
            return jet::Value::Long(static_cast<std::int32_t>(v));
          }
        }
        const double d = std::strtod(t.text.c_str(), nullptr);
        // A number such as 1e999 becomes infinity in strtod and is refused rather than stored.
        if (!std::isfinite(d)) {
          return SyntaxError(t.position, "слишком большое число");
        }
        return jet::Value::Double(d);
      }
      case TokenKind::kText:
        Advance();
        return jet::Value::String(t.text);
      case TokenKind::kDate: {
        Advance();
        // Dates in #...# and those from ODBC escapes both arrive here, so they share one set of
        // checks.
        auto days = ParseDateLiteral(t.text);
        if (!days) {
          return SyntaxError(t.position, "неверная дата «#" + t.text + "#»");
        }
        return jet::Value::Date(jet::DateTime{*days});
      }
      case TokenKind::kName: {
        const std::string upper = Upper(t.text);
        if (upper == "TRUE" || upper == "FALSE") {
          Advance();
          return jet::Value::Boolean(upper == "TRUE");
        }
        if (upper == "NULL") {
          Advance();
          return jet::Value::Null();
        }
        // Other names are not literals. They fall through to the failure below with the position
        // unmoved, so the message shows the name itself.
        break;
      }
      default:
        break;
    }
    return Unexpected("значение");
  }

  Result<ExprPtr> ParsePrimary() {
    const Token& t = Peek();
    if (t.kind == TokenKind::kSymbol && t.text == "(") {
      Advance();
      if (IsKeyword("SELECT")) {
        return Unsupported("вложенный запрос");
      }
      auto inner = ParseExpression();
      if (!inner) {
        return inner;
      }
      if (Status s = Expect(")"); !s) {
        return std::move(s).failure();
      }
      return inner;
    }
    if (t.kind == TokenKind::kSymbol && t.text == "?") {
      Advance();
      // Numbers follow the order of the ? marks in the text, starting at 0; BindExpression uses
      // them as indexes into the values.
      return Make(Parameter{parameters_++});
    }
    // Tested before names are checked for reserved words, since LEFT and RIGHT are reserved for
    // joins and are also functions. The bracket after the name decides.
    if (t.kind == TokenKind::kName && Peek(1).kind == TokenKind::kSymbol && Peek(1).text == "(") {
      return ParseFunction();
    }
    if (t.kind == TokenKind::kName || t.kind == TokenKind::kQuoted) {
      const std::string upper = Upper(t.text);
      // The kind is checked again, so [Null] in brackets is a field and not the NULL literal.
      if (t.kind == TokenKind::kName && (upper == "TRUE" || upper == "FALSE" || upper == "NULL")) {
        auto literal = ParseLiteral();
        if (!literal) {
          return literal.failure();
        }
        return Make(Literal{std::move(*literal)});
      }
      auto ref = ParseColumnRef();
      if (!ref) {
        return ref.failure();
      }
      return Make(std::move(*ref));
    }
    auto literal = ParseLiteral();
    if (!literal) {
      return literal.failure();
    }
    return Make(Literal{std::move(*literal)});
  }

  // Handles the aggregates and passes other names to ParseScalarFunction. It is called with the
  // name and «(» already seen, so both can be skipped without a check.
  Result<ExprPtr> ParseFunction() {
    const Token name = Peek();
    const std::string upper = Upper(name.text);
    AggregateFunction function{};
    if (upper == "MIN") {
      function = AggregateFunction::kMin;
    } else if (upper == "MAX") {
      function = AggregateFunction::kMax;
    } else if (upper == "COUNT") {
      function = AggregateFunction::kCount;
    } else if (upper == "SUM") {
      function = AggregateFunction::kSum;
    } else if (upper == "AVG") {
      function = AggregateFunction::kAvg;
    } else {
      return ParseScalarFunction();
    }
    // An aggregate inside another is refused at any depth, as in SUM(1 + MAX(a)).
    if (in_aggregate_) {
      return Unsupported("вложенная итоговая функция");
    }
    Advance();  // the name
    Advance();  // (
    Aggregate aggregate{function, nullptr};
    // COUNT(*) leaves the argument null. For the other aggregates a star goes to ParseExpression
    // and fails there.
    if (function == AggregateFunction::kCount && IsSymbol("*")) {
      Advance();
    } else {
      // The flag covers just the argument, so SUM(a) + MAX(b) is accepted. It is cleared before
      // the result is looked at.
      in_aggregate_ = true;
      auto argument = ParseExpression();
      in_aggregate_ = false;
      if (!argument) {
        return argument;
      }
      aggregate.argument = std::move(*argument);
    }
    if (Status s = Expect(")"); !s) {
      return std::move(s).failure();
    }
    return Make(std::move(aggregate));
  }

  // A built-in function, with the number of arguments it takes.
  Result<ExprPtr> ParseScalarFunction() {
    struct Known {
      std::string_view name;
      std::size_t min_arguments;
      std::size_t max_arguments;
    };
    // Names are in capitals, with the lowest and highest number of arguments. A function missing
    // here is refused in parsing, so a new one must be listed.
    static constexpr Known kKnown[] = {
        {"UCASE", 1, 1},  {"LCASE", 1, 1},  {"LEN", 1, 1},   {"LEFT", 2, 2},  {"RIGHT", 2, 2},
        {"MID", 2, 3},    {"TRIM", 1, 1},   {"LTRIM", 1, 1}, {"RTRIM", 1, 1}, {"NZ", 1, 2},
        {"IIF", 3, 3},    {"YEAR", 1, 1},   {"MONTH", 1, 1}, {"DAY", 1, 1},   {"HOUR", 1, 1},
        {"MINUTE", 1, 1}, {"SECOND", 1, 1}, {"NOW", 0, 0},   {"DATE", 0, 0},  {"ABS", 1, 1},
        {"INT", 1, 1},    {"VAL", 1, 1},    {"STR", 1, 1},   {"CSTR", 1, 1},  {"CLNG", 1, 1},
        {"CDBL", 1, 1}};
    const Token name = Peek();
    std::string upper = Upper(name.text);
    // ODBC's names of the same functions, as {fn ...} gives them.
    static constexpr std::pair<std::string_view, std::string_view> kOdbcNames[] = {
        {"LENGTH", "LEN"},
        {"SUBSTRING", "MID"},
        {"DAYOFMONTH", "DAY"},
        {"CURDATE", "DATE"},
        {"IFNULL", "NZ"}};
    // No name on the right appears on the left, so at most one replacement happens. The node then
    // carries Jet's name, while messages keep the spelling in the text.
    for (const auto& [odbc, jet] : kOdbcNames) {
      if (upper == odbc) {
        upper = jet;
      }
    }
    const Known* known = nullptr;
    for (const Known& k : kKnown) {
      if (k.name == upper) {
        known = &k;
      }
    }
    if (known == nullptr) {
      return Unsupported("функция " + name.text);
    }
    Advance();  // the name
    Advance();  // (
    Function function{upper, {}};
    // NOW() and DATE() have nothing between the brackets; ParseExpression would fail on the «)».
    if (!IsSymbol(")")) {
      for (;;) {
        ExprPtr argument;
        TRY_ASSIGN(argument, ParseExpression());
        function.arguments.push_back(std::move(argument));
        if (!IsSymbol(",")) {
          break;
        }
        Advance();
      }
    }
    TRY(Expect(")"));
    // The count is checked once the whole call has been read: MID(s) has one argument where at
    // least two are needed. The failure points at the function's name.
    if (function.arguments.size() < known->min_arguments ||
        function.arguments.size() > known->max_arguments) {
      return SyntaxError(name.position, "неверное число аргументов функции " + name.text);
    }
    return Make(std::move(function));
  }

#undef TRY
#undef TRY_ASSIGN

  // A limit on recursion, so that deeply nested text ends in a syntax error and not in an
  // exhausted stack.
  static constexpr int kMaxDepth = 200;
  std::vector<Token> tokens_;
  // Both the number of ? marks read so far and the index the next one gets.
  std::size_t parameters_ = 0;
  std::size_t pos_ = 0;
  // One counter for brackets, joins, signs, NOT and subqueries together, as they share the same
  // stack.
  int depth_ = 0;
  bool in_aggregate_ = false;
  bool ansi_wildcards_ = false;
};

}  // namespace

// The parts must already be a valid date and time, as ParseDateLiteral makes sure; nothing is
// checked here.
double DateToOleDays(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 by the civil calendar, then shifted to 1899-12-30.
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day at the end of the year. They are then
  // split into a 400-year era and the year within it, 0 to 399; the subtraction makes the division
  // round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // The day within that year, with 1 March as 0. For 1970-01-01 the year is 1969 and this is 306;
  // `doe` is then 135080, and 4 * 146097 + 135080 - 719468 gives day 0, which is 25569 in OLE
  // days.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long unix_days = static_cast<long long>(era) * 146097 + doe - 719468;
  constexpr long long kOleEpochFromUnix = 25569;  // 1899-12-30 to 1970-01-01
  const double days = static_cast<double>(unix_days + kOleEpochFromUnix);
  // The time is a fraction of a day, so 06:00 is 0.25. On 1899-12-29, day -1, the result is -1.25
  // and not -0.75.
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before the epoch the fraction still counts forward from the day.
  return days >= 0 ? days + time : days - time;
}

Result<Statement> Parse(std::string_view text, std::size_t* parameter_count, bool ansi_wildcards) {
  // The data-definition statements go to their own parser whole, before
  // this one's tokens could refuse anything in them.
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // Text that is empty or all blanks skips this and gets its "empty statement" failure from
  // ParseStatement.
  if (start != std::string_view::npos) {
    std::size_t end = start;
    while (end < text.size() && IsNameChar(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    // The whole first word is compared, so a name that merely begins with CREATE is not taken for
    // it.
    const std::string first = Upper(text.substr(start, end - start));
    if (first == "CREATE" || first == "DROP") {
      if (parameter_count != nullptr) {
        *parameter_count = 0;
      }
      // The text is copied in full, leading blanks included, and none of it has been checked yet.
      return Statement(Definition{std::string(text)});
    }
  }
  auto tokens = Tokenize(text);
  if (!tokens) {
    return tokens.failure();
  }
  Parser parser(std::move(*tokens));
  parser.set_ansi_wildcards(ansi_wildcards);
  auto statement = parser.ParseStatement();
  // The count is written on success only; after a failure the caller's variable keeps its old
  // value.
  if (statement && parameter_count != nullptr) {
    *parameter_count = parser.parameter_count();
  }
  return statement;
}

bool Select::IsSimple() const {
  // `table` is empty for joins, for an aliased table and for a SELECT without FROM, so one test
  // rules out all three. WHERE does not matter here.
  if (distinct || top || !group_by.empty() || having != nullptr || !order_by.empty() ||
      table.empty()) {
    return false;
  }
  // A null expression marks an item of the form t.*. A plain * has no items at all and passes.
  for (const SelectItem& item : items) {
    if (item.expr == nullptr) {
      return false;
    }
  }
  return true;
}

namespace {

void BindExpression(ExprPtr& expr, std::span<const jet::Value> values);

// Replaces the ? nodes in one expression, in place. `values` must hold an entry for each index the
// parser gave out; the size is not checked here.
void BindExpression(ExprPtr& expr, std::span<const jet::Value> values) {
  // Lets callers pass optional parts without a test: a missing WHERE or the empty argument of
  // COUNT(*).
  if (expr == nullptr) {
    return;
  }
  if (const auto* parameter = std::get_if<Parameter>(&expr->node)) {
    // The assignment destroys the node that `parameter` points to, so the pointer must not be used
    // after it.
    expr->node = Literal{values[parameter->index]};
    return;
  }
  // Literals and column references have nothing inside and match no branch. A new node type with
  // operands needs a branch here; without one its parameters would stay unbound with no error.
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Unary>) {
          BindExpression(node.operand, values);
        } else if constexpr (std::is_same_v<T, Binary>) {
          BindExpression(node.left, values);
          BindExpression(node.right, values);
        } else if constexpr (std::is_same_v<T, IsNull>) {
          BindExpression(node.operand, values);
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          BindExpression(node.argument, values);
        } else if constexpr (std::is_same_v<T, Like>) {
          BindExpression(node.operand, values);
          BindExpression(node.pattern, values);
        } else if constexpr (std::is_same_v<T, InList>) {
          BindExpression(node.operand, values);
          for (ExprPtr& item : node.items) {
            BindExpression(item, values);
          }
          // ForEachExpression does not go into subqueries, so they are reached from here.
          if (node.subquery) {
            BindParameters(*node.subquery, values);
          }
        } else if constexpr (std::is_same_v<T, Between>) {
          BindExpression(node.operand, values);
          BindExpression(node.low, values);
          BindExpression(node.high, values);
        } else if constexpr (std::is_same_v<T, Function>) {
          for (ExprPtr& argument : node.arguments) {
            BindExpression(argument, values);
          }
        }
      },
      expr->node);
}

}  // namespace

// Calls `visit` on the root of each expression in the query, not on the nodes inside it. The
// pointer is passed by reference, so a visitor may replace the whole expression.
void ForEachExpression(Select& select, const std::function<void(ExprPtr&)>& visit) {
  for (SelectItem& item : select.items) {
    if (item.expr) {
      visit(item.expr);
    }
  }
  // A std::function, because the lambda has to call itself to go down both sides of a join. `from`
  // is captured by reference and used only within this call.
  std::function<void(FromItem&)> from = [&](FromItem& f) {
    if (auto* join = std::get_if<JoinedTables>(&f.node)) {
      from(*join->left);
      from(*join->right);
      // Null for tables joined by a comma.
      if (join->on) {
        visit(join->on);
      }
    }
  };
  if (select.from) {
    from(*select.from);
  }
  if (select.where) {
    visit(select.where);
  }
  for (ExprPtr& key : select.group_by) {
    visit(key);
  }
  if (select.having) {
    visit(select.having);
  }
  for (OrderKey& key : select.order_by) {
    visit(key.expr);
  }
}

void BindParameters(Select& select, std::span<const jet::Value> values) {
  ForEachExpression(select, [&](ExprPtr& e) { BindExpression(e, values); });
}

// A Definition matches no branch and is left as it is; Parse reports zero parameters for it.
void BindParameters(Statement& statement, std::span<const jet::Value> values) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Select>) {
          BindParameters(node, values);
        } else if constexpr (std::is_same_v<T, Insert>) {
          for (ExprPtr& value : node.values) {
            BindExpression(value, values);
          }
          // An INSERT has either values or a query, so one of these two steps finds nothing to do.
          if (node.select) {
            BindParameters(*node.select, values);
          }
        } else if constexpr (std::is_same_v<T, Update>) {
          if (node.join) {
            BindExpression(node.join->on, values);
          }
          for (Assignment& a : node.assignments) {
            // The target of an assignment is a plain column reference and cannot hold a ?, so just
            // the value is bound.
            BindExpression(a.value, values);
          }
          BindExpression(node.where, values);
        } else if constexpr (std::is_same_v<T, Delete>) {
          BindExpression(node.where, values);
        }
      },
      statement);
}

Result<Criterion> ParseCriterion(std::string_view text) {
  // Tried first to spare the common key search a token list. What it accepts must give the same
  // Criterion as the full route below, so a change to names or numbers there has to be made in
  // KeyCriterion too.
  if (std::optional<Criterion> simple = Parser::KeyCriterion(text)) {
    return std::move(*simple);
  }
  auto tokens = Tokenize(text);
  if (!tokens) {
    return tokens.failure();
  }
  return Parser(std::move(*tokens)).ParseCriterionText();
}

}  // namespace tarnlow::data::sql
