/*
 * Turns an open database into one string of schema text, with all output appended in order and
 * nothing printed here. Each name the database lists gives a CREATE TABLE block, its index lines
 * and the lines from RulesText, closed by a blank line; relationships follow once the tables are
 * done, since they join two tables. A table that cannot be opened, or relationships that cannot be
 * read, end the call with that error, and the text built so far is dropped.
 */
#include "mdbtool/schema_text.h"

#include <optional>
#include <string>
#include <vector>

#include "jet/expr/table_rules.h"
#include "jet/format/errors.h"
#include "jet/relationships.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;

// A type with no case of its own becomes "Unknown", so an unexpected column still gets its line
// instead of failing the whole schema.
const char* BaseTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
      return "Boolean";
    case ColumnType::kByte:
      return "Byte";
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kLong:
      return "Long Integer";
    case ColumnType::kCurrency:
      return "Currency";
    case ColumnType::kSingle:
      return "Single";
    case ColumnType::kDouble:
      return "Double";
    case ColumnType::kDateTime:
      return "DateTime";
    case ColumnType::kBinary:
      return "Binary";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kOle:
      return "OLE";
    case ColumnType::kMemo:
      return "Memo/Hyperlink";
    case ColumnType::kGuid:
      return "Replication ID";
    case ColumnType::kNumeric:
      return "Numeric";
    default:
      return "Unknown";
  }
}

const char* IndexKindName(jet::IndexKind kind) {
  switch (kind) {
    case jet::IndexKind::kPrimaryKey:
      return "primary key";
    case jet::IndexKind::kForeignKey:
      return "foreign key";
    default:
      return "index";
  }
}

}  // namespace

// Only Text, Memo, OLE and Numeric carry a size; other types return the bare name. A Text column
// of length 100 gives "Text (50)", a Numeric of precision 18 and scale 4 gives "Numeric (18, 4)".
std::string SchemaTypeName(const jet::ColumnDef& column) {
  std::string name = BaseTypeName(column.type);
  switch (column.type) {
    case ColumnType::kText:
    case ColumnType::kMemo:
    case ColumnType::kOle:
    case ColumnType::kNumeric:
      // Sizes as mdb-schema gives them: 255 for long values, precision and
      // scale for Numeric, characters (half the bytes) for Text.
      if (column.length == 0) {
        // The zero length is tested before the type, so it decides the size for all four types,
        // Numeric included.
        name += " (255)";
      } else if (column.type == ColumnType::kNumeric) {
        name += " (" + std::to_string(column.precision) + ", " + std::to_string(column.scale) + ")";
      } else if (column.type == ColumnType::kOle) {
        name += " (" + std::to_string(column.length) + ")";
      } else {
        name += " (" + std::to_string(column.length / 2) + ")";
      }
      break;
    default:
      break;
  }
  return name;
}

namespace {

// A missing property and one whose value is not text both come back as nullopt, so callers need
// only one test.
std::optional<std::string> TextOf(const jet::PropertyMap& map, std::string_view name) {
  const jet::Property* p = map.Find(name);
  if (p == nullptr || p->value.kind() != jet::ValueKind::kText) {
    return std::nullopt;
  }
  return p->value.text();
}

// The defaults and rules of the table and its columns, as comments: "--
// [Price] default 0, rule >=0 (its text)".
std::string RulesText(const jet::TableDef& def) {
  std::string out;
  // The message is looked up only once a rule is found, so a validation text without a rule yields
  // an empty string, which the callers take as nothing to print.
  const auto rule = [](const jet::PropertyMap& map) {
    std::string text;
    if (const auto r = TextOf(map, jet::kPropertyValidationRule)) {
      text = "rule " + *r;
      if (const auto message = TextOf(map, jet::kPropertyValidationText)) {
        text += " (" + *message + ")";
      }
    }
    return text;
  };
  for (const jet::ColumnDef& column : def.columns) {
    // The parts are gathered before anything is written, so a column with none leaves no line and
    // the separators depend only on position: a space before the first, a comma before the rest.
    std::vector<std::string> parts;
    if (column.properties.default_value) {
      parts.push_back("default " + *column.properties.default_value);
    }
    if (std::string r = rule(column.properties.all); !r.empty()) {
      parts.push_back(std::move(r));
    }
    if (column.is_textual() && !column.properties.allow_zero_length) {
      parts.push_back("no zero-length text");
    }
    if (parts.empty()) {
      continue;
    }
    out += "-- [" + column.name + "]";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out += (i == 0 ? " " : ", ") + parts[i];
    }
    out += "\n";
  }
  if (std::string r = rule(def.properties.table); !r.empty()) {
    out += "-- table " + r + "\n";
  }
  return out;
}

}  // namespace

