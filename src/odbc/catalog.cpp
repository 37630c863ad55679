// The catalog functions, read from the engine's own catalog: table
// definitions for tables, columns, keys and indexes, and MSysRelationships
// for foreign keys. The rows are built in memory; a database holds few
// enough tables for that.
#include <algorithm>

#include "data/errors.h"
#include "data/field_value.h"
#include "jet/relationships.h"
#include "odbc/driver.h"

namespace tarnlow::odbc {
namespace {

using jet::ColumnType;
using jet::Value;
using Rows = std::vector<std::vector<Value>>;

// Describes one column of a catalog result. The size counts characters for text, as in
// FromColumnDef, and is left 0 by the numeric helpers below.
ResultColumn Col(const char* name, ColumnType type, std::uint32_t size = 128,
                 bool nullable = true) {
  ResultColumn c;
  c.name = name;
  c.type = type;
  c.size = size;
  c.nullable = nullable;
  return c;
}
ResultColumn TextCol(const char* name, bool nullable = true) {
  return Col(name, ColumnType::kText, 128, nullable);
}
ResultColumn ShortCol(const char* name, bool nullable = true) {
  return Col(name, ColumnType::kInteger, 0, nullable);
}
ResultColumn LongCol(const char* name, bool nullable = true) {
  return Col(name, ColumnType::kLong, 0, nullable);
}

Value Str(std::string s) {
  return Value::String(std::move(s));
}
// Narrows to 16 bits, enough for the SQL codes, flags and key positions passed here.
Value Short(int v) {
  return Value::Integer(static_cast<std::int16_t>(v));
}
// Narrows to 32 bits, since the catalog columns built with LongCol are 32-bit; a larger value
// would not survive.
Value Long(std::int64_t v) {
  return Value::Long(static_cast<std::int32_t>(v));
}

// A search pattern: % any run, _ any one character, \ escapes; letter case
// ignored, as Jet ignores it in names. Works on UTF-8 code points.
bool Like(std::string_view name, std::string_view pattern) {
  // Both sides are folded first, so the loop below can compare bytes for equality.
  const std::string n = data::FoldCase(name);
  const std::string p = data::FoldCase(pattern);
  // Gives the index after the code point at i by skipping UTF-8 continuation bytes (10xxxxxx). A
  // two-byte letter thus counts as one character for _ and for %.
  auto next = [](std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) {
      ++j;
    }
    return j;
  };
  // Iterative matching with one backtrack point for the last %.
  std::size_t ni = 0, pi = 0, star_p = std::string::npos, star_n = 0;
  // Walks the name once. A % records where to resume; a mismatch lets that % swallow one more
  // character and tries again. For "ab" against "%b", b fails on a, the % takes a, and b then
  // matches. Only the last % needs remembering, because an earlier one can gain nothing by taking
  // more.
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '%') {
      // Starts with the % matching nothing; the pattern resumes right after it.
      star_p = ++pi;
      star_n = ni;
      continue;
    }
    if (pi < p.size()) {
      std::size_t pe = pi;
      bool any = false;
      if (p[pi] == '_') {
        any = true;
        pe = pi + 1;
      } else if (p[pi] == '\\' && pi + 1 < p.size()) {
        pi = pi + 1;
        pe = next(p, pi);
      } else {
        pe = next(p, pi);
      }
      // The name moves by a whole code point even for _, whose own width in the pattern is one
      // byte.
      const std::size_t ne = next(n, ni);
      if (any || n.substr(ni, ne - ni) == p.substr(pi, pe - pi)) {
        ni = ne;
        pi = pe;
        continue;
      }
    }
    // With no % behind it, a mismatch or a pattern that ran out too early is final.
    if (star_p == std::string::npos) {
      return false;
    }
    star_n = next(n, star_n);
    ni = star_n;
    pi = star_p;
  }
  // The name is used up, so what remains of the pattern may only be % signs, each matching
  // nothing.
  while (pi < p.size() && p[pi] == '%') {
    ++pi;
  }
  return pi == p.size();
}

