// The data-definition statements in Jet's dialect:
//
//   CREATE TABLE t (column type [(n [, m])] [NOT NULL | NULL]
//                   [[CONSTRAINT name] PRIMARY KEY | UNIQUE] [, ...]
//                   [, [CONSTRAINT name] PRIMARY KEY | UNIQUE (column, ...)] ...)
//   CREATE [UNIQUE] INDEX name ON t (column [ASC | DESC], ...)
//       [WITH PRIMARY | DISALLOW NULL | IGNORE NULL ...]
//   DROP TABLE t
//   DROP INDEX name ON t
//
// Names are plain or [bracketed]; keywords and type names ignore case. The
// statement becomes a table or index description for the engine, which
// checks it again; nothing of the text reaches the file but names.
#include "data/sql_ddl.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "data/errors.h"
#include "data/sql.h"
#include "jet/format/errors.h"
#include "jet/format/text_codec.h"

namespace tarnlow::data::sql {
namespace {

// Jet's type names and their synonyms.
struct TypeName {
  std::string_view name;
  jet::ColumnType type;
};
// Every name is in upper case, because ColumnDefinition looks up the upper-cased word by exact
// comparison; an entry with a small letter would never match.
constexpr std::array kTypeNames = {
    TypeName{"TEXT", jet::ColumnType::kText},
    TypeName{"VARCHAR", jet::ColumnType::kText},
    TypeName{"CHAR", jet::ColumnType::kText},
    TypeName{"CHARACTER", jet::ColumnType::kText},
    TypeName{"STRING", jet::ColumnType::kText},
    TypeName{"NVARCHAR", jet::ColumnType::kText},
    TypeName{"NCHAR", jet::ColumnType::kText},
    TypeName{"MEMO", jet::ColumnType::kMemo},
    TypeName{"LONGTEXT", jet::ColumnType::kMemo},
    TypeName{"LONGCHAR", jet::ColumnType::kMemo},
    TypeName{"NOTE", jet::ColumnType::kMemo},
    TypeName{"NTEXT", jet::ColumnType::kMemo},
    TypeName{"BYTE", jet::ColumnType::kByte},
    TypeName{"TINYINT", jet::ColumnType::kByte},
    TypeName{"INTEGER1", jet::ColumnType::kByte},
    TypeName{"SHORT", jet::ColumnType::kInteger},
    TypeName{"SMALLINT", jet::ColumnType::kInteger},
    TypeName{"INTEGER2", jet::ColumnType::kInteger},
    TypeName{"LONG", jet::ColumnType::kLong},
    TypeName{"INTEGER", jet::ColumnType::kLong},
    TypeName{"INT", jet::ColumnType::kLong},
    TypeName{"INTEGER4", jet::ColumnType::kLong},
    TypeName{"COUNTER", jet::ColumnType::kLong},
    TypeName{"AUTOINCREMENT", jet::ColumnType::kLong},
    TypeName{"SINGLE", jet::ColumnType::kSingle},
    TypeName{"REAL", jet::ColumnType::kSingle},
    TypeName{"FLOAT4", jet::ColumnType::kSingle},
    TypeName{"IEEESINGLE", jet::ColumnType::kSingle},
    TypeName{"DOUBLE", jet::ColumnType::kDouble},
    TypeName{"FLOAT", jet::ColumnType::kDouble},
    TypeName{"FLOAT8", jet::ColumnType::kDouble},
    TypeName{"IEEEDOUBLE", jet::ColumnType::kDouble},
    TypeName{"NUMBER", jet::ColumnType::kDouble},
    TypeName{"CURRENCY", jet::ColumnType::kCurrency},
    TypeName{"MONEY", jet::ColumnType::kCurrency},
    TypeName{"DATETIME", jet::ColumnType::kDateTime},
    TypeName{"DATE", jet::ColumnType::kDateTime},
    TypeName{"TIME", jet::ColumnType::kDateTime},
    TypeName{"TIMESTAMP", jet::ColumnType::kDateTime},
    TypeName{"BIT", jet::ColumnType::kBoolean},
    TypeName{"YESNO", jet::ColumnType::kBoolean},
    TypeName{"LOGICAL", jet::ColumnType::kBoolean},
    TypeName{"LOGICAL1", jet::ColumnType::kBoolean},
    TypeName{"BOOLEAN", jet::ColumnType::kBoolean},
    TypeName{"GUID", jet::ColumnType::kGuid},
    TypeName{"UNIQUEIDENTIFIER", jet::ColumnType::kGuid},
    TypeName{"LONGBINARY", jet::ColumnType::kOle},
    TypeName{"OLEOBJECT", jet::ColumnType::kOle},
    TypeName{"IMAGE", jet::ColumnType::kOle},
    TypeName{"GENERAL", jet::ColumnType::kOle},
    TypeName{"BINARY", jet::ColumnType::kBinary},
    TypeName{"VARBINARY", jet::ColumnType::kBinary},
    TypeName{"DECIMAL", jet::ColumnType::kNumeric},
    TypeName{"NUMERIC", jet::ColumnType::kNumeric},
    TypeName{"DEC", jet::ColumnType::kNumeric},
};

// Sizes when the statement gives none: Jet's own.
constexpr std::uint16_t kDefaultTextSize = 255;
constexpr std::uint16_t kDefaultBinarySize = 510;
// Precision has a default here, but scale does not: without parentheses, the scale stays as
// jet::ColumnSpec sets it.
constexpr std::uint8_t kDefaultPrecision = 18;

// A forward-only cursor over the tokens. Peek and IsKeyword look without moving, the Take methods
// move only on a match, and a failed ExpectKeyword, ExpectSymbol, Name or Number leaves the cursor
// in place, so the error points at the word that did not fit.
class DefinitionParser {
 public:
  explicit DefinitionParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Clamps to the last token, so looking beyond the end keeps returning it: with 6 tokens and
  // `at_` 5, `ahead` 2 still reads token 5. REQUIRES: at least one token, or `size() - 1` wraps
  // around.
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  // `keyword` must be given in upper case, since only the token is folded. A kQuoted token never
  // counts as a keyword, whatever its letters.
  bool IsKeyword(std::string_view keyword, std::size_t ahead = 0) const {
    return Peek(ahead).kind == TokenKind::kName && Upper(Peek(ahead).text) == keyword;
  }
  bool TakeKeyword(std::string_view keyword) {
    if (!IsKeyword(keyword)) {
      return false;
    }
    ++at_;
    return true;
  }
  Status ExpectKeyword(std::string_view keyword) {
    if (!TakeKeyword(keyword)) {
      return Expected(std::string(keyword));
    }
    return Status::Ok();
  }
  bool TakeSymbol(std::string_view symbol) {
    if (Peek().kind != TokenKind::kSymbol || Peek().text != symbol) {
      return false;
    }
    ++at_;
    return true;
  }
  Status ExpectSymbol(std::string_view symbol) {
    if (!TakeSymbol(symbol)) {
      return Expected("«" + std::string(symbol) + "»");
    }
    return Status::Ok();
  }
  // No words are reserved: any kName token is taken, even one spelled like a keyword. Callers that
  // must tell a keyword from a name therefore have to test for the keyword first.
  Result<std::string> Name(const std::string& what) {
    const Token& token = Peek();
    if (token.kind != TokenKind::kName && token.kind != TokenKind::kQuoted) {
      return Expected(what);
    }
    ++at_;
    return token.text;
  }
  // Takes plain digits only, six at most, so the largest value is 999999 and the conversion cannot
  // overflow; "1.5" and "1000000" are both refused.
  Result<std::uint32_t> Number(const std::string& what) {
    const Token& token = Peek();
    if (token.kind != TokenKind::kNumber ||
        token.text.find_first_not_of("0123456789") != std::string::npos || token.text.size() > 6) {
      return Expected(what);
    }
    ++at_;
    return static_cast<std::uint32_t>(std::stoul(token.text));
  }
  // The end of the statement, after an optional ";".
  Status End() {
    TakeSymbol(";");
    if (Peek().kind != TokenKind::kEnd) {
      return SyntaxError(Peek().position, "лишнее «" + Peek().text + "» в конце инструкции");
    }
    return Status::Ok();
  }
  // Builds the failure from the token under the cursor, so it must be called before that token is
  // taken. At the end of the text there is no word to quote, and the message says the statement
  // ended instead.
  Failure Expected(const std::string& what) const {
    const Token& token = Peek();
    return SyntaxError(token.position,
                       "ожидалось " + what +
                           (token.kind == TokenKind::kEnd ? ", а инструкция кончилась"
                                                          : ", а стоит «" + token.text + "»"));
  }

