// The index page codec on pages built here: what the encoder writes the
// decoder reads back (prefix compression included), and damaged pages fail
// with a Corruption failure naming the page.
#include "jet/index/index_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnlow::jet {
namespace {

IndexEntry Entry(std::int32_t value, PageNumber page, std::uint16_t row, PageNumber child = 0) {
  IndexEntry entry;
  KeyColumn column;
  column.type = ColumnType::kLong;
  EXPECT_TRUE(AppendKeyColumn(column, Value::Long(value), entry.key).ok());
  entry.row = {page, row};
  entry.child = child;
  return entry;
}

IndexNode Leaf(int count) {
  IndexNode node;
  node.number = 42;
  node.leaf = true;
  node.tdef_page = 7;
  node.prev = 40;
  node.next = 44;
  for (int i = 0; i < count; ++i) {
    node.entries.push_back(Entry(1000 + i, 0x0105, static_cast<std::uint16_t>(i % 200)));
  }
  return node;
}

const Where kWhere{"test.mdb", "T", 42};

TEST(IndexPageTest, RoundTripsLeafAndIntermediatePages) {
  IndexNode leaf = Leaf(300);
  IndexNode node;
  node.number = 42;
  node.leaf = false;
  node.tdef_page = 7;
  node.child_tail = 99;
  node.entries = {Entry(-5, 3, 1, 50), Entry(10, 3, 2, 51), Entry(70000, 9, 0, 52)};
  for (const IndexNode& original : {leaf, node}) {
    const auto page = EncodeIndexPage(original, kJet4PageSize);
    ASSERT_TRUE(page.ok()) << page.failure().description;
    const auto decoded = DecodeIndexPage(*page, kWhere);
    ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
    EXPECT_EQ(decoded->leaf, original.leaf);
    EXPECT_EQ(decoded->tdef_page, 7u);
    EXPECT_EQ(decoded->prev, original.prev);
    EXPECT_EQ(decoded->next, original.next);
    EXPECT_EQ(decoded->child_tail, original.child_tail);
    EXPECT_EQ(decoded->entries, original.entries);
  }
  // 300 five-byte keys with one page of rows share the key's first bytes and
  // the row page: the page must have used the prefix to fit.
  const auto page = EncodeIndexPage(leaf, kJet4PageSize);
  const auto prefix = std::to_integer<int>((*page)[kIndexPagePrefixOffset]);
  EXPECT_GE(prefix, 3);
}

// The shared prefix is the longest common to the stored entries short of
// the row byte: with equal keys it takes in the row's page number, as far as
// the pages agree.
TEST(IndexPageTest, PrefixRunsIntoTheRowPageWhenKeysAreEqual) {
  struct Case {
    const char* name;
    bool leaf;
    std::vector<IndexEntry> entries;
    int prefix;  // a Long key is 5 bytes: flag and 4
  };
  const Case cases[] = {
      {"one entry", true, {Entry(7, 0x010203, 4)}, 8},
      {"equal keys, one row page", true, {Entry(7, 0x010203, 1), Entry(7, 0x010203, 2)}, 8},
      {"equal keys, pages differ in the last byte",
       true,
       {Entry(7, 0x010203, 9), Entry(7, 0x010204, 1)},
       7},
      {"equal keys, pages differ in the first byte",
       true,
       {Entry(7, 0x010203, 9), Entry(7, 0x020203, 1)},
       5},
      {"keys differ in the last byte", true, {Entry(7, 5, 1), Entry(8, 5, 1)}, 4},
      {"node: equal keys, one row page",
       false,
       {Entry(7, 0x0500, 1, 60), Entry(7, 0x0500, 2, 61)},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexNode node;
    node.number = 42;
    node.leaf = c.leaf;
    node.tdef_page = 7;
    node.entries = c.entries;
    const auto page = EncodeIndexPage(node, kJet4PageSize);
    ASSERT_TRUE(page.ok()) << page.failure().description;
    EXPECT_EQ(std::to_integer<int>((*page)[kIndexPagePrefixOffset]), c.prefix);
    const auto decoded = DecodeIndexPage(*page, kWhere);
    ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
    EXPECT_EQ(decoded->entries, c.entries);
  }
}

TEST(IndexPageTest, RefusesEntriesThatDoNotFit) {
  const auto page = EncodeIndexPage(Leaf(5000), kJet4PageSize);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.failure().number, kErrorInvalidArgument);
}

// Each case damages a good page; the decoder must fail and name page 42.
TEST(IndexPageTest, DamagedPagesFailNamingThePage) {
  const auto good = EncodeIndexPage(Leaf(3), kJet4PageSize);
  ASSERT_TRUE(good.ok());
  const std::size_t first_end = Leaf(3).entries[0].key.size() + kIndexEntryRowSize;
  struct Case {
    const char* name;
    std::function<void(std::vector<std::byte>&)> damage;
  };
  const std::vector<Case> cases = {
      {"wrong page type", [](auto& p) { p[kIndexPageTypeOffset] = std::byte{0x01}; }},
      {"entry shorter than its row pointer",
       [&](auto& p) {
         // Ends the first entry after 3 bytes, with no shared prefix.
         p[kIndexPageBitmapOffset] |= std::byte{1u << 3};
         p[kIndexPagePrefixOffset] = std::byte{0};
       }},
      {"prefix longer than the first entry",
       [&](auto& p) { p[kIndexPagePrefixOffset] = static_cast<std::byte>(first_end + 1); }},
      {"entry past the end of the page",
       [](auto& p) { p[kIndexPageBitmapOffset + kIndexPageBitmapSize - 1] = std::byte{0x80}; }},
      {"entries out of order",
       [&](auto& p) {
         // The first entry's last key byte made larger than the second's.
         p[kIndexPageEntriesOffset + first_end - kIndexEntryRowSize - 1] = std::byte{0xFF};
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> page = *good;
    c.damage(page);
    const auto decoded = DecodeIndexPage(page, kWhere);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.failure().number, kErrorCorrupt) << c.name;
    EXPECT_NE(decoded.failure().description.find("42"), std::string::npos)
        << c.name << ": " << decoded.failure().description;
  }
}

}  // namespace
}  // namespace tarnlow::jet
