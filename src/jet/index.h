// Seeking through a table's index: a logical index of an open table, its
// cursors (index/index_cursor.h) and a seek that hands back the row found.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "jet/database.h"
#include "jet/index/index_cursor.h"
#include "jet/index/index_key.h"

namespace tarnlow::jet {

// A logical index of an open table, ready for walking and seeking.
class Index {
 public:
  // The logical index `name` (case-insensitive) of `table`. Fails with
  // kErrorInvalidArgument when the table has no such index. `database` and
  // `table` must outlive the Index and its cursors.
  static Result<Index> Open(Database& database, Table& table, std::string_view name);

  const LogicalIndexDef& logical() const { return *logical_; }
  const RealIndexDef& real() const { return *real_; }
  const KeyEncoder& encoder() const { return encoder_; }

  IndexCursor Cursor() const;

  // The first row whose key is >= the key of `values` (a value per leading
  // index column), with the cursor standing on its entry; nullopt when no
  // entry is at or after the key. Fails on an unsupported key or a damaged
  // index or row.
  struct Found {
    IndexCursor cursor;
    Row row;
  };
  Result<std::optional<Found>> Seek(std::span<const Value> values);

 private:
  Index(Database* database, Table* table, const LogicalIndexDef* logical, const RealIndexDef* real,
        KeyEncoder encoder)
      : database_(database),
        table_(table),
        logical_(logical),
        real_(real),
        encoder_(std::move(encoder)) {}
  Database* database_;
  Table* table_;
  const LogicalIndexDef* logical_;
  const RealIndexDef* real_;
  KeyEncoder encoder_;
  std::shared_ptr<CursorNodeCache> cache_ = std::make_shared<CursorNodeCache>();
};

}  // namespace tarnlow::jet
