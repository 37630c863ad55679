/*
 * Walks one index's B-tree in key order, holding the path from the root to the current leaf as a
 * stack of decoded pages, each with a position. Next steps through the leaf and, at its end,
 * leaves it to NextLeaf to climb to the nearest ancestor with another child and descend again.
 * Seek builds the same kind of path by searching each page, so Next can carry on from wherever it
 * lands. Pages enter the path through Load, which checks them and can reuse nodes decoded earlier
 * by way of the cache.
 */
#include "jet/index/index_cursor.h"

#include <algorithm>

namespace tarnlow::jet {
namespace {

// Far deeper than any real index (a 4096-byte page holds hundreds of entries,
// so four levels already cover more rows than a file can hold); a deeper
// path means the tree is damaged.
constexpr std::size_t kMaxIndexDepth = 16;

}  // namespace

// A hit needs the same page object, not just the same number, so a node decoded from an earlier
// copy of the page counts as a miss.
std::shared_ptr<const IndexNode> CursorNodeCache::Find(const PageRef& source) const {
  const auto it = items_.find(source->number);
  return it != items_.end() && it->second.source == source ? it->second.node : nullptr;
}

void CursorNodeCache::Put(PageRef source, std::shared_ptr<const IndexNode> node) {
  // Clearing the map does not disturb a cursor in mid-walk, because its path holds its own shared
  // pointers to the nodes.
  if (items_.size() >= capacity_) {
    items_.clear();  // simple and bounded; the upper pages come back first
  }
  // Read first, because the right side of the assignment below is evaluated before the left and
  // leaves `source` moved from.
  const PageNumber number = source->number;
  items_[number] = Item{std::move(source), std::move(node)};
}

IndexCursor::IndexCursor(PageIo& pages, const TableDef& table, const RealIndexDef& index,
                         std::string index_name, std::shared_ptr<CursorNodeCache> cache)
    : pages_(&pages),
      table_(&table),
      index_(&index),
      index_name_(std::move(index_name)),
      cache_(std::move(cache)) {}

void IndexCursor::Reset() {
  path_.clear();
  visited_.clear();
  started_ = false;
  at_end_ = false;
  pending_ = false;
}

Where IndexCursor::WhereAt(PageNumber page) const {
  return Where{pages_->path(), table_->name, static_cast<std::int64_t>(page)};
}

Failure IndexCursor::Fail(PageNumber page, const std::string& what) const {
  return Corrupt(WhereAt(page), "индекс «" + index_name_ + "»: " + what);
}

// Child positions run one past the entries. With three entries, 0 to 2 give the entries' children,
// 3 gives the tail if there is one, and nullopt tells the caller that this page has no further
// child.
std::optional<PageNumber> IndexCursor::ChildAt(const IndexNode& node, std::size_t pos) const {
  if (pos < node.entries.size()) {
    return node.entries[pos].child;
  }
  if (pos == node.entries.size() && node.child_tail != 0) {
    return node.child_tail;
  }
  return std::nullopt;
}

Result<std::shared_ptr<const IndexNode>> IndexCursor::Load(PageNumber page, PageNumber parent) {
  if (page == 0) {
    return Fail(parent, "ссылка на страницу 0");
  }
  // A walk only moves rightwards, so meeting a page again means a loop or a page with two parents.
  // The test comes before the cache lookup so that a cached page is counted as well.
  if (!visited_.insert(page).second) {
    return Fail(page, "страница встречается в дереве индекса дважды (петля)");
  }
  // The failure names the parent, since that is the page holding the bad number.
  if (Status in_file = pages_->CheckPageNumber(page, table_->name); !in_file.ok()) {
    return Fail(parent, "ссылка на страницу " + std::to_string(page) + " за концом файла");
  }
  JET_ASSIGN_OR_RETURN(const PageRef ref, pages_->ReadPage(page, table_->name));
  if (cache_) {
    if (auto cached = cache_->Find(ref)) {
      return cached;
    }
  }
  Result<IndexNode> node = DecodeIndexPage(ref->span(), WhereAt(page));
  if (!node.ok()) {
    Failure failure = std::move(node).failure();
    failure.description += " (индекс «" + index_name_ + "»)";
    return failure;
  }
  // Tested before Put, so that a node from another table's page is not stored in the cache.
  if (node->tdef_page != table_->tdef_page) {
    return Fail(page, "страница индекса принадлежит другой таблице (страница описания " +
                          std::to_string(node->tdef_page) + ")");
  }
  auto shared = std::make_shared<const IndexNode>(std::move(node).value());
  if (cache_) {
    cache_->Put(ref, shared);
  }
  return shared;
}

// Position 0 serves as the first child on the way down and as the first entry in the leaf. The
// path may already hold ancestors, so the depth limit counts from the root. An empty leaf is
// accepted here, and the callers test for it.
Status IndexCursor::DescendLeftmost(PageNumber page, PageNumber parent) {
  while (true) {
    if (path_.size() >= kMaxIndexDepth) {
      return Fail(page, "дерево индекса слишком глубокое");
    }
    JET_ASSIGN_OR_RETURN(auto node, Load(page, parent));
    path_.push_back(Level{std::move(node), 0});
    const IndexNode& current = *path_.back().node;
    if (current.leaf) {
      return Status::Ok();
    }
    const std::optional<PageNumber> child = ChildAt(current, 0);
    if (!child) {
      return Fail(page, "промежуточная страница индекса без дочерних страниц");
    }
    parent = page;
    page = *child;
  }
}

Status IndexCursor::CheckLink(const IndexNode& left, const IndexNode& right) const {
  // Each side is named by the page whose own link is wrong.
  if (left.next != right.number) {
    return Fail(left.number, "ссылка на следующую листовую страницу " + std::to_string(left.next) +
                                 " вместо " + std::to_string(right.number) +
                                 ", следующей по дереву");
  }
  if (right.prev != left.number) {
    return Fail(right.number, "ссылка на предыдущую листовую страницу " +
                                  std::to_string(right.prev) + " вместо " +
                                  std::to_string(left.number) + ", предыдущей по дереву");
  }
  return Status::Ok();
}

Result<bool> IndexCursor::NextLeaf() {
  while (true) {
    // Keeps the finished leaf alive after its level is popped: `last` points into it, and the link
    // and order checks below still read it.
    const std::shared_ptr<const IndexNode> finished = std::move(path_.back().node);
    path_.pop_back();
    // The last entry under a child is repeated as that child's entry in the
    // parent, on every level it closes.
    const IndexEntry* last = finished->entries.empty() ? nullptr : &finished->entries.back();
    std::optional<PageNumber> child;
    while (!path_.empty() && !child) {
      Level& up = path_.back();
      // A position on the tail has no entry to compare, and an empty leaf has no last entry, so
      // both skip this check.
      if (last != nullptr && up.pos < up.node->entries.size()) {
        const IndexEntry& closing = up.node->entries[up.pos];
        if (closing.key != last->key || closing.row != last->row) {
          return Fail(up.node->number, "запись для дочерней страницы " +
                                           std::to_string(closing.child) +
                                           " не совпадает с её последней записью");
        }
      }
      // If a node stands at its final child and the root above it at 0, the node is popped here
      // and the next round moves the root to 1.
      ++up.pos;
      child = ChildAt(*up.node, up.pos);
      if (!child) {
        path_.pop_back();
      }
    }
    // The whole path has been popped, so the finished leaf was the rightmost one and must also end
    // the leaf chain.
    if (!child) {
      if (finished->next != 0) {
        return Fail(finished->number, "последняя листовая страница ссылается на следующую " +
                                          std::to_string(finished->next));
      }
      at_end_ = true;
      return false;
    }
    JET_RETURN_IF_ERROR(DescendLeftmost(*child, path_.back().node->number));
    const IndexNode& leaf = *path_.back().node;
    JET_RETURN_IF_ERROR(CheckLink(*finished, leaf));
    // An empty leaf becomes the finished one in the next round, so the links are still checked
    // across it, but the order check has no last entry to use.
    if (!leaf.entries.empty()) {
      if (last != nullptr && !(*last < leaf.entries.front())) {
        return Fail(leaf.number, "записи индекса не по порядку относительно предыдущей страницы " +
                                     std::to_string(finished->number));
      }
      path_.back().pos = 0;
      return true;
    }
  }
}

Result<bool> IndexCursor::Next() {
  if (at_end_) {
    return false;
  }
  // Seek has already put the path on this entry, so stepping now would skip it.
  if (pending_) {
    pending_ = false;
    return true;
  }
  if (!started_) {
    started_ = true;
    path_.clear();
    visited_.clear();
    // The root has no parent page, so failures about the link to it name the table's definition
    // page.
    JET_RETURN_IF_ERROR(DescendLeftmost(index_->first_page, table_->tdef_page));
    if (path_.back().node->prev != 0) {
      return Fail(path_.back().node->number, "первая листовая страница ссылается на предыдущую " +
                                                 std::to_string(path_.back().node->prev));
    }
    if (!path_.back().node->entries.empty()) {
      return true;
    }
    return NextLeaf();
  }
  Level& leaf = path_.back();
  if (leaf.pos + 1 < leaf.node->entries.size()) {
    ++leaf.pos;
    return true;
  }
  return NextLeaf();
}

// Starts a fresh walk, marked as started so that Next does not descend to the first leaf again.
Status IndexCursor::Seek(const IndexKey& key) {
  Reset();
  started_ = true;
  PageNumber page = index_->first_page;
  PageNumber parent = table_->tdef_page;
  while (true) {
    if (path_.size() >= kMaxIndexDepth) {
      return Fail(page, "дерево индекса слишком глубокое");
    }
    JET_ASSIGN_OR_RETURN(auto node, Load(page, parent));
    path_.push_back(Level{std::move(node), 0});
    Level& level = path_.back();
    const auto& entries = level.node->entries;
    // This relies on the entries being sorted within the page. An intermediate entry repeats the
    // last entry under its child, so the first one not less than `key` leads to the child holding
    // the first match, duplicates included. With entries 10 and 20, seeking 15 gives position 1,
    // the child ending in 20, while 25 gives position 2, the tail.
    const auto first_not_less = std::partition_point(
        entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.key < key; });
    level.pos = static_cast<std::size_t>(first_not_less - entries.begin());
    if (level.node->leaf) {
      if (level.pos < entries.size()) {
        pending_ = true;
        return Status::Ok();
      }
      // Every entry in this leaf is smaller, as can happen under a tail, so the first entry of the
      // next non-empty leaf is the answer.
      JET_ASSIGN_OR_RETURN(const bool more, NextLeaf());
      pending_ = more;
      return Status::Ok();
    }
    // Without a tail, the last entry is the largest key below this page, so a greater `key` has no
    // match and the cursor goes straight to the end.
    const std::optional<PageNumber> child = ChildAt(*level.node, level.pos);
    if (!child) {
      path_.clear();
      at_end_ = true;
      return Status::Ok();
    }
    parent = page;
    page = *child;
  }
}

}  // namespace tarnlow::jet
