#include "jet/write/write_unit.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/usage_map.h"

namespace tarnlow::jet {
namespace {

// The bytes of the global usage map row on page 1 (a staged or stored image):
// [start, end) of the row, checked to be an inline map.
struct GlobalMap {
  std::size_t row_start = 0;
  std::size_t row_end = 0;
  PageNumber first_page = 0;  // page of bit 0
  // Bit n stands for page first_page + n, for n below this count.
  std::size_t bits = 0;
};

Result<GlobalMap> LocateGlobalMap(std::span<const std::byte> page1, std::string_view file) {
  const Where where{file, {}, kGlobalUsageMap.page};
  const ByteReader reader(page1, where);
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, reader.U8(kPageTypeOffset));
  JET_ASSIGN_OR_RETURN(const std::uint16_t rows, reader.U16(kDataPageRowCountOffset));
  if (type != kPageTypeData || rows == 0) {
    return Corrupt(where, "нет карты свободных страниц базы");
  }
  JET_ASSIGN_OR_RETURN(const std::uint16_t offset, reader.U16(kDataPageRowTableOffset));
  GlobalMap map;
  // The row table entry carries flag bits beside the offset, so they are masked off first.
  map.row_start = offset & kRowOffsetMask;
  // Rows are stored from the end of the page backwards, so row 0 reaches to the end.
  map.row_end = page1.size();
  // Without this check the subtraction that gives map.bits could wrap below zero.
  if (map.row_start + kUsageMapInlineBitmapOffset > map.row_end) {
    return Corrupt(where, "карта свободных страниц базы короче своего заголовка");
  }
  JET_ASSIGN_OR_RETURN(const std::uint8_t map_type, reader.U8(map.row_start + kUsageMapTypeOffset));
  if (map_type != kUsageMapInline) {
    return Failure{kErrorUnsupportedFeature,
                   "Карта свободных страниц базы «" + std::string(file) +
                       "» хранится не в строке страницы 1; запись в такую базу не поддерживается"};
  }
  JET_ASSIGN_OR_RETURN(map.first_page, reader.U32(map.row_start + kUsageMapStartOffset));
  // Whatever follows the header is bitmap: 64 bytes there give 512 pages.
  map.bits = (map.row_end - map.row_start - kUsageMapInlineBitmapOffset) * 8;
  return map;
}

// Bits run from the lowest of each byte: bit 10 is mask 4 in bitmap byte 1. The bounds are the
// caller's, who must keep bit below map.bits.
bool BitAt(std::span<const std::byte> page, const GlobalMap& map, std::size_t bit) {
  const std::size_t at = map.row_start + kUsageMapInlineBitmapOffset + bit / 8;
  return (static_cast<unsigned>(page[at]) >> (bit % 8) & 1u) != 0;
}

void SetBit(std::span<std::byte> page, const GlobalMap& map, std::size_t bit, bool on) {
  const std::size_t at = map.row_start + kUsageMapInlineBitmapOffset + bit / 8;
  const auto mask = static_cast<std::byte>(1u << (bit % 8));
  page[at] = on ? (page[at] | mask) : (page[at] & ~mask);
}

// Counting starts at 1, so a cache can use 0 for "no unit".
std::uint64_t NextUnitId() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

WriteUnit::WriteUnit(PageIo& pages)
    : pages_(pages),
      id_(NextUnitId()),
      page_count_(pages.page_count()),
      staged_(&pages.unit_memory()),
      read_copies_(pages.kept_read_slots()) {}

WriteUnit::~WriteUnit() {
  Abandon();
}

void WriteUnit::Abandon() {
  for (auto& [number, staged] : staged_) {
    pages_.GiveBack(std::move(staged.bytes));
  }
  staged_.clear();
  page_count_ = pages_.page_count();
}

Result<PageBytes*> WriteUnit::Stage(PageNumber number, std::string_view table) {
  if (auto it = staged_.find(number); it != staged_.end()) {
    return &it->second.bytes;
  }
  if (!pages_.writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + pages_.path() + "» открыта только для чтения"};
  }
  JET_RETURN_IF_ERROR(CheckBudget());
  // A page this unit has read is the same image (no save has landed since):
  // a read-then-modify looks the cache up once.
  PageRef page;
  if (const PageRef* const read = read_copies_.Find(number)) {
    page = *read;
  } else {
    JET_ASSIGN_OR_RETURN(page, pages_.ReadPage(number, table));
  }
  // A reused buffer: the copy overwrites all of it.
  PageBytes bytes = pages_.TakeBuffer();
  std::copy(page->bytes.begin(), page->bytes.end(), bytes.begin());
  auto [it, inserted] = staged_.emplace(number, Staged{std::move(bytes), std::move(page)});
  return &it->second.bytes;
}

