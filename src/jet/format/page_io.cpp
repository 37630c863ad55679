/*
 * Serves a Jet 4 file as numbered, decoded pages and recycles the memory they use. ReadPage looks
 * in the cache first, then asks the log for the newest image, or the file when no log is attached,
 * and caches the result. Saves come back through AfterCommit, which puts their images in the
 * cache, while a rollback erases the images it undid. Two page counts run side by side: one for
 * the database including the log, one for the file alone. Pages the cache drops become spares for
 * later reads, provided no caller still holds them.
 */
#include "jet/format/page_io.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

#include "jet/format/errors.h"
#include "jet/format/header.h"
#include "jet/format/rc4.h"
#include "jet/format/write_ahead_log.h"

namespace tarnlow::jet {

Result<std::unique_ptr<PageIo>> PageIo::Open(const std::string& path, platform::FileAccess access,
                                             PageIoOptions options) {
  auto file = platform::OpenRandomAccessFile(path, access);
  if (!file.ok()) {
    return std::move(file).failure();
  }
  return Open(std::move(file).value(), access, options);
}

Result<std::unique_ptr<PageIo>> PageIo::Open(std::unique_ptr<platform::RandomAccessFile> file,
                                             platform::FileAccess access, PageIoOptions options) {
  const std::string path = file->path();
  JET_ASSIGN_OR_RETURN(const std::uint64_t size, file->Size());
  const Where where{path};
  if (size > 0) {
    // The version first: an Access 97 file (2048-byte pages) would otherwise
    // read as a truncated one.
    std::array<std::byte, kHeaderPrefixSize> prefix{};
    // A file shorter than the prefix is read only as far as it goes, so CheckFormatVersion may get
    // fewer than kHeaderPrefixSize bytes.
    const auto read = std::span(prefix).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), size)));
    JET_RETURN_IF_ERROR(file->ReadAt(0, read));
    JET_RETURN_IF_ERROR(CheckFormatVersion(read, path));
  }
  if (size < kJet4PageSize) {
    if (size == 0) {
      return Failure{kErrorNotJetFile, "Файл «" + path + "» пуст и не является базой данных Jet"};
    }
    return Corrupt(where, "файл короче одной страницы (" + std::to_string(size) + " байт)");
  }
  // For example, 10000 bytes leave a remainder of 1808 and are refused, while 8192 bytes make two
  // pages.
  if (size % kJet4PageSize != 0) {
    return Corrupt(where, "файл обрезан: его размер " + std::to_string(size) +
                              " байт не кратен размеру страницы " + std::to_string(kJet4PageSize));
  }
  const std::uint64_t count = size / kJet4PageSize;
  // The limit, 16777215 pages or just under 64 GiB, also makes the narrowing to the 32-bit
  // PageNumber below lossless.
  if (count > 0xFFFFFFu) {
    return Corrupt(where, "файл слишком велик для формата Jet 4");
  }
  return std::unique_ptr<PageIo>(
      new PageIo(std::move(file), access, kJet4PageSize, static_cast<PageNumber>(count), options));
}

// file_ is declared before path_ and so is initialized first: path_ must be read from the member,
// as the parameter has been moved from by then.
PageIo::PageIo(std::unique_ptr<platform::RandomAccessFile> file, platform::FileAccess access,
               std::size_t page_size, PageNumber page_count, PageIoOptions options)
    : file_(std::move(file)),
      path_(file_->path()),
      access_(access),
      page_size_(page_size),
      page_count_(page_count),
      options_(options) {
  file_page_count_ = page_count;
}

PageIo::~PageIo() {
  (void)Close();
}

// The log is let go even when closing it fails, so the failure is reported once; a second call,
// such as the destructor's, finds no log and succeeds.
Status PageIo::Close() {
  if (log_ == nullptr) {
    return Status::Ok();
  }
  if (log_->in_transaction()) {
    // Through our own rollback, which drops the cached images of the pages
    // it changed: the close copies cached images into the file.
    (void)RollbackTransaction();
  }
  Status closed = log_->Close();
  log_.reset();
  return closed;
}

Status PageIo::AttachLog(LogFiles& files, const LogOptions& options, std::string* set_aside) {
  // Kept even if no log turns up below, so that WritableLog later creates one with the same
  // settings. Only the address of `files` is stored: it must stay valid until then.
  log_files_ = &files;
  log_options_ = std::make_unique<LogOptions>(options);
  JET_ASSIGN_OR_RETURN(log_, WriteAheadLog::Open(*this, files, options, set_aside));
  if (log_ != nullptr) {
    // The log may hold pages past the file's end and newer images of pages already cached, so the
    // count is taken from it and the cache starts afresh.
    page_count_ = log_->page_count();
    cache_.Clear();
    ++write_generation_;
  }
  return Status::Ok();
}