 private:
  std::vector<Token> tokens_;
  // Index of the next unread token. It never goes back, so each choice in the grammar has to be
  // made before anything is taken.
  std::size_t at_ = 0;
};

// "(column [ASC|DESC], ...)"; directions only where `directions`.
Result<std::vector<jet::IndexColumnSpec>> ColumnList(DefinitionParser& p, bool directions) {
  JET_RETURN_IF_ERROR(p.ExpectSymbol("("));
  std::vector<jet::IndexColumnSpec> columns;
  // The body runs before the test, so at least one column is needed: "()" fails on the missing
  // name. IndexName relies on this when it reads the first column.
  do {
    jet::IndexColumnSpec column;
    JET_ASSIGN_OR_RETURN(column.column, p.Name("имя поля"));
    if (directions) {
      if (p.TakeKeyword("DESC")) {
        column.ascending = false;
      } else {
        // ASC is only swallowed, and the column keeps the default direction of its spec.
        p.TakeKeyword("ASC");
      }
    }
    columns.push_back(std::move(column));
  } while (p.TakeSymbol(","));
  JET_RETURN_IF_ERROR(p.ExpectSymbol(")"));
  return columns;
}

// A name for an index the statement does not name, as Access names them:
// the primary key "PrimaryKey", others after their first column.
std::string IndexName(const jet::TableSpec& spec, const jet::IndexSpec& index) {
  // REQUIRES: the columns of an index that is not primary are filled in already, as front() on an
  // empty list is undefined.
  std::string base = index.primary ? "PrimaryKey" : index.columns.front().column;
  std::string name = base;
  // Tries the bare name first, then adds 1, 2 and so on to the base. Two unnamed UNIQUE
  // constraints on Code become "Code" and "Code1". It ends because the spec holds finitely many
  // indexes.
  for (int n = 1;; ++n) {
    bool taken = false;
    for (const jet::IndexSpec& other : spec.indexes) {
      taken = taken || jet::NamesEqual(other.name, name);
    }
    if (!taken) {
      return name;
    }
    name = base + std::to_string(n);
  }
}

// "[CONSTRAINT name] PRIMARY KEY | UNIQUE", after which a table constraint
// has its column list. Nothing when the next words are neither.
Result<std::optional<jet::IndexSpec>> Constraint(DefinitionParser& p) {
  // The columns are left empty for the caller to fill, from the column being defined or from a
  // list that follows.
  jet::IndexSpec index;
  if (p.TakeKeyword("CONSTRAINT")) {
    JET_ASSIGN_OR_RETURN(index.name, p.Name("имя ограничения"));
  } else if (!p.IsKeyword("PRIMARY") && !p.IsKeyword("UNIQUE")) {
    // Nothing has been taken at this point, so the caller can read the same token as something
    // else. Once CONSTRAINT is taken this way out is closed, and a missing PRIMARY or UNIQUE is an
    // error.
    return std::optional<jet::IndexSpec>();
  }
  if (p.TakeKeyword("PRIMARY")) {
    JET_RETURN_IF_ERROR(p.ExpectKeyword("KEY"));
    index.primary = true;
  } else if (p.TakeKeyword("UNIQUE")) {
    index.unique = true;
  } else {
    return p.Expected("PRIMARY KEY или UNIQUE");
  }
  return std::optional<jet::IndexSpec>(std::move(index));
}

// Reads one column with its type, size and constraints. Constraints written on the column go
// straight into `spec.indexes`, while the column itself is returned for the caller to add.
Result<jet::ColumnSpec> ColumnDefinition(DefinitionParser& p, jet::TableSpec& spec) {
  jet::ColumnSpec column;
  JET_ASSIGN_OR_RETURN(column.name, p.Name("имя поля"));
  // A copy, kept for the size error below, which points at the type name after the cursor has
  // moved past it.
  const Token type_token = p.Peek();
  if (type_token.kind != TokenKind::kName) {
    return p.Expected("тип поля «" + column.name + "»");
  }
  const std::string type = Upper(type_token.text);
  const TypeName* found = nullptr;
  for (const TypeName& t : kTypeNames) {
    if (t.name == type) {
      found = &t;
    }
  }
  if (found == nullptr) {
    return Unsupported("тип поля «" + type_token.text + "»");
  }
  (void)p.Name("тип");
  column.type = found->type;
  // Told by the word itself, because both names map to kLong and the type alone cannot tell them
  // from LONG.
  column.auto_number = type == "COUNTER" || type == "AUTOINCREMENT";
  // Size and precision are set whatever the type is; the parentheses below replace only the one
  // that belongs to the type.
  column.size = column.type == jet::ColumnType::kBinary ? kDefaultBinarySize : kDefaultTextSize;
  column.precision = kDefaultPrecision;
  if (p.TakeSymbol("(")) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t first, p.Number("размер поля"));
    std::optional<std::uint32_t> second;
    if (p.TakeSymbol(",")) {
      JET_ASSIGN_OR_RETURN(second, p.Number("второе число"));
    }
    JET_RETURN_IF_ERROR(p.ExpectSymbol(")"));
    // Tested before the types: a counter is a kLong, which would otherwise end in the last branch
    // and be refused. COUNTER(1) and COUNTER(1, 1) pass, COUNTER(5) does not.
    if (column.auto_number) {
      // Jet's seed and increment: only the numbering the engine keeps.
      if (first != 1 || (second && *second != 1)) {
        return Unsupported("начальное значение и шаг счётчика, кроме (1, 1)");
      }
    } else if (column.type == jet::ColumnType::kNumeric) {
      // Clamped so that the narrowing cannot wrap: DECIMAL(300) gives 255, where a bare cast would
      // give 44, a plausible precision nobody asked for. With one number, as in DECIMAL(10), the
      // scale is 0.
      column.precision = static_cast<std::uint8_t>(std::min<std::uint32_t>(first, 255));
      column.scale = static_cast<std::uint8_t>(std::min<std::uint32_t>(second.value_or(0), 255));
    } else if ((column.type == jet::ColumnType::kText || column.type == jet::ColumnType::kBinary) &&
               !second) {
      // Clamped for the same reason: TEXT(70000) becomes 65535 and not 4464, so an oversized
      // number stays large.
      column.size = static_cast<std::uint16_t>(std::min<std::uint32_t>(first, 0xFFFF));
    } else {
      // Reached by types that take no size, as in LONG(4), and also by a text or binary type given
      // two numbers, as in TEXT(10, 2).
      return SyntaxError(type_token.position, "у типа «" + type_token.text + "» нет размера");
    }
  }
  // Takes the column's options in any order until a word starts none of them. That word stays
  // unread for CreateTable, which wants "," or ")" there.
  while (true) {
    if (p.TakeKeyword("NOT")) {
      JET_RETURN_IF_ERROR(p.ExpectKeyword("NULL"));
      column.required = true;
      continue;
    }
    if (p.TakeKeyword("NULL")) {
      // NULL changes nothing, so it does not undo an earlier NOT NULL.
      continue;
    }
    JET_ASSIGN_OR_RETURN(std::optional<jet::IndexSpec> index, Constraint(p));
    if (!index) {
      break;
    }
    // Must come before IndexName, which names an unnamed UNIQUE after its first column.
    index->columns = {{column.name, true}};
    if (index->name.empty()) {
      index->name = IndexName(spec, *index);
    }
    spec.indexes.push_back(std::move(*index));
  }
  return column;
}

