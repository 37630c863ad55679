#include "jet/index/index_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/index/index_page_view.h"

namespace tarnlow::jet {
namespace {

// The write path's number for a refused duplicate (kErrorDuplicateKey of
// write_unit.h): one failure, whichever layer finds it.
constexpr std::int32_t kDuplicateKeyNumber = 2105;

// Row locators in entries: three bytes of page, one of row.
constexpr std::uint32_t kMaxEntryRowPage = 0xFFFFFF;
constexpr std::uint16_t kMaxEntryRow = 0xFF;

// Same key and row: one entry, whether a leaf holds it or an intermediate page
// carries it for a child.
bool SameEntry(const IndexEntry& a, const IndexEntry& b) {
  return a.key == b.key && a.row == b.row;
}

bool SameLast(const std::optional<IndexEntry>& a, const std::optional<IndexEntry>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  return !a || SameEntry(*a, *b);
}

std::optional<IndexEntry> LastOf(const std::vector<IndexEntry>& items) {
  if (items.empty()) {
    return std::nullopt;
  }
  return items.back();
}

// `entry` as a page stores it whole (key, row and, on an intermediate page,
// child), into `out`; its size, or 0 when it does not fit.
std::size_t StoredEntry(const IndexEntry& entry, bool with_child, std::span<std::uint8_t> out) {
  const std::size_t size =
      entry.key.size() + kIndexEntryRowSize + (with_child ? kIndexEntryChildSize : 0);
  if (size > out.size()) {
    return 0;
  }
  std::copy(entry.key.begin(), entry.key.end(), out.begin());
  const std::uint32_t packed = entry.row.Packed();
  for (std::size_t k = 0; k < kIndexEntryRowSize; ++k) {
    out[entry.key.size() + k] =
        static_cast<std::uint8_t>(packed >> (8 * (kIndexEntryRowSize - 1 - k)));
  }
  if (with_child) {
    for (std::size_t k = 0; k < kIndexEntryChildSize; ++k) {
      out[entry.key.size() + kIndexEntryRowSize + k] =
          static_cast<std::uint8_t>(entry.child >> (8 * (kIndexEntryChildSize - 1 - k)));
    }
  }
  return size;
}

// The intermediate entry for `child` whose last entry is `last`.
IndexEntry CarryFor(const IndexEntry& last, PageNumber child) {
  IndexEntry entry;
  entry.key = last.key;
  entry.row = last.row;
  entry.child = child;
  return entry;
}

// Byte `i` of an entry as index_page.cpp stores it: the key, the 3-byte row
// page, the row byte and, on intermediate pages, the 4-byte child, the
// numbers big-endian.
std::uint8_t StoredByte(const IndexEntry& entry, std::size_t i) {
  if (i < entry.key.size()) {
    return entry.key[i];
  }
  const std::size_t j = i - entry.key.size();
  if (j < kIndexEntryRowSize) {
    return static_cast<std::uint8_t>(entry.row.Packed() >> (8 * (kIndexEntryRowSize - 1 - j)));
  }
  const std::size_t k = j - kIndexEntryRowSize;
  return static_cast<std::uint8_t>(entry.child >> (8 * (kIndexEntryChildSize - 1 - k)));
}

// How many leading stored bytes (StoredByte's) `a` and `b` have in common, at
// most `limit`, which stays within both entries' key and row page: the keys
// compared as runs, the few bytes past the shorter key one by one.
std::size_t SharedBytes(const IndexEntry& a, const IndexEntry& b, std::size_t limit) {
  const std::size_t keys = std::min({limit, a.key.size(), b.key.size()});
  const auto keys_end = a.key.begin() + static_cast<std::ptrdiff_t>(keys);
  std::size_t same = static_cast<std::size_t>(
      std::mismatch(a.key.begin(), keys_end, b.key.begin()).first - a.key.begin());
  if (same < keys) {
    return same;
  }
  while (same < limit && StoredByte(a, same) == StoredByte(b, same)) {
    ++same;
  }
  return same;
}

// Sets `node`'s entries and child tail from the run items[a, b). The run's
// entries are moved there: their keys leave `items`, their rows and children
// stay (Separate and the carried entries read those).
void StoreRun(IndexNode& node, std::vector<IndexEntry>& items, std::size_t a, std::size_t b) {
  const std::size_t end = (!node.leaf && b - a >= 2) ? b - 1 : b;
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(a);
  node.entries.assign(std::make_move_iterator(first),
                      std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
  node.child_tail = 0;
  if (!node.leaf && b - a >= 2) {
    node.child_tail = items[b - 1].child;
  }
  if (node.leaf) {
    for (IndexEntry& entry : node.entries) {
      entry.child = 0;
    }
  }
}

// The bytes that the runs starting at one item take in a page's entry area,
// whatever their end: a leaf stores every entry of its run, an intermediate
// page of two or more children all but the last (the tail); every entry
// after the first without the prefix that all share, the prefix never
// reaching an entry's row byte (the rule EncodeIndexPage follows). The prefix
// of the run [a, k] is a running minimum over k, so one pass from `a`
// measures every end, instead of every cut tried measuring its run again.
class RunSizes {
 public:
  RunSizes(const std::vector<IndexEntry>& items, bool leaf)
      : items_(items), leaf_(leaf), raw_(items.size() + 1, 0), prefix_(items.size(), 0) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      raw_[k + 1] = raw_[k] + IndexEntrySize(items[k], leaf);
    }
  }

  // Bytes of items[0, k) without prefixes.
  std::size_t raw(std::size_t k) const { return raw_[k]; }

  // Measures the runs from items[a].
  void Start(std::size_t a) {
    a_ = a;
    if (a >= items_.size()) {
      return;
    }
    const std::size_t trailer = leaf_ ? 1 : 1 + kIndexEntryChildSize;
    const IndexEntry& first = items_[a];
    std::size_t prefix = IndexEntrySize(first, leaf_) - trailer;
    for (std::size_t k = a; k < items_.size(); ++k) {
      const std::size_t size = IndexEntrySize(items_[k], leaf_);
      prefix = SharedBytes(items_[k], first, std::min(prefix, size - trailer));
      prefix_[k] = prefix;
    }
  }

  // The area bytes of the run items[a, b). REQUIRES: a < b <= items.size().
  std::size_t Area(std::size_t b) const {
    const std::size_t end = (!leaf_ && b - a_ >= 2) ? b - 1 : b;
    if (end == a_) {
      return 0;
    }
    return raw_[end] - raw_[a_] - prefix_[end - 1] * (end - 1 - a_);
  }

 private:
  const std::vector<IndexEntry>& items_;
  bool leaf_;
  std::size_t a_ = 0;
  std::vector<std::size_t> raw_;
  std::vector<std::size_t> prefix_;  // prefix_[k]: shared by items[a, k]
};

class Tree {
 public:
  Tree(IndexNodeStore& store, PageNumber root)
      : store_(store),
        root_(root),
        capacity_(store.page_size() > kIndexPageEntriesOffset
                      ? store.page_size() - kIndexPageEntriesOffset
                      : 0) {}

  Status Insert(const IndexEntry& entry, const IndexKeyProbe* probe);
  Status Remove(const IndexEntry& entry);
  Result<bool> HasKey(const IndexKey& key, IndexKeyProbe* probe);
  Result<std::vector<RowLocator>> RowsWithPrefix(const IndexKey& prefix, std::size_t limit);
  Result<std::optional<IndexEntry>> Last();