Result<WriteAheadLog*> PageIo::WritableLog() {
  if (log_ == nullptr) {
    if (!writable()) {
      return Failure{kErrorNotWritable, "База данных «" + path_ + "» открыта только для чтения"};
    }
    // AttachLog was not called: fall back to the platform's files and default options.
    if (log_files_ == nullptr) {
      log_files_ = &PlatformLogFiles();
    }
    if (log_options_ == nullptr) {
      log_options_ = std::make_unique<LogOptions>();
    }
    JET_ASSIGN_OR_RETURN(log_, WriteAheadLog::Create(*this, *log_files_, *log_options_));
  }
  return log_.get();
}

Status PageIo::BeginTransaction() {
  JET_ASSIGN_OR_RETURN(WriteAheadLog * log, WritableLog());
  return log->BeginTransaction();
}

Status PageIo::CommitTransaction() {
  if (log_ == nullptr) {
    return Failure{kErrorInvalidArgument, "Транзакция базы данных «" + path_ + "» не начата"};
  }
  JET_RETURN_IF_ERROR(log_->CommitTransaction());
  // Runs after the commit has succeeded, and its outcome does not change the status returned.
  log_->CheckpointIfDue();
  return Status::Ok();
}

Status PageIo::RollbackTransaction() {
  if (log_ == nullptr) {
    return Failure{kErrorInvalidArgument, "Транзакция базы данных «" + path_ + "» не начата"};
  }
  JET_ASSIGN_OR_RETURN(const std::vector<PageNumber> touched, log_->RollbackTransaction());
  // Only these images can hold undone bytes; the other cached pages stay.
  for (const PageNumber number : touched) {
    cache_.Erase(number);
  }
  page_count_ = log_->page_count();
  ++write_generation_;
  ++rollbacks_;
  return Status::Ok();
}

bool PageIo::in_transaction() const {
  return log_ != nullptr && log_->in_transaction();
}

Status PageIo::ReadFromFile(PageNumber number, std::span<std::byte> out) {
  // A page that so far exists only beyond the file's end reads as zeros. It skips decoding, which
  // would turn the zeros into noise.
  if (number >= file_page_count_) {
    std::fill(out.begin(), out.end(), std::byte{0});
    return Status::Ok();
  }
  // Widened before multiplying: where size_t has 32 bits, page 0x100000 times 4096 would wrap to
  // 0.
  JET_RETURN_IF_ERROR(file_->ReadAt(static_cast<std::uint64_t>(number) * page_size_, out));
  DecodeStored(number, out);
  return Status::Ok();
}

Status PageIo::ReadStoredRunFromFile(PageNumber first, std::span<std::byte> out) {
  const std::size_t count = out.size() / page_size_;
  // With 10 pages in the file, a run of 4 from page 8 reads 2 and zeros the other 2. The
  // comparison comes first because the unsigned subtraction would wrap for a run starting past the
  // end.
  const std::size_t in_file =
      first >= file_page_count_ ? 0 : std::min<std::size_t>(count, file_page_count_ - first);
  if (in_file != 0) {
    JET_RETURN_IF_ERROR(file_->ReadAt(static_cast<std::uint64_t>(first) * page_size_,
                                      out.first(in_file * page_size_)));
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(in_file * page_size_), out.end(),
            std::byte{0});
  return Status::Ok();
}

void PageIo::DecodeStored(PageNumber number, std::span<std::byte> page) const {
  // Page 0 is masked with its own fixed key (header.h), never the database key.
  if (database_key_ != 0 && number != 0) {
    // The page number is part of the key: with key 0x11223344, page 5 uses 0x11223341. RC4 is its
    // own inverse, so a second call with the same number would encode the page again.
    Rc4Apply(database_key_ ^ number, page);
  }
}

PageRef PageIo::Cached(PageNumber number) const {
  return cache_.Peek(number);
}

void PageIo::SetDatabaseKey(std::uint32_t key) {
  database_key_ = key;
  cache_.Clear();
}

Status PageIo::CheckPageNumber(PageNumber number, std::string_view table) const {
  if (number >= page_count_) {
    return Corrupt(Where{path_, table}, "ссылка на страницу " + std::to_string(number) +
                                            " за концом файла (в файле " +
                                            std::to_string(page_count_) + " страниц)");
  }
  return Status::Ok();
}