Result<jet::TableSpec> CreateTable(DefinitionParser& p) {
  jet::TableSpec spec;
  JET_ASSIGN_OR_RETURN(spec.name, p.Name("имя таблицы"));
  JET_RETURN_IF_ERROR(p.ExpectSymbol("("));
  do {
    // A constraint is tried first, because Name would accept its keywords as a column name.
    JET_ASSIGN_OR_RETURN(std::optional<jet::IndexSpec> index, Constraint(p));
    if (index) {
      JET_ASSIGN_OR_RETURN(index->columns, ColumnList(p, true));
      if (index->name.empty()) {
        index->name = IndexName(spec, *index);
      }
      spec.indexes.push_back(std::move(*index));
      // In a do-while loop `continue` jumps to the condition, so the "," after the constraint is
      // still taken.
      continue;
    }
    JET_ASSIGN_OR_RETURN(jet::ColumnSpec column, ColumnDefinition(p, spec));
    spec.columns.push_back(std::move(column));
  } while (p.TakeSymbol(","));
  JET_RETURN_IF_ERROR(p.ExpectSymbol(")"));
  JET_RETURN_IF_ERROR(p.End());
  // A primary key's columns are required, as Jet makes them.
  for (const jet::IndexSpec& index : spec.indexes) {
    // Done only after the whole list is read, since a constraint may stand before the columns it
    // names. A key that matches no column is passed over here.
    for (const jet::IndexColumnSpec& key : index.columns) {
      for (jet::ColumnSpec& column : spec.columns) {
        if (index.primary && jet::NamesEqual(column.name, key.column)) {
          column.required = true;
        }
      }
    }
  }
  return spec;
}

