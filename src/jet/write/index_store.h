// The pages of one real index inside a write unit, as the B-tree maintenance
// (index_tree.h) sees them: decoded nodes that are read, staged, allocated and
// freed. Allocation and freeing keep the global usage map (through the unit)
// and the index's own used-pages map in step; every node written carries the
// owning table's TDEF page.
//
// Decoding a page costs far more than copying its node, and a save reads the
// same root and leaf again and again (the unique check, the removal, the
// insertion; the next row of a batch). An IndexNodeCache keeps the decoded
// nodes of one index: within a unit it holds the unit's own view, and nodes
// written are encoded into the unit only at Flush (once, however often they
// changed); after a commit it holds what the file holds, until anything else
// writes to the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "jet/format/table_def.h"
#include "jet/index/index_page.h"
#include "jet/index/index_tree.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

class IndexNodeCache {
 public:
  // Makes the cache follow `unit`: what it holds stays when it is the unit's
  // view already, or the file's and the file has not changed since.
  void Bind(WriteUnit& unit);
  // Encodes every changed node into its staged page. Must run before the unit
  // commits. REQUIRES: bound to `unit`.
  Status Flush(WriteUnit& unit, const TableDef& table);
  // The unit that the cache followed was committed: its nodes are the file's.
  void Committed(const WriteUnit& unit);

 private:
  friend class UnitIndexNodeStore;
  struct Node {
    IndexNode node;
    bool dirty = false;
  };
  // More than this and the cache is flushed and emptied (memory stays bounded).
  static constexpr std::size_t kMaxNodes = 1024;

  std::map<PageNumber, Node> nodes_;
  std::uint64_t unit_id_ = 0;  // the unit whose view the nodes are; 0: the file's
  std::uint64_t generation_ = ~std::uint64_t{0};  // the file's generation they match
};

class UnitIndexNodeStore final : public IndexNodeStore {
 public:
  // REQUIRES: `unit`, `table`, `index` (and `cache`, when given) outlive the
  // store. With a cache, call cache->Flush before the unit commits.
  UnitIndexNodeStore(WriteUnit& unit, const TableDef& table, const RealIndexDef& index,
                     std::string index_name = {}, IndexNodeCache* cache = nullptr);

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
  IndexNodeCache* cache_;
};

}  // namespace tarnlow::jet
