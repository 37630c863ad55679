// Index pages edited in place, against the decoded page as the model: every
// accepted edit must leave exactly the page that the encoder writes for the
// edited entries with the same prefix (bitmap, free space and all), and
// every refused one must leave the page untouched. Pages are built with
// shared prefixes, entries of every length, ends on both sides of the
// bitmap's word boundaries, leaves and intermediate pages.
#include "jet/index/index_page_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

namespace tarnlow::jet {
namespace {

// Text-like keys under a common start, so that pages get a shared prefix.
IndexEntry RandomEntry(std::mt19937& random, const IndexKey& start, bool leaf,
                       std::size_t max_tail) {
  IndexEntry entry;
  entry.key = start;
  const std::size_t tail = std::uniform_int_distribution<std::size_t>(0, max_tail)(random);
  for (std::size_t i = 0; i < tail; ++i) {
    entry.key.push_back(
        static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0x60, 0x63)(random)));
  }
  entry.row = {std::uniform_int_distribution<PageNumber>(1, 3)(random),
               static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 255)(random))};
  if (!leaf) {
    entry.child = std::uniform_int_distribution<PageNumber>(1, 1u << 20)(random);
  }
  return entry;
}

std::vector<std::uint8_t> Whole(const IndexEntry& entry, bool leaf) {
  std::vector<std::uint8_t> bytes = entry.key;
  const std::uint32_t packed = entry.row.Packed();
  for (int k = 3; k >= 0; --k) {
    bytes.push_back(static_cast<std::uint8_t>(packed >> (8 * k)));
  }
  if (!leaf) {
    for (int k = 3; k >= 0; --k) {
      bytes.push_back(static_cast<std::uint8_t>(entry.child >> (8 * k)));
    }
  }
  return bytes;
}

IndexNode Node(bool leaf, std::vector<IndexEntry> entries) {
  IndexNode node;
  node.number = 42;
  node.leaf = leaf;
  node.tdef_page = 7;
  node.prev = 40;
  node.next = 44;
  node.child_tail = leaf ? 0 : 99;
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const IndexEntry& a, const IndexEntry& b) { return a <=> b == 0; }),
                entries.end());
  node.entries = std::move(entries);
  return node;
}

// Everything a view answers, for comparing two of them.
std::vector<std::string> Answers(const IndexPageView& view, std::mt19937& random) {
  std::vector<std::string> out{
      std::to_string(view.leaf()) + " " + std::to_string(view.size()) + " " +
      std::to_string(view.prefix_length()) + " " + std::to_string(view.child_tail()) + " " +
      std::to_string(view.prev_page()) + " " + std::to_string(view.next_page())};
  std::vector<std::uint8_t> bytes(kJet4PageSize);
  for (std::size_t i = 0; i < view.size(); ++i) {
    const std::size_t size = view.CopyEntry(i, bytes);
    out.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  }
  for (int k = 0; k < 50; ++k) {
    const IndexEntry target = RandomEntry(random, IndexKey{0x7F, 0x61}, view.leaf(), 6);
    out.push_back(std::to_string(view.LowerBound(target.key, target.row)));
  }
  return out;
}

