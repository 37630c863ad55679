// Index pages: the nodes of an index's B-tree. Leaf pages (type 0x04) hold one
// entry per indexed row; intermediate pages (type 0x03) hold one entry per
// child page, carrying the last key of that child. Both kinds share a layout:
//
// Jet 4 index page:
//   OFFSET  SIZE  DESCRIPTION
//   0       1     page type: 0x03 intermediate, 0x04 leaf
//   1       1     always 0x01
//   2       2     free space on the page
//   4       4     TDEF page of the table that owns the index
//   8       4     unknown (0)
//   12      4     previous page on the same level (0: first)
//   16      4     next page on the same level (0: last)
//   20      4     intermediate pages: child tail, a last child that has no
//                 entry on this page (0: none); leaves: 0
//   24      2     length of the prefix that every entry shares with the first
//   26      1     unknown (0)
//   27      453   entry bitmap: bit k set (low bit first) = an entry ends k
//                 bytes into the entry area
//   480     ...   entry area: the first entry whole, every later one without
//                 the shared prefix
//
// Entry (big-endian, unlike the page header):
//   key bytes (index_key.h), then the row: 3-byte data page and 1-byte row
//   number; intermediate entries then add the 4-byte child page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jet/format/data_page.h"  // the page type codes
#include "jet/format/errors.h"
#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"
#include "jet/index/index_key.h"

namespace tarnlow::jet {

inline constexpr std::size_t kIndexPageTypeOffset = 0;
inline constexpr std::size_t kIndexPageMarkOffset = 1;
inline constexpr std::uint8_t kIndexPageMark = 0x01;
inline constexpr std::size_t kIndexPageFreeSpaceOffset = 2;
inline constexpr std::size_t kIndexPageTdefOffset = 4;
inline constexpr std::size_t kIndexPagePrevOffset = 12;
inline constexpr std::size_t kIndexPageNextOffset = 16;
inline constexpr std::size_t kIndexPageTailOffset = 20;
inline constexpr std::size_t kIndexPagePrefixOffset = 24;
inline constexpr std::size_t kIndexPageBitmapOffset = 27;
inline constexpr std::size_t kIndexPageBitmapSize = 453;
inline constexpr std::size_t kIndexPageEntriesOffset = 480;
static_assert(kIndexPageBitmapOffset + kIndexPageBitmapSize == kIndexPageEntriesOffset);
// The bitmap covers the whole entry area and one bit more (an entry that ends
// at the very end of the page).
static_assert(kIndexPageBitmapSize * 8 >= kJet4PageSize - kIndexPageEntriesOffset + 1);

inline constexpr std::size_t kIndexEntryRowSize = 4;    // 3-byte page, 1-byte row
inline constexpr std::size_t kIndexEntryChildSize = 4;  // intermediate entries only

struct IndexEntry {
  IndexKey key;          // the key bytes, prefix restored
  RowLocator row;        // the row (for intermediate entries: the child's last row)
  PageNumber child = 0;  // intermediate entries: the child page; leaves: 0

  // Entries sort by key, then by row (equal keys in row order).
  auto operator<=>(const IndexEntry& other) const {
    if (auto c = key <=> other.key; c != 0)
      return c;
    return row <=> other.row;
  }
  bool operator==(const IndexEntry& other) const = default;
};

struct IndexNode {
  PageNumber number = 0;     // the page's own number
  bool leaf = true;          // type 0x04
  PageNumber tdef_page = 0;  // owning table's definition
  PageNumber prev = 0;       // same level, 0: none
  PageNumber next = 0;
  PageNumber child_tail = 0;        // intermediate only, 0: none
  std::size_t prefix_length = 0;    // shared prefix as stored (set by decoding)
  std::vector<IndexEntry> entries;  // in page order
};

// Decodes an index page. `where` names file, table and page in failures.
// Fails with a Corruption failure on a wrong page type, a prefix longer than
// the first entry, an entry too short for its row (and child) pointer, an
// entry reaching past the page, or entries out of order on the page.
Result<IndexNode> DecodeIndexPage(std::span<const std::byte> page, const Where& where);

// Encodes `node` as a page of `page_size` bytes. The shared prefix is
// `prefix_length` when given (Access itself often stores none), else the
// longest that all entries share without reaching a row byte. Fails with
// kErrorInvalidArgument when the entries do not fit on one page or the given
// prefix is not shared by them all.
Result<std::vector<std::byte>> EncodeIndexPage(const IndexNode& node, std::size_t page_size,
                                               std::optional<std::size_t> prefix_length = {});

// The bytes an entry occupies on a page with no shared prefix.
std::size_t IndexEntrySize(const IndexEntry& entry, bool leaf);

}  // namespace tarnlow::jet