// A name argument: with SQL_ATTR_METADATA_ID an exact name, else a pattern.
bool Matches(const Statement& stmt, std::string_view name, const Name& arg) {
  // A null argument puts no restriction on the name. An empty one does the same in pattern mode,
  // but under SQL_ATTR_METADATA_ID it is an exact name and matches only an empty one.
  if (!arg || arg->empty()) {
    return !arg || stmt.metadata_id == SQL_FALSE ? true : name.empty();
  }
  if (stmt.metadata_id != SQL_FALSE) {
    return data::SameFolded(name, *arg);
  }
  return Like(name, *arg);
}

// Lists the names of system or user tables, as `system` chooses, that pass Matches, in the order
// TableNames gives them.
std::vector<std::string> MatchingTables(Statement& stmt, const Name& table, bool system) {
  std::vector<std::string> out;
  for (std::string& name : Database(*stmt.dbc).TableNames(system)) {
    if (Matches(stmt, name, table)) {
      out.push_back(std::move(name));
    }
  }
  return out;
}

// The one table a key or index function names: exactly, never a pattern.
std::optional<jet::TableDef> NamedTable(Statement& stmt, const Name& table) {
  // The lookup below dereferences `table`, so it depends on Fail not returning.
  if (!table || table->empty()) {
    Fail("HY009", "Не указано имя таблицы");
  }
  try {
    return Database(*stmt.dbc).TableDefinition(*table);
  } catch (const data::DataError& e) {
    // Only this kind of failure means that the table is absent; others, such as a damaged file,
    // must reach the caller rather than look like an empty result.
    if (e.kind() == data::FailureKind::kNotApplicable) {
      return std::nullopt;  // no such table: an empty result, as ODBC asks
    }
    throw;
  }
}

