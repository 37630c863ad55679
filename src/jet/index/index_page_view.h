// An index page read and edited where it lies (the layout is index_page.h's):
// the entries' boundaries come from the page's bitmap (counted a word at a
// time, so that entry i's end is found without listing the others), keys are compared
// against the stored bytes (the shared prefix, then each entry's remainder),
// and an entry is added, removed or replaced by moving the bytes behind it.
// Nothing is decoded into entries and nothing is allocated: a save touches a
// few entries of a page that holds hundreds.
//
// The view keeps the stored prefix as it is. An edit that the prefix does
// not allow (an entry that does not share it), that does not fit, or that
// would leave the page empty is refused, and the page is then rewritten whole
// (index_tree.cpp's general path), which also finds the longest prefix again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"
#include "jet/index/index_page.h"

namespace tarnlow::jet {

namespace detail {
// Counts the set bits of a bitmap's first `full_words` 64-bit words (little
// end first) into `words` and `rank` (bits set before each word); returns
// the count, and sets `top` to the highest word with a bit set (unchanged
// when none is). `processor_count` uses the processor's own bit count, which
// only a processor that has it (ProcessorCountsBits) may ask for; both ways
// give the same.
std::size_t RankBitmapWords(const std::uint8_t* bitmap, std::size_t full_words,
                            std::uint64_t* words, std::uint16_t* rank, std::size_t& top,
                            bool processor_count);
bool ProcessorCountsBits();
}  // namespace detail

class IndexPageView {
 public:
  friend class IndexPageViewCache;

  // Reads the header and the bitmap of `page`. False (with `why`) on a page
  // that is no index page, a bitmap reaching past the page, an empty first
  // entry or a prefix longer than it. Entries are checked as they are used:
  // one too short for its row pointer sets damaged(), and the caller must
  // then not trust the results (the general path decodes and reports it).
  // The order of the entries is not checked here.
  bool Parse(std::span<const std::byte> page, std::string* why);
  bool damaged() const { return damaged_; }

  bool leaf() const { return leaf_; }
  PageNumber tdef_page() const { return tdef_page_; }
  PageNumber child_tail() const { return child_tail_; }
  PageNumber prev_page() const { return prev_page_; }
  PageNumber next_page() const { return next_page_; }
  std::size_t size() const { return count_; }
  std::size_t prefix_length() const { return prefix_; }

  // Entry i's key bytes and row, as the entry stores them.
  std::size_t key_size(std::size_t i) const {
    const std::size_t size = FullSize(i);
    if (size < trailer() + 1) {
      damaged_ = true;
      return 0;
    }
    return size - trailer();
  }
  RowLocator row(std::size_t i) const;
  PageNumber child(std::size_t i) const;  // intermediate pages only
  // Copies entry i whole (key, row, child) to `out`; returns its size.
  // REQUIRES: out.size() >= FullSize(i).
  std::size_t CopyEntry(std::size_t i, std::span<std::uint8_t> out) const;
  std::size_t FullSize(std::size_t i) const { return (i == 0 ? 0 : prefix_) + StoredSize(i); }
  // Appends every entry whole (as CopyEntry copies it) to `bytes`, and where
  // each ends there to `ends`, in one walk over the bitmap. False, having
  // appended part, on an entry too short for its row (the page is damaged).
  bool AppendEntries(std::vector<std::uint8_t>& bytes, std::vector<std::size_t>& ends) const;

  // Entry i against a key (and row): <0, 0, >0 as the entry sorts before,
  // with or after it. Entries sort by key, then row (IndexEntry's order).
  int CompareKey(std::size_t i, std::span<const std::uint8_t> key) const;
  int Compare(std::size_t i, std::span<const std::uint8_t> key, RowLocator row) const;
  // The first entry not before (key, row), or not before `key` alone.
  std::size_t LowerBound(std::span<const std::uint8_t> key, RowLocator row) const;
  std::size_t LowerBoundKey(std::span<const std::uint8_t> key) const;

