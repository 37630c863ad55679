// Reading an index: a cursor over the entries of one real index in key order,
// found by walking its B-tree from the root (intermediate entries and child
// tails down to the leaves), and seeking through an index to rows.
//
// Every page is checked as it is read: its type, its owner, its place in the
// leaf chain (each leaf's previous/next links must name its neighbours in the
// tree) and that no page is entered twice in one walk. A damaged tree gives a
// Corruption failure naming the file, table, index and page; never a hang.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "jet/database.h"
#include "jet/index_key.h"
#include "jet/index_page.h"

namespace tarnlow::jet {

class IndexCursor {
 public:
  // A cursor before the first entry of `index`. `pages` and `table` must
  // outlive the cursor.
  IndexCursor(PageIo& pages, const TableDef& table, const RealIndexDef& index,
              std::string index_name);

  // Moves to the next entry in key order. Returns false at the end (the cursor
  // stays there); fails on a damaged page.
  Result<bool> Next();

  // Places the cursor so that the next Next() yields the first entry whose key
  // is >= `key` (comparing key bytes only), or returns false if there is none.
  Status Seek(const IndexKey& key);

  // REQUIRES: the last Next() returned true.
  const IndexEntry& entry() const { return path_.back().node.entries[path_.back().pos]; }
  PageNumber leaf_page() const { return path_.back().node.number; }

  // Back before the first entry.
  void Reset();

 private:
  struct Level {
    IndexNode node;
    std::size_t pos = 0;  // entry index (leaf) or child index (node; == entries: tail)
  };
  Where WhereAt(PageNumber page) const;
  Failure Fail(PageNumber page, const std::string& what) const;
  Result<IndexNode> Load(PageNumber page, PageNumber parent);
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
  std::vector<Level> path_;  // root first, the current leaf last
  std::unordered_set<PageNumber> visited_;
  std::optional<IndexNode> last_leaf_;  // the leaf before the current one, for link checks
  bool started_ = false;
  bool at_end_ = false;
  bool pending_ = false;          // Seek placed the cursor on an entry not yet handed out
  bool check_first_link_ = true;  // the walk began at the first leaf
};

// A logical index of an open table, ready for walking and seeking.
class Index {
 public:
  // The logical index `name` (case-insensitive) of `table`. Fails with
  // kErrorInvalidArgument when the table has no such index.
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
};

}  // namespace tarnlow::jet
