/*
 * Joins the page chain of a table definition into one continuous block of bytes, locates its
 * sections, and splits it into pages again after editing. Read fills the block and checks it;
 * Insert and Erase change only the bytes in memory and keep the stored length right; Write then
 * stages the result. Offsets from Sections hold only until the next Insert or Erase before them,
 * so they must be computed again after such an edit.
 */
#include "jet/write/tdef_edit.h"

#include <algorithm>
#include <set>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/tdef_format.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {

// The prefix counts bytes, not characters: a two-character name gives 04 00 and then its four
// bytes. The prefix has 16 bits, so the encoded name must not exceed 65535 bytes.
std::vector<std::byte> TdefName(std::string_view name) {
  const std::string ucs2 = Utf8ToUcs2(name);
  std::vector<std::byte> out(2 + ucs2.size());
  out[0] = static_cast<std::byte>(ucs2.size() & 0xFF);
  out[1] = static_cast<std::byte>(ucs2.size() >> 8);
  for (std::size_t i = 0; i < ucs2.size(); ++i) {
    out[2 + i] = static_cast<std::byte>(ucs2[i]);
  }
  return out;
}

Result<TdefBlock> TdefBlock::Read(WriteUnit& unit, PageNumber tdef_page, std::string_view table) {
  TdefBlock block;
  block.table_ = std::string(table);
  std::set<PageNumber> seen;
  PageNumber number = tdef_page;
  while (number != 0) {
    const Where where{unit.pages().path(), table, number};
    // Checked before the page is read: a repeated number would loop forever, and a number past the
    // end has no page.
    if (!seen.insert(number).second || number >= unit.page_count()) {
      return Corrupt(where,
                     "цепочка страниц описания таблицы зациклена или выходит за конец файла");
    }
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(number, table));
    if (page[kPageTypeOffset] != std::byte{kPageTypeTdef}) {
      return Corrupt(where, "ожидалась страница описания таблицы (тип 2)");
    }
    // Offsets in the block count from the start of the first page, so that page keeps its header
    // and later ones lose theirs. Two 4096-byte pages with 8-byte headers give 4096 + 4088 = 8184
    // bytes.
    const std::size_t skip = block.chain_.empty() ? 0 : kTdefHeaderSize;
    block.bytes_.insert(block.bytes_.end(), page.begin() + static_cast<std::ptrdiff_t>(skip),
                        page.end());
    block.chain_.push_back(number);
    number = LoadU32(page, kTdefNextPageOffset);
  }
  const Where where{unit.pages().path(), table, tdef_page};
  JET_ASSIGN_OR_RETURN(const std::uint32_t length,
                       ByteReader(block.bytes_, where).U32(kTdefLengthOffset));
  if (length > block.bytes_.size() || length < kTdefFixedSize) {
    return Corrupt(where, "длина описания таблицы (" + std::to_string(length) +
                              " байт) не совпадает с его страницами");
  }
  // Drops the unused tail of the last page, so that the end of the vector is the end of the
  // definition, as Insert, Erase and Write assume.
  block.bytes_.resize(length);
  JET_ASSIGN_OR_RETURN(const TdefSections sections, block.Sections());
  if (sections.rest > length) {
    return Corrupt(where, "описание таблицы короче своих разделов");
  }
  return block;
}