Result<PageRef> PageIo::ReadPage(PageNumber number, std::string_view table) {
  // The check's own call only for the failure it reports: the reads of
  // every save pass here.
  if (number >= page_count_) {
    JET_RETURN_IF_ERROR(CheckPageNumber(number, table));
  }
  if (PageRef cached = cache_.Find(number)) {
    return cached;
  }
  std::shared_ptr<Page> page = FreshPage(number);
  // Both reads fill the whole buffer, or fail; a failed read's buffer goes
  // back unseen.
  // The log's newest image, or the file's page when the log has none.
  Status read =
      log_ != nullptr ? log_->ReadNewest(number, page->bytes) : ReadFromFile(number, page->bytes);
  if (!read.ok()) {
    GiveBack(std::move(page->bytes));
    return std::move(read).failure();
  }
  // Counts successful reads that missed the cache; hits have returned above.
  ++page_reads_;
  PageRef ref = std::move(page);
  Remember(ref);
  return ref;
}

void PageIo::AfterCommit(std::span<std::pair<PageNumber, PageBytes>> images,
                         PageNumber page_count) {
  ++write_generation_;
  page_count_ = page_count;
  for (auto& [number, bytes] : images) {
    // A cached copy that no one else holds takes the new bytes in place; its
    // old buffer goes back to the caller's vector.
    if (Page* const cached = cache_.Unshared(number)) {
      // The Find that follows is called only for its side effect of making the page the most
      // recent.
      cached->bytes.swap(bytes);
      (void)cache_.Find(number);
      continue;
    }
    // Either the page was not cached or a caller still holds its image. That image stays as it is
    // for its holder, and the new page takes over the cache entry.
    std::shared_ptr<Page> page = FreshPage(number);
    page->bytes.swap(bytes);
    Remember(std::move(page));
  }
}

PageBytes PageIo::TakeBuffer() {
  PageBytes buffer = cache_.TakeSpareBuffer();
  // A spare already has this size; an empty vector is allocated here, its bytes left unfilled.
  buffer.resize(page_size_);
  return buffer;
}

void PageIo::GiveBack(PageBytes&& buffer) {
  if (buffer.size() == page_size_) {
    cache_.KeepBuffer(std::move(buffer));
  }
}

std::shared_ptr<Page> PageIo::FreshPage(PageNumber number) {
  std::shared_ptr<Page> page = cache_.TakeSpare();
  if (page == nullptr) {
    page = std::make_shared<Page>();
  }
  page->number = number;
  if (page->bytes.size() != page_size_) {
    page->bytes = TakeBuffer();
  }
  return page;
}

void PageIo::Remember(PageRef page) {
  // The default 16 MiB gives 4096 pages; a budget below one page still keeps one.
  cache_.Put(std::move(page), std::max<std::size_t>(1, options_.cache_bytes / page_size_));
}

Page* PageIo::Cache::Unshared(PageNumber number) {
  const std::uint32_t slot = SlotOf(number);
  // A count of 1 is the cache's own reference.
  if (slot == kNone || slots_[slot].page.use_count() != 1) {
    return nullptr;
  }
  // Made as a mutable Page (FreshPage); const only to those it is handed to.
  return const_cast<Page*>(slots_[slot].page.get());
}

std::shared_ptr<Page> PageIo::Cache::TakeSpare() {
  if (spare_pages_.empty()) {
    return nullptr;
  }
  // Casting const away is sound because Release accepts only pages with no other holder.
  std::shared_ptr<Page> page = std::const_pointer_cast<Page>(std::move(spare_pages_.back()));
  spare_pages_.pop_back();
  return page;
}

PageBytes PageIo::Cache::TakeSpareBuffer() {
  if (!spare_buffers_.empty()) {
    PageBytes buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return buffer;
  }
  // Loose buffers go first, so that whole spare pages last longer for FreshPage; here one is
  // stripped of its buffer and its Page object destroyed.
  if (!spare_pages_.empty()) {
    PageBytes buffer = std::move(std::const_pointer_cast<Page>(spare_pages_.back())->bytes);
    spare_pages_.pop_back();
    return buffer;
  }
  return {};
}

void PageIo::Cache::KeepBuffer(PageBytes&& buffer) {
  if (spare_buffers_.size() < kSpares) {
    spare_buffers_.push_back(std::move(buffer));
  }
}

