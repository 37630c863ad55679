// Maintenance of an index's B-tree: inserting and removing entries with page
// splits and merges of empty pages, and the unique-key check.
//
// The shape kept, as Access files show it (doc/jet-index-maintenance.md):
// - Leaves hold the entries in order (key, then row); every leaf is linked to
//   its neighbours through prev/next, across the whole level.
// - An intermediate page has one child per entry, the entry carrying that
//   child's last entry (for a child that is itself intermediate: the last leaf
//   entry below it) plus the child's page. When a page has two or more
//   children, the last child is not an entry but the page's "child tail"; a
//   page with a single child keeps it as an entry and no tail.
// - Intermediate pages are linked to their neighbours under the same parent
//   only; the first and last children of a parent have no link outward.
// - The root never moves (the table definition names it): when it overflows,
//   its content goes to a new page below it, which then splits; when it runs
//   empty it becomes an empty leaf again.
// - A non-root page that loses its last entry leaves the tree: its parent
//   cannot carry an entry for it (there is no last entry to carry), so it is
//   unlinked from its neighbours and freed.
//
// An insertion or removal that stays inside its leaf (and the entries that
// carry the leaf's last entry upwards) edits those pages in place, without
// decoding them, and so does a leaf's split (its pieces laid out from its
// stored entries); the rest (splits above the leaves, pages that run empty,
// removals that the stored prefix does not allow, a root that moves its
// content down) decodes the pages on its path and writes them whole.
//
// Every operation reads a bounded number of pages: the descent stops after
// kMaxIndexTreeDepth levels, a page met twice on one path is a loop, and a
// page of the wrong kind or owner is a Corruption failure naming the page.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/errors.h"
#include "jet/format/page_io.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page.h"

namespace tarnlow::jet {

// Deeper than any real index (four levels cover more rows than a file holds);
// the same bound as the index cursor's.
inline constexpr std::size_t kMaxIndexTreeDepth = 16;

// Names the index in failures.
struct IndexTreeContext {
  std::string file;
  std::string table;
  std::string index;
};

class IndexPageViewCache;

// The pages of one index, inside a write unit.
class IndexNodeStore {
 public:
  virtual ~IndexNodeStore() = default;
  // The page decoded (index_page.h); fails on a page that is no index page.
  virtual Result<IndexNode> Read(PageNumber page) = 0;
  // Encodes `node` (at node.number) and stages the page.
  virtual Status Write(const IndexNode& node) = 0;
  // A fresh page for this index; its content is set by a later Write.
  virtual Result<PageNumber> Allocate() = 0;
  // Gives back a page that left the tree; its image must no longer read as
  // an index page (a kept search's leaf is trusted on what it reads).
  virtual Status Free(PageNumber page) = 0;
  // The page size of the file.
  virtual std::size_t page_size() const { return kJet4PageSize; }
  // File, table and index for failure descriptions (asked only on a failure).
  virtual IndexTreeContext context() const { return {}; }

  // The pages as stored, for stores that hold them: most changes are then
  // made on the page itself (index_page_view.h), and only the rest (see
  // above) goes through Read and Write.
  virtual bool has_images() const { return false; }
  // The stored page. The span stays valid until the page is next modified.
  virtual Result<std::span<const std::byte>> ReadImage(PageNumber page);
  // The stored page, to be changed where it lies; what is written there is
  // the page (a later Read decodes it).
  virtual Result<std::span<std::byte>> ModifyImage(PageNumber page);
  // The definition page that Write puts into a page whose node names
  // `tdef`: pages written as images (a leaf split) carry the same.
  virtual PageNumber WrittenTdef(PageNumber tdef) const { return tdef; }
  // Where the index's intermediate pages parsed by earlier operations are
  // kept (index_page_view.h), or nullptr.
  virtual IndexPageViewCache* view_cache() { return nullptr; }
};

// Where a search for a key ended in the stored pages: the pages from the
// root to the leaf, the child taken on each and the position in the leaf. A
// unique index's check keeps it for the save's insertion of the same key, so
// that one descent serves both.
struct IndexKeyProbe {
  bool usable = false;  // set only by a search over page images that missed the key
  PageNumber root = 0;
  PageNumber tdef = 0;
  std::size_t depth = 0;
  std::size_t at = 0;  // in the leaf, pages[depth - 1]
  std::array<PageNumber, kMaxIndexTreeDepth> pages{};
  std::array<std::size_t, kMaxIndexTreeDepth> slots{};  // == the page's entry count: the tail
};

// Adds `entry` (key and row; its child is ignored) to the index whose root is
// `root`. Splits pages that overflow, up to the root. Fails with
// kErrorInvalidArgument, before anything is written, when the same key and
// row are already there or the entry is too long for an index page (a page
// must hold at least two); with kErrorCorrupt on a damaged tree. On a failure
// after the first Write the caller's write unit must be abandoned.
//
// `probe`, when given, is where IndexHasKey's search for the same key ended
// (the key absent): the insertion starts from that leaf instead of descending
// again, once the leaf is found to still place the entry there, and descends
// as usual otherwise. The result is the same either way.
Status IndexInsert(IndexNodeStore& store, PageNumber root, const IndexEntry& entry,
                   const IndexKeyProbe* probe = nullptr);

// Removes the entry with `entry`'s key and row. Pages left empty are freed
// (the root stays, as an empty leaf). Fails with kErrorCorrupt, before
// anything is written, when the index has no such entry (the index does not
// match the table), and on a damaged tree.
Status IndexRemove(IndexNodeStore& store, PageNumber root, const IndexEntry& entry);

// Whether an entry with `key` exists, for any row: the unique-index check to
// run before a row is written. Reads one path from the root to a leaf; when
// `probe` is given and the key is absent, records that path there for
// IndexInsert.
Result<bool> IndexHasKey(IndexNodeStore& store, PageNumber root, const IndexKey& key,
                         IndexKeyProbe* probe = nullptr);

// The rows of the entries whose key begins with `prefix` (a whole key, or
// the key of leading columns), in index order, at most `limit` of them (0:
// all): the path to the first one, then the leaves that follow while their
// entries match.
Result<std::vector<RowLocator>> IndexRowsWithPrefix(IndexNodeStore& store, PageNumber root,
                                                    const IndexKey& prefix, std::size_t limit);

// The index's last entry (the largest key, and of equal keys the last row),
// or nullopt when the index is empty. Reads one path from the root down.
Result<std::optional<IndexEntry>> IndexLastEntry(IndexNodeStore& store, PageNumber root);

// The failure a unique index gives for a row whose key it already holds:
// "Повторяющееся значение в уникальном индексе «I» таблицы «T»".
Failure DuplicateKeyFailure(std::string_view table, std::string_view index);

}  // namespace tarnlow::jet
