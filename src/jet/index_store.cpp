/*
 * Moves index pages between their encoded form and IndexNode through the write unit: Read decodes
 * the bytes the unit returns, while Write encodes a copy of the node into the buffer handed out by
 * Modify. Allocate and Free pair the unit's own page call with a MapSet.
 */
#include "jet/index_store.h"

#include <algorithm>

#include "jet/usage_map_edit.h"

namespace tarnlow::jet {

Result<IndexNode> UnitIndexNodeStore::Read(PageNumber page) {
  JET_ASSIGN_OR_RETURN(const auto bytes, unit_.Read(page, table_.name));
  return DecodeIndexPage(bytes, Where{unit_.pages().path(), table_.name, page});
}

Status UnitIndexNodeStore::Write(const IndexNode& node) {
  IndexNode owned = node;
  owned.tdef_page = table_.tdef_page;
  // Encoding comes before Modify, so a node that cannot be encoded returns its failure before the
  // page is opened for change.
  JET_ASSIGN_OR_RETURN(const auto encoded, EncodeIndexPage(owned, unit_.page_size()));
  JET_ASSIGN_OR_RETURN(const auto page, unit_.Modify(node.number, table_.name));
  std::copy(encoded.begin(), encoded.end(), page.begin());
  return Status::Ok();
}

Result<PageNumber> UnitIndexNodeStore::Allocate() {
  JET_ASSIGN_OR_RETURN(const PageNumber page, unit_.Allocate());
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, true, table_.name));
  return page;
}

Status UnitIndexNodeStore::Free(PageNumber page) {
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, false, table_.name));
  return unit_.Free(page);
}

IndexTreeContext UnitIndexNodeStore::context() const {
  return IndexTreeContext{unit_.pages().path(), table_.name, index_name_};
}

}  // namespace tarnlow::jet
