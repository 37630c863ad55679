// B-tree maintenance over an in-memory store with real page encoding: random
// insert/remove sequences checked against a model after every batch (both
// walks, carried entries, tails, links), growth past two levels, removal down
// to an empty root, the unique-key check across page boundaries, where splits
// cut (against the encoder's own measure of a page, for keys sharing long
// prefixes), and damaged trees that must fail with a Corruption failure
// naming the page.
#include "jet/index/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/index/index_page_view.h"
#include "jet/index/memory_index_store.h"
#include "jet/index/tree_walk.h"

namespace tarnlow::jet {
namespace {

using testing::TreeWalk;
using testing::WalkTree;

constexpr PageNumber kRoot = 10;
constexpr PageNumber kTdef = 2;
constexpr PageNumber kFirstNew = 100;

// A store holding one empty root leaf, as a new index has.
MemoryIndexNodeStore EmptyIndex() {
  MemoryIndexNodeStore store(kFirstNew);
  IndexNode root;
  root.number = kRoot;
  root.leaf = true;
  root.tdef_page = kTdef;
  store.Put(kRoot, EncodeIndexPage(root, kJet4PageSize).value());
  store.set_context({"test.mdb", "T", "I"});
  return store;
}

IndexEntry Entry(IndexKey key, PageNumber page, std::uint16_t row) {
  IndexEntry entry;
  entry.key = std::move(key);
  entry.row = {page, row};
  return entry;
}

// A Long key: start flag, big-endian with the sign bit flipped.
IndexKey LongKey(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  return {0x7F, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// A text-like key of `length` sort codes after the start flag, then the end.
IndexKey TextKey(std::mt19937& random, std::size_t length) {
  IndexKey key{0x7F};
  std::uniform_int_distribution<int> code(0x60, 0x79);
  for (std::size_t i = 0; i < length; ++i) {
    key.push_back(static_cast<std::uint8_t>(code(random)));
  }
  key.push_back(0x00);
  return key;
}

IndexEntry RandomEntry(std::mt19937& random, std::size_t max_text) {
  std::uniform_int_distribution<PageNumber> page(1, 5000);
  std::uniform_int_distribution<int> row(0, 255);
  std::uniform_int_distribution<int> kind(0, 2);
  IndexKey key;
  if (kind(random) == 0) {
    key = LongKey(std::uniform_int_distribution<std::int32_t>(-1000, 1000)(random));
  } else {
    key = TextKey(random, std::uniform_int_distribution<std::size_t>(1, max_text)(random));
  }
  return Entry(std::move(key), page(random), static_cast<std::uint16_t>(row(random)));
}

void ExpectTree(MemoryIndexNodeStore& store, const std::set<IndexEntry>& model) {
  store.DropCache();  // walk the encoded pages, not the nodes as written
  const TreeWalk walk = WalkTree(store, kRoot);
  ASSERT_TRUE(walk.ok()) << walk.Faults();
  ASSERT_EQ(walk.entries, std::vector<IndexEntry>(model.begin(), model.end()));
  // Nothing leaks: every page the store holds is in the tree.
  std::set<PageNumber> held;
  for (const auto& [number, image] : store.pages()) {
    held.insert(number);
  }
  EXPECT_EQ(walk.pages, held);
}

TEST(IndexTreeTest, RandomInsertsAndRemovesKeepTheTreeRight) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 20261218u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MemoryIndexNodeStore store = EmptyIndex();
    std::set<IndexEntry> model;
    std::size_t max_depth = 0;
    for (int batch = 0; batch < 30; ++batch) {
      for (int op = 0; op < 100; ++op) {
        // Mostly inserts for the first half, mostly removals afterwards.
        const bool insert = model.empty() ||
                            std::uniform_int_distribution<int>(0, 9)(random) < (batch < 15 ? 8 : 3);
        if (insert) {
          const IndexEntry entry = RandomEntry(random, 250);
          if (model.count(entry) != 0) {
            continue;
          }
          const Status status = IndexInsert(store, kRoot, entry);
          ASSERT_TRUE(status.ok()) << status.description();
          model.insert(entry);
        } else {
          auto it = model.begin();
          std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random));
          const Status status = IndexRemove(store, kRoot, *it);
          ASSERT_TRUE(status.ok()) << status.description();
          model.erase(it);
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model)) << "batch " << batch;
      max_depth = std::max(max_depth, WalkTree(store, kRoot).depth);
    }
    EXPECT_GE(max_depth, 3u) << "long keys should have grown the tree past two levels";
    // Down to nothing: the root is an empty leaf again and every other page
    // went back.
    for (const IndexEntry& entry : std::vector<IndexEntry>(model.begin(), model.end())) {
      const Status status = IndexRemove(store, kRoot, entry);
      ASSERT_TRUE(status.ok()) << status.description();
    }
    model.clear();
    ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
    EXPECT_EQ(store.pages().size(), 1u);
    EXPECT_TRUE(store.Read(kRoot)->leaf);
  }
}

