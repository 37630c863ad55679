#include "jet/index/index_page_view.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "jet/format/byte_reader.h"

namespace tarnlow::jet {
namespace {

// Bits set in a word, in line: built for any x86-64, the compiler would call
// a library routine for each of the bitmap's words.
inline std::size_t PopCount(std::uint64_t x) {
  // Counts are summed in place, in pairs of bits, then in fours, then in bytes. The byte 0xB7
  // gives pairs 1, 2, 1, 2, then 3 and 3, then 6.
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  // The multiplication adds the eight byte counts into the top byte, which has room for the
  // largest sum, 64.
  return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

// One loop for both ways of counting, which differ just in `count_bits`. Words with 5, 0 and 3
// bits set give ranks 0, 5, 5, a `top` of 2 and a result of 8.
template <typename Count>
inline std::size_t RankWords(const std::uint8_t* bitmap, std::size_t full_words,
                             std::uint64_t* words, std::uint16_t* rank, std::size_t& top,
                             Count count_bits) {
  std::size_t count = 0;
  for (std::size_t w = 0; w < full_words; ++w) {
    std::uint64_t word = 0;
    std::memcpy(&word, bitmap + 8 * w, 8);  // the hosts are little-endian
    words[w] = word;
    // Stored before this word's own bits are added, so the rank tells how many entries end in
    // earlier words.
    rank[w] = static_cast<std::uint16_t>(count);
    if (word != 0) {  // the words past the last entry are all zero
      count += count_bits(word);
      top = w;
    }
  }
  return count;
}

std::size_t RankWordsPortable(const std::uint8_t* bitmap, std::size_t full_words,
                              std::uint64_t* words, std::uint16_t* rank, std::size_t& top) {
  return RankWords(bitmap, full_words, words, rank, top, PopCount);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The processor's own bit count, where it has one (every x86 since about
// 2008): a descent parses each page's 57 bitmap words.
__attribute__((target("popcnt"))) std::size_t RankWordsPopcnt(const std::uint8_t* bitmap,
                                                              std::size_t full_words,
                                                              std::uint64_t* words,
                                                              std::uint16_t* rank,
                                                              std::size_t& top) {
  // The target attribute lets the compiler use the popcnt instruction in this function, so it may
  // run only where HasPopcnt has said yes.
  return RankWords(bitmap, full_words, words, rank, top, [](std::uint64_t x) {
    return static_cast<std::size_t>(__builtin_popcountll(x));
  });
}
// The init call fills in the processor data that the query reads, so it comes first.
bool HasPopcnt() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
}
#else
constexpr bool HasPopcnt() {
  return false;
}
// Keeps the dispatch below the same on other platforms, where it falls back to the portable count.
std::size_t RankWordsPopcnt(const std::uint8_t* bitmap, std::size_t full_words,
                            std::uint64_t* words, std::uint16_t* rank, std::size_t& top) {
  return RankWordsPortable(bitmap, full_words, words, rank, top);
}
#endif

}  // namespace

namespace detail {

bool ProcessorCountsBits() {
  // The processor is asked on the first call and the answer kept, as Parse needs it for each page.
  static const bool has = HasPopcnt();
  return has;
}

std::size_t RankBitmapWords(const std::uint8_t* bitmap, std::size_t full_words,
                            std::uint64_t* words, std::uint16_t* rank, std::size_t& top,
                            bool processor_count) {
  return processor_count ? RankWordsPopcnt(bitmap, full_words, words, rank, top)
                         : RankWordsPortable(bitmap, full_words, words, rank, top);
}

}  // namespace detail

namespace {

// The bitmap is read and written a word at a time by copying its bytes.
static_assert(std::endian::native == std::endian::little);

void PutLittle16(std::span<std::byte> page, std::size_t offset, std::size_t value) {
  page[offset] = static_cast<std::byte>(value & 0xFFu);
  page[offset + 1] = static_cast<std::byte>((value >> 8) & 0xFFu);
}

// As memcmp over `n` bytes, the first compared here: in a search it mostly
// decides, for less than the call.
int CompareBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  if (n == 0) {
    return 0;
  }
  if (a[0] != b[0]) {
    return a[0] < b[0] ? -1 : 1;
  }
  return std::memcmp(a + 1, b + 1, n - 1);
}

// The concatenation a ++ b against `key`, as byte strings.
int CompareConcat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                  std::span<const std::uint8_t> key) {
  if (const int c = CompareBytes(a.data(), key.data(), std::min(a.size(), key.size())); c != 0) {
    return c;
  }
  if (key.size() <= a.size()) {
    return a.size() + b.size() > key.size() ? 1 : 0;
  }
  const auto rest = key.subspan(a.size());
  const std::size_t m = std::min(b.size(), rest.size());
  if (m != 0) {
    if (const int c = std::memcmp(b.data(), rest.data(), m); c != 0) {
      return c;
    }
  }
  return b.size() > rest.size() ? 1 : (b.size() < rest.size() ? -1 : 0);
}

}  // namespace

