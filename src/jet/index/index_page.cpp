#include "jet/index/index_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "jet/format/byte_reader.h"

namespace tarnlow::jet {
namespace {

// Writes the low `size` bytes of the value, most significant first, so 0x012345 in three bytes
// becomes 01 23 45. In this order a plain byte comparison of stored rows agrees with their numeric
// order.
void PutBigEndian(std::uint32_t value, std::size_t size, std::uint8_t* out) {
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
  }
}

// The header's byte order: 0x1234 in two bytes becomes 34 12. The offsets are not checked here;
// the encoder tests the page size before it calls this.
void PutLittle(std::vector<std::byte>& page, std::size_t offset, std::uint32_t value,
               std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    page[offset + i] = static_cast<std::byte>(value >> (8 * i));
  }
}

// Row locators in entries: a 3-byte page number and a 1-byte row.
constexpr std::size_t kRowPageBytes = 3;
// Room reserved for a page's entries up front (most pages hold fewer).
constexpr std::size_t kTypicalEntries = 256;

}  // namespace

// A 9-byte key takes 13 bytes on a leaf and 17 on an intermediate page.
std::size_t IndexEntrySize(const IndexEntry& entry, bool leaf) {
  return entry.key.size() + kIndexEntryRowSize + (leaf ? 0 : kIndexEntryChildSize);
}

Result<IndexNode> DecodeIndexPage(std::span<const std::byte> page, const Where& where) {
  const ByteReader reader(page, where);
  IndexNode node;
  node.number = where.page < 0 ? 0 : static_cast<PageNumber>(where.page);
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, reader.U8(kIndexPageTypeOffset));
  if (type != kPageTypeIndexLeaf && type != kPageTypeIndexNode) {
    return Corrupt(where, "страница индекса имеет тип " + std::to_string(type) + " вместо 3 или 4");
  }
  node.leaf = type == kPageTypeIndexLeaf;
  JET_ASSIGN_OR_RETURN(node.tdef_page, reader.U32(kIndexPageTdefOffset));
  JET_ASSIGN_OR_RETURN(node.prev, reader.U32(kIndexPagePrevOffset));
  JET_ASSIGN_OR_RETURN(node.next, reader.U32(kIndexPageNextOffset));
  JET_ASSIGN_OR_RETURN(node.child_tail, reader.U32(kIndexPageTailOffset));
  JET_ASSIGN_OR_RETURN(const std::uint16_t prefix_length, reader.U16(kIndexPagePrefixOffset));
  JET_ASSIGN_OR_RETURN(const auto bitmap,
                       reader.Bytes(kIndexPageBitmapOffset, kIndexPageBitmapSize));
  if (page.size() < kIndexPageEntriesOffset) {
    return Corrupt(where, "страница индекса короче заголовка");
  }
  const std::size_t area_size = page.size() - kIndexPageEntriesOffset;
  const std::size_t trailer = kIndexEntryRowSize + (node.leaf ? 0 : kIndexEntryChildSize);

  // The unsigned-char view is allowed to alias the page's bytes.
  const auto* stored = reinterpret_cast<const std::uint8_t*>(page.data()) + kIndexPageEntriesOffset;
  // The shared prefix, and after it each later entry's stored key bytes: a
  // key is then taken whole from one place.
  std::vector<std::uint8_t> joined;
  node.entries.reserve(kTypicalEntries);
  std::size_t start = 0;  // offset of the current entry in the entry area
  // The set bits of each bitmap byte, lowest first: most bytes have none,
  // and no bit is looked at one by one.
  for (std::size_t at = 0; at < bitmap.size(); ++at) {
    for (auto ends = std::to_integer<unsigned>(bitmap[at]); ends != 0; ends &= ends - 1) {
      const std::size_t end = at * 8 + static_cast<std::size_t>(std::countr_zero(ends));
      if (end <= start) {
        return Corrupt(where, "пустая запись индекса в позиции " + std::to_string(start));
      }
      if (end > area_size) {
        return Corrupt(where, "запись индекса выходит за конец страницы");
      }
      if (node.entries.empty()) {
        if (prefix_length > end - start) {
          return Corrupt(where, "общий префикс записей индекса (" + std::to_string(prefix_length) +
                                    " байт) длиннее первой записи");
        }
        joined.resize(prefix_length + kIndexPageBitmapSize * 8);
        std::memcpy(joined.data(), stored + start, prefix_length);
        node.prefix_length = prefix_length;
      }
      // The entry whole is the prefix (for all but the first) and its stored
      // bytes: its key is put together in `joined`, its row read from both.
      const std::size_t skip = node.entries.empty() ? 0 : node.prefix_length;
      const std::size_t size = skip + end - start;
      // A key holds at least its flag byte.
      if (size < trailer + 1) {
        return Corrupt(where, "запись индекса длиной " + std::to_string(size) +
                                  " байт короче ссылки на строку");
      }
      const auto byte_at = [&](std::size_t k) {
        return k < skip ? joined[k] : stored[start + k - skip];
      };
      const std::size_t key_size = size - trailer;
      const std::size_t from_prefix = std::min(skip, key_size);
      const std::uint8_t* key = stored + start;
      if (skip != 0) {
        std::memcpy(joined.data() + skip, stored + start, key_size - from_prefix);
        key = joined.data();
      }
      // Made where it stays, its key allocated once at its size.
      IndexEntry& entry = node.entries.emplace_back();
      entry.key.assign(key, key + key_size);
      // The row (and child) bytes lie among the stored ones unless the prefix
      // reaches past the key; only then are they gathered from both.
      std::array<std::uint8_t, kIndexEntryRowSize + kIndexEntryChildSize> gathered;
      const std::uint8_t* tail = stored + start + key_size - from_prefix;
      if (skip > key_size) {
        for (std::size_t k = 0; k < trailer; ++k) {
          gathered[k] = byte_at(key_size + k);
        }
        tail = gathered.data();
      }
      const auto number_at = [tail](std::size_t k, std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < count; ++j) {
          value = (value << 8) | tail[k + j];
        }
        return value;
      };
      entry.row.page = number_at(0, kRowPageBytes);
      entry.row.row = tail[kRowPageBytes];
      if (!node.leaf) {
        entry.child = number_at(kIndexEntryRowSize, kIndexEntryChildSize);
      }
      const std::size_t count = node.entries.size();
      if (count > 1 && !(node.entries[count - 2] < entry)) {
        return Corrupt(where, "записи индекса на странице не по порядку (запись " +
                                  std::to_string(count - 1) + ")");
      }
      start = end;
    }
  }
  if (node.entries.empty() && prefix_length != 0) {
    return Corrupt(where, "общий префикс на странице индекса без записей");
  }
  return node;
}