struct IndexStatement {
  std::string table;
  jet::IndexSpec spec;
};

// `unique` comes from the caller, because that word stands before INDEX and is already taken.
Result<IndexStatement> CreateIndex(DefinitionParser& p, bool unique) {
  IndexStatement out;
  out.spec.unique = unique;
  JET_ASSIGN_OR_RETURN(out.spec.name, p.Name("имя индекса"));
  JET_RETURN_IF_ERROR(p.ExpectKeyword("ON"));
  JET_ASSIGN_OR_RETURN(out.table, p.Name("имя таблицы"));
  JET_ASSIGN_OR_RETURN(out.spec.columns, ColumnList(p, true));
  if (p.TakeKeyword("WITH")) {
    bool any = false;
    // Options follow one another without commas, in any order. An unknown word ends the loop:
    // right after WITH it is reported by the check on `any`, later by End().
    while (true) {
      if (p.TakeKeyword("PRIMARY")) {
        out.spec.primary = true;
      } else if (p.TakeKeyword("DISALLOW")) {
        JET_RETURN_IF_ERROR(p.ExpectKeyword("NULL"));
        out.spec.required = true;
      } else if (p.TakeKeyword("IGNORE")) {
        JET_RETURN_IF_ERROR(p.ExpectKeyword("NULL"));
        out.spec.ignore_nulls = true;
      } else {
        break;
      }
      any = true;
    }
    if (!any) {
      return p.Expected("PRIMARY, DISALLOW NULL или IGNORE NULL");
    }
  }
  JET_RETURN_IF_ERROR(p.End());
  return out;
}

}  // namespace