bool IndexPageView::Parse(std::span<const std::byte> page, std::string* why) {
  const auto fail = [&](const char* what) {
    if (why != nullptr) {
      *why = what;
    }
    return false;
  };
  if (page.size() < kIndexPageEntriesOffset || page.size() - kIndexPageEntriesOffset > kMaxArea) {
    return fail("размер страницы индекса не поддерживается");
  }
  const auto type = static_cast<std::uint8_t>(page[kIndexPageTypeOffset]);
  if (type != kPageTypeIndexLeaf && type != kPageTypeIndexNode) {
    return fail("страница не является страницей индекса");
  }
  leaf_ = type == kPageTypeIndexLeaf;
  tdef_page_ = LoadU32(page, kIndexPageTdefOffset);
  child_tail_ = LoadU32(page, kIndexPageTailOffset);
  prev_page_ = LoadU32(page, kIndexPagePrevOffset);
  next_page_ = LoadU32(page, kIndexPageNextOffset);
  prefix_ = LoadU16(page, kIndexPagePrefixOffset);
  area_ = reinterpret_cast<const std::uint8_t*>(page.data()) + kIndexPageEntriesOffset;
  area_size_ = page.size() - kIndexPageEntriesOffset;
  damaged_ = false;
  const auto* bitmap = reinterpret_cast<const std::uint8_t*>(page.data()) + kIndexPageBitmapOffset;
  // The full words first, the short last one apart, so that the loop has no
  // branch on the word's length; where the last entry ends is found once,
  // from the highest word with a bit set.
  static constexpr std::size_t kFullWords = kIndexPageBitmapSize / 8;
  static_assert(kFullWords + 1 == kWords);
  std::size_t top_word = kWords;  // the highest word with a bit set
  count_ = detail::RankBitmapWords(bitmap, kFullWords, words_.data(), rank_.data(), top_word,
                                   detail::ProcessorCountsBits());
  {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < kIndexPageBitmapSize - 8 * kFullWords; ++k) {
      word |= std::uint64_t{bitmap[8 * kFullWords + k]} << (8 * k);
    }
    words_[kFullWords] = word;
    rank_[kFullWords] = static_cast<std::uint16_t>(count_);
    count_ += PopCount(word);
    top_word = word != 0 ? kFullWords : top_word;
  }
  const std::size_t highest =  // one past the last bit set
      top_word == kWords
          ? 0
          : 64 * top_word + 64 - static_cast<std::size_t>(__builtin_clzll(words_[top_word]));
  words_[kWords] = 0;
  rank_[kWords] = static_cast<std::uint16_t>(count_);
  words_used_ = top_word == kWords ? 0 : top_word + 1;
  used_ = highest == 0 ? 0 : highest - 1;
  if (count_ == 0) {
    return prefix_ == 0 ? true : fail("общий префикс на странице индекса без записей");
  }
  if ((words_[0] & 1u) != 0 || highest - 1 > area_size_) {
    return fail("границы записей индекса на странице повреждены");
  }
  if (prefix_ > End(0)) {
    return fail("общий префикс записей индекса длиннее первой записи");
  }
  return true;
}

