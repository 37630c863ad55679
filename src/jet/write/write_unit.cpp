#include "jet/write/write_unit.h"

#include <algorithm>
#include <optional>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/rc4.h"
#include "jet/format/usage_map.h"
#include "platform/durable_file.h"

namespace tarnlow::jet {
namespace {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

std::uint64_t Fnv1a(std::uint64_t hash, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) {
    hash ^= static_cast<std::uint64_t>(b);
    hash *= kFnvPrime;
  }
  return hash;
}

Failure JournalFailure(const std::string& journal, const std::string& what) {
  return Failure{kErrorJournal, "Журнал записи «" + journal + "»: " + what};
}

// The bytes of the global usage map row on page 1 (a staged or stored image):
// [start, end) of the row, checked to be an inline map.
struct GlobalMap {
  std::size_t row_start = 0;
  std::size_t row_end = 0;
  PageNumber first_page = 0;  // page of bit 0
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
  map.row_start = offset & kRowOffsetMask;
  map.row_end = page1.size();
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
  map.bits = (map.row_end - map.row_start - kUsageMapInlineBitmapOffset) * 8;
  return map;
}

bool BitAt(std::span<const std::byte> page, const GlobalMap& map, std::size_t bit) {
  const std::size_t at = map.row_start + kUsageMapInlineBitmapOffset + bit / 8;
  return (static_cast<unsigned>(page[at]) >> (bit % 8) & 1u) != 0;
}

void SetBit(std::span<std::byte> page, const GlobalMap& map, std::size_t bit, bool on) {
  const std::size_t at = map.row_start + kUsageMapInlineBitmapOffset + bit / 8;
  const auto mask = static_cast<std::byte>(1u << (bit % 8));
  page[at] = on ? (page[at] | mask) : (page[at] & ~mask);
}

struct JournalContents {
  std::uint32_t page_size = 0;
  std::uint32_t page_count = 0;
  std::vector<std::pair<PageNumber, std::vector<std::byte>>> records;
};

// Reads a journal; nullopt when it is incomplete (checksums do not hold).
Result<std::optional<JournalContents>> ReadJournal(platform::RandomAccessFile& file,
                                                   const std::string& journal) {
  JET_ASSIGN_OR_RETURN(const std::uint64_t size, file.Size());
  if (size < kJournalHeaderSize) {
    return std::optional<JournalContents>();
  }
  std::vector<std::byte> header(kJournalHeaderSize);
  JET_RETURN_IF_ERROR(file.ReadAt(0, header));
  const ByteReader reader(header, Where{journal});
  if (!std::equal(kJournalMagic.begin(), kJournalMagic.end(),
                  reinterpret_cast<const char*>(header.data()))) {
    return std::optional<JournalContents>();
  }
  JET_ASSIGN_OR_RETURN(const std::uint64_t header_sum, reader.U64(kJournalHeaderSumOffset));
  if (Fnv1a(kFnvOffset, std::span(header).first(kJournalHeaderSumOffset)) != header_sum) {
    return std::optional<JournalContents>();
  }
  JournalContents out;
  JET_ASSIGN_OR_RETURN(out.page_size, reader.U32(kJournalPageSizeOffset));
  JET_ASSIGN_OR_RETURN(out.page_count, reader.U32(kJournalPageCountOffset));
  JET_ASSIGN_OR_RETURN(const std::uint32_t count, reader.U32(kJournalRecordCountOffset));
  JET_ASSIGN_OR_RETURN(const std::uint64_t records_sum, reader.U64(kJournalRecordsSumOffset));
  if (out.page_size != kJet4PageSize) {
    return JournalFailure(journal, "неизвестный размер страницы " + std::to_string(out.page_size));
  }
  const std::uint64_t record_size = kJournalRecordImageOffset + out.page_size;
  if (size < kJournalHeaderSize + record_size * count) {
    return std::optional<JournalContents>();
  }
  std::uint64_t sum = kFnvOffset;
  std::vector<std::byte> record(static_cast<std::size_t>(record_size));  // a page and a little
  for (std::uint32_t i = 0; i < count; ++i) {
    JET_RETURN_IF_ERROR(file.ReadAt(kJournalHeaderSize + record_size * i, record));
    sum = Fnv1a(sum, record);
    const ByteReader r(record, Where{journal});
    JET_ASSIGN_OR_RETURN(const std::uint32_t page, r.U32(kJournalRecordPageOffset));
    out.records.emplace_back(
        page, std::vector<std::byte>(record.begin() + kJournalRecordImageOffset, record.end()));
  }
  if (sum != records_sum) {
    return std::optional<JournalContents>();
  }
  return std::optional<JournalContents>(std::move(out));
}

Result<std::optional<JournalContents>> ReadJournal(const std::string& journal) {
  auto file = platform::OpenRandomAccessFile(journal, platform::FileAccess::kReadOnlyShared);
  if (!file.ok()) {
    return std::move(file).failure();
  }
  return ReadJournal(**file, journal);
}

Status ApplyJournal(platform::RandomAccessFile& file, const JournalContents& journal) {
  for (const auto& [page, image] : journal.records) {
    JET_RETURN_IF_ERROR(file.WriteAt(static_cast<std::uint64_t>(page) * journal.page_size, image));
  }
  JET_RETURN_IF_ERROR(
      file.Truncate(static_cast<std::uint64_t>(journal.page_count) * journal.page_size));
  return file.Sync();
}

std::uint64_t NextUnitId() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

Status RecoverDatabaseFile(const std::string& database_path) {
  const std::string journal = JournalPath(database_path);
  if (!platform::PathExists(journal)) {
    return Status::Ok();
  }
  // The database's lock first: while a writer lives its journal is not hot.
  auto file =
      platform::OpenRandomAccessFile(database_path, platform::FileAccess::kReadWriteExclusive);
  if (!file.ok()) {
    if (file.failure().number == platform::kFileErrorDenied) {
      // No one can be writing a file that cannot be written: a journal that
      // holds no complete save (a writer killed after its save, or before its
      // journal was whole) changes nothing and can stay.
      auto contents = ReadJournal(journal);
      if (contents.ok() && !contents->has_value()) {
        return Status::Ok();
      }
      return Failure{kErrorNotWritable,
                     "Запись в базу данных «" + database_path +
                         "» была прервана, и её нужно восстановить по журналу «" + journal +
                         "», но файл недоступен для записи; откройте базу там, где её можно "
                         "изменять, чтобы восстановление прошло"};
    }
    return std::move(file).failure();
  }
  JET_ASSIGN_OR_RETURN(const auto contents, ReadJournal(journal));
  if (contents.has_value()) {
    JET_RETURN_IF_ERROR(ApplyJournal(**file, *contents));
  }
  JET_RETURN_IF_ERROR(platform::RemoveFile(journal));
  return platform::SyncDirectoryOf(journal);
}

WriteUnit::WriteUnit(PageIo& pages)
    : pages_(pages), id_(NextUnitId()), page_count_(pages.page_count()) {}

WriteUnit::~WriteUnit() {
  Abandon();
}

void WriteUnit::Abandon() {
  staged_.clear();
  page_count_ = pages_.page_count();
}

Result<std::vector<std::byte>*> WriteUnit::Stage(PageNumber number, std::string_view table) {
  if (auto it = staged_.find(number); it != staged_.end()) {
    return &it->second;
  }
  if (!pages_.writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + pages_.path() + "» открыта только для чтения"};
  }
  JET_RETURN_IF_ERROR(CheckBudget());
  JET_ASSIGN_OR_RETURN(const PageRef page, pages_.ReadPage(number, table));
  auto [it, inserted] = staged_.emplace(number, page->bytes);
  return &it->second;
}