 private:
  // Edits on the stored pages (index_page_view.h). Each returns false, having
  // changed nothing, when the general path must run instead: a split, a page
  // left empty, a prefix that no longer holds, and anything unusual (damage
  // included, which the general path then reports).
  Result<bool> InsertInPlace(const IndexEntry& entry, const IndexKeyProbe* probe);
  Result<bool> RemoveInPlace(const IndexEntry& entry);
  std::optional<bool> HasKeyInPlace(const IndexKey& key, IndexKeyProbe* probe);
  // Takes up a probe's descent for `entry`: the leaf parsed into leaf_view_,
  // `at` where the entry goes. False when the leaf no longer places it
  // there (or anything else is unusual): the caller then descends.
  bool ResumeProbe(const IndexKeyProbe& probe, const IndexEntry& entry, std::size_t& at);
  // One page of a descent over the images: the page and the child taken
  // (== its entry count: the tail).
  struct Step {
    PageNumber page = 0;
    std::size_t slot = 0;
  };
  // Reads `page` into `view` as the `depth`th page of a descent.
  bool ParseStep(PageNumber page, std::size_t depth, IndexPageView& view);
  // The same for a page only read: the view kept for it (valid until the
  // next page is read), else `scratch` parsed; nullptr where ParseStep fails.
  const IndexPageView* ParseView(PageNumber page, std::size_t depth, IndexPageView& scratch);
  // From the root to the leaf for (key, row), the leaf left in leaf_view_.
  bool DescendImages(std::span<const std::uint8_t> key, RowLocator row, bool insert);
  // The leaf's last entry became `last` (whole leaf bytes): the entries that
  // carry it upwards follow, when each can be replaced in place. False, with
  // nothing changed, when one cannot. `verify`: the path is a probe's, taken
  // before other changes, and must be found to still lead to the leaf along
  // the last child of every page (the leaf being the level's last).
  bool PlanCarry(std::span<const std::uint8_t> last, bool verify);
  Result<bool> ApplyCarry();

  struct Level {
    IndexNode node;        // as read, changed in place
    std::size_t slot = 0;  // intermediate: the child taken (== entries.size(): the tail)
    // False for an intermediate level found by the descent over the images
    // and not decoded yet (node.number alone is set): Finish decodes it
    // when its change cannot be made on the stored page.
    bool loaded = true;
  };
  using Path = std::vector<Level>;
  // What a level's change means for its parent's entry of it.
  struct Change {
    bool removed = false;            // the child left the tree
    std::optional<IndexEntry> last;  // the child's new last entry, when it changed
    std::vector<IndexEntry> heads;   // pages split off before the child, in order
  };

  Failure Fail(PageNumber page, const std::string& what) const;
  // Makes the change of path[i + 1] (pages split off before it, its new last
  // entry) on path[i]'s stored page, which is not decoded: true when the page
  // takes it without splitting or changing its shared prefix and its own
  // last entry stays (or it is the root), so that nothing above changes.
  // False, having changed nothing, otherwise.
  Result<bool> ChangeInPlace(const Path& path, std::size_t i, const Change& change);
  // Reads `page`, reached from `from`, as a node of this index; `seen`
  // catches loops on one path.
  Result<IndexNode> Load(PageNumber page, PageNumber from, std::unordered_set<PageNumber>& seen);
  Result<IndexNode> LoadPeer(PageNumber page);
  // From the root to the leaf where `target` belongs (insert) or lies
  // (remove: nullopt when no leaf can hold it).
  Result<std::optional<Path>> Descend(const IndexEntry& target, bool insert);
  // Descend's path for `target` found over the images (InsertInPlace's own
  // descent when descent_kept_), only its leaf decoded; nullopt on anything
  // unusual (Descend then reads the path again and reports what is wrong).
  std::optional<Path> PathOfImages(const IndexEntry& target, bool insert);
  // The last leaf entry under `page`.
  Result<IndexEntry> SubtreeLast(PageNumber page);
  // The same read from the stored pages without decoding them; nullopt on
  // anything unusual, which SubtreeLast's decoding then reports.
  std::optional<IndexEntry> SubtreeLastInPlace(PageNumber page);
  // The children of an intermediate level, the tail as a last entry. The
  // level's entries are moved out (its page is written anew from these).
  Result<std::vector<IndexEntry>> Children(Level& level,
                                           const std::optional<IndexEntry>& below_old_last);
  // Writes the levels of `path` bottom-up, the bottom one holding `items`.
  // `fill`: the bottom change appended past the last entry of the whole
  // level, so splits there leave full pages behind.
  Status Finish(Path& path, std::vector<IndexEntry> items, std::optional<IndexEntry> old_last,
                bool fill);
  // Finish's work from level `top` up, the levels below it written already:
  // `change` is what the level below made of its entry there, whose last
  // entry was `below_old_last`.
  Status FinishFrom(Path& path, std::size_t top, Change change,
                    std::optional<IndexEntry> below_old_last, bool fill,
                    std::vector<IndexEntry> items = {}, std::optional<IndexEntry> old_last = {});
  // A leaf split made from the leaf's stored bytes (the descent's leaf in
  // leaf_view_, path_), without decoding it: the same pages as WriteSplit
  // makes of the decoded leaf, the change then going up as Finish takes it.
  // False, having changed nothing, when the general path must run instead
  // (the leaf would not split, is the root, or anything is unusual).
  Result<bool> SplitLeafInPlace(const IndexEntry& entry);
  // Whether items[0, n) fit on one page.
  bool Fits(const std::vector<IndexEntry>& items, bool leaf) const {
    if (items.empty()) {
      return true;
    }
    RunSizes sizes(items, leaf);
    sizes.Start(0);
    return sizes.Area(items.size()) <= capacity_;
  }
  // Where runs start when `items` are cut into pages that each fit.
  Result<std::vector<std::size_t>> Cut(const std::vector<IndexEntry>& items, bool leaf,
                                       PageNumber page, bool fill) const;
  // Writes `node` holding `items`, split into new pages before it when they do
  // not fit; returns the entries that carry the new pages, in order. The
  // items' keys are moved to the pages.
  Result<std::vector<IndexEntry>> WriteSplit(IndexNode& node, std::vector<IndexEntry>& items,
                                             bool fill);
  Status WriteRoot(IndexNode& root, std::vector<IndexEntry> items, std::size_t depth, bool fill);
  // Takes `node` out of its level's prev/next chain.
  Status Unlink(const IndexNode& node);
  // Turns the link at `field` (kIndexPagePrevOffset or kIndexPageNextOffset)
  // of `page` from `expected` to `to` where the page lies, four bytes
  // instead of the page decoded and encoded again. False, having changed
  // nothing, when the store holds no images or the page is not an index
  // page of this table with that link; the general path then decodes it
  // and reports what is wrong.
  Result<bool> RelinkInPlace(PageNumber page, std::size_t field, PageNumber expected,
                             PageNumber to);
  // Cuts the link between two intermediate neighbours that now have different
  // parents (leaves stay linked).
  Status Separate(PageNumber left, PageNumber right);

  IndexNodeStore& store_;
  PageNumber root_;
  std::size_t capacity_;
  PageNumber tdef_ = 0;
  bool tdef_known_ = false;