std::size_t IndexPageView::WordOf(std::size_t i, std::size_t low, std::size_t high) const {
  // The last word whose rank is <= i. The entries of a page are mostly of
  // one size: the word is guessed from i's place among the entries of the
  // words in question and corrected a word at a time, cheaper than a binary
  // search over the words.
  high = std::min(high, words_used_);
  // (In 32 bits, a shorter division: at most 3616 entries times 57 words.)
  std::size_t w = low + static_cast<std::uint32_t>((i - rank_[low]) * (high - low)) /
                            static_cast<std::uint32_t>(rank_[high] - rank_[low]);
  while (rank_[w] > i) {
    --w;
  }
  while (rank_[w + 1] <= i) {
    ++w;
  }
  return w;
}

std::size_t IndexPageView::EndIn(std::size_t i, std::size_t w) const {
  std::uint64_t word = words_[w];
  for (std::size_t skip = i - rank_[w]; skip > 0; --skip) {
    word &= word - 1;
  }
  return 64 * w + static_cast<std::size_t>(__builtin_ctzll(word));
}

template <typename Order>
std::size_t IndexPageView::Search(const Order& order) const {
  std::size_t low = 0;
  std::size_t high = count_;
  // Entries [low, high) end in words [word_low, word_high).
  std::size_t word_low = 0;
  std::size_t word_high = kWords;
  if (next_page_ == 0 && count_ != 0) {
    // The last page of its level (or of its parent's children), where keys
    // that arrive in ascending order go past the last entry: that entry
    // first, one comparison instead of a search when it is so.
    const std::size_t last = count_ - 1;
    const std::size_t w = WordOf(last, 0, kWords);
    Bounds b;
    b.end = EndIn(last, w);
    b.start = last == 0 ? 0 : EndBefore(b.end);
    b.skip = last == 0 ? 0 : prefix_;
    if (order(b) < 0) {
      return count_;
    }
    high = last;
    word_high = w + 1;
  }
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::size_t w = WordOf(mid, word_low, word_high);
    Bounds b;
    b.end = EndIn(mid, w);
    b.start = mid == 0 ? 0 : EndBefore(b.end);
    b.skip = mid == 0 ? 0 : prefix_;
    if (order(b) < 0) {
      low = mid + 1;
      word_low = w;
    } else {
      high = mid;
      word_high = w + 1;
    }
  }
  return low;
}

// Masks off `end` and the bits above it, then walks down to a word that is not empty. For end 70
// after a boundary at 58, word 1 is left empty, and word 0 has 5 leading zeros, giving 63 - 5 =
// 58.
std::size_t IndexPageView::EndBefore(std::size_t end) const {
  std::size_t w = end / 64;
  std::uint64_t word = words_[w] & ((std::uint64_t{1} << (end % 64)) - 1);
  while (word == 0 && w > 0) {
    word = words_[--w];
  }
  return word == 0 ? 0 : 64 * w + 63 - static_cast<std::size_t>(__builtin_clzll(word));
}

// An entry too short for its row yields a default locator and sets damaged_, so check damaged()
// before relying on the result. The bytes go through NumberAt because the prefix may cover part of
// the page number.
RowLocator IndexPageView::row(std::size_t i) const {
  const Bounds b = BoundsOf(i);
  std::size_t at = 0;
  if (!KeySizeOf(b, at)) {
    return {};
  }
  RowLocator out;
  out.page = NumberAt(b, at, kIndexEntryRowSize - 1);
  out.row = static_cast<std::uint16_t>(ByteAt(b, at + kIndexEntryRowSize - 1));
  return out;
}

