/*
 * Turns a line-based text schema into table specifications and relationships, and creates a
 * database from them. Each line loses its comment and is then read from left to right by a Cursor,
 * whose position moves past whatever was taken. The first word, in any letter case, selects the
 * kind of line. A table line starts a table, and the column, rule and index lines after it go to
 * the latest one, so their order matters. The first error ends parsing with the schema's name and
 * the line number; the finished tables are checked after the last line.
 */
#include "mdbtool/create_command.h"

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "jet/format/errors.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;

// A view into the schema text, which must outlive the cursor. pos stays between 0 and line.size(),
// and a read that fails moves it past spaces at most.
struct Cursor {
  std::string_view line;
  std::size_t pos = 0;

  void SkipSpace() {
    // The cast is needed because isspace is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed. A carriage return counts as space, so CRLF files
    // work.
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])) != 0) {
      ++pos;
    }
  }
  bool AtEnd() {
    SkipSpace();
    return pos >= line.size();
  }
  // A mismatch leaves the character in place, so callers can try one after another, as ParseNames
  // does with ")" and ",".
  bool Eat(char c) {
    SkipSpace();
    if (pos < line.size() && line[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // A value in braces, {…}, with the braces inside it balanced; nullopt when
  // there is none or it is not closed.
  std::optional<std::string> Braced() {
    // {a{b}c} yields a{b}c, and {} yields an empty string, which is distinct from nullopt.
    SkipSpace();
    if (pos >= line.size() || line[pos] != '{') {
      return std::nullopt;
    }
    std::size_t depth = 0;
    for (std::size_t i = pos; i < line.size(); ++i) {
      depth += line[i] == '{' ? std::size_t{1} : std::size_t{0};
      // The decrement runs only on a closing brace. The scan starts on an opening one and ends at
      // depth zero, so the unsigned depth cannot wrap.
      if (line[i] == '}' && --depth == 0) {
        std::string out(line.substr(pos + 1, i - pos - 1));
        pos = i + 1;
        return out;
      }
    }
    return std::nullopt;
  }
  // A word (up to a space or punctuation) or a [bracketed name].
  std::string Word() {
    SkipSpace();
    std::string out;
    // Brackets allow spaces, commas and parentheses in a name. An unclosed bracket gives an empty
    // word, which callers treat as an error.
    if (pos < line.size() && line[pos] == '[') {
      const std::size_t end = line.find(']', pos);
      if (end == std::string_view::npos) {
        return {};
      }
      out = std::string(line.substr(pos + 1, end - pos - 1));
      pos = end + 1;
      return out;
    }
    // Stops in front of the punctuation, so text(50) gives text and leaves "(" for Eat. A brace
    // does not end a word: rule and its {…} need a space between them.
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])) == 0 &&
           line[pos] != '(' && line[pos] != ')' && line[pos] != ',') {
      out += line[pos++];
    }
    return out;
  }
};

// Applied to keywords, types and flags; names of tables, columns and indexes keep their case.
std::string Lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