  // The in-place path's state: the descent, the leaf's page, and the carried
  // entries to replace above it (level, new entry bytes).
  std::array<Step, kMaxIndexTreeDepth> path_{};
  std::size_t depth_ = 0;
  bool descent_kept_ = false;
  bool keep_leaf_ = false;  // a unique check's descent: its leaf is read again by the insertion  //
                            // path_ is InsertInPlace's own descent, made just now
  IndexPageView leaf_view_;
  IndexPageView upper_view_;
  IndexPageView::Region leaf_edit_;  // the leaf's edit, planned before the pages change
  struct Carry {
    std::size_t level = 0;
    std::size_t size = 0;
    std::array<std::uint8_t, kJet4PageSize> bytes;
  };
  std::array<Carry, kMaxIndexTreeDepth> carries_;
  std::size_t carry_count_ = 0;
};

Failure Tree::Fail(PageNumber page, const std::string& what) const {
  const IndexTreeContext context = store_.context();
  const Where where{context.file, context.table, static_cast<std::int64_t>(page)};
  if (context.index.empty()) {
    return Corrupt(where, what);
  }
  return Corrupt(where, "индекс «" + context.index + "»: " + what);
}

const IndexPageView* Tree::ParseView(PageNumber page, std::size_t depth, IndexPageView& scratch) {
  if (page == 0 || depth >= kMaxIndexTreeDepth) {
    return nullptr;
  }
  for (std::size_t k = 0; k < depth; ++k) {
    if (path_[k].page == page) {
      return nullptr;  // a loop
    }
  }
  const auto image = store_.ReadImage(page);
  if (!image.ok()) {
    return nullptr;
  }
  IndexPageViewCache* const cache = store_.view_cache();
  const IndexPageView* const view = cache != nullptr
                                        ? cache->View(page, *image, scratch, keep_leaf_)
                                        : (scratch.Parse(*image, nullptr) ? &scratch : nullptr);
  if (view == nullptr) {
    return nullptr;
  }
  if (depth == 0) {
    tdef_ = view->tdef_page();
    tdef_known_ = true;
  }
  return view->tdef_page() == tdef_ ? view : nullptr;
}

bool Tree::ParseStep(PageNumber page, std::size_t depth, IndexPageView& view) {
  const IndexPageView* const found = ParseView(page, depth, view);
  if (found == nullptr) {
    return false;
  }
  if (found != &view) {
    view = *found;
  }
  return true;
}

bool Tree::DescendImages(std::span<const std::uint8_t> key, RowLocator row, bool insert) {
  depth_ = 0;
  PageNumber page = root_;
  while (true) {
    // Intermediate pages are only read: their kept parses serve as they are.
    const IndexPageView* const view = ParseView(page, depth_, leaf_view_);
    if (view == nullptr) {
      return false;
    }
    if (view->leaf()) {
      if (view != &leaf_view_) {
        leaf_view_ = *view;  // the leaf is edited through its own view
      }
      path_[depth_++] = Step{page, 0};
      return true;
    }
    const std::size_t n = view->size();
    std::size_t slot = view->LowerBound(key, row);
    if (slot == n && view->child_tail() == 0) {
      if (n == 0 || !insert) {
        return false;
      }
      slot = n - 1;  // past every entry: the last child takes it
    }
    path_[depth_++] = Step{page, slot};
    page = slot < n ? view->child(slot) : view->child_tail();
    if (view->damaged()) {
      return false;
    }
  }
}

bool Tree::PlanCarry(std::span<const std::uint8_t> last, bool verify) {
  carry_count_ = 0;
  for (std::size_t level = depth_ - 1; level-- > 0;) {
    const Step& step = path_[level];
    const IndexPageView* const view = ParseView(step.page, level, upper_view_);
    if (view == nullptr || view->leaf()) {
      return false;
    }
    const std::size_t n = view->size();
    if (verify) {
      const bool last_child = view->child_tail() != 0 ? step.slot == n : step.slot + 1 == n;
      if (!last_child ||
          (step.slot < n ? view->child(step.slot) : view->child_tail()) != path_[level + 1].page ||
          view->damaged()) {
        return false;
      }
    }
    if (step.slot < n) {
      Carry& carry = carries_[carry_count_++];
      carry.level = level;
      carry.size = last.size() + kIndexEntryChildSize;
      if (carry.size > carry.bytes.size()) {
        return false;
      }
      std::copy(last.begin(), last.end(), carry.bytes.begin());
      const PageNumber child = view->child(step.slot);
      for (std::size_t k = 0; k < kIndexEntryChildSize; ++k) {
        carry.bytes[last.size() + k] =
            static_cast<std::uint8_t>(child >> (8 * (kIndexEntryChildSize - 1 - k)));
      }
      if (!view->CanSplice(step.slot, 1, {carry.bytes.data(), carry.size}) || view->damaged()) {
        return false;
      }
    }
    // The page's own last entry changes only when the path went through its
    // last child.
    const bool through_last = step.slot == n || (step.slot + 1 == n && view->child_tail() == 0);
    if (!through_last) {
      break;
    }
  }
  return true;
}

Result<bool> Tree::ApplyCarry() {
  for (std::size_t c = 0; c < carry_count_; ++c) {
    const Carry& carry = carries_[c];
    const Step& step = path_[carry.level];
    JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, store_.ModifyImage(step.page));
    if (!upper_view_.Parse(page, nullptr) ||
        !upper_view_.Splice(page, step.slot, 1, {carry.bytes.data(), carry.size})) {
      return Fail(step.page, "запись промежуточной страницы индекса не удалось заменить");
    }
  }
  return true;
}

bool Tree::ResumeProbe(const IndexKeyProbe& probe, const IndexEntry& entry, std::size_t& at) {
  if (!probe.usable || probe.root != root_ || probe.depth == 0 ||
      probe.depth > kMaxIndexTreeDepth) {
    return false;
  }
  for (std::size_t k = 0; k < probe.depth; ++k) {
    path_[k] = Step{probe.pages[k], probe.slots[k]};
  }
  depth_ = probe.depth;
  tdef_ = probe.tdef;
  tdef_known_ = true;
  if (!ParseStep(path_[depth_ - 1].page, depth_ - 1, leaf_view_) || !leaf_view_.leaf()) {
    return false;
  }
  // The entry goes between two neighbours in this leaf, and then nowhere
  // else (a descent reaches the leaf holding the first entry after it,
  // whatever changed in between). At the leaf's start or end the neighbour
  // on the other side lies on another leaf, which may have gained entries
  // since: only the first or the last leaf of the index is sure to be the
  // place then (the last one's path PlanCarry checks). A page that left the
  // tree since no longer parses as an index page (IndexNodeStore::Free).
  const std::size_t n = leaf_view_.size();
  at = probe.at;
  if (at > n || (at > 0 && leaf_view_.Compare(at - 1, entry.key, entry.row) >= 0) ||
      (at < n && leaf_view_.Compare(at, entry.key, entry.row) <= 0) ||
      (at == 0 && leaf_view_.prev_page() != 0) || (at == n && leaf_view_.next_page() != 0)) {
    return false;
  }
  return !leaf_view_.damaged();
}

Result<bool> Tree::InsertInPlace(const IndexEntry& entry, const IndexKeyProbe* probe) {
  if (!store_.has_images()) {
    return false;
  }
  std::size_t at = 0;
  descent_kept_ = false;
  const bool resumed = probe != nullptr && ResumeProbe(*probe, entry, at);
  if (!resumed) {
    if (!DescendImages(entry.key, entry.row, true)) {
      return false;
    }
    descent_kept_ = true;
    at = leaf_view_.LowerBound(entry.key, entry.row);
  }
  const std::size_t n = leaf_view_.size();
  if (at < n && leaf_view_.Compare(at, entry.key, entry.row) == 0) {
    return false;  // the general path refuses it
  }
  std::array<std::uint8_t, kJet4PageSize> bytes;
  const std::size_t size = StoredEntry(entry, false, bytes);
  if (size == 0) {
    return false;
  }
  const std::span<const std::uint8_t> whole(bytes.data(), size);
  // Planned once: the plan says whether the edit can be made, then makes it.
  IndexPageView::Region& edit = leaf_edit_;
  if (!leaf_view_.PlanSplice(at, 0, whole, edit) || leaf_view_.damaged()) {
    return false;
  }
  carry_count_ = 0;
  if (at == n && depth_ > 1 && !PlanCarry(whole, resumed)) {
    return false;
  }
  const PageNumber leaf = path_[depth_ - 1].page;
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, store_.ModifyImage(leaf));
  // An entry added at the leaf's end (keys in ascending order) is likely
  // followed by the next one there: the view follows the edit, cheaply so
  // near the end, and is kept for that insertion's parse of the leaf.
  const bool follow = at == n && store_.view_cache() != nullptr;
  if (!leaf_view_.Splice(page, edit, follow)) {
    return Fail(leaf, "запись индекса не удалось добавить на страницу");
  }
  if (follow) {
    store_.view_cache()->Keep(leaf, page, leaf_view_);
  }
  return ApplyCarry();
}

