// Keeping a table's indexes in step with its rows: the keys of a row for
// every real index, the unique check before a save, and the entries added and
// removed inside the save's write unit (through index_tree.h).
#pragma once

#include <string>
#include <vector>

#include "jet/format/row_locator.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page_view.h"
#include "jet/index/index_tree.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

class IndexMaintainer {
 public:
  // Resolves every real index of `table` (REQUIRES: `table` outlives the
  // maintainer). `default_sort_order` is the header's. Fails with Corruption
  // on an index column the table lacks.
  static Result<IndexMaintainer> ForTable(const TableDef& table, SortOrder default_sort_order);

  // Empty when every index can be kept; otherwise why not (a sort order or
  // column type the key encoder cannot encode): the table is then read-only.
  const std::string& unsupported_reason() const { return unsupported_; }

  // Refuses `values` (kErrorDuplicateKey) when a unique index already holds
  // their key for another row. `old` are the row's values before an update
  // (nullptr on insert). Reads through `unit`; writes nothing. Each key and
  // where its search ended are kept for the Apply of the same save, which
  // takes the key up for the same values instead of encoding it again, and
  // whose insertion of it then starts there.
  Status CheckUnique(WriteUnit& unit, const std::vector<Value>& values,
                     const std::vector<Value>* old) const;

  // Removes the entries of `old` and adds those of `now` (either may be
  // nullptr) for the row at `row`.
  Status Apply(WriteUnit& unit, const std::vector<Value>* old, const std::vector<Value>* now,
               RowLocator row) const;

 private:
  struct Index;
  IndexMaintainer() = default;

  const TableDef* table_ = nullptr;
  std::vector<std::shared_ptr<const Index>> indexes_;
  std::string unsupported_;
  // Per index, the last CheckUnique's key, and its search for the key when
  // it did not find it.
  struct Probe {
    bool set = false;    // `where` holds that search
    bool keyed = false;  // `key` is the key of `values`
    IndexKey key;
    std::vector<Value> values;  // the key columns' values, in the key's order
    IndexKeyProbe where;
  };
  mutable std::vector<Probe> probes_;
  // Per index, its intermediate pages as last parsed (kept by content, so
  // across units and writers).
  mutable std::vector<IndexPageViewCache> views_;
};

}  // namespace tarnlow::jet
