// An independent walk over an index's B-tree for the tests: every entry in
// order, and every rule the tree must keep, each broken rule a line in
// `faults`. It recurses (test code, depth-bounded) where the engine loops.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/index/index_tree.h"

namespace tarnlow::jet::testing {

// WalkTree descends from the root with Visit, which appends leaf entries to `entries` and keeps
// each leaf node. CheckChain then needs those leaves: it compares their sibling links with the
// order of the descent and reads the entries again along the next links into `chain`. The two
// lists must agree and ascend strictly. A broken rule is recorded in `faults` and the walk goes on
// where it can, so one call may report several.
struct TreeWalk {
  std::vector<IndexEntry> entries;  // leaf entries, from the descent
  std::vector<IndexEntry> chain;    // leaf entries, from the first leaf along next links
  std::size_t depth = 0;            // levels, the root's included
  std::size_t leaves = 0;
  // A page goes in before it is read, so one that fails to read is here too.
  std::set<PageNumber> pages;  // every page reached
  std::vector<std::string> faults;

  bool ok() const { return faults.empty(); }
  std::string Faults() const {
    std::string text;
    for (const auto& fault : faults) {
      text += fault + "\n";
    }
    return text;
  }
};

namespace detail {

struct Walker {
  IndexNodeStore& store;
  TreeWalk& walk;
  // Taken from the root in Visit; the pages below must carry the same value.
  PageNumber tdef = 0;
  std::optional<std::size_t> leaf_depth;
  std::vector<IndexNode> leaves;

  void Fault(PageNumber page, const std::string& what) {
    walk.faults.push_back("страница " + std::to_string(page) + ": " + what);
  }

  // The last leaf entry under `page`, or nullopt for an empty subtree.
  std::optional<IndexEntry> Visit(PageNumber page, std::size_t depth, bool is_root) {
    // `depth` counts from 0 at the root, so a page at exactly kMaxIndexTreeDepth is still read.
    // This bounds the recursion.
    if (depth > kMaxIndexTreeDepth) {
      Fault(page, "слишком глубоко");
      return std::nullopt;
    }
    // A page already in the set is not entered again, so a cycle or a child shared by two parents
    // ends here with a fault.
    if (!walk.pages.insert(page).second) {
      Fault(page, "страница встречается дважды");
      return std::nullopt;
    }
    auto read = store.Read(page);
    if (!read.ok()) {
      Fault(page, read.failure().description);
      return std::nullopt;
    }
    IndexNode node = std::move(read).value();
    // The link checks compare page numbers through this field, so it is set to the page that was
    // asked for.
    node.number = page;
    walk.depth = std::max(walk.depth, depth + 1);
    if (is_root) {
      tdef = node.tdef_page;
      if (node.prev != 0 || node.next != 0) {
        Fault(page, "у корня есть соседи");
      }
    } else if (node.tdef_page != tdef) {
      Fault(page, "чужая страница описания");
    }
    if (node.leaf) {
      if (node.child_tail != 0) {
        Fault(page, "у листа есть хвост");
      }
      // The first leaf reached fixes the depth that later leaves must match.
      if (!leaf_depth) {
        leaf_depth = depth;
      } else if (*leaf_depth != depth) {
        Fault(page, "листья на разной глубине");
      }
      // An empty root leaf is an empty index and breaks no rule.
      if (node.entries.empty() && !is_root) {
        Fault(page, "пустой лист внутри дерева");
      }
      walk.entries.insert(walk.entries.end(), node.entries.begin(), node.entries.end());
      ++walk.leaves;
      // Copied out before the node is moved into `leaves`.
      const std::optional<IndexEntry> last =
          node.entries.empty() ? std::nullopt : std::optional<IndexEntry>(node.entries.back());
      leaves.push_back(std::move(node));
      return last;
    }
    // Children in key order: those of the entries first, the tail last. Entries with children 5
    // and 6 and a tail 7 give 5, 6, 7.
    std::vector<PageNumber> kids;
    for (const IndexEntry& e : node.entries) {
      kids.push_back(e.child);
    }
    if (node.child_tail != 0) {
      kids.push_back(node.child_tail);
    }
    if (kids.empty()) {
      Fault(page, "промежуточная страница без детей");
      return std::nullopt;
    }
    // Access's shape: two or more children end in a tail, one is an entry.
    if (kids.size() >= 2 && node.child_tail == 0) {
      Fault(page, "несколько детей без хвоста");
    }
    if (kids.size() == 1 && node.child_tail != 0) {
      Fault(page, "единственный ребёнок в хвосте");
    }
    std::optional<IndexEntry> last;
    std::vector<IndexNode> kid_nodes;
    for (std::size_t k = 0; k < kids.size(); ++k) {
      // Overwritten on each turn, so the value returned is that of the last child. A tail has no
      // entry here to compare with; its last entry goes up and is compared in the parent.
      last = Visit(kids[k], depth + 1, false);
      if (k < node.entries.size()) {
        const IndexEntry& carried = node.entries[k];
        if (!last || last->key != carried.key || last->row != carried.row) {
          Fault(page, "запись " + std::to_string(k) + " не равна последней записи страницы " +
                          std::to_string(kids[k]));
        }
      }
      // Visit returns only an entry, so the child is read again for its links. A failed read
      // leaves `kid_nodes` short, and the link check below is then skipped.
      auto kid = store.Read(kids[k]);
      if (kid.ok()) {
        kid_nodes.push_back(std::move(kid).value());
        kid_nodes.back().number = kids[k];
      }
    }
    // Intermediate children are linked only among themselves.
    if (kid_nodes.size() == kids.size() && !kid_nodes.front().leaf) {
      for (std::size_t k = 0; k < kid_nodes.size(); ++k) {
        // Links end at the parent's edge: for children 5, 6, 7, page 5 has prev 0, page 6 has 5
        // and 7, and page 7 has next 0.
        const PageNumber prev = k == 0 ? 0 : kid_nodes[k - 1].number;
        const PageNumber next = k + 1 == kid_nodes.size() ? 0 : kid_nodes[k + 1].number;
        if (kid_nodes[k].prev != prev || kid_nodes[k].next != next) {
          Fault(kid_nodes[k].number, "ссылки промежуточной страницы prev " +
                                         std::to_string(kid_nodes[k].prev) + " next " +
                                         std::to_string(kid_nodes[k].next) + " вместо " +
                                         std::to_string(prev) + " и " + std::to_string(next));
        }
      }
    }
    return last;
  }