// The statement is parsed to its end before the database is called, and then called once, so a
// syntax error changes nothing. Success returns 0, as no rows are affected.
Result<std::int64_t> RunDefinition(std::string_view text, StoredDatabase& database) {
  JET_ASSIGN_OR_RETURN(std::vector<Token> tokens, Tokenize(text));
  DefinitionParser p(std::move(tokens));
  if (p.TakeKeyword("CREATE")) {
    if (p.TakeKeyword("TABLE")) {
      JET_ASSIGN_OR_RETURN(const jet::TableSpec spec, CreateTable(p));
      JET_RETURN_IF_ERROR(database.CreateTable(spec));
      return 0;
    }
    // TABLE was tried before this, so CREATE UNIQUE TABLE fails with INDEX as the only word
    // expected.
    const bool unique = p.TakeKeyword("UNIQUE");
    if (p.TakeKeyword("INDEX")) {
      JET_ASSIGN_OR_RETURN(const IndexStatement index, CreateIndex(p, unique));
      JET_RETURN_IF_ERROR(database.CreateIndex(index.table, index.spec));
      return 0;
    }
    // Statements known but not supported get their own error. IsKeyword leaves the word unread, so
    // Peek still gives it for the message.
    if (!unique && (p.IsKeyword("VIEW") || p.IsKeyword("PROCEDURE") || p.IsKeyword("USER") ||
                    p.IsKeyword("GROUP"))) {
      return Unsupported("CREATE " + Upper(p.Peek().text));
    }
    return p.Expected(unique ? "INDEX" : "TABLE или INDEX");
  }
  JET_RETURN_IF_ERROR(p.ExpectKeyword("DROP"));
  if (p.TakeKeyword("TABLE")) {
    JET_ASSIGN_OR_RETURN(const std::string table, p.Name("имя таблицы"));
    JET_RETURN_IF_ERROR(p.End());
    JET_RETURN_IF_ERROR(database.DropTable(table));
    return 0;
  }
  if (p.TakeKeyword("INDEX")) {
    JET_ASSIGN_OR_RETURN(const std::string index, p.Name("имя индекса"));
    JET_RETURN_IF_ERROR(p.ExpectKeyword("ON"));
    JET_ASSIGN_OR_RETURN(const std::string table, p.Name("имя таблицы"));
    JET_RETURN_IF_ERROR(p.End());
    // The statement names the index first, but DropIndex takes the table first. Both are strings,
    // so a swap would still compile.
    JET_RETURN_IF_ERROR(database.DropIndex(table, index));
    return 0;
  }
  if (p.IsKeyword("VIEW") || p.IsKeyword("PROCEDURE") || p.IsKeyword("USER") ||
      p.IsKeyword("GROUP")) {
    return Unsupported("DROP " + Upper(p.Peek().text));
  }
  return p.Expected("TABLE или INDEX");
}

}  // namespace tarnlow::data::sql