// A result of 0 can also mean a damaged entry, which damaged() tells apart.
PageNumber IndexPageView::child(std::size_t i) const {
  const Bounds b = BoundsOf(i);
  std::size_t at = 0;
  if (!KeySizeOf(b, at)) {
    return 0;
  }
  return NumberAt(b, at + kIndexEntryRowSize, kIndexEntryChildSize);
}

// The prefix is copied from the start of the area, since the first entry is stored whole. For that
// entry the skip is 0 and the first copy does nothing.
std::size_t IndexPageView::CopyEntry(std::size_t i, std::span<std::uint8_t> out) const {
  const Bounds b = BoundsOf(i);
  std::memcpy(out.data(), area_, b.skip);
  std::memcpy(out.data() + b.skip, area_ + b.start, b.end - b.start);
  return b.full();
}

bool IndexPageView::AppendEntries(std::vector<std::uint8_t>& bytes,
                                  std::vector<std::size_t>& ends) const {
  if (count_ == 0) {
    return true;
  }
  // Sized once: the stored bytes and the prefix again for all but the first.
  const std::size_t base = bytes.size();
  bytes.resize(base + used_ + prefix_ * (count_ - 1));
  std::uint8_t* out = bytes.data() + base;
  std::size_t start = 0;
  std::size_t seen = 0;
  for (std::size_t w = 0; w < words_used_ && seen < count_; ++w) {
    for (std::uint64_t word = words_[w]; word != 0; word &= word - 1) {
      const std::size_t end = 64 * w + static_cast<std::size_t>(__builtin_ctzll(word));
      const std::size_t skip = seen == 0 ? 0 : prefix_;
      if (end > area_size_ || end <= start || skip + end - start < trailer() + 1) {
        damaged_ = true;
        bytes.resize(static_cast<std::size_t>(out - bytes.data()));
        return false;
      }
      std::memcpy(out, area_, skip);
      std::memcpy(out + skip, area_ + start, end - start);
      out += skip + end - start;
      ends.push_back(static_cast<std::size_t>(out - bytes.data()));
      start = end;
      ++seen;
    }
  }
  return seen == count_ && out == bytes.data() + bytes.size();
}

int IndexPageView::CompareKey(std::size_t i, std::span<const std::uint8_t> key) const {
  return CompareKeyOf(BoundsOf(i), key);
}

int IndexPageView::Compare(std::size_t i, std::span<const std::uint8_t> key,
                           RowLocator row_wanted) const {
  return CompareOf(BoundsOf(i), key, row_wanted);
}

int IndexPageView::CompareKeyOf(const Bounds& b, std::span<const std::uint8_t> key) const {
  std::size_t size = 0;
  if (!KeySizeOf(b, size)) {
    return 0;
  }
  const std::size_t from_prefix = std::min(b.skip, size);
  return CompareConcat({area_, from_prefix}, {area_ + b.start, size - from_prefix}, key);
}

int IndexPageView::CompareOf(const Bounds& b, std::span<const std::uint8_t> key,
                             RowLocator row_wanted) const {
  std::size_t size = 0;
  if (!KeySizeOf(b, size)) {
    return 0;
  }
  const std::size_t from_prefix = std::min(b.skip, size);
  if (const int c = CompareConcat({area_, from_prefix}, {area_ + b.start, size - from_prefix}, key);
      c != 0) {
    return c;
  }
  const std::uint32_t mine = NumberAt(b, size, kIndexEntryRowSize);
  const std::uint32_t wanted = row_wanted.Packed();
  return mine < wanted ? -1 : (mine > wanted ? 1 : 0);
}

bool IndexPageView::PrefixLeads(std::span<const std::uint8_t> key) const {
  return prefix_ != 0 && key.size() >= prefix_ && std::memcmp(area_, key.data(), prefix_) == 0;
}