Status WriteUnit::CheckBudget() const {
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
    return std::span<const std::byte>(it->second);
  }
  if (number >= page_count_) {
    return Corrupt(Where{pages_.path(), table},
                   "ссылка на страницу " + std::to_string(number) + " за концом файла");
  }
  JET_ASSIGN_OR_RETURN(const PageRef page, pages_.ReadPage(number, table));
  // The reference keeps the page alive only while cached; take a staged-free
  // copy through the map so the span stays valid for the unit's life.
  auto [it, inserted] = read_copies_.emplace(number, page);
  return it->second->span();
}

Result<std::span<std::byte>> WriteUnit::Modify(PageNumber number, std::string_view table) {
  JET_ASSIGN_OR_RETURN(std::vector<std::byte> * bytes, Stage(number, table));
  read_copies_.erase(number);
  return std::span<std::byte>(*bytes);
}

Result<PageNumber> WriteUnit::Allocate() {
  JET_ASSIGN_OR_RETURN(const std::span<std::byte> page1, Modify(kGlobalUsageMap.page));
  JET_ASSIGN_OR_RETURN(const GlobalMap map, LocateGlobalMap(page1, pages_.path()));
  PageNumber chosen = 0;
  for (std::size_t bit = 0; bit < map.bits; ++bit) {
    const std::uint64_t page = std::uint64_t{map.first_page} + bit;
    if (page >= page_count_) {
      break;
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
    staged_[chosen] = std::vector<std::byte>(pages_.page_size());
    read_copies_.erase(chosen);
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

Status WriteUnit::OpenJournal(const std::string& journal) {
  PageIo::Journal& held = pages_.journal();
  if (held.file != nullptr) {
    return Status::Ok();
  }
  JET_RETURN_IF_ERROR(platform::CreateEmptyFile(journal, false));
  auto file = platform::OpenRandomAccessFile(journal, platform::FileAccess::kReadWriteExclusive);
  if (!file.ok()) {
    return std::move(file).failure();
  }
  // The new entry must be durable before any page is overwritten, or a crash
  // could lose the journal with the file half written.
  JET_RETURN_IF_ERROR(platform::SyncDirectoryOf(journal));
  held.file = std::move(file).value();
  return Status::Ok();
}

Status WriteUnit::WriteJournal(const std::string& journal) {
  JET_RETURN_IF_ERROR(OpenJournal(journal));
  platform::RandomAccessFile& file = *pages_.journal().file;
  const std::size_t page_size = pages_.page_size();
  const std::size_t record_size = kJournalRecordImageOffset + page_size;
  // Records in runs of consecutive slots, one write each.
  constexpr std::size_t kRecordsPerWrite = 64;
  std::vector<std::byte> run;
  run.reserve(record_size * kRecordsPerWrite);
  std::uint64_t sum = kFnvOffset;
  std::uint32_t count = 0;
  std::uint32_t run_first = 0;
  const auto flush = [&]() -> Status {
    if (run.empty()) {
      return Status::Ok();
    }
    JET_RETURN_IF_ERROR(
        file.WriteAt(kJournalHeaderSize + std::uint64_t{record_size} * run_first, run));
    run.clear();
    run_first = count;
    return Status::Ok();
  };
  for (const auto& [number, bytes] : staged_) {
    if (number >= pages_.page_count()) {
      continue;  // a page the file does not have yet: cutting the file undoes it
    }
    const std::size_t at = run.size();
    run.resize(at + record_size);
    const std::span<std::byte> record = std::span(run).subspan(at, record_size);
    ByteWriter w(record, Where{journal});
    w.U32(kJournalRecordPageOffset, number);
    JET_RETURN_IF_ERROR(w.status());
    JET_RETURN_IF_ERROR(pages_.file().ReadAt(std::uint64_t{number} * page_size,
                                             record.subspan(kJournalRecordImageOffset)));
    sum = Fnv1a(sum, record);
    ++count;
    if (run.size() >= record_size * kRecordsPerWrite) {
      JET_RETURN_IF_ERROR(flush());
    }
  }
  JET_RETURN_IF_ERROR(flush());
  std::vector<std::byte> header(kJournalHeaderSize);
  ByteWriter w(header, Where{journal});
  w.Bytes(kJournalMagicOffset, std::as_bytes(std::span(kJournalMagic)));
  w.U32(kJournalPageSizeOffset, static_cast<std::uint32_t>(page_size));
  w.U32(kJournalPageCountOffset, pages_.page_count());
  w.U32(kJournalRecordCountOffset, count);
  w.U64(kJournalRecordsSumOffset, sum);
  w.U64(kJournalHeaderSumOffset,
        Fnv1a(kFnvOffset, std::span(header).first(kJournalHeaderSumOffset)));
  JET_RETURN_IF_ERROR(w.status());
  // The header goes with the records, in one sync: a journal cut short by a
  // crash fails its checksums and rolls nothing back, which is right, since
  // no page of the database is written before this sync returns.
  JET_RETURN_IF_ERROR(file.WriteAt(0, header));
  return file.Sync();
}

Status WriteUnit::ClearJournal() {
  platform::RandomAccessFile& file = *pages_.journal().file;
  const std::vector<std::byte> zeros(kJournalHeaderSize);
  JET_RETURN_IF_ERROR(file.WriteAt(0, zeros));
  // Durable before the save returns: a journal that came back after a power
  // cut would otherwise undo a save the caller was told had happened.
  return file.Sync();
}

Status WriteUnit::RollBackInProcess(const std::string& journal) {
  pages_.journal().hot = true;
  JET_ASSIGN_OR_RETURN(const auto contents, ReadJournal(*pages_.journal().file, journal));
  if (contents.has_value()) {
    JET_RETURN_IF_ERROR(ApplyJournal(pages_.file(), *contents));
  }
  JET_RETURN_IF_ERROR(ClearJournal());
  pages_.journal().hot = false;
  return Status::Ok();
}

Status WriteUnit::Commit() {
  if (staged_.empty()) {
    Abandon();
    return Status::Ok();
  }
  const std::string journal = JournalPath(pages_.path());
  if (pages_.journal().hot) {
    // A failed save could not be rolled back; its journal is the only way
    // back and must not be overwritten by another save.
    Abandon();
    return JournalFailure(journal,
                          "предыдущее сохранение не удалось отменить; закройте базу, "
                          "при следующем открытии она будет восстановлена");
  }
  std::vector<PageNumber> written;
  written.reserve(staged_.size());
  Status status = WriteJournal(journal);
  if (!status.ok()) {
    // Nothing of the database was touched; a partial journal is harmless,
    // but one whose header made it to the disk must not be left complete.
    if (pages_.journal().file != nullptr && !ClearJournal().ok()) {
      pages_.journal().hot = true;
    }
    Abandon();
    return status;
  }
  if (CommitHook() != nullptr) {
    CommitHook()(CommitStep::kJournalWritten);
  }
  const std::uint32_t key = pages_.database_key();
  std::vector<std::byte> encoded;
  for (const auto& [number, bytes] : staged_) {
    encoded = bytes;
    if (key != 0 && number != 0) {
      Rc4Apply(key ^ number, encoded);
    }
    status = pages_.file().WriteAt(std::uint64_t{number} * pages_.page_size(), encoded);
    if (!status.ok()) {
      break;
    }
    written.push_back(number);
    if (CommitHook() != nullptr) {
      CommitHook()(CommitStep::kPageWritten);
    }
  }
  if (status.ok()) {
    status = pages_.file().Sync();
  }
  if (status.ok()) {
    if (CommitHook() != nullptr) {
      CommitHook()(CommitStep::kDatabaseSynced);
    }
    status = ClearJournal();
    if (status.ok()) {
      pages_.AfterWrite(written, page_count_);
      staged_.clear();
      read_copies_.clear();
      return Status::Ok();
    }
  }
  // Put the old pages back now; if that fails too the journal stays hot, and
  // the next open rolls back.
  (void)RollBackInProcess(journal);
  pages_.AfterWrite(written, pages_.page_count());
  Abandon();
  return status;
}

WriteUnit::CommitHookFn& WriteUnit::CommitHook() {
  static CommitHookFn hook = nullptr;
  return hook;
}

}  // namespace tarnlow::jet