TEST(IndexPageViewTest, EditsInPlaceLeaveWhatTheEncoderWrites) {
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (const bool leaf : {true, false}) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE((leaf ? "leaf, seed " : "intermediate, seed ") + std::to_string(seed));
      std::mt19937 random(seed);
      // Short tails give pages of hundreds of entries, long ones few.
      const std::size_t max_tail = seed % 4 == 0 ? 200 : (seed % 2 == 0 ? 24 : 3);
      const IndexKey start{0x7F, 0x61, 0x62};
      std::vector<IndexEntry> entries;
      const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 400)(random);
      for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(RandomEntry(random, start, leaf, max_tail));
      }
      IndexNode model = Node(leaf, entries);
      while (!EncodeIndexPage(model, kJet4PageSize).ok()) {
        model.entries.pop_back();
      }
      std::vector<std::byte> page = EncodeIndexPage(model, kJet4PageSize).value();
      for (int op = 0; op < 60; ++op) {
        IndexPageView view;
        std::string why;
        ASSERT_TRUE(view.Parse(page, &why)) << why;
        ASSERT_EQ(view.size(), model.entries.size());
        const std::size_t prefix = view.prefix_length();
        const std::size_t n = model.entries.size();
        // Edits everywhere, the first and last entries most of all.
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, n)(random);
        if (op % 3 == 0) {
          at = op % 2 == 0 ? 0 : n;
        }
        const std::size_t remove =
            at < n ? std::uniform_int_distribution<std::size_t>(0, 1)(random) : 0;
        IndexEntry added;
        bool adding = remove == 0 || std::uniform_int_distribution<int>(0, 1)(random) == 0;
        if (adding) {
          // Mostly under the common start; sometimes outside the prefix.
          added = RandomEntry(random, op % 7 == 0 ? IndexKey{0x7F, 0x60} : start, leaf, max_tail);
        }
        std::vector<IndexEntry> next = model.entries;
        next.erase(next.begin() + static_cast<std::ptrdiff_t>(at),
                   next.begin() + static_cast<std::ptrdiff_t>(at + remove));
        if (adding) {
          next.insert(next.begin() + static_cast<std::ptrdiff_t>(at), added);
        }
        const std::vector<std::uint8_t> bytes =
            adding ? Whole(added, leaf) : std::vector<std::uint8_t>{};
        const bool can = view.CanSplice(at, remove, bytes);
        const std::vector<std::byte> before = page;
        // Every other edit planned first and followed by the view.
        const bool follow = op % 2 == 0;
        IndexPageView::Region region;
        bool done = false;
        if (follow) {
          ASSERT_EQ(view.PlanSplice(at, remove, bytes, region), can);
          done = can && view.Splice(page, region, /*follow=*/true);
        } else {
          done = view.Splice(page, at, remove, bytes);
        }
        ASSERT_EQ(can, done);
        IndexNode edited = model;
        edited.entries = next;
        const auto expected = EncodeIndexPage(edited, kJet4PageSize, prefix);
        if (!done) {
          ++refused;
          EXPECT_EQ(page, before);
          // Refused only for a reason: nothing left, a prefix the entries
          // do not share, or no room with it.
          EXPECT_TRUE(next.empty() || !expected.ok()) << "op " << op;
          continue;
        }
        ++accepted;
        ASSERT_TRUE(expected.ok()) << expected.failure().description;
        // (The entries are edited at random places, so their order is not
        // kept: the bytes, not the order, are under test.)
        ASSERT_EQ(page, *expected) << "op " << op;
        if (follow) {
          IndexPageView fresh;
          ASSERT_TRUE(fresh.Parse(page, nullptr));
          std::mt19937 a(static_cast<std::uint32_t>(op));
          std::mt19937 b(static_cast<std::uint32_t>(op));
          ASSERT_EQ(Answers(view, a), Answers(fresh, b)) << "op " << op;
          // And the room left: entries that just fit at the end, or just not.
          const std::size_t free =
              std::to_integer<std::size_t>(page[2]) | std::to_integer<std::size_t>(page[3]) << 8;
          std::vector<std::uint8_t> last(kJet4PageSize);
          last.resize(fresh.CopyEntry(fresh.size() - 1, last));
          for (const std::size_t more : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const std::size_t size = free + fresh.prefix_length() + more - 1;
            if (size < last.size() || size > kJet4PageSize) {
              continue;
            }
            std::vector<std::uint8_t> entry = last;
            entry.insert(entry.end() - (leaf ? 4 : 8), size - last.size(), 0x63);
            EXPECT_EQ(view.CanSplice(view.size(), 0, entry),
                      fresh.CanSplice(fresh.size(), 0, entry))
                << "op " << op << ", " << size << " bytes";
          }
        }
        model = edited;
      }
    }
  }
  // Both outcomes were met often enough to mean something.
  EXPECT_GT(accepted, 1000u);
  EXPECT_GT(refused, 50u);
}