int IndexPageView::CompareRestOf(const Bounds& b, std::span<const std::uint8_t> key,
                                 RowLocator row_wanted, bool with_row) const {
  std::size_t size = 0;
  if (b.skip != prefix_ || !KeySizeOf(b, size) || size < prefix_) {
    // The first entry, stored whole, and entries too short for the prefix.
    return with_row ? CompareOf(b, key, row_wanted) : CompareKeyOf(b, key);
  }
  const std::size_t rest = size - prefix_;
  const std::size_t wanted = key.size() - prefix_;
  if (const int c = CompareBytes(area_ + b.start, key.data() + prefix_, std::min(rest, wanted));
      c != 0) {
    return c;
  }
  if (rest != wanted) {
    return rest > wanted ? 1 : -1;
  }
  if (!with_row) {
    return 0;
  }
  const std::uint32_t mine = NumberAt(b, size, kIndexEntryRowSize);
  const std::uint32_t packed = row_wanted.Packed();
  return mine < packed ? -1 : (mine > packed ? 1 : 0);
}

std::size_t IndexPageView::LowerBound(std::span<const std::uint8_t> key, RowLocator row) const {
  if (PrefixLeads(key)) {
    return Search([&](const Bounds& b) { return CompareRestOf(b, key, row, true); });
  }
  return Search([&](const Bounds& b) { return CompareOf(b, key, row); });
}

std::size_t IndexPageView::LowerBoundKey(std::span<const std::uint8_t> key) const {
  if (PrefixLeads(key)) {
    return Search([&](const Bounds& b) { return CompareRestOf(b, key, {}, false); });
  }
  return Search([&](const Bounds& b) { return CompareKeyOf(b, key); });
}

bool IndexPageView::Plan(std::size_t at, std::size_t remove, std::span<const std::uint8_t> insert,
                         Region& out) const {
  if (at + remove > count_) {
    return false;
  }
  const std::size_t added = insert.empty() ? 0 : 1;
  const std::size_t new_count = count_ - remove + added;
  if (new_count == 0 || new_count > kMaxEntries) {
    return false;
  }
  // The entry after the removed ones changes its form when it becomes the
  // first (stored whole) or stops being first: it is part of the edit.
  const std::size_t extra = (at == 0 && at + remove < count_) ? 1 : 0;
  out.old_start = Start(at);
  out.old_end = remove + extra == 0 ? out.old_start : End(at + remove + extra - 1);
  out.resumes = at + remove + extra;
  out.length = 0;
  out.pieces = 0;
  // Every entry shares the prefix, which never reaches a row byte.
  const std::size_t min_tail = leaf_ ? 1 : 1 + kIndexEntryChildSize;
  if (extra != 0 && FullSize(at + remove) < trailer() + 1) {
    damaged_ = true;
    return false;
  }
  const auto add = [&](std::span<const std::uint8_t> whole, bool first) {
    if (whole.size() < prefix_ + min_tail ||
        (prefix_ != 0 && std::memcmp(whole.data(), area_, prefix_) != 0)) {
      return false;
    }
    const std::size_t skip = first ? 0 : prefix_;
    if (out.length + whole.size() - skip > out.bytes.size()) {
      return false;
    }
    std::memcpy(out.bytes.data() + out.length, whole.data() + skip, whole.size() - skip);
    out.length += whole.size() - skip;
    out.ends[out.pieces++] = out.length;
    return true;
  };
  if (added != 0 && !add(insert, at == 0)) {
    return false;
  }
  if (extra != 0) {
    std::array<std::uint8_t, kMaxArea> whole;
    const std::size_t size = CopyEntry(at + remove, whole);
    if (!add({whole.data(), size}, added == 0)) {
      return false;
    }
  }
  const std::size_t used = used_;
  out.new_used = used - (out.old_end - out.old_start) + out.length;
  return out.new_used <= area_size_;
}

bool IndexPageView::CanSplice(std::size_t at, std::size_t remove,
                              std::span<const std::uint8_t> insert) const {
  Region region;
  return Plan(at, remove, insert, region);
}

