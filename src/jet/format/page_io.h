// Page access: the database file seen as numbered pages, decoded and cached.
//
// Page 0 is the database header; it is handed out as stored (its own masking is
// undone by header.h). Every other page is decoded with RC4 when the database
// key is set (the key XOR the page number, see doc/jet-format.md). Decoded pages
// live in a cache bounded by a byte budget (least recently used pages go first);
// a PageRef keeps its page alive after eviction, so callers never see a page
// change under them. Pages that saves changed since the last checkpoint are
// read from the write-ahead log beside the file (write_ahead_log.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"
#include "platform/status.h"

namespace tarnlow::jet {

using PageNumber = std::uint32_t;

// Jet 4 pages are 4096 bytes; Jet 3 used 2048 (not read by this engine).
inline constexpr std::size_t kJet4PageSize = 4096;

// Leaves the elements of a resized vector unfilled: a page buffer is read,
// copied or zeroed whole before anyone looks at it, so filling it first only
// costs a pass over 4 KiB.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <typename U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using PageBytes = std::vector<std::byte, UnfilledAllocator<std::byte>>;

// A page as decoded from the file. Immutable once handed out.
struct Page {
  PageNumber number = 0;
  PageBytes bytes;  // page_size bytes
  std::span<const std::byte> span() const { return bytes; }
};
using PageRef = std::shared_ptr<const Page>;

struct PageIoOptions {
  std::size_t cache_bytes = 16u << 20;  // budget of the decoded-page cache
};

// A slot of a write unit's table of the pages it read (write_unit.h).
struct UnitReadSlot {
  PageNumber number = 0;
  PageRef page;  // nullptr: the slot is free
};

class LogFiles;
struct LogOptions;
class WriteAheadLog;

// Memory for the small blocks of the write units' tables: a block freed goes
// on a list of its size and the next block of that size is taken from there,
// without the general allocator. Blocks stay on their lists until the
// resource goes; larger or over-aligned blocks go to operator new.
class UnitMemory final : public std::pmr::memory_resource {
 public:
  UnitMemory() = default;
  ~UnitMemory() override;
  UnitMemory(const UnitMemory&) = delete;
  UnitMemory& operator=(const UnitMemory&) = delete;

 private:
  static constexpr std::size_t kGrain = 16;  // sizes are rounded up to this
  // What a map node, a save's list of pages or a small table of pages takes.
  static constexpr std::size_t kLargestKept = 128 * kGrain;
  struct FreeBlock {
    FreeBlock* next;
  };
  static bool Kept(std::size_t bytes, std::size_t alignment) {
    return bytes <= kLargestKept && alignment <= alignof(std::max_align_t);
  }
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  FreeBlock* free_[kLargestKept / kGrain + 1] = {};  // by size / kGrain
};

class PageIo {
 public:
  // Opens `path` for page access. Read-only opens share the file with other
  // readers (and work on read-only files); read-write opens take it
  // exclusively. Fails when the file cannot be opened or is locked, and with
  // a Corruption failure when it is shorter than one page or not a whole
  // number of pages long (Access only ever writes whole pages, so a partial
  // page means the file was cut short).
  static Result<std::unique_ptr<PageIo>> Open(const std::string& path, platform::FileAccess access,
                                              PageIoOptions options = {});
  // The same over a file already open with `access` (e.g. one in memory).
  static Result<std::unique_ptr<PageIo>> Open(std::unique_ptr<platform::RandomAccessFile> file,
                                              platform::FileAccess access,
                                              PageIoOptions options = {});

  const std::string& path() const { return path_; }
  std::size_t page_size() const { return page_size_; }
  PageNumber page_count() const { return page_count_; }
  bool writable() const { return access_ == platform::FileAccess::kReadWriteExclusive; }

  // Sets the database key from the header; 0 means pages are stored plain.
  // Drops cached pages (they were decoded with the old key).
  void SetDatabaseKey(std::uint32_t key);
  std::uint32_t database_key() const { return database_key_; }

  // Page `number`, decoded. Fails with a Corruption failure naming the file and
  // `table` (may be empty) when the number is past the end of the file.
  Result<PageRef> ReadPage(PageNumber number, std::string_view table = {});

  // Succeeds when `number` names a page inside the file.
  Status CheckPageNumber(PageNumber number, std::string_view table = {}) const;

  // Cache statistics, for tests and benchmarks.
  std::size_t cached_pages() const { return cache_.size(); }
  std::uint64_t page_reads() const { return page_reads_; }
  // Moves on whenever a write unit writes to the file: what was decoded
  // before a change of generation may no longer be what the file holds.
  std::uint64_t write_generation() const { return write_generation_; }

  // The underlying file, for the log.
  platform::RandomAccessFile& file() { return *file_; }
  // Pages in the database file itself (page_count() counts the log's too).
  PageNumber file_page_count() const { return file_page_count_; }

  // Reads the log beside the file, if there is one (write_ahead_log.h), and
  // sends reads of the pages it holds there. REQUIRES: the database key is
  // set. `set_aside` gets the path a log of another file was moved to.
  Status AttachLog(LogFiles& files, const LogOptions& options, std::string* set_aside);
  // The log that saves go to, made on the first save. Fails when the file
  // is open read-only or the log cannot be made.
  Result<WriteAheadLog*> WritableLog();
  // The attached log, or nullptr.
  WriteAheadLog* log() { return log_.get(); }
  // A transaction over the log (write_ahead_log.h): the saves until the
  // commit count as one. Rolling back forgets them and drops the cached
  // images of the pages they changed. A due checkpoint follows the commit.
  Status BeginTransaction();
  Status CommitTransaction();
  Status RollbackTransaction();
  bool in_transaction() const;
  // Rollbacks so far: what was learnt from the pages since the last one may
  // describe saves that are gone.
  std::uint64_t rollbacks() const { return rollbacks_; }
  // Copies what the log holds into the file and removes the log; the
  // destructor does the same and drops the failure.
  Status Close();