// Short entries (several end in each bitmap word) and long ones (words
// without an end between them); pages last of their level (no next page),
// whose search looks at the last entry first, and pages in the middle.
TEST(IndexPageViewTest, SearchesAgreeWithTheDecodedEntries) {
  std::mt19937 random(7);
  struct Case {
    bool leaf;
    int tail;
    PageNumber next;
  };
  for (const Case& c :
       {Case{true, 6, 44}, Case{false, 6, 44}, Case{true, 150, 44}, Case{false, 150, 44},
        Case{true, 6, 0}, Case{false, 6, 0}, Case{true, 150, 0}, Case{false, 150, 0}}) {
    const bool leaf = c.leaf;
    const int tail = c.tail;
    SCOPED_TRACE((leaf ? "leaf, tails to " : "intermediate, tails to ") + std::to_string(tail) +
                 ", next page " + std::to_string(c.next));
    const IndexKey start{0x7F, 0x61};
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 300; ++i) {
      entries.push_back(RandomEntry(random, start, leaf, static_cast<std::size_t>(tail)));
    }
    IndexNode node = Node(leaf, entries);
    node.next = c.next;
    while (!EncodeIndexPage(node, kJet4PageSize).ok()) {
      node.entries.pop_back();
    }
    const auto page = EncodeIndexPage(node, kJet4PageSize).value();
    IndexPageView view;
    ASSERT_TRUE(view.Parse(page, nullptr));
    ASSERT_GT(view.prefix_length(), 0u);
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      ASSERT_EQ(view.row(i), node.entries[i].row);
      if (!leaf) {
        ASSERT_EQ(view.child(i), node.entries[i].child);
      }
    }
    // The last entry itself, and keys and rows just before and after it.
    const IndexEntry& last = node.entries.back();
    std::vector<IndexEntry> near_last(6, last);
    near_last[1].row.row = static_cast<std::uint16_t>(last.row.row + 1);
    near_last[2].row = {0, 0};
    near_last[3].key.push_back(0);
    near_last[4].key.back() = static_cast<std::uint8_t>(last.key.back() + 1);
    near_last[5].key.pop_back();
    for (int probe = 0; probe < 2000 + static_cast<int>(near_last.size()); ++probe) {
      // Keys shorter and longer than the stored ones, inside and outside the prefix.
      const IndexEntry target =
          probe >= 2000 ? near_last[static_cast<std::size_t>(probe - 2000)]
                        : RandomEntry(random, probe % 5 == 0 ? IndexKey{0x7F} : start, leaf,
                                      probe % 3 == 0 ? 1 : static_cast<std::size_t>(tail) + 2);
      const auto& e = node.entries;
      const auto by_entry = std::lower_bound(e.begin(), e.end(), target) - e.begin();
      const auto by_key =
          std::partition_point(e.begin(), e.end(),
                               [&](const IndexEntry& x) { return x.key < target.key; }) -
          e.begin();
      ASSERT_EQ(view.LowerBound(target.key, target.row), static_cast<std::size_t>(by_entry));
      ASSERT_EQ(view.LowerBoundKey(target.key), static_cast<std::size_t>(by_key));
    }
    EXPECT_FALSE(view.damaged());
  }
}

// A kept parse answers as a fresh one: after edits that change a page's
// bitmap, after an entry replaced by one of the same size (the bitmap and
// header stay), from a copy of the page elsewhere, for a page number whose
// page is another one's now (a leaf's for an intermediate page's, and back),
// and with more pages than the cache keeps. Leaves are kept as a unique
// check keeps them.
TEST(IndexPageViewTest, KeptParsesAnswerAsFreshOnes) {
  std::mt19937 random(3);
  std::vector<std::vector<std::byte>> pages;
  for (int p = 0; p < 12; ++p) {
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 60 + 20 * p; ++i) {
      entries.push_back(RandomEntry(random, IndexKey{0x7F, 0x61}, p % 3 == 0, 6));
    }
    pages.push_back(EncodeIndexPage(Node(p % 3 == 0, entries), kJet4PageSize).value());
  }
  IndexPageViewCache cache;
  const auto expect_same = [&](PageNumber number, const std::vector<std::byte>& page) {
    IndexPageView fresh;
    IndexPageView kept;
    ASSERT_TRUE(fresh.Parse(page, nullptr));
    ASSERT_TRUE(cache.Parse(number, page, kept, /*keep_leaf=*/true));
    std::mt19937 a(number);
    std::mt19937 b(number);
    ASSERT_EQ(Answers(kept, a), Answers(fresh, b)) << "page " << number;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t p = round % 4 == 3 ? random() % pages.size() : random() % 3;
    std::vector<std::byte>& page = pages[p];
    ASSERT_NO_FATAL_FAILURE(expect_same(static_cast<PageNumber>(p + 1), page));
    IndexPageView view;
    ASSERT_TRUE(view.Parse(page, nullptr));
    const std::size_t at = random() % view.size();
    std::vector<std::uint8_t> entry(kJet4PageSize);
    entry.resize(view.CopyEntry(at, entry));
    switch (round % 3) {
      case 0:  // one entry fewer: the bitmap changes
        if (view.size() > 1) {
          ASSERT_TRUE(view.Splice(page, at, 1, {}));
        }
        break;
      case 1:  // the entry's last byte (its row, or its child) replaced in place
        entry.back() = static_cast<std::uint8_t>(entry.back() + 1);
        ASSERT_TRUE(view.Splice(page, at, 1, entry));
        break;
      default: {  // the same bytes at another address, then edited there
        std::vector<std::byte> copy = page;
        ASSERT_NO_FATAL_FAILURE(expect_same(static_cast<PageNumber>(p + 1), copy));
        entry.back() = static_cast<std::uint8_t>(entry.back() + 1);
        ASSERT_TRUE(view.Splice(copy, at, 1, entry));
        ASSERT_NO_FATAL_FAILURE(expect_same(static_cast<PageNumber>(p + 1), copy));
        page = copy;
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(static_cast<PageNumber>(p + 1), page));
  }
  // Page 1's number for page 2's bytes, and back.
  ASSERT_NO_FATAL_FAILURE(expect_same(1, pages[1]));
  ASSERT_NO_FATAL_FAILURE(expect_same(1, pages[0]));
  // Damage is found as a fresh parse finds it.
  std::vector<std::byte> broken = pages[0];
  broken[kIndexPageBitmapOffset] |= std::byte{1};  // an entry ending at 0
  IndexPageView view;
  EXPECT_FALSE(cache.Parse(1, broken, view));
}