Result<std::string> SchemaText(jet::Database& db) {
  std::string out;
  for (const std::string& table_name : db.TableNames()) {
    JET_ASSIGN_OR_RETURN(jet::Table table, db.OpenTable(table_name));
    const jet::TableDef& def = table.def();
    if (!def.properties.status.ok()) {
      // The definition is sound, so the schema is still worth showing.
      out += "-- " + def.properties.status.description() + "\n";
    }
    out += "CREATE TABLE [" + def.name + "]\n (\n";
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      const jet::ColumnDef& column = def.columns[i];
      out += "\t[" + column.name + "]\t\t\t" + SchemaTypeName(column);
      // As mdb-schema: Access Booleans are never null; the rest by Required.
      if (column.type == ColumnType::kBoolean || column.properties.required) {
        out += " NOT NULL";
      }
      // Comparing i + 1 with the size avoids subtracting from an unsigned count. With three
      // columns, the first two end in a comma and the last in a bare newline.
      out += i + 1 < def.columns.size() ? ", \n" : "\n";
    }
    out += ");\n";
    for (const jet::LogicalIndexDef& index : def.logical_indexes) {
      // The logical index has the name and kind, the real one the columns and flags. When the
      // lookup finds none, the line still appears, with empty parentheses and no flags.
      const jet::RealIndexDef* real = def.FindRealIndex(index.real_index);
      out += "-- " + std::string(IndexKindName(index.kind)) + " [" + index.name + "] (";
      if (real != nullptr) {
        for (std::size_t k = 0; k < real->columns.size(); ++k) {
          // Index columns are found by column number, not by position in def.columns; a number
          // that matches no column prints as "?".
          const jet::ColumnDef* column = def.FindColumnByNumber(real->columns[k].column_number);
          out += k > 0 ? ", " : "";
          out += column != nullptr ? "[" + column->name + "]" : "?";
          out += real->columns[k].ascending ? "" : " DESC";
        }
        out += ")";
        out += real->unique() ? " unique" : "";
        out += real->ignore_nulls() ? " ignore-nulls" : "";
        out += real->required() ? " required" : "";
      } else {
        out += ")";
      }
      out += "\n";
    }
    out += RulesText(def);
    out += "\n";
  }
  // The relationships between user tables, as comments after the tables.
  JET_ASSIGN_OR_RETURN(const std::vector<jet::Relationship> relationships,
                       jet::ReadRelationships(db));
  // A name the catalog does not know counts as no user table, so the null test must come before
  // the entry is used.
  const auto user_table = [&](const std::string& name) {
    const jet::CatalogEntry* entry = db.FindTable(name);
    return entry != nullptr && entry->is_user_table();
  };
  const auto columns = [](const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += (i > 0 ? ", [" : "[") + names[i] + "]";
    }
    return text;
  };
  bool any = false;
  for (const jet::Relationship& r : relationships) {
    // Both ends must be user tables; one that is not drops the whole relationship.
    if (!user_table(r.table) || !user_table(r.referenced_table)) {
      continue;
    }
    any = true;
    out += "-- relationship [" + r.name + "]: [" + r.table + "] (" + columns(r.columns) +
           ") references [" + r.referenced_table + "] (" + columns(r.referenced_columns) + ")";
    // Enforcement is stated either way, while the flags after it appear only when set, as in
    // "enforced cascade-deletes".
    out += r.enforced() ? " enforced" : " not enforced";
    out += r.one_to_one() ? " one-to-one" : "";
    out += r.cascade_updates() ? " cascade-updates" : "";
    out += r.cascade_deletes() ? " cascade-deletes" : "";
    out += r.cascade_null() ? " cascade-null" : "";
    out += "\n";
  }
  // This tests whether a line was written, not whether relationships exist, as the filter may have
  // skipped them all.
  if (any) {
    out += "\n";
  }
  return out;
}

}  // namespace tarnlow::mdbtool