Result<bool> Tree::RemoveInPlace(const IndexEntry& entry) {
  if (!store_.has_images() || !DescendImages(entry.key, entry.row, false)) {
    return false;
  }
  const std::size_t n = leaf_view_.size();
  const std::size_t at = leaf_view_.LowerBound(entry.key, entry.row);
  if (at == n || leaf_view_.Compare(at, entry.key, entry.row) != 0 || n < 2 ||
      !leaf_view_.CanSplice(at, 1, {}) || leaf_view_.damaged()) {
    return false;
  }
  carry_count_ = 0;
  if (at + 1 == n && depth_ > 1) {
    std::array<std::uint8_t, kJet4PageSize> last;
    const std::size_t size = leaf_view_.CopyEntry(n - 2, last);
    if (leaf_view_.key_size(n - 2) == 0 || leaf_view_.damaged() ||
        !PlanCarry({last.data(), size}, false)) {
      return false;
    }
  }
  const PageNumber leaf = path_[depth_ - 1].page;
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, store_.ModifyImage(leaf));
  if (!leaf_view_.Splice(page, at, 1, {})) {
    return Fail(leaf, "запись индекса не удалось удалить со страницы");
  }
  return ApplyCarry();
}

std::optional<bool> Tree::HasKeyInPlace(const IndexKey& key, IndexKeyProbe* probe) {
  if (!store_.has_images()) {
    return std::nullopt;
  }
  keep_leaf_ = probe != nullptr;
  depth_ = 0;
  PageNumber page = root_;
  while (true) {
    const IndexPageView* const view = ParseView(page, depth_, leaf_view_);
    if (view == nullptr) {
      return std::nullopt;
    }
    const std::size_t n = view->size();
    const std::size_t at = view->LowerBoundKey(key);
    path_[depth_++] = Step{page, at};
    if (view->leaf()) {
      const bool found = at < n && view->CompareKey(at, key) == 0;
      if (view->damaged()) {
        return std::nullopt;
      }
      if (probe != nullptr && !found) {
        probe->usable = true;
        probe->root = root_;
        probe->tdef = tdef_;
        probe->depth = depth_;
        probe->at = at;
        for (std::size_t k = 0; k < depth_; ++k) {
          probe->pages[k] = path_[k].page;
          probe->slots[k] = path_[k].slot;
        }
      }
      return found;
    }
    if (at < n) {
      page = view->child(at);
    } else if (view->child_tail() != 0) {
      page = view->child_tail();
    } else if (n == 0 || view->damaged()) {
      return std::nullopt;
    } else {
      return false;  // past the last entry of a page without a tail
    }
    if (view->damaged()) {
      return std::nullopt;
    }
  }
}

Result<IndexNode> Tree::Load(PageNumber page, PageNumber from,
                             std::unordered_set<PageNumber>& seen) {
  if (page == 0) {
    return Fail(from, "ссылка на страницу 0 в дереве индекса");
  }
  if (!seen.insert(page).second) {
    return Fail(page, "страница встречается на пути в дереве индекса дважды (петля)");
  }
  JET_ASSIGN_OR_RETURN(IndexNode node, store_.Read(page));
  node.number = page;
  if (!tdef_known_) {
    tdef_ = node.tdef_page;
    tdef_known_ = true;
  } else if (node.tdef_page != tdef_) {
    return Fail(page, "страница индекса принадлежит другой таблице (страница описания " +
                          std::to_string(node.tdef_page) + " вместо " + std::to_string(tdef_) +
                          ")");
  }
  return node;
}

Result<IndexNode> Tree::LoadPeer(PageNumber page) {
  std::unordered_set<PageNumber> seen;
  return Load(page, page, seen);
}

Result<std::optional<Tree::Path>> Tree::Descend(const IndexEntry& target, bool insert) {
  Path path;
  std::unordered_set<PageNumber> seen;
  PageNumber page = root_;
  PageNumber from = root_;
  while (true) {
    if (path.size() >= kMaxIndexTreeDepth) {
      return Fail(page, "дерево индекса глубже " + std::to_string(kMaxIndexTreeDepth) + " уровней");
    }
    JET_ASSIGN_OR_RETURN(IndexNode node, Load(page, from, seen));
    if (node.leaf) {
      path.push_back(Level{std::move(node), 0});
      return std::optional<Path>(std::move(path));
    }
    const auto& entries = node.entries;
    std::size_t slot = static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), target) - entries.begin());
    if (slot == entries.size() && node.child_tail == 0) {
      if (entries.empty()) {
        return Fail(page, "промежуточная страница индекса без дочерних страниц");
      }
      if (!insert) {
        return std::optional<Path>();
      }
      // Past every entry: the last child takes it and its entry grows.
      slot = entries.size() - 1;
    }
    const PageNumber child = slot < entries.size() ? entries[slot].child : node.child_tail;
    path.push_back(Level{std::move(node), slot});
    from = page;
    page = child;
  }
}

std::optional<Tree::Path> Tree::PathOfImages(const IndexEntry& target, bool insert) {
  // A probe's path, or a removal's that found the entry unfit for an edit in
  // place, is taken again: a descent over the images costs little beside
  // the decoding it spares.
  const bool kept = descent_kept_;
  descent_kept_ = false;
  if (!kept && (!store_.has_images() || !DescendImages(target.key, target.row, insert))) {
    return std::nullopt;
  }
  if (depth_ == 0) {
    return std::nullopt;
  }
  Path path(depth_);
  std::unordered_set<PageNumber> seen;
  for (std::size_t k = 0; k + 1 < depth_; ++k) {
    path[k].node.number = path_[k].page;
    path[k].slot = path_[k].slot;
    path[k].loaded = false;
    seen.insert(path_[k].page);
  }
  const PageNumber leaf = path_[depth_ - 1].page;
  auto node = Load(leaf, depth_ > 1 ? path_[depth_ - 2].page : root_, seen);
  if (!node.ok() || !node->leaf) {
    return std::nullopt;
  }
  path.back().node = std::move(node).value();
  return path;
}

Result<bool> Tree::ChangeInPlace(const Path& path, std::size_t i, const Change& change) {
  if (!store_.has_images() || !tdef_known_ || change.removed || i + 1 >= path.size()) {
    return false;
  }
  const PageNumber number = path[i].node.number;
  const auto image = store_.ReadImage(number);
  if (!image.ok() || image->size() > kJet4PageSize) {
    return false;
  }
  // The edits are made on a copy, which replaces the page only when all of
  // them were made.
  std::array<std::byte, kJet4PageSize> copy;
  const std::span<std::byte> edited(copy.data(), image->size());
  std::copy(image->begin(), image->end(), edited.begin());
  IndexPageView& view = upper_view_;
  const auto parse = [&] {
    return view.Parse(edited, nullptr) && !view.leaf() && view.tdef_page() == tdef_ &&
           !view.damaged();
  };
  if (!parse()) {
    return false;
  }
  // A page with a single child keeps it as an entry, and with a second one
  // it would become the tail: such a page is written whole.
  const std::size_t slot = path[i].slot;
  const std::size_t n = view.size();
  const PageNumber child = path[i + 1].node.number;
  if (view.child_tail() == 0 || slot > n ||
      (slot < n ? view.child(slot) : view.child_tail()) != child || view.damaged()) {
    return false;
  }
  // Through the tail, a new last entry below is the page's own.
  if (change.last && slot == n && i != 0) {
    return false;
  }
  std::array<std::uint8_t, kJet4PageSize> bytes;
  if (change.last && slot < n) {
    const std::size_t size = StoredEntry(CarryFor(*change.last, child), true, bytes);
    if (size == 0 || !view.Splice(edited, slot, 1, {bytes.data(), size}) || !parse()) {
      return false;
    }
  }
  for (std::size_t h = 0; h < change.heads.size(); ++h) {
    const std::size_t size = StoredEntry(change.heads[h], true, bytes);
    if (size == 0 || !view.Splice(edited, slot + h, 0, {bytes.data(), size}) || !parse()) {
      return false;
    }
  }
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, store_.ModifyImage(number));
  if (page.size() != edited.size()) {
    return false;  // unchanged: the general path reads the page again
  }
  std::copy(edited.begin(), edited.end(), page.begin());
  return true;
}