void PageIo::Cache::Release(PageRef page) {
  // The caller must move its reference in: a copy left behind would make the count 2 and the page
  // would not be kept.
  if (page.use_count() == 1 && spare_pages_.size() < kSpares) {
    spare_pages_.push_back(std::move(page));
  }
}

UnitMemory::~UnitMemory() {
  // Class 0 is skipped because sizes round up to at least class 1. Only blocks already returned
  // are freed here, so containers using this resource must go first.
  for (std::size_t size_class = 1; size_class < std::size(free_); ++size_class) {
    while (FreeBlock* const block = free_[size_class]) {
      free_[size_class] = block->next;
      // Unsized: not every compiler declares the sized form by default.
      ::operator delete(block);
    }
  }
}

void* UnitMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!Kept(bytes, alignment)) {
    return ::operator new (bytes, std::align_val_t{alignment});
  }
  // 40 bytes give class 3, a 48-byte block; 0 bytes count as 1 and give class 1; the largest kept
  // size, 2048, gives class 128, the last list.
  const std::size_t size_class = (std::max<std::size_t>(bytes, 1) + kGrain - 1) / kGrain;
  if (FreeBlock* const block = free_[size_class]) {
    free_[size_class] = block->next;
    return block;
  }
  const std::size_t size = size_class * kGrain;
  return ::operator new(size);
}

void UnitMemory::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  if (!Kept(bytes, alignment)) {
    ::operator delete (block, std::align_val_t{alignment});
    return;
  }
  // Blocks carry no size of their own, so `bytes` must be the value given to do_allocate, or the
  // block lands on the wrong list.
  const std::size_t size_class = (std::max<std::size_t>(bytes, 1) + kGrain - 1) / kGrain;
  // The link is stored in the freed block itself; the old head is read before the new one replaces
  // it.
  free_[size_class] = ::new (block) FreeBlock{free_[size_class]};
}

PageRef PageIo::Cache::Find(PageNumber number) {
  const std::uint32_t slot = SlotOf(number);
  if (slot == kNone) {
    return nullptr;
  }
  if (slot != head_) {
    Unlink(slot);
    PushFront(slot);
  }
  return slots_[slot].page;
}

PageRef PageIo::Cache::Peek(PageNumber number) const {
  const std::uint32_t slot = SlotOf(number);
  return slot == kNone ? nullptr : slots_[slot].page;
}

void PageIo::Cache::Put(PageRef page, std::size_t budget) {
  const PageNumber number = page->number;
  // Replacing a page frees its place first, so no other page is evicted for it.
  Erase(number);
  while (size_ >= budget && tail_ != kNone) {
    Erase(slots_[tail_].page->number);
  }
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot].page = std::move(page);
  // Growth at least doubles: with 80 entries, page 100 needs 101 but gets 160. New entries read as
  // not cached.
  if (number >= index_.size()) {
    index_.resize(std::max<std::size_t>(number + 1u, index_.size() * 2), kNone);
  }
  index_[number] = slot;
  PushFront(slot);
  ++size_;
}

// `number` is taken by value because Put passes it from the very page released here.
void PageIo::Cache::Erase(PageNumber number) {
  const std::uint32_t slot = SlotOf(number);
  if (slot == kNone) {
    return;
  }
  Unlink(slot);
  Release(std::move(slots_[slot].page));
  slots_[slot].page = nullptr;
  index_[number] = kNone;
  free_.push_back(slot);
  --size_;
}

void PageIo::Cache::Clear() {
  // Spares survive, since their contents are overwritten before use anyway.
  index_.clear();
  slots_.clear();
  free_.clear();
  head_ = kNone;
  tail_ = kNone;
  size_ = 0;
}

// Changes only the list; the page, index_ and size_ are the caller's to update.
void PageIo::Cache::Unlink(std::uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.prev != kNone) {
    slots_[s.prev].next = s.next;
  } else {
    head_ = s.next;
  }
  if (s.next != kNone) {
    slots_[s.next].prev = s.prev;
  } else {
    tail_ = s.prev;
  }
  s.prev = kNone;
  s.next = kNone;
}

// The slot must not be in the list already; in an empty list it becomes both head and tail.
void PageIo::Cache::PushFront(std::uint32_t slot) {
  Slot& s = slots_[slot];
  s.prev = kNone;
  s.next = head_;
  if (head_ != kNone) {
    slots_[head_].prev = slot;
  }
  head_ = slot;
  if (tail_ == kNone) {
    tail_ = slot;
  }
}

}  // namespace tarnlow::jet
