/*
 * Resolves an index name to its definitions and key encoder, then seeks by encoding values into a
 * key, stepping a cursor to an entry and fetching the row it points at.
 */
#include "jet/index.h"

#include <string>

#include "jet/format/errors.h"

namespace tarnlow::jet {

Result<Index> Index::Open(Database& database, Table& table, std::string_view name) {
  const LogicalIndexDef* logical = table.def().FindIndex(name);
  if (logical == nullptr) {
    return Failure{kErrorInvalidArgument,
                   "в таблице «" + table.name() + "» нет индекса «" + std::string(name) + "»"};
  }
  // The name was found, so a missing real index is damage in the table's definition, not a
  // caller's mistake.
  const RealIndexDef* real = table.def().FindRealIndex(logical->real_index);
  if (real == nullptr) {
    return Corrupt(
        Where{database.path(), table.name(), static_cast<std::int64_t>(table.def().tdef_page)},
        "индекс «" + logical->name + "» ссылается на отсутствующий индекс " +
            std::to_string(logical->real_index));
  }
  JET_ASSIGN_OR_RETURN(
      KeyEncoder encoder,
      KeyEncoder::ForIndex(table.def(), *real, database.header().sort_order, logical->name));
  // Keeps pointers to both definitions, not copies, so they must stay in place while the Index is
  // used.
  return Index(&database, &table, logical, real, std::move(encoder));
}

IndexCursor Index::Cursor() const {
  // Cursors of one Index share its node cache.
  return IndexCursor(database_->pages(), table_->def(), *real_, logical_->name, cache_);
}

Result<std::optional<Index::Found>> Index::Seek(std::span<const Value> values) {
  JET_ASSIGN_OR_RETURN(const IndexKey key, encoder_.Encode(values));
  IndexCursor cursor = Cursor();
  JET_RETURN_IF_ERROR(cursor.Seek(key));
  // Seek only positions the cursor; Next brings up the entry that entry() reads below.
  JET_ASSIGN_OR_RETURN(const bool found, cursor.Next());
  if (!found) {
    return std::optional<Found>();
  }
  JET_ASSIGN_OR_RETURN(std::optional<Row> row, table_->FetchRow(cursor.entry().row));
  // Reported as damage, so that nullopt keeps meaning the index has no such entry.
  if (!row) {
    return Corrupt(Where{database_->path(), table_->name(), cursor.leaf_page()},
                   "запись индекса «" + logical_->name + "» указывает на строку, которой нет");
  }
  return std::optional<Found>(Found{std::move(cursor), std::move(*row)});
}

}  // namespace tarnlow::jet
