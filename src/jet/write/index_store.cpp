#include "jet/write/index_store.h"

#include <algorithm>

#include "jet/write/usage_map_edit.h"

namespace tarnlow::jet {
namespace {

Status StageNode(WriteUnit& unit, const TableDef& table, const IndexNode& node) {
  IndexNode owned = node;
  owned.tdef_page = table.tdef_page;
  JET_ASSIGN_OR_RETURN(const auto encoded, EncodeIndexPage(owned, unit.page_size()));
  JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(node.number, table.name));
  std::copy(encoded.begin(), encoded.end(), page.begin());
  return Status::Ok();
}

}  // namespace

void IndexNodeCache::Bind(WriteUnit& unit) {
  if (unit_id_ == unit.id()) {
    return;
  }
  if (unit_id_ != 0 || generation_ != unit.pages().write_generation()) {
    // Another unit's view (abandoned, or failed), or a file changed since.
    nodes_.clear();
  }
  unit_id_ = unit.id();
}

Status IndexNodeCache::Flush(WriteUnit& unit, const TableDef& table) {
  for (auto& [number, cached] : nodes_) {
    if (cached.dirty) {
      JET_RETURN_IF_ERROR(StageNode(unit, table, cached.node));
      cached.dirty = false;
    }
  }
  return Status::Ok();
}

void IndexNodeCache::Committed(const WriteUnit& unit) {
  if (unit_id_ == unit.id()) {
    unit_id_ = 0;
    generation_ = unit.pages().write_generation();
  }
}

UnitIndexNodeStore::UnitIndexNodeStore(WriteUnit& unit, const TableDef& table,
                                       const RealIndexDef& index, std::string index_name,
                                       IndexNodeCache* cache)
    : unit_(unit), table_(table), index_(index), index_name_(std::move(index_name)), cache_(cache) {
  if (cache_ != nullptr) {
    cache_->Bind(unit_);
  }
}

Result<IndexNode> UnitIndexNodeStore::Read(PageNumber page) {
  if (cache_ != nullptr) {
    if (auto it = cache_->nodes_.find(page); it != cache_->nodes_.end()) {
      return it->second.node;
    }
  }
  JET_ASSIGN_OR_RETURN(const auto bytes, unit_.Read(page, table_.name));
  JET_ASSIGN_OR_RETURN(IndexNode node,
                       DecodeIndexPage(bytes, Where{unit_.pages().path(), table_.name, page}));
  if (cache_ != nullptr) {
    if (cache_->nodes_.size() >= IndexNodeCache::kMaxNodes) {
      JET_RETURN_IF_ERROR(cache_->Flush(unit_, table_));
      cache_->nodes_.clear();
    }
    cache_->nodes_.insert_or_assign(page, IndexNodeCache::Node{node, false});
  }
  return node;
}

Status UnitIndexNodeStore::Write(const IndexNode& node) {
  if (cache_ == nullptr) {
    return StageNode(unit_, table_, node);
  }
  // Staged now, so that the unit counts the page against its budget and
  // commits it; the bytes follow at Flush.
  JET_RETURN_IF_ERROR(unit_.Modify(node.number, table_.name).status());
  IndexNode owned = node;
  owned.tdef_page = table_.tdef_page;
  cache_->nodes_.insert_or_assign(node.number, IndexNodeCache::Node{std::move(owned), true});
  return Status::Ok();
}

Result<PageNumber> UnitIndexNodeStore::Allocate() {
  JET_ASSIGN_OR_RETURN(const PageNumber page, unit_.Allocate());
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, true, table_.name));
  return page;
}

Status UnitIndexNodeStore::Free(PageNumber page) {
  if (cache_ != nullptr) {
    cache_->nodes_.erase(page);  // the page may come back as anything
  }
  JET_RETURN_IF_ERROR(MapSet(unit_, index_.used_pages, page, false, table_.name));
  return unit_.Free(page);
}

IndexTreeContext UnitIndexNodeStore::context() const {
  return IndexTreeContext{unit_.pages().path(), table_.name, index_name_};
}

}  // namespace tarnlow::jet