std::optional<IndexEntry> Tree::SubtreeLastInPlace(PageNumber page) {
  if (!store_.has_images() || !tdef_known_) {
    return std::nullopt;
  }
  std::array<PageNumber, kMaxIndexTreeDepth> seen{};
  for (std::size_t depth = 0; depth < kMaxIndexTreeDepth; ++depth) {
    if (page == 0 || std::find(seen.begin(), seen.begin() + depth, page) != seen.begin() + depth) {
      return std::nullopt;
    }
    seen[depth] = page;
    const auto image = store_.ReadImage(page);
    if (!image.ok() || !upper_view_.Parse(*image, nullptr) || upper_view_.tdef_page() != tdef_) {
      return std::nullopt;
    }
    const std::size_t n = upper_view_.size();
    if (!upper_view_.leaf() && upper_view_.child_tail() != 0) {
      page = upper_view_.child_tail();
      continue;
    }
    if (n == 0) {
      return std::nullopt;
    }
    const std::size_t key_size = upper_view_.key_size(n - 1);
    if (upper_view_.damaged()) {
      return std::nullopt;
    }
    std::array<std::uint8_t, kJet4PageSize> bytes;
    upper_view_.CopyEntry(n - 1, bytes);
    IndexEntry entry;
    entry.key.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(key_size));
    entry.row = upper_view_.row(n - 1);
    if (!upper_view_.leaf()) {
      entry.child = upper_view_.child(n - 1);
    }
    if (upper_view_.damaged()) {
      return std::nullopt;
    }
    return entry;
  }
  return std::nullopt;
}

Result<IndexEntry> Tree::SubtreeLast(PageNumber page) {
  if (auto last = SubtreeLastInPlace(page)) {
    return std::move(*last);
  }
  std::unordered_set<PageNumber> seen;
  PageNumber from = page;
  for (std::size_t depth = 0; depth < kMaxIndexTreeDepth; ++depth) {
    JET_ASSIGN_OR_RETURN(const IndexNode node, Load(page, from, seen));
    from = page;
    if (node.leaf) {
      if (node.entries.empty()) {
        return Fail(page, "пустая листовая страница внутри дерева индекса");
      }
      return node.entries.back();
    }
    if (node.child_tail != 0) {
      page = node.child_tail;
      continue;
    }
    if (node.entries.empty()) {
      return Fail(page, "промежуточная страница индекса без дочерних страниц");
    }
    return node.entries.back();
  }
  return Fail(page, "дерево индекса глубже " + std::to_string(kMaxIndexTreeDepth) + " уровней");
}

Result<std::vector<IndexEntry>> Tree::Children(Level& level,
                                               const std::optional<IndexEntry>& below_old_last) {
  IndexNode& node = level.node;
  const std::size_t count = node.entries.size();
  std::vector<IndexEntry> items = std::move(node.entries);
  node.entries.clear();
  if (node.child_tail != 0) {
    if (level.slot == count) {
      // The path went through the tail: its last entry is known from below
      // (absent only for an empty child, whose slot goes away).
      IndexEntry tail;
      if (below_old_last) {
        tail = CarryFor(*below_old_last, node.child_tail);
      }
      tail.child = node.child_tail;
      items.push_back(std::move(tail));
    } else {
      JET_ASSIGN_OR_RETURN(const IndexEntry last, SubtreeLast(node.child_tail));
      items.push_back(CarryFor(last, node.child_tail));
    }
  }
  return items;
}

Result<std::vector<std::size_t>> Tree::Cut(const std::vector<IndexEntry>& items, bool leaf,
                                           PageNumber page, bool fill) const {
  const std::size_t n = items.size();
  RunSizes sizes(items, leaf);
  const auto fits = [&](std::size_t b) { return sizes.Area(b) <= capacity_; };
  std::vector<std::size_t> starts{0};
  std::size_t a = 0;
  sizes.Start(a);
  while (n != 0 && !fits(n)) {
    if (n - a < 2) {
      return Fail(page, "запись индекса не помещается на страницу");
    }
    // The head run ends at most at `b`: half the bytes, or when filling (rows
    // arriving in key order) all but the last item, so that the pages left
    // behind are full.
    std::size_t b = n - 1;
    if (!fill) {
      const std::size_t half = (sizes.raw(n) - sizes.raw(a)) / 2;
      b = a + 1;
      while (b < n - 1 && sizes.raw(b) - sizes.raw(a) < half) {
        ++b;
      }
    }
    // The head must fit on its own; a longer run never takes fewer bytes.
    if (!fits(b)) {
      std::size_t low = a + 1;  // fits (one item always does)
      std::size_t high = b;     // does not
      while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        (fits(mid) ? low : high) = mid;
      }
      b = low;
    }
    if (!fits(b)) {
      return Fail(page, "запись индекса не помещается на страницу");
    }
    starts.push_back(b);
    a = b;
    sizes.Start(a);
  }
  return starts;
}

Status Tree::Separate(PageNumber left, PageNumber right) {
  JET_ASSIGN_OR_RETURN(IndexNode left_node, LoadPeer(left));
  if (left_node.leaf) {
    return Status::Ok();
  }
  JET_ASSIGN_OR_RETURN(IndexNode right_node, LoadPeer(right));
  left_node.next = 0;
  right_node.prev = 0;
  JET_RETURN_IF_ERROR(store_.Write(left_node));
  return store_.Write(right_node);
}

Result<std::vector<IndexEntry>> Tree::WriteSplit(IndexNode& node, std::vector<IndexEntry>& items,
                                                 bool fill) {
  JET_ASSIGN_OR_RETURN(const std::vector<std::size_t> starts,
                       Cut(items, node.leaf, node.number, fill));
  std::vector<IndexEntry> carried;
  if (starts.size() == 1) {
    StoreRun(node, items, 0, items.size());
    JET_RETURN_IF_ERROR(store_.Write(node));
    return carried;
  }
  // The first runs move to new pages before `node`, so that the last run
  // (and with it the tail and the parent's entry for `node`) stays put.
  std::vector<IndexNode> heads;
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    JET_ASSIGN_OR_RETURN(const PageNumber page, store_.Allocate());
    IndexNode head;
    head.number = page;
    head.leaf = node.leaf;
    head.tdef_page = node.tdef_page;
    carried.push_back(CarryFor(items[starts[r + 1] - 1], page));  // before its key moves
    StoreRun(head, items, starts[r], starts[r + 1]);
    heads.push_back(std::move(head));
  }
  const PageNumber old_prev = node.prev;
  heads.front().prev = old_prev;
  for (std::size_t r = 0; r + 1 < heads.size(); ++r) {
    heads[r].next = heads[r + 1].number;
    heads[r + 1].prev = heads[r].number;
  }
  heads.back().next = node.number;
  node.prev = heads.back().number;
  JET_ASSIGN_OR_RETURN(const bool relinked, old_prev == 0
                                                ? false
                                                : RelinkInPlace(old_prev, kIndexPageNextOffset,
                                                                node.number, heads.front().number));
  if (old_prev != 0 && !relinked) {
    JET_ASSIGN_OR_RETURN(IndexNode before, LoadPeer(old_prev));
    if (before.next != node.number) {
      return Fail(old_prev, "ссылка на следующую страницу (" + std::to_string(before.next) +
                                ") не ведёт на соседнюю страницу " + std::to_string(node.number));
    }
    before.next = heads.front().number;
    JET_RETURN_IF_ERROR(store_.Write(before));
  }
  StoreRun(node, items, starts.back(), items.size());
  if (!node.leaf) {
    for (std::size_t r = 1; r < starts.size(); ++r) {
      JET_RETURN_IF_ERROR(Separate(items[starts[r] - 1].child, items[starts[r]].child));
    }
  }
  for (std::size_t r = 0; r < heads.size(); ++r) {
    JET_RETURN_IF_ERROR(store_.Write(heads[r]));
  }
  JET_RETURN_IF_ERROR(store_.Write(node));
  return carried;
}