bool IndexPageView::PlanSplice(std::size_t at, std::size_t remove,
                               std::span<const std::uint8_t> insert, Region& out) const {
  return Plan(at, remove, insert, out);
}

bool IndexPageView::Splice(std::span<std::byte> page, std::size_t at, std::size_t remove,
                           std::span<const std::uint8_t> insert) {
  if (page.size() != area_size_ + kIndexPageEntriesOffset) {
    return false;
  }
  area_ = reinterpret_cast<const std::uint8_t*>(page.data()) + kIndexPageEntriesOffset;
  Region region;
  if (!Plan(at, remove, insert, region)) {
    return false;
  }
  return Splice(page, region, false);
}

bool IndexPageView::Splice(std::span<std::byte> page, const Region& region, bool follow) {
  if (page.size() != area_size_ + kIndexPageEntriesOffset) {
    return false;
  }
  area_ = reinterpret_cast<const std::uint8_t*>(page.data()) + kIndexPageEntriesOffset;
  const std::size_t used = used_;
  auto* area = reinterpret_cast<std::uint8_t*>(page.data()) + kIndexPageEntriesOffset;
  std::memmove(area + region.old_start + region.length, area + region.old_end,
               used - region.old_end);
  std::memcpy(area + region.old_start, region.bytes.data(), region.length);
  if (region.new_used < used) {
    std::memset(area + region.new_used, 0, used - region.new_used);
  }
  // The bitmap: bits up to the region's start stay, the region's ends are
  // set, and the ends after it move by the change in length, a word at a
  // time. Only words [keep_word, last_word] can change: those before the
  // region's start keep their bits, those past the last end before and
  // after are zero. They alone are built and written.
  const auto below = [](std::size_t bit) {  // mask of bits [0, bit] of word bit / 64
    return bit % 64 == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bit % 64 + 1)) - 1;
  };
  const std::size_t keep_word = region.old_start / 64;
  const std::size_t last_word = std::min(kWords - 1, std::max(used, region.new_used) / 64);
  // The tail: bits above old_end, moved from old_end to old_start + length.
  std::array<std::uint64_t, kWords + 1> tail{};
  const std::size_t tail_word = region.old_end / 64;
  tail[tail_word] = words_[tail_word] & ~below(region.old_end);
  for (std::size_t w = tail_word + 1; w <= last_word; ++w) {
    tail[w] = words_[w];
  }
  std::array<std::uint64_t, kWords + 1> bits;
  const std::size_t from = region.old_end;
  const std::size_t to = region.old_start + region.length;
  if (to >= from) {
    const std::size_t shift = to - from;
    const std::size_t ws = shift / 64;
    const std::size_t bs = shift % 64;
    for (std::size_t w = keep_word; w <= last_word; ++w) {
      std::uint64_t v = 0;
      if (w >= ws) {
        v = tail[w - ws] << bs;
        if (bs != 0 && w > ws) {
          v |= tail[w - ws - 1] >> (64 - bs);
        }
      }
      bits[w] = v;
    }
  } else {
    const std::size_t shift = from - to;
    const std::size_t ws = shift / 64;
    const std::size_t bs = shift % 64;
    for (std::size_t w = keep_word; w <= last_word; ++w) {
      std::uint64_t v = 0;
      if (w + ws < kWords) {
        v = tail[w + ws] >> bs;
        if (bs != 0) {
          v |= tail[w + ws + 1] << (64 - bs);
        }
      }
      bits[w] = v;
    }
  }
  bits[keep_word] |= words_[keep_word] & below(region.old_start);
  for (std::size_t p = 0; p < region.pieces; ++p) {
    const std::size_t end = region.old_start + region.ends[p];
    bits[end / 64] |= std::uint64_t{1} << (end % 64);
  }
  auto* bitmap = reinterpret_cast<std::uint8_t*>(page.data()) + kIndexPageBitmapOffset;
  for (std::size_t w = keep_word; w <= last_word; ++w) {
    const std::size_t take = std::min<std::size_t>(8, kIndexPageBitmapSize - 8 * w);
    if (take == 8) {
      std::memcpy(bitmap + 8 * w, &bits[w], 8);  // little-endian, as when read
      continue;
    }
    for (std::size_t k = 0; k < take; ++k) {
      bitmap[8 * w + k] = static_cast<std::uint8_t>(bits[w] >> (8 * k));
    }
  }
  PutLittle16(page, kIndexPageFreeSpaceOffset, area_size_ - region.new_used);
  if (!follow) {
    count_ = 0;  // stale: parse again before further use
    return true;
  }
  // The words from the region's on, and their ranks, as a parse of the
  // edited page counts them (those past the last end are zero).
  std::size_t count = rank_[keep_word];
  for (std::size_t w = keep_word; w <= last_word; ++w) {
    words_[w] = bits[w];
    rank_[w] = static_cast<std::uint16_t>(count);
    count += PopCount(bits[w]);
  }
  for (std::size_t w = last_word + 1; w <= kWords; ++w) {
    words_[w] = 0;
    rank_[w] = static_cast<std::uint16_t>(count);
  }
  count_ = count;
  used_ = region.new_used;
  words_used_ = region.new_used / 64 + 1;  // an edit leaves an entry
  return true;
}

