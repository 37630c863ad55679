/*
 * Reads the stored relationships and keeps references between rows consistent while changes are
 * staged in a write unit. ForTable pairs foreign-key indexes of the writer's table with their
 * counterparts and files each resolved key under refers_ or referred_, by the side the table
 * takes. Check searches the indexes and refuses a change that would break a reference no cascade
 * covers; Cascade finds the referring rows by the old key and stages their deletion or update.
 * Writers opened for a cascade are pointed at the same Shared, whose changed rows and depth bound
 * the recursion.
 */
#include "jet/relationships.h"

#include <algorithm>

#include "jet/format/catalog.h"
#include "jet/format/tdef_format.h"
#include "jet/format/text_codec.h"
#include "jet/index/index_tree.h"
#include "jet/table_writer.h"
#include "jet/write/index_store.h"

namespace tarnlow::jet {
namespace {

// A cascade that goes deeper than this is refused: a chain of relationships
// (a table referring to itself, row after row) long enough to exhaust the
// stack is no database to be changed by one save.
constexpr std::size_t kMaxCascadeDepth = 200;

// A null is returned as an empty string, so callers can't tell the two apart; ReadRelationships
// later treats an empty column name as a missing one.
Result<std::string> TextOf(const Row& row, std::string_view column) {
  JET_ASSIGN_OR_RETURN(const Value value, row.Get(column));
  if (value.is_null()) {
    return std::string();
  }
  if (value.kind() != ValueKind::kText) {
    return Failure{kErrorCorrupt, "В таблице «" + std::string(kRelationshipsTableName) +
                                      "» поле «" + std::string(column) + "» не текст"};
  }
  return value.text();
}

Result<std::int64_t> NumberOf(const Row& row, std::string_view column) {
  JET_ASSIGN_OR_RETURN(const Value value, row.Get(column));
  std::int64_t n = 0;
  if (!value.AsInt64(n)) {
    return Failure{kErrorCorrupt, "В таблице «" + std::string(kRelationshipsTableName) +
                                      "» поле «" + std::string(column) + "» не число"};
  }
  return n;
}

const CatalogEntry* TableAtPage(const Database& database, PageNumber tdef_page) {
  for (const CatalogEntry& entry : database.catalog().entries) {
    if (entry.is_table() && entry.tdef_page() == tdef_page) {
      return &entry;
    }
  }
  return nullptr;
}

// The comparison is made as signed 32-bit, the type in which related_index is stored and in which
// a negative value marks an index ForTable skips.
const LogicalIndexDef* LogicalByNumber(const TableDef& def, std::int32_t number) {
  for (const LogicalIndexDef& logical : def.logical_indexes) {
    if (static_cast<std::int32_t>(logical.number) == number) {
      return &logical;
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- reading

Result<std::vector<Relationship>> ReadRelationships(Database& database) {
  // A database without the relationships table yields an empty list rather than a failure.
  std::vector<Relationship> out;
  if (database.FindTable(kRelationshipsTableName) == nullptr) {
    return out;
  }
  JET_ASSIGN_OR_RETURN(Table table, database.OpenTable(kRelationshipsTableName));
  JET_ASSIGN_OR_RETURN(Cursor cursor, table.Scan());
  const auto bad = [&](const std::string& name, const std::string& why) {
    return Failure{kErrorCorrupt, "В таблице «" + std::string(kRelationshipsTableName) +
                                      "» базы данных «" + database.path() + "» связь «" + name +
                                      "» описана неверно: " + why};
  };
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      break;
    }
    const Row& row = cursor.row();
    JET_ASSIGN_OR_RETURN(std::string name, TextOf(row, "szRelationship"));
    JET_ASSIGN_OR_RETURN(const std::int64_t flags, NumberOf(row, "grbit"));
    JET_ASSIGN_OR_RETURN(const std::int64_t count, NumberOf(row, "ccolumn"));
    JET_ASSIGN_OR_RETURN(const std::int64_t at, NumberOf(row, "icolumn"));
    JET_ASSIGN_OR_RETURN(std::string table_name, TextOf(row, "szObject"));
    JET_ASSIGN_OR_RETURN(std::string column, TextOf(row, "szColumn"));
    JET_ASSIGN_OR_RETURN(std::string referenced, TextOf(row, "szReferencedObject"));
    JET_ASSIGN_OR_RETURN(std::string referenced_column, TextOf(row, "szReferencedColumn"));
    // The count is bounded before it sizes the column vectors, and the position must lie in
    // 0..count-1. With a count of 2, positions 0 and 1 pass and 2 is rejected, so the slot access
    // below stays within the vectors.
    if (count < 1 || count > static_cast<std::int64_t>(kRealIndexColumnSlots) || at < 0 ||
        at >= count) {
      return bad(name, "номер поля " + std::to_string(at) + " из " + std::to_string(count));
    }
    // Rows of one relationship are gathered by name and may come in any order, since each carries
    // its own position. For a two-column relationship whose row for position 1 is read first, slot
    // 1 is filled and slot 0 stays empty until its row arrives. The table names and flags are
    // taken from the first row met; later rows must agree on the count and both tables.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const Relationship& r) { return NamesEqual(r.name, name); });
    if (it == out.end()) {
      Relationship r;
      r.name = std::move(name);
      r.table = std::move(table_name);
      r.referenced_table = std::move(referenced);
      r.flags = static_cast<std::uint32_t>(flags);
      r.columns.resize(static_cast<std::size_t>(count));
      r.referenced_columns.resize(static_cast<std::size_t>(count));
      out.push_back(std::move(r));
      it = out.end() - 1;
    } else if (it->columns.size() != static_cast<std::size_t>(count) ||
               !NamesEqual(it->table, table_name) ||
               !NamesEqual(it->referenced_table, referenced)) {
      return bad(it->name, "строки связи называют разные таблицы или число полей");
    }
    const auto slot = static_cast<std::size_t>(at);
    // An empty name marks a slot that is still free. Errors from here on use it->name, because
    // `name` has been moved from when this row created the relationship.
    if (!it->columns[slot].empty()) {
      return bad(it->name, "поле номер " + std::to_string(at) + " описано дважды");
    }
    it->columns[slot] = std::move(column);
    it->referenced_columns[slot] = std::move(referenced_column);
  }
  // Gaps can only be detected once the whole table has been read, as the missing row might have
  // been the last one. After this loop each returned relationship has a non-empty name in every
  // slot on both sides.
  for (const Relationship& r : out) {
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      if (r.columns[i].empty() || r.referenced_columns[i].empty()) {
        return bad(r.name, "нет поля номер " + std::to_string(i));
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- enforcing

// One enforced relationship, resolved against both tables' definitions.
struct ReferentialIntegrity::ForeignKey {
  std::string name;
  std::shared_ptr<const TableDef> referring;   // the table whose rows refer
  std::shared_ptr<const TableDef> referenced;  // the table referred to
  // Both index pointers refer to elements inside the definitions held by the two shared_ptrs
  // above, so they are valid only as long as those definitions are kept.
  const RealIndexDef* referring_index = nullptr;
  const RealIndexDef* referenced_index = nullptr;
  std::string referring_index_name;
  std::string referenced_index_name;
  // Column ordinals, pair by pair.
  std::vector<std::size_t> referring_columns;
  std::vector<std::size_t> referenced_columns;
  // The leading key columns of each index, as positions among the pairs.
  std::vector<std::size_t> referring_key;
  std::vector<std::size_t> referenced_key;
  KeyEncoder referring_encoder;
  KeyEncoder referenced_encoder;
  bool cascade_updates = false;
  bool cascade_deletes = false;
  bool cascade_null = false;

  bool self() const { return referring->tdef_page == referenced->tdef_page; }

  // The pairs' values of `row` (of the `referring` or the referenced table),
  // in the key order of `key`; nullopt when one of them is null.
  static std::optional<std::vector<Value>> Values(const RowValues& row,
                                                  const std::vector<std::size_t>& columns,
                                                  const std::vector<std::size_t>& key) {
    std::vector<Value> values;
    values.reserve(key.size());
    for (const std::size_t pair : key) {
      // Two lookups are involved: `key` gives the position of a pair, and `columns` turns that
      // position into a column ordinal. With columns {3, 5} and key {1, 0} the result is row[5]
      // followed by row[3], the order in which the index expects its values.
      const Value& value = row[columns[pair]];
      if (value.is_null()) {
        return std::nullopt;
      }
      values.push_back(value);
    }
    return values;
  }
};

// What the writers of one save share: the writers its cascades open, and
// the rows the unit has changed so far.
struct ReferentialIntegrity::Shared {
  // The writer for which this Shared was created. WriterFor hands it out again when a cascade
  // comes back to its table, instead of opening a second writer for the same table.
  TableWriter* root = nullptr;
  std::map<PageNumber, std::unique_ptr<TableWriter>> writers;  // by TDEF page
  std::uint64_t unit_id = 0;
  std::set<std::pair<PageNumber, std::uint32_t>> changed;  // (TDEF page, packed locator)
  std::size_t depth = 0;

  // Forgets what an earlier unit changed.
  void Follow(const WriteUnit& unit) {
    // Only the set of changed rows belongs to a unit. The opened writers are kept for the next
    // one, and several saves staged in the same unit go on adding to the same set.
    if (unit.id() != unit_id) {
      unit_id = unit.id();
      changed.clear();
    }
  }
};

ReferentialIntegrity::ReferentialIntegrity(Database& database, TableWriter& writer)
    : database_(database), writer_(writer) {}

// Defaulted here because Shared and ForeignKey are complete types only in this source file, and
// destroying their owners needs the full definitions.
ReferentialIntegrity::~ReferentialIntegrity() = default;

namespace {

// The ordinals of `names` in `def`; nullopt when one is missing.
std::optional<std::vector<std::size_t>> Ordinals(const TableDef& def,
                                                 const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const std::string& name : names) {
    const ColumnDef* column = def.FindColumn(name);
    if (column == nullptr) {
      return std::nullopt;
    }
    out.push_back(column->ordinal);
  }
  return out;
}

// For each leading column of `index`, its position among `columns` (the
// pairs' ordinals in `def`); nullopt unless the pairs are exactly the
// index's leading columns.
std::optional<std::vector<std::size_t>> KeyOrder(const TableDef& def, const RealIndexDef& index,
                                                 const std::vector<std::size_t>& columns) {
  // The index may have more columns than the relationship, as the searches use a key prefix, but
  // not fewer.
  if (index.columns.size() < columns.size()) {
    return std::nullopt;
  }
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ColumnDef* column = def.FindColumnByNumber(index.columns[k].column_number);
    if (column == nullptr) {
      return std::nullopt;
    }
    // The pairs need not be listed in index order. If their ordinals are {3, 5} and the index runs
    // over column 5 and then column 3, the result is {1, 0}. An index column that belongs to no
    // pair ends the match, since a prefix built around it would have a gap.
    const auto at = std::find(columns.begin(), columns.end(), column->ordinal);
    if (at == columns.end()) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::size_t>(at - columns.begin()));
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<ReferentialIntegrity>> ReferentialIntegrity::ForTable(Database& database,
                                                                             TableWriter& writer) {
  const TableDef& def = writer.def();
  const bool any = std::any_of(
      def.logical_indexes.begin(), def.logical_indexes.end(), [](const LogicalIndexDef& logical) {
        return logical.kind == IndexKind::kForeignKey && logical.related_index >= 0;
      });
  // A null pointer is a successful result here, meaning there is nothing to enforce; callers must
  // test for it before use.
  if (def.table_type == kTableTypeSystem || !any) {
    return std::unique_ptr<ReferentialIntegrity>();
  }
  std::unique_ptr<ReferentialIntegrity> out(new ReferentialIntegrity(database, writer));
  out->own_shared_ = std::make_unique<Shared>();
  out->own_shared_->root = &writer;
  out->shared_ = out->own_shared_.get();
  JET_ASSIGN_OR_RETURN(const std::vector<Relationship> relationships, ReadRelationships(database));
  // One shared copy of the writer's definition serves all keys, so the index pointers taken from
  // it do not depend on the writer's own object.
  const auto own = std::make_shared<const TableDef>(def);
  const auto unsupported = [&](const std::string& name, const std::string& why) {
    // The first reason found is kept and later ones are dropped. Except for a failure to read, a
    // relationship that can't be resolved doesn't stop the loop, so the others are still set up.
    if (out->unsupported_.empty()) {
      out->unsupported_ = "связь «" + name + "» нельзя соблюсти: " + why;
    }
  };
  for (const LogicalIndexDef& logical : def.logical_indexes) {
    if (logical.kind != IndexKind::kForeignKey || logical.related_index < 0) {
      continue;
    }
    // True when the writer's table is the one whose rows refer. A table related to itself has a
    // foreign-key index for each side, so one relationship can be resolved twice, once into
    // refers_ and once into referred_.
    const bool referring = logical.related_table_type == kRelatedTableReferring;
    const CatalogEntry* entry = TableAtPage(database, logical.related_table_page);
    if (entry == nullptr) {
      unsupported(logical.name,
                  "нет таблицы на странице " + std::to_string(logical.related_table_page));
      continue;
    }
    std::shared_ptr<const TableDef> other = own;
    // For a relationship of the table to itself the definition already held is reused, and no
    // second table is opened.
    if (entry->tdef_page() != def.tdef_page) {
      JET_ASSIGN_OR_RETURN(Table table, database.OpenTable(*entry));
      other = std::make_shared<const TableDef>(table.def());
    }
    const LogicalIndexDef* counterpart = LogicalByNumber(*other, logical.related_index);
    if (counterpart == nullptr || counterpart->kind != IndexKind::kForeignKey) {
      unsupported(logical.name, "в таблице «" + other->name + "» нет парного индекса");
      continue;
    }
    auto key = std::make_shared<ForeignKey>();
    key->referring = referring ? own : other;
    key->referenced = referring ? other : own;
    const LogicalIndexDef& referring_logical = referring ? logical : *counterpart;
    const LogicalIndexDef& referenced_logical = referring ? *counterpart : logical;
    // Access names the relationship after the referring side's index.
    key->name = referring_logical.name;
    key->referring_index = key->referring->FindRealIndex(referring_logical.real_index);
    key->referenced_index = key->referenced->FindRealIndex(referenced_logical.real_index);
    key->referring_index_name = referring_logical.name;
    key->referenced_index_name = referenced_logical.name;
    // The cascade flags are read from the index in the writer's own table, whichever side that is,
    // and not from the counterpart.
    key->cascade_updates = logical.cascade_updates;
    key->cascade_deletes = logical.cascade_deletes;
    key->cascade_null = logical.cascade_null;
    if (key->referring_index == nullptr || key->referenced_index == nullptr) {
      unsupported(key->name, "индекс связи ссылается на несуществующий индекс");
      continue;
    }
    // The pairs: MSysRelationships' when it has the relationship, else the
    // two indexes' columns in order.
    const auto described =
        std::find_if(relationships.begin(), relationships.end(), [&](const Relationship& r) {
          return NamesEqual(r.name, key->name) && NamesEqual(r.table, key->referring->name) &&
                 NamesEqual(r.referenced_table, key->referenced->name);
        });
    if (described != relationships.end()) {
      const auto a = Ordinals(*key->referring, described->columns);
      const auto b = Ordinals(*key->referenced, described->referenced_columns);
      if (!a || !b) {
        unsupported(key->name, "поле связи не найдено в таблице");
        continue;
      }
      key->referring_columns = *a;
      key->referenced_columns = *b;
    } else {
      if (key->referring_index->columns.size() != key->referenced_index->columns.size()) {
        unsupported(key->name, "у индексов связи разное число полей");
        continue;
      }
      for (std::size_t i = 0; i < key->referring_index->columns.size(); ++i) {
        const ColumnDef* a =
            key->referring->FindColumnByNumber(key->referring_index->columns[i].column_number);
        const ColumnDef* b =
            key->referenced->FindColumnByNumber(key->referenced_index->columns[i].column_number);
        if (a == nullptr || b == nullptr) {
          break;
        }
        key->referring_columns.push_back(a->ordinal);
        key->referenced_columns.push_back(b->ordinal);
      }
    }
    // Each side gets its own order because the two indexes may list the paired columns
    // differently. Both orders hold positions in the same list of pairs, which lets a value from
    // one table be placed into a key for the other.
    const auto referring_key =
        KeyOrder(*key->referring, *key->referring_index, key->referring_columns);
    const auto referenced_key =
        KeyOrder(*key->referenced, *key->referenced_index, key->referenced_columns);
    if (!referring_key || !referenced_key || key->referring_columns.empty()) {
      unsupported(key->name, "поля связи не совпадают с полями её индексов");
      continue;
    }
    key->referring_key = *referring_key;
    key->referenced_key = *referenced_key;
    const SortOrder sort = database.header().sort_order;
    // The encoders are built per index, since a search prefix must be encoded by the rules of the
    // index it is compared with.
    JET_ASSIGN_OR_RETURN(key->referring_encoder,
                         KeyEncoder::ForIndex(*key->referring, *key->referring_index, sort,
                                              key->referring_index_name));
    JET_ASSIGN_OR_RETURN(key->referenced_encoder,
                         KeyEncoder::ForIndex(*key->referenced, *key->referenced_index, sort,
                                              key->referenced_index_name));
    for (const KeyEncoder* encoder : {&key->referring_encoder, &key->referenced_encoder}) {
      if (!encoder->unsupported_reason().empty()) {
        unsupported(key->name, encoder->unsupported_reason());
      }
    }
    (referring ? out->refers_ : out->referred_).push_back(std::move(key));
  }
  return out;
}

Result<std::vector<RowLocator>> ReferentialIntegrity::Referring(WriteUnit& unit,
                                                                const ForeignKey& key,
                                                                const RowValues& referenced,
                                                                std::size_t limit) const {
  // The values come from the referenced row but are arranged in the order of the referring index,
  // because that is the index being searched. The same holds for the encoder below.
  const auto values = ForeignKey::Values(referenced, key.referenced_columns, key.referring_key);
  if (!values) {
    return std::vector<RowLocator>();  // nothing refers to a key with a null
  }
  JET_ASSIGN_OR_RETURN(const IndexKey prefix, key.referring_encoder.Encode(*values));
  UnitIndexNodeStore store(unit, *key.referring, *key.referring_index, key.referring_index_name);
  return IndexRowsWithPrefix(store, key.referring_index->first_page, prefix, limit);
}

Status ReferentialIntegrity::CheckReferenced(WriteUnit& unit, const ForeignKey& key,
                                             const RowValues& now) const {
  const auto values = ForeignKey::Values(now, key.referring_columns, key.referenced_key);
  if (!values) {
    return Status::Ok();  // a foreign key with a null is not checked
  }
  if (key.self()) {
    // A row may refer to itself.
    const auto own = ForeignKey::Values(now, key.referenced_columns, key.referenced_key);
    // Both value lists are built with referenced_key, so equal positions stand for the same pair.
    // Accepting the match here means that a row pointing at itself passes without its entry having
    // to be in the index.
    if (own && *own == *values) {
      return Status::Ok();
    }
  }
  JET_ASSIGN_OR_RETURN(const IndexKey prefix, key.referenced_encoder.Encode(*values));
  UnitIndexNodeStore store(unit, *key.referenced, *key.referenced_index, key.referenced_index_name);
  // One match is enough to prove that the referenced row exists, so the search is limited to 1.
  JET_ASSIGN_OR_RETURN(const auto found,
                       IndexRowsWithPrefix(store, key.referenced_index->first_page, prefix, 1));
  if (found.empty()) {
    return Failure{kErrorRelatedRowMissing,
                   "Запись таблицы «" + key.referring->name +
                       "» нельзя добавить или изменить: в таблице «" + key.referenced->name +
                       "» нет связанной записи (связь «" + key.name + "»)"};
  }
  return Status::Ok();
}

namespace {

// Whether the referenced key of `key` differs between `old` and `now`, as
// its index compares (text without regard to case).
template <typename Key>
Result<bool> KeyChanged(const Key& key, const std::vector<Value>& old,
                        const std::vector<Value>& now) {
  const auto a = Key::Values(old, key.referenced_columns, key.referring_key);
  const auto b = Key::Values(now, key.referenced_columns, key.referring_key);
  // A key containing a null has no values to encode. Going from {1, null} to {1, 5} counts as a
  // change, whereas {1, null} to {2, null} does not, because no row can refer to either of them.
  if (!a || !b) {
    return a.has_value() != b.has_value() || (a && *a != *b);
  }
  // Both keys go through the encoder of the referring index, the one Referring searches with. Two
  // values that encode alike would find the same rows, so there is nothing to refuse or cascade.
  JET_ASSIGN_OR_RETURN(const IndexKey ka, key.referring_encoder.Encode(*a));
  JET_ASSIGN_OR_RETURN(const IndexKey kb, key.referring_encoder.Encode(*b));
  return ka != kb;
}

}  // namespace

Status ReferentialIntegrity::Check(WriteUnit& unit, const RowValues* old, const RowValues* now,
                                   RowLocator row) {
  // The pointers tell the operation: a null `old` is an insert, a null `now` is a delete, and both
  // present is an update. An insert needs only the refers_ part, a delete only the referred_ part,
  // and an update goes through both.
  shared_->Follow(unit);
  if (old != nullptr && shared_->changed.count({writer_.def().tdef_page, row.Packed()}) != 0) {
    // A cascade of an earlier save in the same batch changed it: the row
    // the writer would start from is no longer the row.
    return Failure{kErrorInvalidArgument, "Запись таблицы «" + writer_.def().name +
                                              "» уже изменена каскадом в этом же пакете"};
  }
  if (now != nullptr) {
    for (const auto& key : refers_) {
      if (old != nullptr) {
        bool changed = false;
        for (const std::size_t column : key->referring_columns) {
          // An update that leaves the foreign key alone is not checked again, so a row whose
          // reference is already broken can still be edited in its other columns.
          changed = changed || !((*old)[column] == (*now)[column]);
        }
        if (!changed) {
          continue;
        }
      }
      JET_RETURN_IF_ERROR(CheckReferenced(unit, *key, *now));
    }
  }
  if (old == nullptr) {
    return Status::Ok();
  }
  for (const auto& key : referred_) {
    if (now != nullptr) {
      JET_ASSIGN_OR_RETURN(const bool changed, KeyChanged(*key, *old, *now));
      // Changes covered by a cascade are let through here, as Cascade brings the referring rows
      // along. The delete branch below does the same for both of its cascade kinds.
      if (!changed || key->cascade_updates) {
        continue;
      }
    } else if (key->cascade_deletes || key->cascade_null) {
      continue;
    }
    // Two rows are requested because one may be the row itself in a self relationship. If it
    // refers to itself and another row refers to it too, a limit of 1 could return just the row
    // itself and hide the other.
    JET_ASSIGN_OR_RETURN(const auto rows, Referring(unit, *key, *old, 2));
    const bool others = std::any_of(rows.begin(), rows.end(),
                                    [&](RowLocator r) { return !(key->self() && r == row); });
    if (others) {
      return Failure{
          kErrorRelatedRowsExist,
          std::string(now == nullptr
                          ? "Запись таблицы «" + key->referenced->name + "» нельзя удалить"
                          : "Ключ записи таблицы «" + key->referenced->name + "» нельзя изменить") +
              ": на неё ссылаются записи таблицы «" + key->referring->name + "» (связь «" +
              key->name + "»)"};
    }
  }
  return Status::Ok();
}

Result<TableWriter*> ReferentialIntegrity::WriterFor(const ForeignKey& key) {
  const PageNumber page = key.referring->tdef_page;
  if (page == writer_.def().tdef_page) {
    return &writer_;
  }
  if (shared_->root != nullptr && shared_->root->def().tdef_page == page) {
    return shared_->root;
  }
  // The reference stays valid while nested cascades add writers, since inserting into a std::map
  // does not move its elements. If opening fails the slot remains null, and the next call tries
  // again.
  auto& slot = shared_->writers[page];
  if (slot == nullptr) {
    JET_ASSIGN_OR_RETURN(slot, TableWriter::Open(database_, key.referring->name));
    if (slot->integrity_ != nullptr) {
      // Redirecting the new writer's integrity object makes nested cascades see the same changed
      // rows, depth and open writers. With separate state, a cycle across tables would go
      // unnoticed.
      slot->integrity_->shared_ = shared_;
    }
  }
  return slot.get();
}

Status ReferentialIntegrity::Cascade(WriteUnit& unit, const RowValues* old, const RowValues* now,
                                     RowLocator row) {
  shared_->Follow(unit);
  // The row is recorded before any of its referring rows are visited, so a chain that leads back
  // to it is recognised and refused. Inserted rows are recorded too, although they have nothing to
  // cascade.
  shared_->changed.emplace(writer_.def().tdef_page, row.Packed());
  if (old == nullptr) {
    return Status::Ok();
  }
  // Deletes first, so that the rows they take are gone from the indexes when
  // the updates look for theirs; a row that several relationships update is
  // updated once, with all their changes.
  struct Pending {
    TableWriter* writer = nullptr;
    std::pair<PageNumber, std::uint32_t> row;
    std::vector<std::optional<Value>> changes;
  };
  std::vector<Pending> updates;
  // On a delete, the first pass takes the keys with cascade_deletes and the second those with
  // cascade_null. On an update `remove` is false for each key, so the first pass skips them all
  // and the second does the work.
  for (const bool deletes : {true, false}) {
    for (const auto& key : referred_) {
      const bool remove = now == nullptr && key->cascade_deletes;
      if (remove != deletes) {
        continue;
      }
      // Indexed by column ordinal of the referring table. An unset element means the column is not
      // touched, which differs from an element holding a null value.
      std::vector<std::optional<Value>> changes(key->referring->columns.size());
      if (now != nullptr) {
        JET_ASSIGN_OR_RETURN(const bool changed, KeyChanged(*key, *old, *now));
        if (!changed || !key->cascade_updates) {
          continue;
        }
        for (std::size_t i = 0; i < key->referring_columns.size(); ++i) {
          // Pairs link ordinals of two different tables. With referenced column 0 and referring
          // column 2, changing a key from 7 to 8 puts 8 into changes[2].
          changes[key->referring_columns[i]] = (*now)[key->referenced_columns[i]];
        }
      } else if (!remove) {
        if (!key->cascade_null) {
          continue;
        }
        for (const std::size_t column : key->referring_columns) {
          changes[column] = Value::Null();
        }
      }
      // The search uses the old key because the referring rows still carry it at this point.
      JET_ASSIGN_OR_RETURN(const auto rows, Referring(unit, *key, *old, 0));
      if (rows.empty()) {
        continue;
      }
      JET_ASSIGN_OR_RETURN(TableWriter* const writer, WriterFor(*key));
      // Tested only once referring rows have been found, so a chain ending exactly at the limit
      // still succeeds.
      if (shared_->depth >= kMaxCascadeDepth) {
        return Failure{kErrorRelatedRowsExist, "Каскадное изменение по связи «" + key->name +
                                                   "» глубже " + std::to_string(kMaxCascadeDepth) +
                                                   " уровней"};
      }
      for (const RowLocator child : rows) {
        const std::pair<PageNumber, std::uint32_t> id{key->referring->tdef_page, child.Packed()};
        if (shared_->changed.count(id) != 0) {
          return Failure{kErrorRelatedRowsExist,
                         "Каскадное изменение по связи «" + key->name +
                             "» дошло до записи таблицы «" + key->referring->name +
                             "», которая уже изменена в этом же сохранении"};
        }
        if (remove) {
          ++shared_->depth;
          const Status staged = writer->StageDelete(unit, child);
          // The depth is restored before the status is examined. Returning first would leave it
          // raised after a failure, and Shared outlives a single save.
          --shared_->depth;
          JET_RETURN_IF_ERROR(staged);
          continue;
        }
        // Updates are collected rather than staged at once, so a row reached through two
        // relationships gets one update. Only set elements are merged: if one relationship changes
        // column 2 and another column 4, both survive, and for a shared column the later
        // relationship wins.
        const auto pending = std::find_if(updates.begin(), updates.end(),
                                          [&](const Pending& p) { return p.row == id; });
        if (pending == updates.end()) {
          updates.push_back(Pending{writer, id, changes});
        } else {
          for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i]) {
              pending->changes[i] = changes[i];
            }
          }
        }
      }
    }
  }
  for (const Pending& pending : updates) {
    // Updates count towards the same depth as deletes, so a chain that mixes both is held to one
    // limit.
    ++shared_->depth;
    const Status staged = pending.writer->StageUpdate(
        unit, RowLocator::FromPacked(pending.row.second), nullptr, pending.changes);
    --shared_->depth;
    JET_RETURN_IF_ERROR(staged);
  }
  return Status::Ok();
}

}  // namespace tarnlow::jet