Status WriteUnit::CheckBudget() const {
  // The extra 1 is the page about to be staged. With 4096-byte pages the limit is 16384 pages: the
  // 16384th still fits, the next is refused.
  if ((staged_.size() + 1) * pages_.page_size() > kMaxStagedBytes) {
    return Failure{kErrorUnitTooLarge,
                   "Изменение базы данных «" + pages_.path() + "» затрагивает больше " +
                       std::to_string(kMaxStagedBytes / pages_.page_size()) + " страниц (" +
                       std::to_string(kMaxStagedBytes >> 20) +
                       " МБ) и не может быть сохранено целиком; разбейте его на части"};
  }
  return Status::Ok();
}

Result<std::span<const std::byte>> WriteUnit::Read(PageNumber number, std::string_view table) {
  if (auto it = staged_.find(number); it != staged_.end()) {
    return std::span<const std::byte>(it->second.bytes);
  }
  if (number >= page_count_) {
    return Corrupt(Where{pages_.path(), table},
                   "ссылка на страницу " + std::to_string(number) + " за концом файла");
  }
  // A page read before in this unit is handed out as it was read then,
  // without a second lookup in the cache.
  if (const PageRef* const read = read_copies_.Find(number)) {
    return (*read)->span();
  }
  JET_ASSIGN_OR_RETURN(PageRef page, pages_.ReadPage(number, table));
  // The reference keeps the page alive only while cached; take a staged-free
  // copy through the map so the span stays valid for the unit's life.
  return read_copies_.Add(number, std::move(page))->span();
}

Result<std::span<std::byte>> WriteUnit::Modify(PageNumber number, std::string_view table) {
  JET_ASSIGN_OR_RETURN(PageBytes * bytes, Stage(number, table));
  return std::span<std::byte>(*bytes);
}

Result<PageNumber> WriteUnit::Allocate() {
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page1, Modify(kGlobalUsageMap.page));
  JET_ASSIGN_OR_RETURN(const GlobalMap map, LocateGlobalMap(page1, pages_.path()));
  PageNumber chosen = 0;
  const std::span<const std::byte> bitmap =
      std::span<const std::byte>(page1).subspan(map.row_start + kUsageMapInlineBitmapOffset);
  for (std::size_t bit = 0; bit < map.bits; ++bit) {
    const std::uint64_t page = std::uint64_t{map.first_page} + bit;
    if (page >= page_count_) {
      break;
    }
    // A map of a full file is zeros: passed a byte at a time.
    if (bit % 8 == 0 && bitmap[bit / 8] == std::byte{0}) {
      bit += 7;
      continue;
    }
    // Pages 0..2 (header, global map, catalog) are never free, whatever a map says.
    if (page > kGlobalUsageMap.page + 1 && BitAt(page1, map, bit)) {
      chosen = static_cast<PageNumber>(page);
      SetBit(page1, map, bit, false);
      break;
    }
  }
  if (chosen == 0) {
    JET_RETURN_IF_ERROR(CheckBudget());
    chosen = page_count_++;
    if (chosen >= map.first_page && chosen - map.first_page < map.bits) {
      SetBit(page1, map, chosen - map.first_page, false);
    }
    // A reused buffer: zeroed whole, as a page new to the file is.
    PageBytes bytes = pages_.TakeBuffer();
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
    staged_[chosen] = Staged{std::move(bytes), nullptr};
    return chosen;
  }
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> fresh, Modify(chosen));
  std::fill(fresh.begin(), fresh.end(), std::byte{0});
  return chosen;
}