  // Whether entries [at, at + remove) can be replaced with `insert` (one
  // whole entry: key, row and, on intermediate pages, child; or none when
  // empty) in place: false when the new entry (or the one that becomes
  // first) does not share the stored prefix, the entries would not fit, or
  // none would be left.
  bool CanSplice(std::size_t at, std::size_t remove, std::span<const std::uint8_t> insert) const;
  // Makes that edit on `page`, which holds the bytes this view was parsed
  // from (the same image or a copy of it; the view follows it there). False,
  // and the page untouched, when CanSplice is. After an edit the view is
  // stale: parse the page again before using it.
  bool Splice(std::span<std::byte> page, std::size_t at, std::size_t remove,
              std::span<const std::uint8_t> insert);

 private:
  // Entry area bytes at most (a 4096-byte page has 3616) and entries at most
  // (every entry after the first can be a single byte).
  static constexpr std::size_t kMaxArea = kJet4PageSize - kIndexPageEntriesOffset;
  static constexpr std::size_t kMaxEntries = kMaxArea;

 public:
  // An edit planned once, for a caller that checks it can be made before it
  // makes it: CanSplice's answer and, when true, the edit for Splice.
  struct Region;
  bool PlanSplice(std::size_t at, std::size_t remove, std::span<const std::uint8_t> insert,
                  Region& out) const;
  // Makes the planned edit on `page`, which holds the bytes the plan was
  // made from (the same image or a copy of it). The view is stale after it,
  // as after Splice, unless `follow`: it then answers as a parse of the
  // edited page would (at the cost of counting the bitmap's words again from
  // the edit on, little for an edit near the page's end).
  bool Splice(std::span<std::byte> page, const Region& region, bool follow = false);

  // The edited region's new bytes: the entries that replace [at, at +
  // remove), and the first one after them when it changes form.
  struct Region {
    std::array<std::uint8_t, 2 * kMaxArea> bytes;
    std::size_t length = 0;
    std::array<std::size_t, 2> ends{};  // in `bytes`
    std::size_t pieces = 0;
    std::size_t old_start = 0;  // the bytes they replace in the area
    std::size_t old_end = 0;
    std::size_t resumes = 0;  // the first entry after the region
    std::size_t new_used = 0;
  };

 private:
  bool Plan(std::size_t at, std::size_t remove, std::span<const std::uint8_t> insert,
            Region& out) const;

  std::size_t trailer() const { return kIndexEntryRowSize + (leaf_ ? 0 : kIndexEntryChildSize); }
  // Where entry i ends in the area: the (i+1)th set bit of the bitmap.
  std::size_t End(std::size_t i) const { return EndIn(i, WordOf(i, 0, kWords)); }
  // The word holding that bit, sought among words [low, high). REQUIRES:
  // rank_[low] <= i < rank_[high].
  std::size_t WordOf(std::size_t i, std::size_t low, std::size_t high) const;
  // The bit itself, in word w (WordOf's).
  std::size_t EndIn(std::size_t i, std::size_t w) const;
  std::size_t Start(std::size_t i) const { return i == 0 ? 0 : End(i - 1); }
  // The set bit before `end` (a set bit): where the entry ending there starts,
  // found without a second rank and select. REQUIRES: not the first entry's.
  std::size_t EndBefore(std::size_t end) const;
  std::size_t StoredSize(std::size_t i) const {
    const std::size_t end = End(i);
    return end - (i == 0 ? 0 : EndBefore(end));
  }
  // Entry i's stored bytes [start, end) in the area, found once per use.
  struct Bounds {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t skip = 0;  // prefix bytes before them (0 for the first entry)
    std::size_t full() const { return skip + end - start; }
  };
  Bounds BoundsOf(std::size_t i) const {
    Bounds b;
    b.end = End(i);
    b.start = i == 0 ? 0 : EndBefore(b.end);
    b.skip = i == 0 ? 0 : prefix_;
    return b;
  }
  // Byte k of the entry whole.
  std::uint8_t ByteAt(const Bounds& b, std::size_t k) const {
    return k < b.skip ? area_[k] : area_[b.start + k - b.skip];
  }
  // The big-endian number of `size` bytes from byte k of the entry.
  std::uint32_t NumberAt(const Bounds& b, std::size_t k, std::size_t size) const {
    std::uint32_t out = 0;
    for (std::size_t j = 0; j < size; ++j) {
      out = out << 8 | ByteAt(b, k + j);
    }
    return out;
  }
  // The entry's key size, or nullopt (and damaged_) when it is too short.
  bool KeySizeOf(const Bounds& b, std::size_t& size) const {
    if (b.full() < trailer() + 1) {
      damaged_ = true;
      return false;
    }
    size = b.full() - trailer();
    return true;
  }

