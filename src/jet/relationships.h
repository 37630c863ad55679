// Relationships between tables: reading them as Access keeps them, and
// enforcing those with referential integrity on every save.
//
// Access keeps a relationship twice. MSysRelationships holds one row per
// column pair (its name, the grbit flags, the referring table and column,
// the referenced table and column). When integrity is enforced, each of the
// two tables' definitions also holds a foreign-key logical index that names
// the other table's: on the referenced table (".rB", ".rC", ...) over its
// unique index on the referenced columns, on the referring table (named as
// the relationship) over an index on the foreign key; both carry the cascade
// flags. Jet enforces through that pair of indexes, and so does the engine:
// a table whose definition holds no foreign-key index takes part in no
// enforced relationship and pays nothing, not even a read of
// MSysRelationships. doc/jet-relationships.md tells the whole story.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/database.h"
#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/index/index_key.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

class TableWriter;

inline constexpr std::string_view kRelationshipsTableName = "MSysRelationships";

// MSysRelationships.grbit bits.
inline constexpr std::uint32_t kRelationshipOneToOne = 0x00000001;
inline constexpr std::uint32_t kRelationshipNotEnforced = 0x00000002;
inline constexpr std::uint32_t kRelationshipCascadeUpdates = 0x00000100;
inline constexpr std::uint32_t kRelationshipCascadeDeletes = 0x00001000;
inline constexpr std::uint32_t kRelationshipCascadeNull = 0x00002000;

// Failure numbers of refused saves: a foreign key that names no row of the
// referenced table; a referenced row that others still refer to.
inline constexpr std::int32_t kErrorRelatedRowMissing = 2111;
inline constexpr std::int32_t kErrorRelatedRowsExist = 2112;

struct Relationship {
  std::string name;
  std::string table;                            // szObject: the table whose rows refer
  std::vector<std::string> columns;             // its foreign key, in column order
  std::string referenced_table;                 // szReferencedObject
  std::vector<std::string> referenced_columns;  // paired with `columns`
  std::uint32_t flags = 0;                      // grbit

  bool enforced() const { return (flags & kRelationshipNotEnforced) == 0; }
  bool one_to_one() const { return (flags & kRelationshipOneToOne) != 0; }
  bool cascade_updates() const { return (flags & kRelationshipCascadeUpdates) != 0; }
  bool cascade_deletes() const { return (flags & kRelationshipCascadeDeletes) != 0; }
  bool cascade_null() const { return (flags & kRelationshipCascadeNull) != 0; }
};

// The relationships of `database` as MSysRelationships holds them, in the
// order of their first rows, columns by their icolumn. Empty when the file
// has no MSysRelationships. Fails when the table cannot be read, or a row
// does not fit its relationship (a column number out of range or twice).
Result<std::vector<Relationship>> ReadRelationships(Database& database);

// The enforced relationships one table writer takes part in, loaded once
// when the writer opens, and the checks and cascades of its saves. Lookups go
// through the indexes of the relationship (a path from the root per lookup),
// inside the save's write unit, so they see what the unit has staged.
class ReferentialIntegrity {
 public:
  using RowValues = std::vector<Value>;

  // The relationships of `writer`'s table (REQUIRES: `database` and `writer`
  // outlive the result); nullptr when it takes part in none. Fails when a
  // table the relationships name cannot be read.
  static Result<std::unique_ptr<ReferentialIntegrity>> ForTable(Database& database,
                                                                TableWriter& writer);
  ~ReferentialIntegrity();

  // Empty when every relationship can be enforced; otherwise why not (a
  // foreign-key index without its counterpart, a key the encoder cannot
  // build): the table is then read-only.
  const std::string& unsupported_reason() const { return unsupported_; }

  // Before a save stages anything: an insert (`old` null) or update whose
  // foreign keys name no row of the referenced table, and an update (`now`
  // the new values) or delete (`now` null) of a referenced row that others
  // refer to through a relationship that does not cascade, are refused
  // (kErrorRelatedRowMissing, kErrorRelatedRowsExist). A foreign key with a
  // null column is not checked.
  Status Check(WriteUnit& unit, const RowValues* old, const RowValues* now, RowLocator row);
  // After the row's own change is staged in `unit`: the cascades of an update
  // of its referenced key or of its delete, staged into the same unit through
  // the referring tables' writers (and on from there). A row that the unit
  // has already changed is never changed again from a stale copy: such a
  // cascade is refused, and the caller abandons the unit.
  Status Cascade(WriteUnit& unit, const RowValues* old, const RowValues* now, RowLocator row);

 private:
  struct ForeignKey;
  struct Shared;
  ReferentialIntegrity(Database& database, TableWriter& writer);

  Result<TableWriter*> WriterFor(const ForeignKey& key);
  Status CheckReferenced(WriteUnit& unit, const ForeignKey& key, const RowValues& now) const;
  Result<std::vector<RowLocator>> Referring(WriteUnit& unit, const ForeignKey& key,
                                            const RowValues& referenced, std::size_t limit) const;

  Database& database_;
  TableWriter& writer_;
  std::vector<std::shared_ptr<const ForeignKey>> refers_;    // this table refers
  std::vector<std::shared_ptr<const ForeignKey>> referred_;  // others refer to this table
  std::string unsupported_;
  std::unique_ptr<Shared> own_shared_;
  Shared* shared_ = nullptr;  // own_shared_, or that of the writer whose save cascades here
};

}  // namespace tarnlow::jet