Result<TdefSections> TdefBlock::Sections() const {
  const Where where{{}, table_, chain_.empty() ? -1 : static_cast<std::int64_t>(chain_.front())};
  const ByteReader r(bytes_, where);
  TdefSections s;
  JET_ASSIGN_OR_RETURN(const std::uint16_t columns, r.U16(kTdefColumnCountOffset));
  JET_ASSIGN_OR_RETURN(s.logical_count, r.U32(kTdefLogicalIndexCountOffset));
  JET_ASSIGN_OR_RETURN(s.real_count, r.U32(kTdefRealIndexCountOffset));
  // Bounds the counts before they are multiplied into offsets and used as a loop limit.
  if (s.real_count > bytes_.size() || s.logical_count > bytes_.size()) {
    return Corrupt(where, "число индексов не помещается в описание таблицы");
  }
  s.real_counts = kTdefRealIndexCountsOffset;
  s.columns = s.real_counts + s.real_count * kRealIndexCountEntrySize;
  std::size_t pos = s.columns + std::size_t{columns} * kColumnEntrySize;
  // Names vary in length, so the start of the index definitions is found only by stepping over
  // each one: 2 bytes of length, then the text.
  for (std::uint16_t i = 0; i < columns; ++i) {
    JET_ASSIGN_OR_RETURN(const std::uint16_t size, r.U16(pos));
    pos += 2u + size;
  }
  s.real_defs = pos;
  s.logical_defs = s.real_defs + s.real_count * kRealIndexEntrySize;
  s.logical_names = s.logical_defs + s.logical_count * kLogicalIndexEntrySize;
  pos = s.logical_names;
  for (std::uint32_t i = 0; i < s.logical_count; ++i) {
    JET_ASSIGN_OR_RETURN(const std::uint16_t size, r.U16(pos));
    pos += 2u + size;
  }
  // The loops read only the length prefixes, so the last name, or the fixed-size entries when
  // there are no names, could still run past the end.
  if (pos > bytes_.size()) {
    return Corrupt(where, "имена индексов выходят за конец описания таблицы");
  }
  s.rest = pos;
  return s;
}

// REQUIRES: `offset` is within the block and `data` does not point into it, since the insertion
// may move the bytes.
void TdefBlock::Insert(std::size_t offset, std::span<const std::byte> data) {
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), data.begin(), data.end());
  ByteWriter(bytes_, Where{}).U32(kTdefLengthOffset, static_cast<std::uint32_t>(bytes_.size()));
}

// REQUIRES: `offset + size` does not pass the end of the block.
void TdefBlock::Erase(std::size_t offset, std::size_t size) {
  bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size));
  ByteWriter(bytes_, Where{}).U32(kTdefLengthOffset, static_cast<std::uint32_t>(bytes_.size()));
}

Status TdefBlock::Write(WriteUnit& unit) {
  const std::size_t page_size = unit.page_size();
  // The first page holds the block's own header; each later page repeats the
  // 8-byte page header and continues the block after it.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [start, end) of the block
  std::size_t done = std::min(bytes_.size(), page_size);
  pieces.emplace_back(0, done);
  while (done < bytes_.size()) {
    // With 4096-byte pages, a block of 10000 bytes is cut into [0, 4096), [4096, 8184) and [8184,
    // 10000).
    const std::size_t take = std::min(bytes_.size() - done, page_size - kTdefHeaderSize);
    pieces.emplace_back(done, done + take);
    done += take;
  }
  // Old pages are reused in their order, so the definition keeps its first page and with it the
  // number by which the table is known.
  std::vector<PageNumber> pages(
      chain_.begin(),
      chain_.begin() + static_cast<std::ptrdiff_t>(std::min(chain_.size(), pieces.size())));
  while (pages.size() < pieces.size()) {
    JET_ASSIGN_OR_RETURN(const PageNumber fresh, unit.Allocate());
    pages.push_back(fresh);
  }
  for (std::size_t i = pieces.size(); i < chain_.size(); ++i) {
    JET_RETURN_IF_ERROR(unit.Free(chain_[i]));
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(pages[i], table_));
    std::fill(page.begin(), page.end(), std::byte{0});
    const std::size_t at = i == 0 ? 0 : kTdefHeaderSize;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(pieces[i].first),
              bytes_.begin() + static_cast<std::ptrdiff_t>(pieces[i].second),
              page.begin() + static_cast<std::ptrdiff_t>(at));
    // The header fields come after the copy, because the first piece brings its old header along,
    // with a free space and next page that may no longer be right.
    ByteWriter w(page, Where{unit.pages().path(), table_, pages[i]});
    w.U8(kPageTypeOffset, kPageTypeTdef);
    w.U8(kPageTypeOffset + 1, 0x01);
    const std::size_t used = at + pieces[i].second - pieces[i].first;
    w.U16(kTdefFreeSpaceOffset, static_cast<std::uint16_t>(page_size - used));
    w.U32(kTdefNextPageOffset, i + 1 < pieces.size() ? pages[i + 1] : 0);
    JET_RETURN_IF_ERROR(w.status());
  }
  // A later Write on the same block starts from the chain as it is now.
  chain_ = std::move(pages);
  return Status::Ok();
}

}  // namespace tarnlow::jet