Status Tree::WriteRoot(IndexNode& root, std::vector<IndexEntry> items, std::size_t depth,
                       bool fill) {
  while (true) {
    if (items.empty()) {
      root.leaf = true;
      root.entries.clear();
      root.child_tail = 0;
      return store_.Write(root);
    }
    if (Fits(items, root.leaf)) {
      StoreRun(root, items, 0, items.size());
      return store_.Write(root);
    }
    if (depth + 1 > kMaxIndexTreeDepth) {
      return Fail(root.number, "дерево индекса стало бы глубже " +
                                   std::to_string(kMaxIndexTreeDepth) + " уровней");
    }
    // The root keeps its page: its content moves one level down and splits
    // there, and the root becomes the parent of the pieces.
    JET_ASSIGN_OR_RETURN(const PageNumber page, store_.Allocate());
    IndexNode below;
    below.number = page;
    below.leaf = root.leaf;
    below.tdef_page = root.tdef_page;
    IndexEntry top = CarryFor(items.back(), page);  // before the keys move to the pages
    JET_ASSIGN_OR_RETURN(std::vector<IndexEntry> kids, WriteSplit(below, items, fill));
    kids.push_back(std::move(top));
    root.leaf = false;
    items = std::move(kids);
    ++depth;
  }
}

Result<bool> Tree::RelinkInPlace(PageNumber page, std::size_t field, PageNumber expected,
                                 PageNumber to) {
  if (!store_.has_images() || !tdef_known_ || page == 0) {
    return false;
  }
  const auto image = store_.ReadImage(page);
  if (!image.ok() || !upper_view_.Parse(*image, nullptr) || upper_view_.tdef_page() != tdef_) {
    return false;
  }
  if (LoadU32(*image, field) != expected) {
    return false;
  }
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> bytes, store_.ModifyImage(page));
  StoreU32(bytes, field, to);
  return true;
}

Status Tree::Unlink(const IndexNode& node) {
  if (node.prev != 0) {
    JET_ASSIGN_OR_RETURN(IndexNode before, LoadPeer(node.prev));
    if (before.next != node.number) {
      return Fail(node.prev, "ссылка на следующую страницу (" + std::to_string(before.next) +
                                 ") не ведёт на соседнюю страницу " + std::to_string(node.number));
    }
    before.next = node.next;
    JET_RETURN_IF_ERROR(store_.Write(before));
  }
  if (node.next != 0) {
    JET_ASSIGN_OR_RETURN(IndexNode after, LoadPeer(node.next));
    if (after.prev != node.number) {
      return Fail(node.next, "ссылка на предыдущую страницу (" + std::to_string(after.prev) +
                                 ") не ведёт на соседнюю страницу " + std::to_string(node.number));
    }
    after.prev = node.prev;
    JET_RETURN_IF_ERROR(store_.Write(after));
  }
  return Status::Ok();
}

Status Tree::Finish(Path& path, std::vector<IndexEntry> items, std::optional<IndexEntry> old_last,
                    bool fill) {
  Change change;
  std::optional<IndexEntry> below_old_last;
  return FinishFrom(path, path.size(), std::move(change), std::move(below_old_last), fill,
                    std::move(items), std::move(old_last));
}

Status Tree::FinishFrom(Path& path, std::size_t top, Change change,
                        std::optional<IndexEntry> below_old_last, bool fill,
                        std::vector<IndexEntry> items, std::optional<IndexEntry> old_last) {
  for (std::size_t i = top; i-- > 0;) {
    Level& level = path[i];
    if (i + 1 < path.size()) {
      if (!level.loaded) {
        JET_ASSIGN_OR_RETURN(const bool done, ChangeInPlace(path, i, change));
        if (done) {
          return Status::Ok();
        }
        std::unordered_set<PageNumber> seen;
        JET_ASSIGN_OR_RETURN(
            level.node, Load(level.node.number, i > 0 ? path[i - 1].node.number : root_, seen));
        level.loaded = true;
      }
      // Appending goes on up while the change is at the end of its level.
      fill = fill && level.node.next == 0 &&
             level.slot + 1 >= level.node.entries.size() + (level.node.child_tail != 0 ? 1 : 0);
      JET_ASSIGN_OR_RETURN(items, Children(level, below_old_last));
      old_last = LastOf(items);
      const auto at = items.begin() + static_cast<std::ptrdiff_t>(level.slot);
      if (change.removed) {
        items.erase(at);
      } else {
        if (change.last) {
          at->key = std::move(change.last->key);
          at->row = change.last->row;
        }
        items.insert(at, std::make_move_iterator(change.heads.begin()),
                     std::make_move_iterator(change.heads.end()));
      }
    }
    const std::optional<IndexEntry> new_last = LastOf(items);
    const bool last_changed = !SameLast(old_last, new_last);
    if (i == 0) {
      return WriteRoot(level.node, std::move(items), path.size(), fill);
    }
    if (items.empty()) {
      JET_RETURN_IF_ERROR(Unlink(level.node));
      JET_RETURN_IF_ERROR(store_.Free(level.node.number));
      change = Change{true, std::nullopt, {}};
    } else {
      JET_ASSIGN_OR_RETURN(std::vector<IndexEntry> heads, WriteSplit(level.node, items, fill));
      if (!last_changed && heads.empty()) {
        return Status::Ok();  // the parent's entry still holds
      }
      change = Change{false, last_changed ? new_last : std::nullopt, std::move(heads)};
    }
    below_old_last = old_last;
  }
  return Status::Ok();
}