  // The first entry for which `order` (of its Bounds) is not negative: a
  // binary search whose entries' words are sought only among the words
  // that the entries left hold, which narrow with them.
  template <typename Order>
  std::size_t Search(const Order& order) const;
  int CompareKeyOf(const Bounds& b, std::span<const std::uint8_t> key) const;
  int CompareOf(const Bounds& b, std::span<const std::uint8_t> key, RowLocator row) const;
  // Whether `key` begins with the page's shared prefix: a search then
  // compares only what follows it (CompareRestOf), the prefix being equal
  // for every entry but the first.
  bool PrefixLeads(std::span<const std::uint8_t> key) const;
  // CompareKeyOf (with_row false) or CompareOf, for a key that PrefixLeads.
  int CompareRestOf(const Bounds& b, std::span<const std::uint8_t> key, RowLocator row,
                    bool with_row) const;

  const std::uint8_t* area_ = nullptr;
  std::size_t area_size_ = 0;
  bool leaf_ = true;
  PageNumber tdef_page_ = 0;
  PageNumber child_tail_ = 0;
  PageNumber prev_page_ = 0;
  PageNumber next_page_ = 0;
  std::size_t prefix_ = 0;
  std::size_t count_ = 0;
  std::size_t words_used_ = 0;  // one past the highest word with a bit set
  std::size_t used_ = 0;        // the area's bytes in use: where the last entry ends
  mutable bool damaged_ = false;
  // The bitmap as words, low byte first, and how many entries end before
  // each word (rank_[kWords] == count_).
  static constexpr std::size_t kWords = (kIndexPageBitmapSize + 7) / 8;
  std::array<std::uint64_t, kWords + 1> words_{};
  std::array<std::uint16_t, kWords + 1> rank_{};
};

// The intermediate pages of one index as last parsed, for the descents of
// later saves: what Parse derives comes from a page's header and bitmap
// alone, so a page whose first kIndexPageEntriesOffset bytes are those of
// the parse kept needs no new count of its bitmap (the entries themselves
// are read from the page as it is). Leaves, which nearly every save
// changes, are parsed afresh, except the one last parsed with `keep_leaf`:
// a unique index's check reads the leaf that the insertion of the same key
// then reads again.
class IndexPageViewCache {
 public:
  // The same as view.Parse(page_image, nullptr).
  bool Parse(PageNumber page, std::span<const std::byte> image, IndexPageView& view,
             bool keep_leaf = false);
  // The same for a caller that only reads the view: the kept parse itself
  // when there is one (valid until the next Parse or View of this cache),
  // else `scratch` parsed as Parse does; nullptr when the page does not
  // parse.
  const IndexPageView* View(PageNumber page, std::span<const std::byte> image,
                            IndexPageView& scratch, bool keep_leaf = false);
  // Keeps `view`, which answers for `image` of `page` as a parse of it
  // would, for the next parse of the page (a leaf in the leaf's place).
  void Keep(PageNumber page, std::span<const std::byte> image, const IndexPageView& view);

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    PageNumber page = 0;  // 0: empty
    std::size_t size = 0;
    std::array<std::byte, kIndexPageEntriesOffset> head{};
    IndexPageView view;
  };
  // The kept slot that answers for `image` of `page`, or nullptr.
  Slot* Find(PageNumber page, std::span<const std::byte> image);

  std::array<Slot, kSlots> slots_{};
  Slot leaf_{};
  std::size_t next_ = 0;  // the slot taken next, in turn
};

}  // namespace tarnlow::jet