  ~PageIo();
  PageIo(const PageIo&) = delete;
  PageIo& operator=(const PageIo&) = delete;

  // For the writer: a save put these decoded images in the log, and the
  // database now has `page_count` pages. They replace the cached copies
  // (taken from the vectors, which are left holding buffers for TakeBuffer).
  void AfterCommit(std::span<std::pair<PageNumber, PageBytes>> images, PageNumber page_count);
  // For the writer: a buffer of page_size bytes, one that a dropped page
  // left when there is one. It holds whatever that page held: the caller
  // overwrites it whole before anyone reads it.
  PageBytes TakeBuffer();
  // For the writer: a buffer it no longer needs, kept for TakeBuffer.
  void GiveBack(PageBytes&& buffer);
  // For the writer: memory for the tables of one write unit. Only one unit
  // is open at a time, and what one frees the next one takes, so a save
  // allocates nothing for them once the first saves have run.
  std::pmr::memory_resource& unit_memory() { return unit_memory_; }
  // For the writer: the slots of the last unit's table of pages read, all
  // free, for the next unit (one per save) to take rather than make again.
  std::pmr::vector<UnitReadSlot>& kept_read_slots() { return kept_read_slots_; }
  // For the log: the file holds `page_count` pages now.
  void AfterCheckpoint(PageNumber page_count) { file_page_count_ = page_count; }
  // For the log: page `number` as the file itself holds it, decoded.
  Status ReadFromFile(PageNumber number, std::span<std::byte> out);
  // Pages first, first + 1, ... as the file stores them (encoded, to be
  // written back as they are), filling `out` (a whole number of pages) in
  // one read; pages past the file's end are zeros.
  Status ReadStoredRunFromFile(PageNumber first, std::span<std::byte> out);
  // A page so read, decoded in place.
  void DecodeStored(PageNumber number, std::span<std::byte> page) const;
  // For the log: the cached image of `number`, or nullptr; the cache's order
  // is left alone.
  PageRef Cached(PageNumber number) const;

 private:
  PageIo(std::unique_ptr<platform::RandomAccessFile> file, platform::FileAccess access,
         std::size_t page_size, PageNumber page_count, PageIoOptions options);
  void Remember(PageRef page);
  // A page object for `number` that nothing else refers to, with a buffer of
  // page_size bytes holding whatever it held before.
  std::shared_ptr<Page> FreshPage(PageNumber number);

  std::unique_ptr<platform::RandomAccessFile> file_;
  std::string path_;
  platform::FileAccess access_;
  std::size_t page_size_;
  PageNumber page_count_;
  PageIoOptions options_;
  std::uint32_t database_key_ = 0;
  // LRU: most recent at the front; the map points into the list.
  // Least recently used pages go first. A slot per cached page, linked most
  // recent first, found through a vector by page number: no hashing and no
  // allocation per page on the paths every read and save take.
  class Cache {
   public:
    PageRef Find(PageNumber number);  // and makes it the most recent
    PageRef Peek(PageNumber number) const;
    // Puts `page` in (replacing its number's), first dropping the least
    // recent while `budget` pages are held.
    void Put(PageRef page, std::size_t budget);
    void Erase(PageNumber number);
    void Clear();
    std::size_t size() const { return size_; }
    // The cached page `number` when nothing outside the cache refers to it,
    // so that it may be given new bytes; else nullptr.
    Page* Unshared(PageNumber number);
    // A page the cache dropped that nothing else referred to, or nullptr.
    std::shared_ptr<Page> TakeSpare();
    // A buffer that a dropped page held, or an empty vector.
    PageBytes TakeSpareBuffer();
    void KeepBuffer(PageBytes&& buffer);

   private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Slot {
      PageRef page;
      std::uint32_t prev = kNone;
      std::uint32_t next = kNone;
    };
    std::uint32_t SlotOf(PageNumber number) const {
      return number < index_.size() ? index_[number] : kNone;
    }
    void Unlink(std::uint32_t slot);
    void PushFront(std::uint32_t slot);
    // Keeps a dropped page for TakeSpare when it was the last reference.
    void Release(PageRef page);
    // Pages and buffers kept for reuse: enough for what a save drops and
    // takes, few enough not to count beside the cache's budget.
    static constexpr std::size_t kSpares = 64;
    std::vector<std::uint32_t> index_;  // page number -> slot
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::vector<PageRef> spare_pages_;
    std::vector<PageBytes> spare_buffers_;
    std::uint32_t head_ = kNone;
    std::uint32_t tail_ = kNone;
    std::size_t size_ = 0;
  };
  Cache cache_;
  std::uint64_t page_reads_ = 0;
  std::uint64_t write_generation_ = 0;
  std::uint64_t rollbacks_ = 0;
  PageNumber file_page_count_ = 0;
  UnitMemory unit_memory_;
  std::pmr::vector<UnitReadSlot> kept_read_slots_{&unit_memory_};
  LogFiles* log_files_ = nullptr;
  std::unique_ptr<LogOptions> log_options_;
  // Last, so that it goes first: closing it writes into file_.
  std::unique_ptr<WriteAheadLog> log_;
};

}  // namespace tarnlow::jet