TEST(IndexPageViewTest, DamagedPagesAreNotTrusted) {
  IndexNode node = Node(true, {});
  std::mt19937 random(3);
  for (int i = 0; i < 50; ++i) {
    node.entries.push_back(RandomEntry(random, {0x7F, 0x61}, true, 4));
  }
  node = Node(true, node.entries);
  const auto page = EncodeIndexPage(node, kJet4PageSize).value();
  const auto bit = [](std::vector<std::byte>& p, std::size_t k, bool on) {
    auto& b = p[kIndexPageBitmapOffset + k / 8];
    b = on ? (b | std::byte(1u << (k % 8))) : (b & ~std::byte(1u << (k % 8)));
  };
  IndexPageView view;
  {
    auto damaged = page;
    damaged[kIndexPageTypeOffset] = std::byte{0x01};
    EXPECT_FALSE(view.Parse(damaged, nullptr));
  }
  {
    auto damaged = page;  // an entry ending past the page
    bit(damaged, kJet4PageSize - kIndexPageEntriesOffset + 1, true);
    EXPECT_FALSE(view.Parse(damaged, nullptr));
  }
  {
    auto damaged = page;  // a prefix longer than the first entry
    damaged[kIndexPagePrefixOffset] = std::byte{0xFF};
    EXPECT_FALSE(view.Parse(damaged, nullptr));
  }
  {
    // A first entry of one byte, too short for its row pointer (a page
    // without a prefix, so that the header still holds): found when used.
    auto damaged = EncodeIndexPage(node, kJet4PageSize, 0).value();
    bit(damaged, 1, true);
    ASSERT_TRUE(view.Parse(damaged, nullptr));
    (void)view.LowerBound(node.entries.back().key, node.entries.back().row);
    (void)view.row(0);
    EXPECT_TRUE(view.damaged());
  }
}

// A page's bitmap counted with the processor's bit count (where this one has
// it) and the portable one, over bitmaps of every density and length.
TEST(IndexPageViewTest, BothBitCountsAgree) {
  std::mt19937_64 random(11);
  std::vector<std::uint8_t> bitmap(8 * 57);
  for (int round = 0; round < 200; ++round) {
    const std::size_t used = static_cast<std::size_t>(random() % (bitmap.size() + 1));
    std::fill(bitmap.begin(), bitmap.end(), std::uint8_t{0});
    for (std::size_t k = 0; k < used; ++k) {
      bitmap[k] = static_cast<std::uint8_t>(random() & random());
    }
    std::vector<std::uint64_t> words[2] = {std::vector<std::uint64_t>(57),
                                           std::vector<std::uint64_t>(57)};
    std::vector<std::uint16_t> ranks[2] = {std::vector<std::uint16_t>(57),
                                           std::vector<std::uint16_t>(57)};
    std::size_t tops[2] = {99, 99};
    std::size_t counts[2] = {0, 0};
    const bool processor = detail::ProcessorCountsBits();
    for (int way = 0; way < 2; ++way) {
      counts[way] = detail::RankBitmapWords(bitmap.data(), 57, words[way].data(), ranks[way].data(),
                                            tops[way], way == 1 && processor);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(ranks[0], ranks[1]);
    EXPECT_EQ(tops[0], tops[1]);
    std::size_t expected = 0;
    for (const std::uint8_t b : bitmap) {
      expected += static_cast<std::size_t>(std::popcount(b));
    }
    EXPECT_EQ(counts[0], expected);
  }
}

}  // namespace
}  // namespace tarnlow::jet