  // Leaves, unlike intermediate pages, are linked across parents, so the expected neighbours come
  // from the whole descent.
  void CheckChain() {
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      const PageNumber prev = k == 0 ? 0 : leaves[k - 1].number;
      const PageNumber next = k + 1 == leaves.size() ? 0 : leaves[k + 1].number;
      if (leaves[k].prev != prev || leaves[k].next != next) {
        Fault(leaves[k].number, "ссылки листа prev " + std::to_string(leaves[k].prev) + " next " +
                                    std::to_string(leaves[k].next) + " вместо " +
                                    std::to_string(prev) + " и " + std::to_string(next));
      }
    }
    // The chain read on its own, as a reader following next links would.
    if (leaves.empty()) {
      return;
    }
    PageNumber page = leaves.front().number;
    std::set<PageNumber> seen;
    while (page != 0 && seen.insert(page).second) {
      auto node = store.Read(page);
      if (!node.ok()) {
        Fault(page, node.failure().description);
        return;
      }
      walk.chain.insert(walk.chain.end(), node->entries.begin(), node->entries.end());
      page = node->next;
    }
    // A nonzero page here means that the loop stopped on a page it had already seen.
    if (page != 0) {
      Fault(page, "петля в цепочке листьев");
    }
  }
};

}  // namespace detail

inline TreeWalk WalkTree(IndexNodeStore& store, PageNumber root) {
  TreeWalk walk;
  detail::Walker walker{store, walk, 0, std::nullopt, {}};
  walker.Visit(root, 0, true);
  walker.CheckChain();
  for (std::size_t k = 1; k < walk.entries.size(); ++k) {
    // Two equal neighbours are a fault as well.
    if (!(walk.entries[k - 1] < walk.entries[k])) {
      walk.faults.push_back("записи не по порядку: " + std::to_string(k));
    }
  }
  if (walk.chain != walk.entries) {
    walk.faults.push_back("цепочка листьев даёт другие записи, чем спуск от корня");
  }
  return walk;
}

}  // namespace tarnlow::jet::testing
