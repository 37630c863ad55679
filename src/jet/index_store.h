// The pages of one real index inside a write unit, as the B-tree maintenance
// (index_tree.h) sees them: decoded nodes that are read, staged, allocated and
// freed. Allocation and freeing keep the global usage map (through the unit)
// and the index's own used-pages map in step; every node written carries the
// owning table's TDEF page.
#pragma once

#include <string>

#include "jet/index_page.h"
#include "jet/index_tree.h"
#include "jet/table_def.h"
#include "jet/write_unit.h"

namespace tarnlow::jet {

class UnitIndexNodeStore final : public IndexNodeStore {
 public:
  // REQUIRES: `unit`, `table` and `index` outlive the store.
  UnitIndexNodeStore(WriteUnit& unit, const TableDef& table, const RealIndexDef& index,
                     std::string index_name = {})
      : unit_(unit), table_(table), index_(index), index_name_(std::move(index_name)) {}

  Result<IndexNode> Read(PageNumber page) override;
  Status Write(const IndexNode& node) override;
  Result<PageNumber> Allocate() override;
  Status Free(PageNumber page) override;
  std::size_t page_size() const override { return unit_.page_size(); }
  IndexTreeContext context() const override;

 private:
  WriteUnit& unit_;
  const TableDef& table_;
  const RealIndexDef& index_;
  std::string index_name_;
};

}  // namespace tarnlow::jet