Result<bool> Tree::SplitLeafInPlace(const IndexEntry& entry) {
  if (!store_.has_images()) {
    return false;
  }
  if (!descent_kept_) {
    if (!DescendImages(entry.key, entry.row, true)) {
      return false;
    }
    descent_kept_ = true;  // PathOfImages takes it up if this gives way
  }
  if (depth_ < 2) {
    return false;  // the root moves its content down: WriteRoot's
  }
  const IndexPageView& leaf = leaf_view_;
  if (!leaf.leaf() || leaf.damaged()) {
    return false;
  }
  const std::size_t n = leaf.size();
  const std::size_t at = leaf.LowerBound(entry.key, entry.row);
  if (n == 0 || (at < n && leaf.Compare(at, entry.key, entry.row) == 0) || leaf.damaged()) {
    return false;
  }
  // Every entry whole (key and row, the prefix restored), the new one at
  // `at`, one after another; ends[k] is where item k ends.
  std::vector<std::uint8_t> all;
  all.reserve(2 * kJet4PageSize);
  std::vector<std::size_t> ends;
  ends.reserve(n + 2);
  ends.push_back(0);
  if (!leaf.AppendEntries(all, ends) || ends.size() != n + 1) {
    return false;
  }
  {
    // The new entry goes in at `at`.
    std::array<std::uint8_t, kJet4PageSize> bytes;
    const std::size_t size = StoredEntry(entry, false, bytes);
    if (size == 0) {
      return false;
    }
    const std::size_t from = ends[at];
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(size));
    ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(at) + 1, from);
    for (std::size_t k = at + 1; k < ends.size(); ++k) {
      ends[k] += size;
    }
  }
  const std::size_t count = n + 1;
  const auto bytes_of = [&](std::size_t k) {
    return std::span<const std::uint8_t>(all.data() + ends[k], ends[k + 1] - ends[k]);
  };
  // The decoded path refuses entries out of order: so does this one, by
  // leaving such a leaf to it.
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const auto a = bytes_of(k);
    const auto b = bytes_of(k + 1);
    const std::span<const std::uint8_t> ka = a.first(a.size() - kIndexEntryRowSize);
    const std::span<const std::uint8_t> kb = b.first(b.size() - kIndexEntryRowSize);
    const std::size_t m = std::min(ka.size(), kb.size());
    int c = m == 0 ? 0 : std::memcmp(ka.data(), kb.data(), m);
    if (c == 0) {
      c = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
    }
    if (c == 0) {
      c = std::memcmp(a.data() + ka.size(), b.data() + kb.size(), kIndexEntryRowSize);
    }
    if (c >= 0) {
      return false;
    }
  }
  // Cut as Cut cuts the decoded items (RunSizes' measure: the prefix of a
  // run never reaches its entries' row byte).
  std::vector<std::size_t> prefix(count, 0);
  std::size_t a = 0;
  const auto start_run = [&](std::size_t from) {
    a = from;
    const auto first = bytes_of(from);
    std::size_t shared = first.size() - 1;
    for (std::size_t k = from; k < count; ++k) {
      const auto item = bytes_of(k);
      const std::size_t limit = std::min(shared, item.size() - 1);
      shared = static_cast<std::size_t>(
          std::mismatch(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(limit),
                        first.begin())
              .first -
          item.begin());
      prefix[k] = shared;
    }
  };
  const auto area = [&](std::size_t b) { return ends[b] - ends[a] - prefix[b - 1] * (b - 1 - a); };
  const auto fits = [&](std::size_t b) { return area(b) <= capacity_; };
  const bool fill = at == n && leaf.next_page() == 0;
  std::vector<std::size_t> starts{0};
  std::vector<std::size_t> shared_of;  // each run's prefix
  start_run(0);
  // (Entries that fit make one run: the leaf written whole with the prefix
  // they share, as when the new entry does not share the stored one.)
  while (!fits(count)) {
    if (count - a < 2) {
      return false;
    }
    std::size_t b = count - 1;
    if (!fill) {
      const std::size_t half = (ends[count] - ends[a]) / 2;
      b = a + 1;
      while (b < count - 1 && ends[b] - ends[a] < half) {
        ++b;
      }
    }
    if (!fits(b)) {
      std::size_t low = a + 1;
      std::size_t high = b;
      while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        (fits(mid) ? low : high) = mid;
      }
      b = low;
    }
    if (!fits(b)) {
      return false;
    }
    starts.push_back(b);
    shared_of.push_back(prefix[b - 1]);
    start_run(b);
  }
  shared_of.push_back(prefix[count - 1]);
  // The page before the leaf must link to it, as the general path checks,
  // before anything changes.
  const PageNumber leaf_page = path_[depth_ - 1].page;
  const PageNumber old_prev = leaf.prev_page();
  const PageNumber old_next = leaf.next_page();
  const bool splits = starts.size() > 1;
  if (splits && old_prev != 0) {
    const auto image = store_.ReadImage(old_prev);
    if (!image.ok() || !upper_view_.Parse(*image, nullptr) || upper_view_.tdef_page() != tdef_ ||
        upper_view_.next_page() != leaf_page) {
      return false;
    }
  }
  // The levels above, not decoded (Finish decodes one when its change
  // cannot be made on its stored page).
  Path path(depth_);
  for (std::size_t k = 0; k < depth_; ++k) {
    path[k].node.number = path_[k].page;
    path[k].slot = path_[k].slot;
    path[k].loaded = false;
  }
  descent_kept_ = false;
  const auto entry_of = [&](std::size_t k, PageNumber child) {
    const auto bytes = bytes_of(k);
    IndexEntry out;
    const std::size_t key_size = bytes.size() - kIndexEntryRowSize;
    out.key.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(key_size));
    std::uint32_t packed = 0;
    for (std::size_t j = 0; j < kIndexEntryRowSize; ++j) {
      packed = packed << 8 | bytes[key_size + j];
    }
    out.row.page = packed >> 8;
    out.row.row = static_cast<std::uint16_t>(packed & 0xFFu);
    out.child = child;
    return out;
  };
  const std::size_t runs = starts.size();
  std::vector<PageNumber> pages(runs);
  Change change;
  for (std::size_t r = 0; r + 1 < runs; ++r) {
    JET_ASSIGN_OR_RETURN(pages[r], store_.Allocate());
    change.heads.push_back(entry_of(starts[r + 1] - 1, pages[r]));
  }
  pages[runs - 1] = leaf_page;
  if (splits && old_prev != 0) {
    JET_ASSIGN_OR_RETURN(const bool relinked,
                         RelinkInPlace(old_prev, kIndexPageNextOffset, leaf_page, pages[0]));
    if (!relinked) {
      return Fail(old_prev, "ссылку на следующую страницу индекса не удалось изменить");
    }
  }
  // Each run as EncodeIndexPage lays a page out, the heads first.
  const PageNumber tdef = store_.WrittenTdef(tdef_);
  std::vector<std::byte> page(store_.page_size());
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t from = starts[r];
    const std::size_t to = r + 1 < runs ? starts[r + 1] : count;
    const std::size_t shared = shared_of[r];
    std::fill(page.begin(), page.end(), std::byte{0});
    page[kIndexPageTypeOffset] = static_cast<std::byte>(kPageTypeIndexLeaf);
    page[kIndexPageMarkOffset] = static_cast<std::byte>(kIndexPageMark);
    StoreU32(page, kIndexPageTdefOffset, tdef);
    StoreU32(page, kIndexPagePrevOffset, r == 0 ? old_prev : pages[r - 1]);
    StoreU32(page, kIndexPageNextOffset, r + 1 < runs ? pages[r + 1] : old_next);
    StoreU16(page, kIndexPagePrefixOffset, static_cast<std::uint16_t>(shared));
    std::size_t pos = 0;
    for (std::size_t k = from; k < to; ++k) {
      const auto item = bytes_of(k);
      const std::size_t skip = k == from ? 0 : shared;
      std::memcpy(page.data() + kIndexPageEntriesOffset + pos, item.data() + skip,
                  item.size() - skip);
      pos += item.size() - skip;
      page[kIndexPageBitmapOffset + pos / 8] |= static_cast<std::byte>(1u << (pos % 8));
    }
    StoreU16(page, kIndexPageFreeSpaceOffset,
             static_cast<std::uint16_t>(page.size() - kIndexPageEntriesOffset - pos));
    JET_ASSIGN_OR_RETURN(const std::span<std::byte> target, store_.ModifyImage(pages[r]));
    if (target.size() != page.size()) {
      return Fail(pages[r], "страница индекса другого размера");
    }
    std::copy(page.begin(), page.end(), target.begin());
  }
  // The parent learns of the heads and, when the entry went last, of the
  // leaf's new last entry; without either its entry still holds.
  if (!splits && at != n) {
    return true;
  }
  std::optional<IndexEntry> old_last = entry_of(at == n ? count - 2 : count - 1, 0);
  if (at == n) {
    change.last = entry_of(count - 1, 0);
  }
  JET_RETURN_IF_ERROR(FinishFrom(path, depth_ - 1, std::move(change), std::move(old_last), fill));
  return true;
}

