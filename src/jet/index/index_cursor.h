// Reading an index: a cursor over the entries of one real index in key order,
// found by walking its B-tree from the root (intermediate entries and child
// tails down to the leaves), and seeking through an index to rows.
//
// Every page is checked as it is read: its type, its owner, its place in the
// leaf chain (each leaf's previous/next links must name its neighbours in the
// tree), that each intermediate entry repeats the last entry under its child,
// that entries keep their order from leaf to leaf, and that no page is
// entered twice in one walk. A damaged tree gives a
// Corruption failure naming the file, table, index and page; never a hang.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/table_def.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page.h"

namespace tarnlow::jet {

// Decoded index pages, shared by the cursors of one index so that repeated
// seeks do not decode the same upper pages again. An entry is valid only while
// the page cache hands out the same page object it was decoded from, so a page
// rewritten or evicted and read again is decoded afresh.
class CursorNodeCache {
 public:
  explicit CursorNodeCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  // The node decoded from `source`, or nullptr.
  std::shared_ptr<const IndexNode> Find(const PageRef& source) const;
  void Put(PageRef source, std::shared_ptr<const IndexNode> node);

 private:
  static constexpr std::size_t kDefaultCapacity = 512;
  struct Item {
    PageRef source;
    std::shared_ptr<const IndexNode> node;
  };
  std::size_t capacity_;
  std::unordered_map<PageNumber, Item> items_;
};

class IndexCursor {
 public:
  // A cursor before the first entry of `index`. `pages` and `table` must
  // outlive the cursor. `cache` (may be null) keeps decoded pages across
  // cursors.
  IndexCursor(PageIo& pages, const TableDef& table, const RealIndexDef& index,
              std::string index_name, std::shared_ptr<CursorNodeCache> cache = nullptr);

  // Moves to the next entry in key order. Returns false at the end (the cursor
  // stays there); fails on a damaged page.
  Result<bool> Next();

  // Places the cursor so that the next Next() yields the first entry whose key
  // is >= `key` (comparing key bytes only), or returns false if there is none.
  Status Seek(const IndexKey& key);

  // REQUIRES: the last Next() returned true.
  const IndexEntry& entry() const { return path_.back().node->entries[path_.back().pos]; }
  PageNumber leaf_page() const { return path_.back().node->number; }

  // Back before the first entry.
  void Reset();

 private:
  struct Level {
    std::shared_ptr<const IndexNode> node;
    std::size_t pos = 0;  // entry index (leaf) or child index (node; == entries: tail)
  };
  Where WhereAt(PageNumber page) const;
  Failure Fail(PageNumber page, const std::string& what) const;
  Result<std::shared_ptr<const IndexNode>> Load(PageNumber page, PageNumber parent);
  // Pushes `page` and its leftmost descendants down to a leaf.
  Status DescendLeftmost(PageNumber page, PageNumber parent);
  // From the current leaf's end, on to the next leaf that has entries.
  Result<bool> NextLeaf();
  // Checks the link between two leaves that follow each other in the tree.
  Status CheckLink(const IndexNode& left, const IndexNode& right) const;
  std::optional<PageNumber> ChildAt(const IndexNode& node, std::size_t pos) const;

  PageIo* pages_;
  const TableDef* table_;
  const RealIndexDef* index_;
  std::string index_name_;
  std::shared_ptr<CursorNodeCache> cache_;
  std::vector<Level> path_;  // root first, the current leaf last
  std::unordered_set<PageNumber> visited_;
  bool started_ = false;
  bool at_end_ = false;
  bool pending_ = false;  // Seek placed the cursor on an entry not yet handed out
};

}  // namespace tarnlow::jet