// Splits a comma-separated type list, with or without quotes, into folded names: "'TABLE', view"
// gives TABLE and VIEW in folded form. A null list or one of blanks gives an empty vector, which
// Tables takes as no filter.
std::vector<std::string> TypeList(const Name& types) {
  std::vector<std::string> out;
  if (!types) {
    return out;
  }
  std::string item;
  // The added comma closes the last item, so the loop needs no separate step after it.
  for (char c : *types + ",") {
    if (c == ',') {
      while (!item.empty() && item.front() == ' ') {
        item.erase(0, 1);
      }
      while (!item.empty() && item.back() == ' ') {
        item.pop_back();
      }
      // Quotes come off only after the blanks around them, and only as a pair; the length check
      // keeps a lone quote from counting as both.
      if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') {
        item = item.substr(1, item.size() - 2);
      }
      if (!item.empty()) {
        out.push_back(data::FoldCase(item));
      }
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

// An unknown column number gives an empty name, so a key row is still produced for it.
std::string ColumnNameByNumber(const jet::TableDef& def, std::uint16_t number) {
  const jet::ColumnDef* c = def.FindColumnByNumber(number);
  return c != nullptr ? c->name : std::string();
}

// Puts a table column into the form TypeInfoOf takes, so that Columns derives its SQL types from
// the same function as TypeInfo.
ResultColumn FromColumnDef(const jet::TableDef& def, const jet::ColumnDef& column) {
  ResultColumn r;
  r.name = column.name;
  r.table = def.name;
  r.base_column = column.name;
  r.type = column.type;
  // Text lengths are stored in bytes at two per character: 510 becomes 255. Other types keep the
  // byte length.
  r.size = column.type == ColumnType::kText ? column.length / 2u : column.length;
  r.nullable = !column.properties.required;
  r.auto_number = column.auto_number();
  r.precision = column.precision;
  r.scale = column.scale;
  return r;
}

}  // namespace

// Answers the three special enumerations first, then lists tables by type and name pattern. The
// enumerations need the other arguments to be empty strings, not null, so a null argument leads to
// the ordinary listing.
SQLRETURN Tables(Statement& stmt, const Name& catalog, const Name& schema, const Name& table,
                 const Name& types) {
  std::vector<ResultColumn> columns = {TextCol("TABLE_CAT"), TextCol("TABLE_SCHEM"),
                                       TextCol("TABLE_NAME"), TextCol("TABLE_TYPE"),
                                       TextCol("REMARKS")};
  Rows rows;
  auto null_row = [] { return std::vector<Value>(5); };
  // The special enumerations ODBC defines: catalogs, schemas, table types.
  if (catalog && *catalog == SQL_ALL_CATALOGS && schema && schema->empty() && table &&
      table->empty()) {
    // This engine has no catalogs to list, so the result has its columns but no rows; the schema
    // request below ends the same way.
    SetResult(stmt, std::move(columns), std::move(rows));
    return SQL_SUCCESS;
  }
  if (schema && *schema == SQL_ALL_SCHEMAS && catalog && catalog->empty() && table &&
      table->empty()) {
    SetResult(stmt, std::move(columns), std::move(rows));
    return SQL_SUCCESS;
  }
  if (types && *types == SQL_ALL_TABLE_TYPES && catalog && catalog->empty() && schema &&
      schema->empty() && table && table->empty()) {
    // Only the type column is filled, as ODBC requires for this enumeration. Both types are listed
    // whether or not the file has such tables.
    for (const char* type : {"SYSTEM TABLE", "TABLE"}) {
      auto row = null_row();
      row[3] = Str(type);
      rows.push_back(std::move(row));
    }
    SetResult(stmt, std::move(columns), std::move(rows));
    return SQL_SUCCESS;
  }
  // Catalog and schema play no part from here on; the table name and the types do the filtering.
  const std::vector<std::string> wanted = TypeList(types);
  auto want = [&](const char* type) {
    return wanted.empty() ||
           std::find(wanted.begin(), wanted.end(), data::FoldCase(type)) != wanted.end();
  };
  // SYSTEM TABLE comes first because ODBC orders this result by TABLE_TYPE, and nothing sorts the
  // rows later.
  for (const auto& [type, system] : {std::pair{"SYSTEM TABLE", true}, std::pair{"TABLE", false}}) {
    if (!want(type)) {
      continue;
    }
    for (std::string& name : MatchingTables(stmt, table, system)) {
      auto row = null_row();
      row[2] = Str(std::move(name));
      row[3] = Str(type);
      rows.push_back(std::move(row));
    }
  }
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// Builds one row per matching column of each matching user table; system tables are not searched.
// Cells that are not assigned, such as the catalog and schema, keep their default Value.
SQLRETURN Columns(Statement& stmt, const Name& table, const Name& column) {
  std::vector<ResultColumn> columns = {TextCol("TABLE_CAT"),
                                       TextCol("TABLE_SCHEM"),
                                       TextCol("TABLE_NAME", false),
                                       TextCol("COLUMN_NAME", false),
                                       ShortCol("DATA_TYPE", false),
                                       TextCol("TYPE_NAME", false),
                                       LongCol("COLUMN_SIZE"),
                                       LongCol("BUFFER_LENGTH"),
                                       ShortCol("DECIMAL_DIGITS"),
                                       ShortCol("NUM_PREC_RADIX"),
                                       ShortCol("NULLABLE", false),
                                       TextCol("REMARKS"),
                                       TextCol("COLUMN_DEF"),
                                       ShortCol("SQL_DATA_TYPE", false),
                                       ShortCol("SQL_DATETIME_SUB"),
                                       LongCol("CHAR_OCTET_LENGTH"),
                                       LongCol("ORDINAL_POSITION", false),
                                       TextCol("IS_NULLABLE")};
  Rows rows;
  data::Connection& db = Database(*stmt.dbc);
  for (const std::string& name : MatchingTables(stmt, table, false)) {
    const jet::TableDef def = db.TableDefinition(name);
    // In the order of the table's columns as a SELECT * gives them.
    std::vector<const jet::ColumnDef*> ordered;
    // The pointers refer into `def`, which therefore has to outlive the sorted list.
    for (const auto& c : def.columns) {
      ordered.push_back(&c);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->ordinal < b->ordinal; });
    int position = 0;
    for (const jet::ColumnDef* c : ordered) {
      // Counted before the filter, so ORDINAL_POSITION is the place in the table and not in the
      // result: a pattern that matches only the third column still reports 3.
      ++position;
      if (!Matches(stmt, c->name, column)) {
        continue;
      }
      const ResultColumn rc = FromColumnDef(def, *c);
      const SqlTypeInfo t = TypeInfoOf(rc);
      const bool datetime = t.sql_type == SQL_TYPE_TIMESTAMP;
      const bool textual = c->is_textual();
      std::vector<Value> row(columns.size());
      row[2] = Str(def.name);
      row[3] = Str(c->name);
      row[4] = Short(t.sql_type);
      row[5] = Str(t.type_name);
      row[6] = Long(static_cast<std::int64_t>(t.column_size));
      row[7] = Long(t.octet_length);
      // A timestamp has no radix but does have fractional digits, hence the second condition; for
      // text both cells stay unset.
      if (t.radix != 0 || datetime) {
        row[8] = Short(t.decimal_digits);
      }
      if (t.radix != 0) {
        row[9] = Short(t.radix);
      }
      row[10] = Short(rc.nullable ? SQL_NULLABLE : SQL_NO_NULLS);
      // A column without a default leaves COLUMN_DEF unset, which differs from a default that is
      // an empty string.
      if (c->properties.default_value) {
        row[12] = Str(*c->properties.default_value);
      }
      // ODBC splits date types in two here: the general SQL_DATETIME in this cell and the subcode
      // in the next, while DATA_TYPE above keeps the concise type.
      row[13] = Short(datetime ? SQL_DATETIME : t.sql_type);
      if (datetime) {
        row[14] = Short(SQL_CODE_TIMESTAMP);
      }
      // CHAR_OCTET_LENGTH applies to character and binary data only.
      if (textual || c->type == ColumnType::kBinary || c->type == ColumnType::kOle) {
        row[15] = Long(t.octet_length);
      }
      row[16] = Long(position);
      row[17] = Str(rc.nullable ? "YES" : "NO");
      rows.push_back(std::move(row));
    }
  }
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// A logical index carries the name and the kind, while the real index it points to carries the
// columns; this joins the two for the primary key. A missing table, or one without a primary key,
// gives an empty result.
SQLRETURN PrimaryKeys(Statement& stmt, const Name& table) {
  std::vector<ResultColumn> columns = {TextCol("TABLE_CAT"),         TextCol("TABLE_SCHEM"),
                                       TextCol("TABLE_NAME", false), TextCol("COLUMN_NAME", false),
                                       ShortCol("KEY_SEQ", false),   TextCol("PK_NAME")};
  Rows rows;
  if (const auto def = NamedTable(stmt, table)) {
    for (const auto& logical : def->logical_indexes) {
      if (logical.kind != jet::IndexKind::kPrimaryKey) {
        continue;
      }
      const jet::RealIndexDef* real = def->FindRealIndex(logical.real_index);
      if (real == nullptr) {
        continue;
      }
      int seq = 0;
      for (const auto& key : real->columns) {
        std::vector<Value> row(columns.size());
        row[2] = Str(def->name);
        row[3] = Str(ColumnNameByNumber(*def, key.column_number));
        // KEY_SEQ counts from 1 in key order, so the rows already come out in the order ODBC asks
        // for.
        row[4] = Short(++seq);
        row[5] = Str(logical.name);
        rows.push_back(std::move(row));
      }
      // A table has one primary key, so the search ends with the first whose real index is found.
      break;
    }
  }
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// Gives one row for the table itself, then one per column of each index. `unique` narrows the
// index rows only, so the table row comes in either case.
SQLRETURN Statistics(Statement& stmt, const Name& table, SQLUSMALLINT unique) {
  std::vector<ResultColumn> columns = {
      TextCol("TABLE_CAT"),         TextCol("TABLE_SCHEM"),
      TextCol("TABLE_NAME", false), ShortCol("NON_UNIQUE"),
      TextCol("INDEX_QUALIFIER"),   TextCol("INDEX_NAME"),
      ShortCol("TYPE", false),      ShortCol("ORDINAL_POSITION"),
      TextCol("COLUMN_NAME"),       Col("ASC_OR_DESC", ColumnType::kText, 1),
      LongCol("CARDINALITY"),       LongCol("PAGES"),
      TextCol("FILTER_CONDITION")};
  Rows rows;
  if (const auto def = NamedTable(stmt, table)) {
    // The table row carries the row count as its cardinality. It stays ahead of the index rows
    // because only the index list is sorted.
    std::vector<Value> stat(columns.size());
    stat[2] = Str(def->name);
    stat[6] = Short(SQL_TABLE_STAT);
    stat[10] = Long(def->row_count);
    rows.push_back(std::move(stat));
    // ODBC's order: unique indexes first, then by name.
    std::vector<const jet::LogicalIndexDef*> indexes;
    for (const auto& logical : def->logical_indexes) {
      const jet::RealIndexDef* real = def->FindRealIndex(logical.real_index);
      // Indexes that exist for a foreign key are left out. Dropping those without a real index
      // here lets the sort and the loop below dereference FindRealIndex unchecked.
      if (real == nullptr || logical.kind == jet::IndexKind::kForeignKey) {
        continue;
      }
      if (unique == SQL_INDEX_UNIQUE && !real->unique()) {
        continue;
      }
      indexes.push_back(&logical);
    }
    std::sort(indexes.begin(), indexes.end(), [&](const auto* a, const auto* b) {
      const bool ua = def->FindRealIndex(a->real_index)->unique();
      const bool ub = def->FindRealIndex(b->real_index)->unique();
      // When just one of the two is unique it goes first; otherwise the folded names decide, so
      // letter case does not affect the order.
      return ua != ub ? ua : data::FoldCase(a->name) < data::FoldCase(b->name);
    });
    for (const jet::LogicalIndexDef* logical : indexes) {
      const jet::RealIndexDef* real = def->FindRealIndex(logical->real_index);
      int position = 0;
      for (const auto& key : real->columns) {
        std::vector<Value> row(columns.size());
        row[2] = Str(def->name);
        // The column is NON_UNIQUE, so the sense is reversed: a unique index reports SQL_FALSE.
        row[3] = Short(real->unique() ? SQL_FALSE : SQL_TRUE);
        row[5] = Str(logical->name);
        row[6] = Short(SQL_INDEX_OTHER);
        row[7] = Short(++position);
        row[8] = Str(ColumnNameByNumber(*def, key.column_number));
        row[9] = Str(key.ascending ? "A" : "D");
        rows.push_back(std::move(row));
      }
    }
  }
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// Lists relationships by referenced table, by referencing table, or by both, in which case a row
// must match both. At least one name is needed.
SQLRETURN ForeignKeys(Statement& stmt, const Name& pk_table, const Name& fk_table) {
  std::vector<ResultColumn> columns = {TextCol("PKTABLE_CAT"),
                                       TextCol("PKTABLE_SCHEM"),
                                       TextCol("PKTABLE_NAME", false),
                                       TextCol("PKCOLUMN_NAME", false),
                                       TextCol("FKTABLE_CAT"),
                                       TextCol("FKTABLE_SCHEM"),
                                       TextCol("FKTABLE_NAME", false),
                                       TextCol("FKCOLUMN_NAME", false),
                                       ShortCol("KEY_SEQ", false),
                                       ShortCol("UPDATE_RULE"),
                                       ShortCol("DELETE_RULE"),
                                       TextCol("FK_NAME"),
                                       TextCol("PK_NAME"),
                                       ShortCol("DEFERRABILITY")};
  const bool has_pk = pk_table && !pk_table->empty();
  const bool has_fk = fk_table && !fk_table->empty();
  if (!has_pk && !has_fk) {
    Fail("HY009", "Не указана ни первичная, ни внешняя таблица");
  }
  Rows rows;
  data::Connection& db = Database(*stmt.dbc);
  // The relationships Access keeps: one MSysRelationships row per column
  // pair, szObject the referencing table, szReferencedObject the referenced.
  // A file without the table (not made by Access) has no relationships.
  const auto rel = NamedTable(stmt, Name("MSysRelationships"));
  if (!rel) {
    SetResult(stmt, std::move(columns), std::move(rows));
    return SQL_SUCCESS;
  }
  // Finds columns by name, since their places may differ between files; the ordinal then serves as
  // the index into each row read below.
  auto ordinal = [&](const char* name) -> std::optional<std::size_t> {
    const jet::ColumnDef* c = rel->FindColumn(name);
    return c != nullptr ? std::optional<std::size_t>(c->ordinal) : std::nullopt;
  };
  const auto object = ordinal("szObject"), column = ordinal("szColumn"),
             referenced = ordinal("szReferencedObject"),
             referenced_column = ordinal("szReferencedColumn"), name = ordinal("szRelationship"),
             position = ordinal("icolumn"), flags = ordinal("grbit");
  // These four make up a column pair, and without one of them no row can be built. The
  // relationship name, position and flags are optional and have fallbacks.
  if (object && column && referenced && referenced_column) {
    for (const auto& r : db.ReadAllRows("MSysRelationships")) {
      // A missing column or a value that is not text becomes an empty string, so later text()
      // calls on these cells meet text.
      const auto text = [&](std::optional<std::size_t> i) {
        return i && r[*i].kind() == jet::ValueKind::kText ? r[*i].text() : std::string();
      };
      const std::string fk = text(object), pk = text(referenced);
      if ((has_pk && !data::SameFolded(pk, *pk_table)) ||
          (has_fk && !data::SameFolded(fk, *fk_table))) {
        continue;
      }
      // These are the values used when a column is missing: KEY_SEQ then becomes 1 and both rules
      // SQL_NO_ACTION.
      std::int64_t seq = 0, grbit = 0;
      if (position) {
        (void)r[*position].AsInt64(seq);
      }
      if (flags) {
        (void)r[*flags].AsInt64(grbit);
      }
      std::vector<Value> row(columns.size());
      row[2] = Str(pk);
      row[3] = Str(text(referenced_column));
      row[6] = Str(fk);
      row[7] = Str(text(column));
      // icolumn counts from 0 and KEY_SEQ from 1, so the first column pair reports 1.
      row[8] = Short(static_cast<int>(seq + 1));
      row[9] = Short((grbit & jet::kRelationshipCascadeUpdates) != 0 ? SQL_CASCADE : SQL_NO_ACTION);
      row[10] =
          Short((grbit & jet::kRelationshipCascadeDeletes) != 0 ? SQL_CASCADE : SQL_NO_ACTION);
      row[11] = Str(text(name));
      row[13] = Short(SQL_NOT_DEFERRABLE);
      rows.push_back(std::move(row));
    }
  }
  // Orders by referencing table, relationship and KEY_SEQ, which keeps the column pairs of a
  // composite key together and in sequence. The three cells read here are set on each row above,
  // so the accessors find the kinds they expect.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    auto key = [](const std::vector<Value>& r) {
      return std::make_tuple(data::FoldCase(r[6].text()), data::FoldCase(r[11].text()),
                             r[8].integer());
    };
    return key(a) < key(b);
  });
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// Describes the supported types, or just those with the SQL type asked for. Each entry goes
// through TypeInfoOf as a made-up column, so the types match those that Columns reports; a type
// with no entry gives an empty result.
SQLRETURN TypeInfo(Statement& stmt, SQLSMALLINT data_type) {
  std::vector<ResultColumn> columns = {TextCol("TYPE_NAME", false),
                                       ShortCol("DATA_TYPE", false),
                                       LongCol("COLUMN_SIZE"),
                                       TextCol("LITERAL_PREFIX"),
                                       TextCol("LITERAL_SUFFIX"),
                                       TextCol("CREATE_PARAMS"),
                                       ShortCol("NULLABLE", false),
                                       ShortCol("CASE_SENSITIVE", false),
                                       ShortCol("SEARCHABLE", false),
                                       ShortCol("UNSIGNED_ATTRIBUTE"),
                                       ShortCol("FIXED_PREC_SCALE", false),
                                       ShortCol("AUTO_UNIQUE_VALUE"),
                                       TextCol("LOCAL_TYPE_NAME"),
                                       ShortCol("MINIMUM_SCALE"),
                                       ShortCol("MAXIMUM_SCALE"),
                                       ShortCol("SQL_DATA_TYPE", false),
                                       ShortCol("SQL_DATETIME_SUB"),
                                       LongCol("NUM_PREC_RADIX"),
                                       ShortCol("INTERVAL_PRECISION")};
  struct Entry {
    ColumnType type;
    bool auto_number;
    std::uint32_t size;
    const char* prefix;
    const char* create_params;
  };
  // Ordered by DATA_TYPE, as ODBC asks.
  static const Entry kEntries[] = {
      {ColumnType::kGuid, false, 0, "'", nullptr},
      {ColumnType::kMemo, false, 0, "'", nullptr},
      {ColumnType::kText, false, 255, "'", "max length"},
      {ColumnType::kBoolean, false, 0, nullptr, nullptr},
      {ColumnType::kByte, false, 0, nullptr, nullptr},
      {ColumnType::kOle, false, 0, "0x", nullptr},
      {ColumnType::kBinary, false, 255, "0x", "max length"},
      {ColumnType::kNumeric, false, 0, nullptr, "precision,scale"},
      {ColumnType::kCurrency, false, 0, nullptr, nullptr},
      {ColumnType::kLong, true, 0, nullptr, nullptr},
      {ColumnType::kLong, false, 0, nullptr, nullptr},
      {ColumnType::kInteger, false, 0, nullptr, nullptr},
      {ColumnType::kSingle, false, 0, nullptr, nullptr},
      {ColumnType::kDouble, false, 0, nullptr, nullptr},
      {ColumnType::kDateTime, false, 0, "#", nullptr},
  };
  Rows rows;
  for (const Entry& e : kEntries) {
    ResultColumn rc;
    rc.type = e.type;
    rc.auto_number = e.auto_number;
    rc.size = e.size;
    // The highest precision, repeated as the maximum scale of kNumeric below.
    rc.precision = 28;
    const SqlTypeInfo t = TypeInfoOf(rc);
    // The older SQL_TIMESTAMP code is accepted as well, so applications written for ODBC 2 still
    // find the date type.
    if (data_type != SQL_ALL_TYPES && data_type != t.sql_type &&
        !(data_type == SQL_TIMESTAMP && t.sql_type == SQL_TYPE_TIMESTAMP)) {
      continue;
    }
    const bool datetime = t.sql_type == SQL_TYPE_TIMESTAMP;
    std::vector<Value> row(columns.size());
    row[0] = Str(t.type_name);
    row[1] = Short(t.sql_type);
    row[2] = Long(static_cast<std::int64_t>(t.column_size));
    if (e.prefix != nullptr) {
      row[3] = Str(e.prefix);
      // Quotes and # close a literal with the same mark that opens it, while a 0x literal has no
      // suffix.
      if (std::string_view(e.prefix) != "0x") {
        row[4] = Str(e.prefix);
      }
    }
    if (e.create_params != nullptr) {
      row[5] = Str(e.create_params);
    }
    row[6] = Short(SQL_NULLABLE);
    row[7] = Short(SQL_FALSE);
    // SQL_PRED_CHAR says that memo and OLE columns can be searched only with LIKE.
    row[8] = Short(e.type == ColumnType::kMemo || e.type == ColumnType::kOle ? SQL_PRED_CHAR
                                                                             : SQL_SEARCHABLE);
    // A zero radix marks a type that is not numeric, for which sign, automatic numbering and radix
    // do not apply; those cells stay unset.
    if (t.radix != 0) {
      row[9] = Short(t.is_unsigned ? SQL_TRUE : SQL_FALSE);
    }
    row[10] = Short(e.type == ColumnType::kCurrency ? SQL_TRUE : SQL_FALSE);
    if (t.radix != 0) {
      row[11] = Short(e.auto_number ? SQL_TRUE : SQL_FALSE);
    }
    row[12] = Str(t.type_name);
    if (t.radix == 10 || datetime) {
      row[13] = Short(0);
      // kNumeric columns choose their own scale, from 0 to 28; the other types report their
      // decimal digits.
      row[14] = Short(e.type == ColumnType::kNumeric ? 28 : t.decimal_digits);
    }
    row[15] = Short(datetime ? SQL_DATETIME : t.sql_type);
    if (datetime) {
      row[16] = Short(SQL_CODE_TIMESTAMP);
    }
    if (t.radix != 0) {
      row[17] = Long(t.radix);
    }
    rows.push_back(std::move(row));
  }
  SetResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

}  // namespace tarnlow::odbc