bool ParseNumber(Cursor& cursor, int& out) {
  const std::string word = cursor.Word();
  // Four digits at most, so the result is no larger than 9999 and cannot overflow. A sign is
  // refused as a non-digit.
  if (word.empty() || word.size() > 4) {
    return false;
  }
  // Written before the digits are checked, so out is meaningful only when the function returns
  // true.
  out = 0;
  for (char c : word) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

namespace {

// "(NAME, ...)": the names, or nullopt on a wrong list.
std::optional<std::vector<std::string>> ParseNames(Cursor& cursor) {
  if (!cursor.Eat('(')) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (true) {
    std::string name = cursor.Word();
    // Refuses both an empty list, "()", and a trailing comma, "(a,)".
    if (name.empty()) {
      return std::nullopt;
    }
    names.push_back(std::move(name));
    if (cursor.Eat(')')) {
      return names;
    }
    if (!cursor.Eat(',')) {
      return std::nullopt;
    }
  }
}

}  // namespace

Result<std::vector<jet::TableSpec>> ParseSchema(std::string_view text, std::string_view file) {
  // Relationship lines still have to be correct here, although their contents are dropped.
  JET_ASSIGN_OR_RETURN(Schema schema, ParseSchemaWithRelationships(text, file));
  return std::move(schema.tables);
}

Result<Schema> ParseSchemaWithRelationships(std::string_view text, std::string_view file) {
  // Keys are in lower case because the type word is lowered before the lookup.
  static const std::map<std::string, ColumnType> kTypes = {
      {"boolean", ColumnType::kBoolean},   {"byte", ColumnType::kByte},
      {"integer", ColumnType::kInteger},   {"long", ColumnType::kLong},
      {"currency", ColumnType::kCurrency}, {"single", ColumnType::kSingle},
      {"double", ColumnType::kDouble},     {"datetime", ColumnType::kDateTime},
      {"text", ColumnType::kText},         {"memo", ColumnType::kMemo},
      {"ole", ColumnType::kOle},           {"binary", ColumnType::kBinary},
      {"guid", ColumnType::kGuid},         {"decimal", ColumnType::kNumeric}};
  std::vector<jet::TableSpec> tables;
  std::vector<jet::Relationship> relationships;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // The last line needs no newline: its end becomes text.size(), and start then moves one past it
  // and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // A # inside braces belongs to an expression (#1/1/2000#).
    std::size_t braces = 0;
    // Braces are counted within one line, so a value cannot span lines. In "rule {[D] >
    // #1/1/2000#} # note" the first two # are kept and the third cuts the line.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '{') {
        ++braces;
      } else if (line[i] == '}' && braces > 0) {
        --braces;
      } else if (line[i] == '#' && braces == 0) {
        line = line.substr(0, i);
        break;
      }
    }
    Cursor cursor{line};
    if (cursor.AtEnd()) {
      continue;
    }
    // Captures line_number by reference and is created anew for each line, so the message names
    // the current one.
    const auto fail = [&](const std::string& why) -> Failure {
      return Failure{jet::kErrorInvalidArgument, "Схема «" + std::string(file) + "», строка " +
                                                     std::to_string(line_number) + ": " + why};
    };
    const std::string keyword = Lower(cursor.Word());
    if (keyword == "table") {
      jet::TableSpec table;
      table.name = cursor.Word();
      if (table.name.empty() || !cursor.AtEnd()) {
        return fail("ожидалось «table ИМЯ»");
      }
      tables.push_back(std::move(table));
      continue;
    }
    if (keyword == "relationship") {
      static const std::map<std::string, std::uint32_t> kFlags = {
          {"cascadeupdates", jet::kRelationshipCascadeUpdates},
          {"cascadedeletes", jet::kRelationshipCascadeDeletes},
          {"cascadenull", jet::kRelationshipCascadeNull},
          {"notenforced", jet::kRelationshipNotEnforced}};
      jet::Relationship r;
      r.name = cursor.Word();
      r.table = cursor.Word();
      // The parts are read one after another without stopping and checked together below, since a
      // mistake in any of them gets the same message.
      auto columns = ParseNames(cursor);
      const std::string references = Lower(cursor.Word());
      r.referenced_table = cursor.Word();
      auto referenced = ParseNames(cursor);
      if (r.name.empty() || r.table.empty() || !columns || references != "references" ||
          r.referenced_table.empty() || !referenced) {
        return fail(
            "ожидалось «relationship ИМЯ ТАБЛИЦА (ПОЛЕ, ...) references ТАБЛИЦА (ПОЛЕ, ...)»");
      }
      // The tables are not looked up here, so a relationship line may stand before the tables it
      // names.
      r.columns = std::move(*columns);
      r.referenced_columns = std::move(*referenced);
      while (!cursor.AtEnd()) {
        // At stray punctuation Word returns an empty string without moving. That is an unknown
        // flag and fails, so this loop, like the other flag loops, cannot spin.
        const std::string flag = Lower(cursor.Word());
        const auto found = kFlags.find(flag);
        if (found == kFlags.end()) {
          return fail("неизвестный признак связи «" + flag + "»");
        }
        r.flags |= found->second;
      }
      relationships.push_back(std::move(r));
      continue;
    }
    // Guards each tables.back() below.
    if (tables.empty()) {
      return fail("описание поля или индекса вне таблицы");
    }
    if (keyword == "column") {
      jet::ColumnSpec column;
      column.name = cursor.Word();
      const std::string type = Lower(cursor.Word());
      const auto found = kTypes.find(type);
      if (column.name.empty() || found == kTypes.end()) {
        return fail("ожидалось «column ИМЯ ТИП», тип «" + type + "» неизвестен");
      }
      column.type = found->second;
      // These types must state a length. A "(" after a type that takes none is left for the flag
      // loop, which rejects it.
      if (column.type == ColumnType::kText || column.type == ColumnType::kBinary) {
        int size = 0;
        if (!cursor.Eat('(') || !ParseNumber(cursor, size) || !cursor.Eat(')')) {
          return fail("у типа " + type + " нужна длина в скобках, например " + type + "(50)");
        }
        // ParseNumber allows 9999 at most, so the value fits into 16 bits.
        column.size = static_cast<std::uint16_t>(size);
      } else if (column.type == ColumnType::kNumeric) {
        int precision = 0;
        int scale = 0;
        // The limit of 255 protects the casts to eight bits below, where 256 would become 0.
        // decimal(18,4) gives precision 18 and scale 4.
        if (!cursor.Eat('(') || !ParseNumber(cursor, precision) || !cursor.Eat(',') ||
            !ParseNumber(cursor, scale) || !cursor.Eat(')') || precision > 255 || scale > 255) {
          return fail("у типа decimal нужны точность и масштаб, например decimal(18,4)");
        }
        column.precision = static_cast<std::uint8_t>(precision);
        column.scale = static_cast<std::uint8_t>(scale);
      }
      while (!cursor.AtEnd()) {
        const std::string flag = Lower(cursor.Word());
        if (flag == "required") {
          column.required = true;
        } else if (flag == "autonumber") {
          column.auto_number = true;
        } else if (flag == "nocompress") {
          column.compressed_unicode = false;
        } else if (flag == "allowzerolength" || flag == "nozerolength") {
          // The two flags are opposites; when both are given, the later one wins.
          column.allow_zero_length = flag == "allowzerolength";
        } else if (flag == "default" || flag == "rule" || flag == "text") {
          // The type was consumed before this loop, so "text" here introduces the validation
          // message and not the type.
          std::optional<std::string> value = cursor.Braced();
          if (!value) {
            return fail("после «" + flag + "» ожидалось значение в фигурных скобках, {…}");
          }
          (flag == "default" ? column.default_value
           : flag == "rule"  ? column.validation_rule
                             : column.validation_text) = std::move(value);
        } else {
          return fail("неизвестный признак поля «" + flag + "»");
        }
      }
      tables.back().columns.push_back(std::move(column));
    } else if (keyword == "rule") {
      jet::TableSpec& table = tables.back();
      // A second rule line for the same table replaces the condition of the first.
      table.validation_rule = cursor.Braced();
      if (!table.validation_rule) {
        return fail("ожидалось «rule {УСЛОВИЕ} [text {СООБЩЕНИЕ}]»");
      }
      if (!cursor.AtEnd()) {
        // The order of the operands matters: the word text must be consumed before Braced can find
        // its value.
        if (Lower(cursor.Word()) != "text" || !(table.validation_text = cursor.Braced())) {
          return fail("ожидалось «rule {УСЛОВИЕ} [text {СООБЩЕНИЕ}]»");
        }
      }
      if (!cursor.AtEnd()) {
        return fail("лишнее после условия таблицы");
      }
    } else if (keyword == "index") {
      jet::IndexSpec index;
      index.name = cursor.Word();
      if (index.name.empty() || !cursor.Eat('(')) {
        return fail("ожидалось «index ИМЯ (ПОЛЕ, ...)»");
      }
      while (true) {
        jet::IndexColumnSpec column;
        column.column = cursor.Word();
        if (column.column.empty()) {
          return fail("в индексе «" + index.name + "» пустое имя поля");
        }
        // Looks at the next character without taking it: a comma or parenthesis means no order was
        // given. In (Name desc, Id) the first column reads desc and the second keeps the default.
        cursor.SkipSpace();
        if (cursor.pos < cursor.line.size() && cursor.line[cursor.pos] != ',' &&
            cursor.line[cursor.pos] != ')') {
          const std::string order = Lower(cursor.Word());
          if (order == "desc") {
            column.ascending = false;
          } else if (order != "asc") {
            return fail("после поля индекса ожидалось asc или desc, а не «" + order + "»");
          }
        }
        index.columns.push_back(std::move(column));
        if (cursor.Eat(')')) {
          break;
        }
        if (!cursor.Eat(',')) {
          // A line that ends before ")" also arrives here, since neither Eat finds anything.
          return fail("в индексе «" + index.name + "» ожидалась запятая или «)»");
        }
      }
      while (!cursor.AtEnd()) {
        const std::string flag = Lower(cursor.Word());
        if (flag == "primary") {
          index.primary = true;
        } else if (flag == "unique") {
          index.unique = true;
        } else if (flag == "ignorenulls") {
          index.ignore_nulls = true;
        } else {
          return fail("неизвестный признак индекса «" + flag + "»");
        }
      }
      tables.back().indexes.push_back(std::move(index));
    } else {
      return fail("ожидалось table, column, rule, index или relationship, а не «" + keyword + "»");
    }
  }
  // Reached with an empty text or one that holds just comments or relationships.
  if (tables.empty()) {
    return Failure{jet::kErrorInvalidArgument,
                   "Схема «" + std::string(file) + "» не описывает ни одной таблицы"};
  }
  // Waits until all lines are read, because columns and indexes can be added to the latest table
  // up to the end.
  for (const jet::TableSpec& table : tables) {
    JET_RETURN_IF_ERROR(jet::CheckTableSpec(table));
  }
  return Schema{std::move(tables), std::move(relationships)};
}

Status CreateFromSchema(const std::string& database_path, const std::string& schema_path,
                        const std::string& password) {
  std::ifstream in(schema_path, std::ios::binary);
  if (!in) {
    return Failure{jet::kErrorInvalidArgument,
                   "Не удалось прочитать файл схемы «" + schema_path + "»"};
  }
  std::stringstream text;
  // An empty file leaves text empty, and the parser then refuses it for having no tables.
  text << in.rdbuf();
  // Parsing comes first, so a faulty schema returns before CreateDatabase is called.
  JET_ASSIGN_OR_RETURN(const Schema schema, ParseSchemaWithRelationships(text.str(), schema_path));
  jet::CreateOptions options;
  options.password = password;
  return jet::CreateDatabase(database_path, options, schema.tables, schema.relationships);
}

}  // namespace tarnlow::mdbtool