Result<std::vector<std::byte>> EncodeIndexPage(const IndexNode& node, std::size_t page_size,
                                               std::optional<std::size_t> prefix_length) {
  // Each entry's stored form (key, row, child), written at `out`.
  const auto stored = [&node](const IndexEntry& entry, std::uint8_t* out) {
    const std::size_t size = IndexEntrySize(entry, node.leaf);
    if (!entry.key.empty()) {
      std::memcpy(out, entry.key.data(), entry.key.size());
    }
    out += entry.key.size();
    PutBigEndian(entry.row.page, kRowPageBytes, out);
    out[kRowPageBytes] = static_cast<std::uint8_t>(entry.row.row);
    if (!node.leaf) {
      PutBigEndian(entry.child, kIndexEntryChildSize, out + kIndexEntryRowSize);
    }
    return size;
  };
  // Every entry's stored form, one after another in one buffer, built once:
  // the prefix is measured on these bytes and the page filled from them.
  std::vector<std::uint8_t> all;
  // The shared prefix: common to all entries, and never reaching the row
  // byte of any (so that every stored remainder is at least one byte). It
  // may take in the row's page number when the keys are equal.
  std::size_t prefix = 0;
  std::size_t used = 0;
  if (!node.entries.empty()) {
    for (const IndexEntry& entry : node.entries) {
      used += IndexEntrySize(entry, node.leaf);
    }
    all.resize(used);
    const std::size_t trailer = node.leaf ? 1 : 1 + kIndexEntryChildSize;
    prefix = IndexEntrySize(node.entries.front(), node.leaf) - trailer;
    std::size_t from = 0;
    for (const IndexEntry& entry : node.entries) {
      std::uint8_t* const bytes = all.data() + from;
      const std::size_t size = stored(entry, bytes);
      from += size;
      prefix = std::min(prefix, size - trailer);
      prefix =
          static_cast<std::size_t>(std::mismatch(bytes, bytes + prefix, all.data()).first - bytes);
    }
  }
  if (prefix_length) {
    if (*prefix_length > prefix) {
      return Failure{kErrorInvalidArgument, "записи индекса не имеют общего префикса длиной " +
                                                std::to_string(*prefix_length) + " байт"};
    }
    prefix = *prefix_length;
  }
  if (!node.entries.empty()) {
    used -= prefix * (node.entries.size() - 1);
  }
  if (page_size < kIndexPageEntriesOffset || used > page_size - kIndexPageEntriesOffset) {
    return Failure{kErrorInvalidArgument, "записи индекса не помещаются на одну страницу"};
  }
  std::vector<std::byte> page(page_size);
  page[kIndexPageTypeOffset] =
      static_cast<std::byte>(node.leaf ? kPageTypeIndexLeaf : kPageTypeIndexNode);
  page[kIndexPageMarkOffset] = static_cast<std::byte>(kIndexPageMark);
  PutLittle(page, kIndexPageTdefOffset, node.tdef_page, 4);
  PutLittle(page, kIndexPagePrevOffset, node.prev, 4);
  PutLittle(page, kIndexPageNextOffset, node.next, 4);
  PutLittle(page, kIndexPageTailOffset, node.child_tail, 4);
  PutLittle(page, kIndexPagePrefixOffset, static_cast<std::uint32_t>(prefix), 2);
  std::byte* const area = page.data() + kIndexPageEntriesOffset;
  std::size_t pos = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    const std::size_t size = IndexEntrySize(node.entries[i], node.leaf);
    const std::size_t skip = i == 0 ? 0 : prefix;
    std::memcpy(area + pos, all.data() + from + skip, size - skip);
    from += size;
    pos += size - skip;
    page[kIndexPageBitmapOffset + pos / 8] |= static_cast<std::byte>(1u << (pos % 8));
  }
  PutLittle(page, kIndexPageFreeSpaceOffset,
            static_cast<std::uint32_t>(page_size - kIndexPageEntriesOffset - pos), 2);
  return page;
}

}  // namespace tarnlow::jet