// The free space a page's header gives, as Access reads it.
std::size_t FreeSpace(const std::vector<std::byte>& image) {
  return std::to_integer<std::size_t>(image[kIndexPageFreeSpaceOffset]) |
         std::to_integer<std::size_t>(image[kIndexPageFreeSpaceOffset + 1]) << 8;
}

// Ascending keys (an auto-number) always land on the last leaf, and the
// leaves they leave behind are full; descending keys always land on the first.
// The same store without its page images: every change then goes through
// decoded nodes, the path that edits in place must agree with.
class NodesOnly final : public IndexNodeStore {
 public:
  explicit NodesOnly(MemoryIndexNodeStore& store) : store_(store) {}
  Result<IndexNode> Read(PageNumber page) override { return store_.Read(page); }
  Status Write(const IndexNode& node) override { return store_.Write(node); }
  Result<PageNumber> Allocate() override { return store_.Allocate(); }
  Status Free(PageNumber page) override { return store_.Free(page); }
  IndexTreeContext context() const override { return store_.context(); }

 private:
  MemoryIndexNodeStore& store_;
};

// Edits in place at every kind of place (first and last entries of leaves,
// whose carried entries above must follow, entries outside a page's prefix,
// pages about to split, the neighbour whose link a split turns) agree with
// the decoded path, entry for entry and link for link, and both leave
// sound trees.
TEST(IndexTreeTest, InPlaceEditsAgreeWithDecodedNodes) {
  for (const std::uint32_t seed : {5u, 6u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MemoryIndexNodeStore in_place = EmptyIndex();
    MemoryIndexNodeStore decoded_store = EmptyIndex();
    NodesOnly decoded(decoded_store);
    std::set<IndexEntry> model;
    for (int op = 0; op < 4000; ++op) {
      const bool insert =
          model.empty() || std::uniform_int_distribution<int>(0, 9)(random) < (op < 2500 ? 8 : 3);
      if (insert) {
        const IndexEntry entry = RandomEntry(random, seed == 7 ? 20 : 4);
        if (model.count(entry) != 0) {
          continue;
        }
        ASSERT_TRUE(IndexInsert(in_place, kRoot, entry).ok());
        ASSERT_TRUE(IndexInsert(decoded, kRoot, entry).ok());
        model.insert(entry);
      } else {
        // Often the last entry of the tree or of some leaf: around the ends.
        auto it = model.begin();
        const std::size_t at =
            op % 3 == 0 ? model.size() - 1
                        : std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random);
        std::advance(it, at);
        ASSERT_TRUE(IndexRemove(in_place, kRoot, *it).ok());
        ASSERT_TRUE(IndexRemove(decoded, kRoot, *it).ok());
        model.erase(it);
      }
      if (op % 500 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectTree(in_place, model));
        for (const auto& key : {LongKey(0), LongKey(7), TextKey(random, 2)}) {
          EXPECT_EQ(IndexHasKey(in_place, kRoot, key).value(),
                    IndexHasKey(decoded, kRoot, key).value());
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTree(in_place, model));
    ASSERT_NO_FATAL_FAILURE(ExpectTree(decoded_store, model));
    EXPECT_GE(WalkTree(in_place, kRoot).depth, 2u);
  }
}

// A unique index's check keeps where its search ended, and the insertion of
// the key starts there: after changes made in between (the neighbours of the
// key removed, entries of the same key or around it added, enough of them to
// split the leaf or empty it), at the start, midst and end of leaves and past
// the last entry of the index, the pages come out byte for byte as an
// insertion that descends again leaves them. The store that takes up the
// checks also keeps its parsed intermediate pages between operations, as
// the saves' stores do: what they read must follow every change too.
TEST(IndexTreeTest, InsertionFromTheCheckMatchesADescent) {
  for (const std::uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MemoryIndexNodeStore probed = EmptyIndex();
    IndexPageViewCache views;
    probed.set_view_cache(&views);
    MemoryIndexNodeStore descended = EmptyIndex();
    std::set<IndexEntry> model;
    std::int32_t next_long = 0;
    std::uint16_t next_small = 0xFFFF;
    const auto both_insert = [&](const IndexEntry& entry) {
      ASSERT_TRUE(IndexInsert(probed, kRoot, entry).ok());
      ASSERT_TRUE(IndexInsert(descended, kRoot, entry).ok());
      model.insert(entry);
    };
    const auto both_remove = [&](std::set<IndexEntry>::iterator it) {
      ASSERT_TRUE(IndexRemove(probed, kRoot, *it).ok());
      ASSERT_TRUE(IndexRemove(descended, kRoot, *it).ok());
      model.erase(it);
    };
    std::size_t usable = 0;
    for (int op = 0; op < 3000; ++op) {
      IndexEntry entry;
      if (op % 4 == 0) {
        entry = Entry(LongKey(1000000 + next_long++), 7, 1);  // past the last entry
      } else if (op % 4 == 1) {
        // Before the first entry.
        entry = Entry({0x7F, 0x01, static_cast<std::uint8_t>(next_small >> 8),
                       static_cast<std::uint8_t>(next_small)},
                      7, 1);
        --next_small;
      } else {
        entry = RandomEntry(random, seed == 13 ? 30 : 6);
      }
      const auto same_key = model.lower_bound(Entry(entry.key, 0, 0));
      if (same_key != model.end() && same_key->key == entry.key) {
        continue;  // a unique index holds the key already
      }
      IndexKeyProbe probe;
      ASSERT_FALSE(IndexHasKey(probed, kRoot, entry.key, &probe).value());
      usable += probe.usable ? 1 : 0;
      switch (std::uniform_int_distribution<int>(0, 15)(random)) {
        case 0: {  // the entries either side go
          auto after = model.lower_bound(entry);
          if (after != model.end()) {
            after = std::next(after);
            both_remove(std::prev(after));
          }
          auto before = model.lower_bound(entry);
          if (before != model.begin()) {
            both_remove(std::prev(before));
          }
          break;
        }
        case 1:  // the same key for rows either side
          both_insert(Entry(entry.key, 0, 0));
          both_insert(Entry(entry.key, 6000, 0));
          break;
        case 2:  // enough around it to split its leaf
          for (int k = 0; k < 40; ++k) {
            IndexEntry near = entry;
            near.row = {static_cast<PageNumber>(9000 + k), 0};
            near.key.push_back(static_cast<std::uint8_t>(k));
            both_insert(near);
          }
          break;
        case 3: {  // a run of entries after it goes: leaves run empty and leave
          auto it = model.lower_bound(entry);
          const int count = std::uniform_int_distribution<int>(1, 80)(random);
          for (int k = 0; k < count && it != model.end(); ++k) {
            const auto next = std::next(it);
            both_remove(it);
            it = next;
          }
          break;
        }
        case 4: {  // a run some way before it goes: the pages above its leaf change
          auto it = model.lower_bound(entry);
          for (int k = std::uniform_int_distribution<int>(0, 500)(random);
               k > 0 && it != model.begin(); --k) {
            --it;
          }
          const int count = std::uniform_int_distribution<int>(1, 80)(random);
          for (int k = 0; k < count && it != model.begin(); ++k) {
            both_remove(std::prev(it));
          }
          break;
        }
        case 5:  // entries elsewhere: other leaves split
          for (int k = 0; k < 40; ++k) {
            const IndexEntry other = RandomEntry(random, 30);
            if (model.count(other) == 0 && other.key != entry.key) {
              both_insert(other);
            }
          }
          break;
        default:
          break;
      }
      ASSERT_TRUE(IndexInsert(probed, kRoot, entry, &probe).ok());
      ASSERT_TRUE(IndexInsert(descended, kRoot, entry).ok());
      model.insert(entry);
      ASSERT_TRUE(probed.pages() == descended.pages()) << "op " << op;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTree(probed, model));
    EXPECT_GE(WalkTree(probed, kRoot).depth, 2u);
    EXPECT_GT(usable, 1000u) << "the checks should mostly leave a usable probe";
  }
}

TEST(IndexTreeTest, OrderedInsertsAndRemovalsFromEitherEnd) {
  struct Case {
    const char* name;
    int step;
    std::size_t text;  // 0: Long keys
    int count;
  };
  for (const Case& c :
       {Case{"ascending", 1, 0, 1400}, Case{"descending", -1, 0, 1400},
        Case{"ascending text", 1, 150, 1000}, Case{"descending text", -1, 150, 1000}}) {
    SCOPED_TRACE(c.name);
    MemoryIndexNodeStore store = EmptyIndex();
    std::set<IndexEntry> model;
    for (int i = 0; i < c.count; ++i) {
      const int value = c.step > 0 ? i : c.count - i;
      IndexKey key = LongKey(value);
      key.resize(key.size() + c.text, 0x61);
      const IndexEntry entry = Entry(key, static_cast<PageNumber>(1 + value / 100),
                                     static_cast<std::uint16_t>(value % 100));
      const Status status = IndexInsert(store, kRoot, entry);
      ASSERT_TRUE(status.ok()) << i << ": " << status.description();
      model.insert(entry);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
    const TreeWalk walk = WalkTree(store, kRoot);
    if (c.text != 0) {
      EXPECT_GE(walk.depth, 3u);
    }
    if (c.step > 0) {
      std::size_t full = 0;
      for (const auto& [number, image] : store.pages()) {
        const bool leaf = std::to_integer<int>(image[0]) == kPageTypeIndexLeaf;
        const bool last = store.Read(number)->next == 0;
        if (leaf && !last) {
          EXPECT_LT(FreeSpace(image), (kJet4PageSize - kIndexPageEntriesOffset) / 10)
              << "leaf " << number;
          ++full;
        }
      }
      EXPECT_GE(full, 2u);
    }
    // Remove from the front, checking as the pages empty one by one.
    int removed = 0;
    while (!model.empty()) {
      const Status status = IndexRemove(store, kRoot, *model.begin());
      ASSERT_TRUE(status.ok()) << status.description();
      model.erase(model.begin());
      if (++removed % 250 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
    EXPECT_EQ(store.pages().size(), 1u);
  }
}

// Four levels: splits of intermediate pages whose children are intermediate
// too, where the children's links must stop at the new parent boundary.
TEST(IndexTreeTest, FourLevelsSplitAndShrinkIntermediatePages) {
  std::mt19937 random(4);
  MemoryIndexNodeStore store = EmptyIndex();
  std::set<IndexEntry> model;
  std::size_t depth = 0;
  while (depth < 4) {
    for (int i = 0; i < 200; ++i) {
      const IndexEntry entry = Entry(TextKey(random, 240), 7, static_cast<std::uint16_t>(i));
      if (model.insert(entry).second) {
        const Status status = IndexInsert(store, kRoot, entry);
        ASSERT_TRUE(status.ok()) << status.description();
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
    depth = WalkTree(store, kRoot).depth;
    ASSERT_LT(model.size(), 20000u) << "the tree should have reached four levels";
  }
  std::vector<IndexEntry> order(model.begin(), model.end());
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Status status = IndexRemove(store, kRoot, order[i]);
    ASSERT_TRUE(status.ok()) << status.description();
    model.erase(order[i]);
    if (i % 300 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTree(store, model));
  EXPECT_EQ(store.pages().size(), 1u);
}

TEST(IndexTreeTest, HasKeyFindsKeysAcrossPageBoundaries) {
  MemoryIndexNodeStore store = EmptyIndex();
  std::mt19937 random(7);
  // 40 keys of 60 bytes, each held by 60 rows: every key's run of entries is
  // longer than a leaf's share, so runs cross leaves.
  std::vector<IndexKey> keys;
  for (int k = 0; k < 40; ++k) {
    IndexKey key = TextKey(random, 60);
    key[1] = static_cast<std::uint8_t>(0x62 + 2 * (k % 10));  // leaves gaps between keys
    keys.push_back(key);
  }
  std::vector<IndexEntry> entries;
  for (const IndexKey& key : keys) {
    for (std::uint16_t row = 0; row < 60; ++row) {
      entries.push_back(Entry(key, 300 + row, row));
    }
  }
  std::shuffle(entries.begin(), entries.end(), random);
  for (const IndexEntry& entry : entries) {
    ASSERT_TRUE(IndexInsert(store, kRoot, entry).ok());
  }
  const TreeWalk walk = WalkTree(store, kRoot);
  ASSERT_TRUE(walk.ok()) << walk.Faults();
  ASSERT_GT(walk.leaves, 20u);

  for (const IndexKey& key : keys) {
    const auto found = IndexHasKey(store, kRoot, key);
    ASSERT_TRUE(found.ok()) << found.failure().description;
    EXPECT_TRUE(*found) << KeyToHex(key);
    // Just below and just above: a byte less at the end, a byte more.
    IndexKey shorter(key.begin(), key.end() - 1);
    IndexKey longer = key;
    longer.push_back(0x01);
    EXPECT_FALSE(*IndexHasKey(store, kRoot, shorter));
    EXPECT_FALSE(*IndexHasKey(store, kRoot, longer));
  }
  EXPECT_FALSE(*IndexHasKey(store, kRoot, IndexKey{0x00}));        // before every key
  EXPECT_FALSE(*IndexHasKey(store, kRoot, IndexKey{0x7F, 0xFF}));  // after every key

  // A key whose rows are all removed is gone; one row left keeps it.
  const IndexKey& key = keys.front();
  for (std::uint16_t row = 0; row < 59; ++row) {
    ASSERT_TRUE(IndexRemove(store, kRoot, Entry(key, 300 + row, row)).ok());
  }
  EXPECT_TRUE(*IndexHasKey(store, kRoot, key));
  ASSERT_TRUE(IndexRemove(store, kRoot, Entry(key, 359, 59)).ok());
  EXPECT_FALSE(*IndexHasKey(store, kRoot, key));
  EXPECT_TRUE(WalkTree(store, kRoot).ok());
}

TEST(IndexTreeTest, RefusedOperationsLeaveTheStoreUnchanged) {
  MemoryIndexNodeStore store = EmptyIndex();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(
        IndexInsert(store, kRoot, Entry(LongKey(i), 5, static_cast<std::uint16_t>(i % 7))).ok());
  }
  const auto before = store.pages();
  const std::size_t writes = store.writes();
  struct Case {
    const char* name;
    bool insert;
    IndexEntry entry;
    std::int32_t number;
  };
  const Case cases[] = {
      {"the same key and row again", true, Entry(LongKey(500), 5, 500 % 7), kErrorInvalidArgument},
      {"an empty key", true, Entry({}, 5, 1), kErrorInvalidArgument},
      {"a key longer than half a page", true, Entry(IndexKey(2000, 0x61), 5, 1),
       kErrorInvalidArgument},
      {"a row page past three bytes", true, Entry(LongKey(5000), 0x1000000, 0),
       kErrorInvalidArgument},
      {"removing a row the index lacks", false, Entry(LongKey(500), 6, 0), kErrorCorrupt},
      {"removing past the last key", false, Entry(LongKey(5000), 5, 0), kErrorCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status =
        c.insert ? IndexInsert(store, kRoot, c.entry) : IndexRemove(store, kRoot, c.entry);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.number(), c.number) << status.description();
    EXPECT_EQ(store.writes(), writes);
    EXPECT_EQ(store.pages(), before);
  }
  const Status missing = IndexRemove(store, kRoot, Entry(LongKey(500), 6, 0));
  EXPECT_NE(missing.description().find("индекс «I»"), std::string::npos) << missing.description();
  EXPECT_NE(missing.description().find("таблица «T»"), std::string::npos) << missing.description();
}

// Damage in a tree of two levels: each must give a Corruption failure that
// names the page, and never a hang or a crash.
TEST(IndexTreeTest, DamagedTreesFailWithTheirPage) {
  MemoryIndexNodeStore built = EmptyIndex();
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(IndexInsert(built, kRoot, Entry(LongKey(i), 5, 0)).ok());
  }
  ASSERT_FALSE(built.Read(kRoot)->leaf);
  ASSERT_EQ(WalkTree(built, kRoot).depth, 2u);
  struct Case {
    const char* name;
    // Damages the store; returns the page the failure must name.
    std::function<PageNumber(MemoryIndexNodeStore&)> damage;
  };
  const std::vector<Case> cases = {
      {"a child pointing back at the root",
       [](MemoryIndexNodeStore& s) {
         IndexNode root = s.Read(kRoot).value();
         root.entries.front().child = kRoot;
         EXPECT_TRUE(s.Write(root).ok());
         return kRoot;
       }},
      {"a child pointer of 0",
       [](MemoryIndexNodeStore& s) {
         IndexNode root = s.Read(kRoot).value();
         root.entries.front().child = 0;
         EXPECT_TRUE(s.Write(root).ok());
         return kRoot;
       }},
      {"a child that is a data page",
       [](MemoryIndexNodeStore& s) {
         const PageNumber child = s.Read(kRoot)->entries.front().child;
         std::vector<std::byte> data(kJet4PageSize);
         data[0] = std::byte{0x01};
         s.Put(child, data);
         return child;
       }},
      {"a child of another table",
       [](MemoryIndexNodeStore& s) {
         const PageNumber child = s.Read(kRoot)->entries.front().child;
         IndexNode node = s.Read(child).value();
         node.tdef_page = kTdef + 1;
         EXPECT_TRUE(s.Write(node).ok());
         return child;
       }},
      {"an intermediate root without children",
       [](MemoryIndexNodeStore& s) {
         IndexNode root = s.Read(kRoot).value();
         root.entries.clear();
         root.child_tail = 0;
         EXPECT_TRUE(s.Write(root).ok());
         return kRoot;
       }},
      {"a cycle through intermediate pages deeper than any tree",
       [](MemoryIndexNodeStore& s) {
         // Root -> A -> B -> A ...: every page once per path would be
         // caught as a loop; here each level is a fresh page.
         PageNumber parent = kRoot;
         for (int level = 0; level < 20; ++level) {
           const PageNumber page = s.Allocate().value();
           IndexNode up = s.Read(parent).value();
           up.entries = {Entry(LongKey(0), 5, 0)};
           up.entries.front().child = page;
           up.child_tail = 0;
           up.leaf = false;
           EXPECT_TRUE(s.Write(up).ok());
           IndexNode node;
           node.number = page;
           node.leaf = false;
           node.tdef_page = kTdef;
           node.entries = {Entry(LongKey(0), 5, 0)};
           node.entries.front().child = kRoot;  // replaced on the next level
           EXPECT_TRUE(s.Write(node).ok());
           parent = page;
         }
         return kRoot;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIndexNodeStore store = built;
    const PageNumber page = c.damage(store);
    const auto before = store.pages();
    const Status insert = IndexInsert(store, kRoot, Entry(LongKey(-1), 5, 0));
    const Status remove = IndexRemove(store, kRoot, Entry(LongKey(0), 5, 0));
    const auto has = IndexHasKey(store, kRoot, LongKey(0));
    for (const Status& status : {insert, remove, has.status()}) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.number(), kErrorCorrupt) << status.description();
      if (std::string(c.name).find("deeper") == std::string::npos) {
        EXPECT_NE(status.description().find("страница " + std::to_string(page)), std::string::npos)
            << status.description();
      }
    }
    EXPECT_EQ(store.pages(), before);
  }
}

// Neighbour links are checked when a page leaves its level: a previous leaf
// whose next link names another page is damage, reported with that leaf.
TEST(IndexTreeTest, BrokenLeafLinkFailsWhenAPageLeaves) {
  MemoryIndexNodeStore store = EmptyIndex();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(IndexInsert(store, kRoot, Entry(LongKey(i), 5, 0)).ok());
  }
  IndexNode root = store.Read(kRoot).value();
  ASSERT_GE(root.entries.size(), 2u);
  IndexNode first = store.Read(root.entries[0].child).value();
  const IndexNode second = store.Read(root.entries[1].child).value();
  first.next = 999;
  ASSERT_TRUE(store.Write(first).ok());
  Status status;
  for (const IndexEntry& entry : second.entries) {
    status = IndexRemove(store, kRoot, entry);
    if (!status.ok()) {
      break;
    }
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.number(), kErrorCorrupt);
  EXPECT_NE(status.description().find("страница " + std::to_string(first.number)),
            std::string::npos)
      << status.description();
}

// The leaves in order: down the first children, then along the next links.
std::vector<IndexNode> LeavesInOrder(MemoryIndexNodeStore& store) {
  std::vector<IndexNode> leaves;
  PageNumber page = kRoot;
  IndexNode node = store.Read(page).value();
  while (!node.leaf) {
    page = node.entries.empty() ? node.child_tail : node.entries.front().child;
    node = store.Read(page).value();
  }
  while (true) {
    leaves.push_back(node);
    if (node.next == 0) {
      return leaves;
    }
    node = store.Read(node.next).value();
  }
}

// The last leaf entry under `page`.
IndexEntry LastUnder(MemoryIndexNodeStore& store, PageNumber page) {
  IndexNode node = store.Read(page).value();
  while (!node.leaf) {
    node = store.Read(node.child_tail != 0 ? node.child_tail : node.entries.back().child).value();
  }
  return node.entries.back();
}

// The intermediate pages, each level from the root down.
std::vector<IndexNode> IntermediatePages(MemoryIndexNodeStore& store) {
  std::vector<IndexNode> pages;
  std::vector<PageNumber> level{kRoot};
  while (!level.empty()) {
    std::vector<PageNumber> below;
    for (const PageNumber page : level) {
      IndexNode node = store.Read(page).value();
      if (node.leaf) {
        continue;
      }
      for (const IndexEntry& entry : node.entries) {
        below.push_back(entry.child);
      }
      if (node.child_tail != 0) {
        below.push_back(node.child_tail);
      }
      pages.push_back(std::move(node));
    }
    level = std::move(below);
  }
  return pages;
}

// Whether the entries fit on one leaf page, as the encoder measures them.
bool LeafFits(std::vector<IndexEntry> entries) {
  IndexNode node;
  node.leaf = true;
  node.tdef_page = kTdef;
  node.entries = std::move(entries);
  return EncodeIndexPage(node, kJet4PageSize).ok();
}

// Key families whose shared prefixes a split's measure must get right: equal
// keys (the prefix reaching into the rows' page bytes), a long common start
// with tails of several lengths, keys that begin other keys, long keys
// (several levels of intermediate pages), numbers.
struct SplitFamily {
  const char* name;
  std::function<IndexEntry(std::size_t)> make;
  std::size_t count;
};

std::vector<SplitFamily> SplitFamilies() {
  const auto text = [](std::size_t shared, std::size_t i, std::size_t tail) {
    IndexKey key(1 + shared, 0x61);
    key[0] = 0x7F;
    for (std::size_t k = 0; k < tail; ++k) {
      key.push_back(static_cast<std::uint8_t>(0x61 + (i >> (4 * k)) % 16));
    }
    key.push_back(0x00);
    return key;
  };
  return {
      {"equal keys",
       [](std::size_t i) {
         return Entry({0x7F, 0x61, 0x00}, static_cast<PageNumber>(1 + i / 7),
                      static_cast<std::uint16_t>(i % 7 * 30));
       },
       12000},
      {"shared start, tails of 1 to 4",
       [&](std::size_t i) {
         return Entry(text(40, i, 1 + i % 4), static_cast<PageNumber>(1 + i), 0);
       },
       4000},
      {"keys beginning others",
       [](std::size_t i) {
         IndexKey key(2 + i % 60, 0x62);
         key[0] = 0x7F;
         key[1] = static_cast<std::uint8_t>(0x61 + i / 60);
         return Entry(std::move(key), static_cast<PageNumber>(1 + i), 0);
       },
       1500},
      {"long keys",
       [](std::size_t i) {
         IndexKey key{0x7F, static_cast<std::uint8_t>(0x61 + i / 26 % 26),
                      static_cast<std::uint8_t>(0x61 + i % 26)};
         key.resize(3 + 200 + i % 5, 0x61);
         key.push_back(0x00);
         return Entry(std::move(key), 3, static_cast<std::uint16_t>(i / 676));
       },
       1300},
      {"numbers",
       [](std::size_t i) {
         return Entry(LongKey(static_cast<std::int32_t>(i) * 3 - 3000), 9,
                      static_cast<std::uint16_t>(i % 200));
       },
       4000},
  };
}

TEST(IndexTreeTest, SplitsOfAppendedEntriesLeaveFullPages) {
  for (const SplitFamily& family : SplitFamilies()) {
    SCOPED_TRACE(family.name);
    std::set<IndexEntry> model;
    for (std::size_t i = 0; i < family.count; ++i) {
      model.insert(family.make(i));
    }
    MemoryIndexNodeStore store = EmptyIndex();
    for (const IndexEntry& entry : model) {
      ASSERT_TRUE(IndexInsert(store, kRoot, entry).ok());
    }
    ExpectTree(store, model);
    // Rows arriving in key order: each split leaves behind a page that the
    // next entry would no longer fit on.
    const std::vector<IndexNode> leaves = LeavesInOrder(store);
    ASSERT_GT(leaves.size(), 2u);
    for (std::size_t l = 0; l + 1 < leaves.size(); ++l) {
      std::vector<IndexEntry> more = leaves[l].entries;
      more.push_back(leaves[l + 1].entries.front());
      EXPECT_FALSE(LeafFits(more)) << "leaf " << l << " of " << leaves.size();
    }
    // So does each intermediate page split off: its tail, had it become an
    // entry (the next child taking its place), would not fit.
    for (IndexNode node : IntermediatePages(store)) {
      if (node.next == 0 || node.child_tail == 0) {
        continue;
      }
      IndexEntry tail = LastUnder(store, node.child_tail);
      tail.child = node.child_tail;
      node.entries.push_back(std::move(tail));
      EXPECT_FALSE(EncodeIndexPage(node, kJet4PageSize).ok()) << "page " << node.number;
    }
  }
}

TEST(IndexTreeTest, LeafSplitsAtEveryPositionCutAtHalfTheBytes) {
  for (const SplitFamily& family : SplitFamilies()) {
    SCOPED_TRACE(family.name);
    // Every other entry of the family, appended: full leaves with a gap
    // for a new entry before each of their entries and after the last.
    std::set<IndexEntry> model;
    for (std::size_t i = 0; i < family.count; i += 2) {
      model.insert(family.make(i));
    }
    MemoryIndexNodeStore full = EmptyIndex();
    for (const IndexEntry& entry : model) {
      ASSERT_TRUE(IndexInsert(full, kRoot, entry).ok());
    }
    const std::vector<IndexNode> before = LeavesInOrder(full);
    ASSERT_GT(before.size(), 2u);
    const IndexNode& leaf = before[1];
    // The entries that go into the second leaf, at its start or between two
    // of its entries (one past its last goes to the next leaf).
    std::vector<IndexEntry> gaps;
    for (std::size_t i = 1; i < family.count; i += 2) {
      const IndexEntry entry = family.make(i);
      if (before[0].entries.back() < entry && entry < leaf.entries.back()) {
        gaps.push_back(entry);
      }
    }
    ASSERT_GT(gaps.size(), 2u);
    // Both ends and positions spread between them (a page holds hundreds).
    const std::size_t step = std::max<std::size_t>(1, gaps.size() / 40);
    for (std::size_t g = 0; g < gaps.size();
         g = g + step < gaps.size() || g + 1 == gaps.size() ? g + step : gaps.size() - 1) {
      const IndexEntry& entry = gaps[g];
      MemoryIndexNodeStore store = full;
      ASSERT_TRUE(IndexInsert(store, kRoot, entry).ok());
      // The split made from the stored leaf writes the pages that the
      // decoded leaf's split writes, byte for byte.
      MemoryIndexNodeStore decoded_store = full;
      NodesOnly decoded(decoded_store);
      ASSERT_TRUE(IndexInsert(decoded, kRoot, entry).ok());
      for (const IndexNode& piece : LeavesInOrder(decoded_store)) {
        EXPECT_EQ(store.pages().at(piece.number), decoded_store.pages().at(piece.number))
            << "leaf " << piece.number;
      }
      std::set<IndexEntry> grown = model;
      grown.insert(entry);
      ExpectTree(store, grown);
      // What the encoder says: the left page takes the entries up to half
      // the bytes (without prefixes), fewer only when those do not fit.
      std::vector<IndexEntry> items = leaf.entries;
      items.insert(std::lower_bound(items.begin(), items.end(), entry), entry);
      if (LeafFits(items)) {
        continue;  // it went in without a split
      }
      std::vector<std::size_t> raw{0};
      for (const IndexEntry& item : items) {
        raw.push_back(raw.back() + item.key.size() + kIndexEntryRowSize);
      }
      std::size_t cut = 1;
      while (cut < items.size() - 1 && raw[cut] < raw.back() / 2) {
        ++cut;
      }
      while (!LeafFits({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(cut)})) {
        --cut;
      }
      const std::vector<IndexNode> after = LeavesInOrder(store);
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(
          after[1].entries,
          std::vector<IndexEntry>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_EQ(
          after[2].entries,
          std::vector<IndexEntry>(items.begin() + static_cast<std::ptrdiff_t>(cut), items.end()));
    }
  }
}

TEST(IndexTreeTest, DuplicateKeyFailureNamesIndexAndTable) {
  const Failure failure = DuplicateKeyFailure("tblCatalogDocuments", "CatalogDocument");
  EXPECT_EQ(failure.description,
            "Повторяющееся значение в уникальном индексе «CatalogDocument» таблицы "
            "«tblCatalogDocuments»");
  EXPECT_NE(failure.number, 0);
}

}  // namespace
}  // namespace tarnlow::jet