Status Tree::Insert(const IndexEntry& entry, const IndexKeyProbe* probe) {
  if (entry.key.empty()) {
    return Failure{kErrorInvalidArgument, "пустой ключ записи индекса"};
  }
  if (entry.row.page > kMaxEntryRowPage || entry.row.row > kMaxEntryRow) {
    return Failure{kErrorInvalidArgument, "строка " + std::to_string(entry.row.page) + ":" +
                                              std::to_string(entry.row.row) +
                                              " не может быть записана в индекс"};
  }
  // Two carried entries must fit on an intermediate page, or splitting could
  // not make progress.
  if (2 * IndexEntrySize(entry, false) > capacity_) {
    return Failure{kErrorInvalidArgument, "ключ индекса длиной " +
                                              std::to_string(entry.key.size()) +
                                              " байт слишком длинный для страницы индекса"};
  }
  JET_ASSIGN_OR_RETURN(const bool in_place, InsertInPlace(entry, probe));
  if (in_place) {
    return Status::Ok();
  }
  JET_ASSIGN_OR_RETURN(const bool split, SplitLeafInPlace(entry));
  if (split) {
    return Status::Ok();
  }
  std::optional<Path> found = PathOfImages(entry, true);
  if (!found) {
    JET_ASSIGN_OR_RETURN(found, Descend(entry, true));
  }
  if (!found || found->empty()) {
    return Failure{kErrorInvalidArgument, "в индексе не найдено место для новой записи"};
  }
  Path& path_ref = *found;
  Path* path = &path_ref;
  std::vector<IndexEntry> items = std::move(path->back().node.entries);
  const std::optional<IndexEntry> old_last = LastOf(items);
  const auto at = std::lower_bound(items.begin(), items.end(), entry);
  if (at != items.end() && SameEntry(*at, entry)) {
    return Failure{kErrorInvalidArgument, "в индексе уже есть запись строки " +
                                              std::to_string(entry.row.page) + ":" +
                                              std::to_string(entry.row.row) + " с этим ключом"};
  }
  const bool fill = at == items.end() && path->back().node.next == 0;
  IndexEntry leaf_entry = entry;
  leaf_entry.child = 0;
  items.insert(at, std::move(leaf_entry));
  return Finish(*path, std::move(items), old_last, fill);
}

Status Tree::Remove(const IndexEntry& entry) {
  JET_ASSIGN_OR_RETURN(const bool in_place, RemoveInPlace(entry));
  if (in_place) {
    return Status::Ok();
  }
  std::optional<Path> path = PathOfImages(entry, false);
  if (!path) {
    JET_ASSIGN_OR_RETURN(path, Descend(entry, false));
  }
  const auto missing = [&](PageNumber page) {
    return Fail(page, "нет записи строки " + std::to_string(entry.row.page) + ":" +
                          std::to_string(entry.row.row) + " с ключом " + KeyToHex(entry.key));
  };
  if (!path) {
    return missing(root_);
  }
  std::vector<IndexEntry> items = std::move(path->back().node.entries);
  const std::optional<IndexEntry> old_last = LastOf(items);
  const auto at = std::lower_bound(items.begin(), items.end(), entry);
  if (at == items.end() || !SameEntry(*at, entry)) {
    return missing(path->back().node.number);
  }
  items.erase(at);
  return Finish(*path, std::move(items), old_last, false);
}

Result<bool> Tree::HasKey(const IndexKey& key, IndexKeyProbe* probe) {
  if (probe != nullptr) {
    probe->usable = false;
  }
  if (const std::optional<bool> found = HasKeyInPlace(key, probe)) {
    return *found;
  }
  std::unordered_set<PageNumber> seen;
  PageNumber page = root_;
  PageNumber from = root_;
  for (std::size_t depth = 0; depth < kMaxIndexTreeDepth; ++depth) {
    JET_ASSIGN_OR_RETURN(const IndexNode node, Load(page, from, seen));
    from = page;
    const auto& entries = node.entries;
    const auto first_not_less = std::partition_point(
        entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.key < key; });
    if (node.leaf) {
      return first_not_less != entries.end() && first_not_less->key == key;
    }
    if (first_not_less != entries.end()) {
      page = first_not_less->child;
    } else if (node.child_tail != 0) {
      page = node.child_tail;
    } else if (entries.empty()) {
      return Fail(page, "промежуточная страница индекса без дочерних страниц");
    } else {
      return false;  // past the last entry of a page without a tail
    }
  }
  return Fail(page, "дерево индекса глубже " + std::to_string(kMaxIndexTreeDepth) + " уровней");
}

Result<std::vector<RowLocator>> Tree::RowsWithPrefix(const IndexKey& prefix, std::size_t limit) {
  const auto matches = [&](const IndexEntry& e) {
    return e.key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), e.key.begin());
  };
  std::vector<RowLocator> rows;
  std::unordered_set<PageNumber> seen;
  PageNumber page = root_;
  PageNumber from = root_;
  for (std::size_t depth = 0; depth < kMaxIndexTreeDepth; ++depth) {
    JET_ASSIGN_OR_RETURN(IndexNode node, Load(page, from, seen));
    from = page;
    const auto not_less = [&](const IndexNode& n) {
      return std::partition_point(n.entries.begin(), n.entries.end(),
                                  [&](const IndexEntry& e) { return e.key < prefix; });
    };
    auto at = not_less(node);
    if (!node.leaf) {
      if (at != node.entries.end()) {
        page = at->child;
      } else if (node.child_tail != 0) {
        page = node.child_tail;
      } else if (node.entries.empty()) {
        return Fail(page, "промежуточная страница индекса без дочерних страниц");
      } else {
        return rows;  // past the last entry of a page without a tail
      }
      continue;
    }
    // Equal keys may run on over the next leaves.
    while (true) {
      for (; at != node.entries.end(); ++at) {
        if (!matches(*at)) {
          return rows;
        }
        rows.push_back(at->row);
        if (limit != 0 && rows.size() >= limit) {
          return rows;
        }
      }
      if (node.next == 0) {
        return rows;
      }
      const PageNumber next = node.next;
      JET_ASSIGN_OR_RETURN(node, Load(next, node.number, seen));
      at = node.entries.begin();
    }
  }
  return Fail(page, "дерево индекса глубже " + std::to_string(kMaxIndexTreeDepth) + " уровней");
}

Result<std::optional<IndexEntry>> Tree::Last() {
  std::unordered_set<PageNumber> seen;
  JET_ASSIGN_OR_RETURN(const IndexNode root, Load(root_, root_, seen));
  if (root.leaf && root.entries.empty()) {
    return std::optional<IndexEntry>();  // only the root may be an empty leaf
  }
  JET_ASSIGN_OR_RETURN(IndexEntry last, SubtreeLast(root_));
  return std::optional<IndexEntry>(std::move(last));
}

}  // namespace

Result<std::optional<IndexEntry>> IndexLastEntry(IndexNodeStore& store, PageNumber root) {
  return Tree(store, root).Last();
}

Status IndexInsert(IndexNodeStore& store, PageNumber root, const IndexEntry& entry,
                   const IndexKeyProbe* probe) {
  return Tree(store, root).Insert(entry, probe);
}

Status IndexRemove(IndexNodeStore& store, PageNumber root, const IndexEntry& entry) {
  return Tree(store, root).Remove(entry);
}

Result<bool> IndexHasKey(IndexNodeStore& store, PageNumber root, const IndexKey& key,
                         IndexKeyProbe* probe) {
  return Tree(store, root).HasKey(key, probe);
}

Result<std::vector<RowLocator>> IndexRowsWithPrefix(IndexNodeStore& store, PageNumber root,
                                                    const IndexKey& prefix, std::size_t limit) {
  return Tree(store, root).RowsWithPrefix(prefix, limit);
}

Result<std::span<const std::byte>> IndexNodeStore::ReadImage(PageNumber) {
  return Failure{kErrorUnsupportedFeature, "страницы индекса хранятся только разобранными"};
}

Result<std::span<std::byte>> IndexNodeStore::ModifyImage(PageNumber) {
  return Failure{kErrorUnsupportedFeature, "страницы индекса хранятся только разобранными"};
}

Failure DuplicateKeyFailure(std::string_view table, std::string_view index) {
  return Failure{kDuplicateKeyNumber, "Повторяющееся значение в уникальном индексе «" +
                                          std::string(index) + "» таблицы «" + std::string(table) +
                                          "»"};
}

}  // namespace tarnlow::jet
