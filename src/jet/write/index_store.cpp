/*
 * Backs the index B-tree with pages of a write unit: whole nodes are decoded and encoded here,
 * while images are handed out as spans of the unit's pages. Taking or releasing a page updates
 * both the unit and the index's used-pages map.
 */
#include "jet/write/index_store.h"

#include <algorithm>
#include <string>

#include "jet/write/usage_map_edit.h"

namespace tarnlow::jet {

UnitIndexNodeStore::UnitIndexNodeStore(WriteUnit& unit, const TableDef& table,
                                       const RealIndexDef& index, std::string_view index_name,
                                       IndexPageViewCache* views)
    : unit_(unit), table_(table), index_(index), index_name_(index_name), views_(views) {}

Result<IndexNode> UnitIndexNodeStore::Read(PageNumber page) {
  JET_ASSIGN_OR_RETURN(const auto bytes, unit_.Read(page, table_.name));
  return DecodeIndexPage(bytes, Where{unit_.pages().path(), table_.name, page});
}

Status UnitIndexNodeStore::Write(const IndexNode& node) {
  JET_ASSIGN_OR_RETURN(const auto encoded, EncodeIndexPage(node, unit_.page_size()));
  // The node is encoded before its page is staged, so a node that cannot be encoded leaves the
  // page untouched.
  JET_ASSIGN_OR_RETURN(const auto page, unit_.Modify(node.number, table_.name));
  std::copy(encoded.begin(), encoded.end(), page.begin());
  // Stamped with the table's definition page, whatever the node says: put
  // into the encoded page, not into a copy of the node and all its entries.
  for (std::size_t k = 0; k < 4; ++k) {
    // Low byte first: definition page 0x1234 is stored as 34 12 00 00.
    page[kIndexPageTdefOffset + k] = static_cast<std::byte>(table_.tdef_page >> (8 * k));
  }
  return Status::Ok();
}

Result<std::span<const std::byte>> UnitIndexNodeStore::ReadImage(PageNumber page) {
  return unit_.Read(page, table_.name);
}

Result<std::span<std::byte>> UnitIndexNodeStore::ModifyImage(PageNumber page) {
  return unit_.Modify(page, table_.name);
}

Result<PageNumber> UnitIndexNodeStore::Allocate() {
  JET_ASSIGN_OR_RETURN(const PageNumber page, unit_.Allocate());
  // MapSet may itself allocate a bitmap page from the same unit.
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, true, table_.name));
  return page;
}

Status UnitIndexNodeStore::Free(PageNumber page) {
  // Unmarked first: if this fails, the page has not been freed while the index still claims it.
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, false, table_.name));
  return unit_.Free(page);
}

IndexTreeContext UnitIndexNodeStore::context() const {
  return IndexTreeContext{unit_.pages().path(), table_.name, std::string(index_name_)};
}

}  // namespace tarnlow::jet
