// The pages of one real index inside a write unit, as the B-tree maintenance
// (index_tree.h) sees them: the staged pages themselves, which the tree edits
// in place for most changes, and decoded nodes for the rest (splits, pages
// that run empty). Allocation and freeing keep the global usage map (through
// the unit) and the index's own used-pages map in step; every node written
// whole carries the owning table's TDEF page.
//
// Nothing is kept between saves: reading a page through the unit costs a
// lookup, and an edit in place touches only the bytes it changes, so a cache
// of decoded nodes (which an earlier version kept) would cost more than it
// saves.
#pragma once

#include <string_view>

#include "jet/format/table_def.h"
#include "jet/index/index_page.h"
#include "jet/index/index_tree.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

class UnitIndexNodeStore final : public IndexNodeStore {
 public:
  // REQUIRES: `unit`, `table`, `index` and the text of `index_name` outlive
  // the store.
  // `views`, when given, keeps parsed intermediate pages for later stores
  // of the same index (it must outlive the store).
  UnitIndexNodeStore(WriteUnit& unit, const TableDef& table, const RealIndexDef& index,
                     std::string_view index_name = {}, IndexPageViewCache* views = nullptr);

  Result<IndexNode> Read(PageNumber page) override;
  Status Write(const IndexNode& node) override;
  Result<PageNumber> Allocate() override;
  Status Free(PageNumber page) override;
  std::size_t page_size() const override { return unit_.page_size(); }
  IndexTreeContext context() const override;
  bool has_images() const override { return true; }
  Result<std::span<const std::byte>> ReadImage(PageNumber page) override;
  Result<std::span<std::byte>> ModifyImage(PageNumber page) override;
  IndexPageViewCache* view_cache() override { return views_; }
  PageNumber WrittenTdef(PageNumber) const override { return table_.tdef_page; }

 private:
  WriteUnit& unit_;
  const TableDef& table_;
  const RealIndexDef& index_;
  std::string_view index_name_;
  IndexPageViewCache* views_;
};

}  // namespace tarnlow::jet