IndexPageViewCache::Slot* IndexPageViewCache::Find(PageNumber page,
                                                   std::span<const std::byte> image) {
  Slot* kept = leaf_.page == page ? &leaf_ : nullptr;
  for (Slot& slot : slots_) {
    if (kept == nullptr && slot.page == page) {
      kept = &slot;
      break;
    }
  }
  if (kept != nullptr && kept->size == image.size() &&
      std::memcmp(kept->head.data(), image.data(), kIndexPageEntriesOffset) == 0) {
    return kept;
  }
  return nullptr;
}

void IndexPageViewCache::Keep(PageNumber page, std::span<const std::byte> image,
                              const IndexPageView& view) {
  Slot* kept = leaf_.page == page ? &leaf_ : nullptr;
  for (Slot& slot : slots_) {
    if (kept == nullptr && slot.page == page) {
      kept = &slot;
      break;
    }
  }
  if (view.leaf()) {
    kept = &leaf_;
  } else if (kept == &leaf_) {
    leaf_.page = 0;  // the page is intermediate now
    kept = nullptr;
  }
  if (kept == nullptr) {
    kept = &slots_[next_];
    next_ = (next_ + 1) % kSlots;
  }
  kept->page = page;
  kept->size = image.size();
  std::memcpy(kept->head.data(), image.data(), kIndexPageEntriesOffset);
  kept->view = view;
}

bool IndexPageViewCache::Parse(PageNumber page, std::span<const std::byte> image,
                               IndexPageView& view, bool keep_leaf) {
  const IndexPageView* const found = View(page, image, view, keep_leaf);
  if (found == nullptr) {
    return false;
  }
  if (found != &view) {
    view = *found;
  }
  return true;
}

const IndexPageView* IndexPageViewCache::View(PageNumber page, std::span<const std::byte> image,
                                              IndexPageView& scratch, bool keep_leaf) {
  if (image.size() < kIndexPageEntriesOffset) {
    return scratch.Parse(image, nullptr) ? &scratch : nullptr;
  }
  if (Slot* const kept = Find(page, image)) {
    // The entries are read where the page lies now; damage found through
    // an earlier use is found again the same way.
    kept->view.area_ =
        reinterpret_cast<const std::uint8_t*>(image.data()) + kIndexPageEntriesOffset;
    kept->view.damaged_ = false;
    return &kept->view;
  }
  if (!scratch.Parse(image, nullptr)) {
    return nullptr;
  }
  if (!scratch.damaged() && (!scratch.leaf() || keep_leaf)) {
    Keep(page, image, scratch);
  }
  return &scratch;
}

}  // namespace tarnlow::jet