Status WriteUnit::Free(PageNumber number) {
  if (number <= kGlobalUsageMap.page + 1 || number >= page_count_) {
    return Failure{kErrorInvalidArgument, "Страницу " + std::to_string(number) + " базы «" +
                                              pages_.path() + "» нельзя освободить"};
  }
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page, Modify(number));
  std::fill(page.begin(), page.end(), std::byte{0});
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page1, Modify(kGlobalUsageMap.page));
  JET_ASSIGN_OR_RETURN(const GlobalMap map, LocateGlobalMap(page1, pages_.path()));
  if (number >= map.first_page && number - map.first_page < map.bits) {
    SetBit(page1, map, number - map.first_page, true);
  }
  return Status::Ok();
}

Status WriteUnit::Commit() {
  if (staged_.empty()) {
    Abandon();
    return Status::Ok();
  }
  Result<WriteAheadLog*> log = pages_.WritableLog();
  if (!log.ok()) {
    Abandon();
    return std::move(log).failure();
  }
  std::pmr::vector<LoggedPage> changed(&pages_.unit_memory());
  changed.reserve(staged_.size());
  for (const auto& [number, staged] : staged_) {
    changed.push_back(LoggedPage{
        number, staged.before != nullptr ? staged.before->span() : std::span<const std::byte>(),
        staged.bytes});
  }
  if (Status appended = (*log)->Append(changed, page_count_); !appended.ok()) {
    Abandon();
    return appended;
  }
  std::pmr::vector<std::pair<PageNumber, PageBytes>> images(&pages_.unit_memory());
  images.reserve(staged_.size());
  for (auto& [number, staged] : staged_) {
    images.emplace_back(number, std::move(staged.bytes));
  }
  // Dropped first, so that the cache may take the new bytes into the page
  // objects these held.
  staged_.clear();
  read_copies_.Clear();
  pages_.AfterCommit(images, page_count_);
  for (auto& [number, bytes] : images) {
    pages_.GiveBack(std::move(bytes));
  }
  (*log)->CheckpointIfDue();
  return Status::Ok();
}

WriteUnit::ReadPages::ReadPages(std::pmr::vector<UnitReadSlot>& kept)
    : kept_(kept), slots_(kept.get_allocator()) {
  slots_.swap(kept_);
  // A kept table's size is a power of two, as Add makes them.
  bits_ = slots_.empty() ? 0 : static_cast<unsigned>(std::countr_zero(slots_.size()));
}

WriteUnit::ReadPages::~ReadPages() {
  // Free slots only: a kept table must not hold pages alive. A large one
  // (a unit that read thousands of pages) is not kept: every commit clears
  // the table whole.
  Clear();
  if (kept_.size() < slots_.size() && slots_.size() <= kKeptSlots) {
    kept_.swap(slots_);
  }
}

const PageRef* WriteUnit::ReadPages::Find(PageNumber number) const {
  if (held_ == 0) {
    return nullptr;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(number);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.page == nullptr) {
      return nullptr;
    }
    if (slot.number == number) {
      return &slot.page;
    }
  }
}

const PageRef& WriteUnit::ReadPages::Add(PageNumber number, PageRef page) {
  if ((held_ + 1) * 2 > slots_.size()) {
    std::pmr::vector<Slot> old(slots_.get_allocator());
    old.swap(slots_);
    bits_ = bits_ == 0 ? 5 : bits_ + 1;
    slots_.resize(std::size_t{1} << bits_);
    held_ = 0;
    for (Slot& slot : old) {
      if (slot.page != nullptr) {
        (void)Add(slot.number, std::move(slot.page));
      }
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(number);
  while (slots_[i].page != nullptr) {
    i = (i + 1) & mask;
  }
  slots_[i] = Slot{number, std::move(page)};
  ++held_;
  return slots_[i].page;
}

void WriteUnit::ReadPages::Clear() {
  if (held_ == 0) {
    return;
  }
  for (Slot& slot : slots_) {
    slot.page = nullptr;
  }
  held_ = 0;
}

}  // namespace tarnlow::jet
