// The write-ahead log beside a database file (FILE + kLogSuffix): every save
// appends the pages it changed, and the database file itself is written only
// at a checkpoint, so that on its own it is always the whole database of the
// last checkpoint, as Access and the other readers expect to find it.
//
// A save is one write of its frames at the end of the log, the last of them
// carrying the commit mark; once that write returns, a killed process loses
// nothing. The log is synced at most once a second while saves go on, and at
// every checkpoint; a power cut may lose the saves since the last sync, never
// the file's consistency. Reads of a page that the log holds come from its
// newest frame. A checkpoint syncs the log, copies the newest image of every
// logged page into the database file, syncs the file and starts the log
// again (new salts); closing checkpoints and removes the log.
//
// Frames are whole pages, or only the byte ranges a save changed in a page
// (a row added changes a few hundred bytes of its page, not 4096); a page's
// chain of range frames is cut short by a whole frame every kMaxRangeFrames
// saves, so a read of an evicted page costs a few reads at most.
//
// The log belongs to one database: each frame records the checksum of its
// page as the database file held it when the log began, and the header the
// file's length then and the checksum of its page 0. A log whose file has
// changed since (replaced, restored from a backup, written by another
// program) is never applied: a read-write open moves it aside under
// FILE + kForeignLogSuffix (with a number when taken) and opens the database
// as it is; a read-only open leaves it and ignores it. doc/jet-write.md tells
// the whole story.
//
// Log header:
//   OFFSET  SIZE  DESCRIPTION
//   0       8     magic "TarnWAL\0"
//   8       4     format version (1)
//   12      4     page size
//   16      4     salt: random, new at every start of the log
//   20      4     checkpoint sequence: one more at every start of the log
//   24      4     the database file's length in pages when the log began
//   28      4     reserved (0)
//   32      8     checksum of the database file's page 0 when the log began
//   40      16    reserved (0)
//   56      8     checksum of bytes [0, 56)
// Frame (kFrameHeaderSize bytes, then its payload):
//   0       4     page number
//   4       4     commit mark: the database's length in pages after the save,
//                 on a save's last frame; 0 on the others
//   8       1     kind: 1 a whole page, 2 changed ranges, 3 checkpoint begun,
//                 4 a transaction's commit
//   9       1     1 when the page lay past the file's end when the log began
//   10      2     reserved (0)
//   12      4     payload size
//   16      8     checksum of the page as the database file held it when the
//                 log began (0 for a page past its end)
//   24      4     salt, 28 4 checkpoint sequence (copied from the header)
//   32      8     running checksum: over the previous frame's (the header's
//                 for the first), bytes [0, 32) of this frame, and its payload
// Range payload: runs of {2 offset, 2 length, length bytes}, and moves
// within the page {2 to, 2 0x8000 | length, 2 from}, applied in order. Pages are kept
// as they are decoded (not RC4-encoded); a checkpoint encodes them.
// A transaction's saves carry no commit mark: their frames count only once
// the transaction's commit frame (kind 4, no page, no payload) follows them.
// Only frames up to the last valid commit mark count: a torn or stale tail
// breaks the running checksum and is ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jet/format/page_io.h"
#include "platform/random_access_file.h"
#include "platform/status.h"

namespace tarnlow::jet {

inline constexpr std::string_view kLogSuffix = "-wal";
inline constexpr std::string_view kForeignLogSuffix = "-wal.not-this-database";
inline constexpr std::string_view kLogMagic{"TarnWAL\0", 8};
inline constexpr std::uint32_t kLogVersion = 1;

inline constexpr std::size_t kLogMagicOffset = 0;
inline constexpr std::size_t kLogVersionOffset = 8;
inline constexpr std::size_t kLogPageSizeOffset = 12;
inline constexpr std::size_t kLogSaltOffset = 16;
inline constexpr std::size_t kLogSequenceOffset = 20;
inline constexpr std::size_t kLogBasePagesOffset = 24;
inline constexpr std::size_t kLogBasePage0SumOffset = 32;
inline constexpr std::size_t kLogHeaderSumOffset = 56;
inline constexpr std::size_t kLogHeaderSize = 64;
static_assert(kLogHeaderSumOffset + 8 == kLogHeaderSize);

inline constexpr std::size_t kFramePageOffset = 0;
inline constexpr std::size_t kFrameCommitOffset = 4;
inline constexpr std::size_t kFrameKindOffset = 8;
inline constexpr std::size_t kFrameNewPageOffset = 9;
inline constexpr std::size_t kFramePayloadSizeOffset = 12;
inline constexpr std::size_t kFrameBaseSumOffset = 16;
inline constexpr std::size_t kFrameSaltOffset = 24;
inline constexpr std::size_t kFrameSequenceOffset = 28;
inline constexpr std::size_t kFrameSumOffset = 32;
inline constexpr std::size_t kFrameHeaderSize = 40;
static_assert(kFrameSumOffset + 8 == kFrameHeaderSize);

inline constexpr std::uint8_t kFrameWholePage = 1;
inline constexpr std::uint8_t kFrameRanges = 2;
inline constexpr std::uint8_t kFrameCheckpointBegun = 3;
inline constexpr std::uint8_t kFrameCommit = 4;
inline constexpr std::size_t kRangeHeaderSize = 4;  // 2 offset, 2 length
// A run whose length has this bit moves bytes within the page instead:
// {2 to, 2 kMoveFlag | length, 2 from}, applied before the runs after it.
inline constexpr std::uint16_t kMoveFlag = 0x8000;
inline constexpr std::size_t kMoveSize = 6;

// A page's chain of range frames since its last whole frame is cut short
// (its next frame is whole) when the chain's payloads add up to
// kRangeChainPages pages, when it reaches kMaxRangeFrames, or, from
// kLongRangeChain frames on, once a read of the page had to go through it.
// Pages that every save changes (a table's definition, the global usage
// map) stay cached and log a few bytes a save; a page that is read back
// from the log costs one read per frame.
inline constexpr std::size_t kLongRangeChain = 16;
inline constexpr std::size_t kMaxRangeFrames = 256;
// Two pages, not one: a page filled row by row (or entry by entry) logged a
// whole page for each page of ranges, the largest share of the log's whole
// frames; a read through the chain still reads under four pages of bytes.
inline constexpr std::size_t kRangeChainPages = 2;

// Failure number of the log: it could not be written or read.
inline constexpr std::int32_t kErrorLog = 2101;

std::string LogPath(std::string_view database_path);

class LogBlocks;

// Where the log's file comes from: the platform's files beside the database,
// or files in memory (for a database in memory, and for tests that simulate
// crashes).
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  virtual bool Exists(const std::string& path) = 0;
  // Opens `path`; with `create`, makes it first (cut to length 0 when it is
  // there).
  virtual Result<std::unique_ptr<platform::RandomAccessFile>> Open(const std::string& path,
                                                                   platform::FileAccess access,
                                                                   bool create) = 0;
  virtual Status Remove(const std::string& path) = 0;
  // Removes `path` and closes `file`, its open handle.
  virtual Status RemoveOpen(const std::string& path,
                            std::unique_ptr<platform::RandomAccessFile> file) {
    file.reset();
    return Remove(path);
  }
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Makes the creation of `path` durable.
  virtual Status SyncDirectoryOf(const std::string& path) = 0;
};
LogFiles& PlatformLogFiles();
// Files held in memory by this object; they live as long as it does.
std::unique_ptr<LogFiles> MakeMemoryLogFiles();

struct LogOptions {
  // A checkpoint follows the save that takes the log past this size.
  std::uint64_t checkpoint_bytes = std::uint64_t{256} << 20;
  // Saves going on sync the log at most this often.
  std::chrono::milliseconds sync_interval{1000};
};

// What a save hands the log: a page's image before it (empty for a page new
// to the database) and after it.
struct LoggedPage {
  PageNumber number = 0;
  std::span<const std::byte> before;
  std::span<const std::byte> after;
  bool whole = false;  // logged whole, whatever changed
};

// Counts, for benchmarks and tests.
struct LogStats {
  std::uint64_t saves = 0;
  std::uint64_t frames = 0;
  std::uint64_t whole_frames = 0;  // of them, pages logged whole
  std::uint64_t bytes_appended = 0;
  std::uint64_t syncs = 0;  // of the log and of the database file
  std::uint64_t checkpoints = 0;
  std::uint64_t pages_checkpointed = 0;
};

class WriteAheadLog {
 public:
  // Opens the log of `pages` when there is one: its committed frames are read
  // and, when it belongs to this file, attached (a read-write open then
  // checkpoints them at once). `pages` must have its database key set.
  // Returns nullptr when there is no log to read; `set_aside` gets the path a
  // foreign log was moved to. Fails on a log that cannot be read.
  static Result<std::unique_ptr<WriteAheadLog>> Open(PageIo& pages, LogFiles& files,
                                                     const LogOptions& options,
                                                     std::string* set_aside);
  // A new, empty log for a writable `pages` (made on its first save).
  static Result<std::unique_ptr<WriteAheadLog>> Create(PageIo& pages, LogFiles& files,
                                                       const LogOptions& options);
  ~WriteAheadLog();
  WriteAheadLog(const WriteAheadLog&) = delete;
  WriteAheadLog& operator=(const WriteAheadLog&) = delete;

  // True when the log holds a newer image of `number` than the file.
  bool Holds(PageNumber number) const { return pages_in_log_.count(number) != 0; }
  // The newest image of `number`: the log's, or the file's when it holds none.
  Status ReadNewest(PageNumber number, std::span<std::byte> out);
  // The database's length in pages after the last committed save.
  PageNumber page_count() const { return page_count_; }

  // Appends one save: every page of `changed` whose bytes differ, the last
  // frame with the commit mark `page_count`. After success the save is in the
  // log; on failure it is not (the tail is cut back) and the log takes no
  // further saves if that cut failed too.
  Status Append(std::span<const LoggedPage> changed, PageNumber page_count);
  // True when the log has grown past its checkpoint size (never inside a
  // transaction: a checkpoint would put its saves into the file).
  bool WantsCheckpoint() const {
    return !transaction_.has_value() && end_ >= options_.checkpoint_bytes;
  }

  // A transaction: the saves appended from BeginTransaction to
  // CommitTransaction count as one. Their frames go to the log without the
  // commit mark, so an open after a crash ignores all of them until the
  // commit's own frame follows; this process reads them at once. After
  // CommitTransaction returns, a killed process loses none of them.
  // RollbackTransaction forgets them and returns the pages they changed,
  // whose cached images the caller drops. Closing the log rolls back an open
  // transaction.
  Status BeginTransaction();
  Status CommitTransaction();
  Result<std::vector<PageNumber>> RollbackTransaction();
  bool in_transaction() const { return transaction_.has_value(); }
  // Copies every logged page into the database file and starts the log again.
  // After a failure the log still holds every save.
  Status Checkpoint();
  // A checkpoint when one is due. The saves are in the log whatever happens
  // here; a checkpoint that fails is tried again at the next one due, and at
  // the close.
  void CheckpointIfDue() {
    if (WantsCheckpoint()) {
      (void)Checkpoint();
    }
  }
  // Checkpoints and removes the log. Afterwards the object takes no saves.
  Status Close();

  const LogStats& stats() const { return stats_; }
  // The counts of every log of this process that has closed, for
  // benchmarks that run a whole program's work.
  static LogStats& ClosedLogTotals();
  const std::string& path() const { return path_; }

  // Points inside the log's work, for tests that kill the process there.
  enum class Step {
    kAppended,        // a save's frames written
    kLogSynced,       // a checkpoint synced the log
    kPageCopied,      // a checkpoint wrote a run of pages
    kDatabaseSynced,  // a checkpoint synced the database file
    kRestarted,       // a checkpoint started the log again
  };
  using StepHookFn = void (*)(Step);
  static void SetStepHookForTesting(StepHookFn hook) { StepHook() = hook; }

 private:
  // Where a page's newest image is: an optional whole frame, then ranges.
  struct PageFrames {
    std::uint64_t base_sum = 0;  // the page in the file when the log began
    std::uint64_t whole = 0;     // payload offset of the last whole frame; 0: none
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges;  // payload offset, size
    std::uint64_t range_bytes = 0;                                // the payloads of `ranges`
    bool new_page = false;                                        // past the file's end then
    // A read rebuilt the page through kLongRangeChain frames or more.
    bool read_long = false;
    // A range frame since the last whole one moves bytes: applied to the
    // page it was made for only, never again to the file's copy once a
    // checkpoint may have written it.
    bool moved = false;
  };
  // The logged pages: their records side by side, found through a table
  // indexed by page number (a few bytes a page of the file), so that the
  // lookups every save and read make cost no hashing and no chase through
  // nodes. Records move when one is erased or the table grows: hold none
  // across a change.
  class PageMap {
   public:
    using Entry = std::pair<PageNumber, PageFrames>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t count(PageNumber number) const { return At(number) != kNone ? 1 : 0; }
    iterator find(PageNumber number) {
      const std::uint32_t at = At(number);
      return at != kNone ? entries_.begin() + static_cast<std::ptrdiff_t>(at) : entries_.end();
    }
    // The record of `number`, made empty when there is none.
    PageFrames& operator[](PageNumber number);
    void erase(PageNumber number);
    void clear();

   private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t At(PageNumber number) const {
      return number < index_.size() ? index_[number] : kNone;
    }
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> index_;  // page number -> its entry
  };
  // Where the log stood when a transaction began, and what it held of each
  // page before the transaction's first frame of it (nothing: no entry).
  struct TransactionStart {
    std::uint64_t end = 0;
    std::uint64_t running = 0;
    PageNumber page_count = 0;
    std::unordered_map<PageNumber, std::optional<PageFrames>> before;
  };
  // Writes a frame without a page (a checkpoint's or a commit's mark).
  Status AppendMark(std::uint8_t kind);
  // Logs the pages whose frames move bytes whole, so that a checkpoint
  // stopped half way can be finished from the log alone.
  Status LogMovedPagesWhole();

  WriteAheadLog(PageIo& pages, LogFiles& files, LogOptions options, std::string path,
                std::unique_ptr<platform::RandomAccessFile> file);
  Status Sync();
  // Syncs when the last sync is sync_interval old.
  Status SyncIfDue();
  Status CopyIntoDatabase();
  // The moved pages whole, the checkpoint's mark, the log synced and the
  // pages copied into the file: what a checkpoint and a close share.
  Status CopyUnderMark();
  // The newest image of `number`: the cache's copy, else the log's.
  Status NewestImage(PageNumber number, std::span<std::byte> out);
  // The newest image of a logged page from its frames; with `base_in_out`,
  // `out` holds the file's image of it already where the frames need it.
  // With `blocks`, the frames are read through them.
  Status BuildNewest(PageNumber number, PageFrames& frames, std::span<std::byte> out,
                     bool base_in_out, LogBlocks* blocks = nullptr);
  // True when the page's frames are ranges over the file's image of it.
  bool NeedsFileBase(PageNumber number, const PageFrames& frames) const;
  Status Restart();
  // Empty when the log belongs to the file as it is; else why not.
  Result<std::string> CheckBelongs(bool checkpoint_begun);
  std::vector<std::byte> HeaderBytes() const;
  void Hook(Step step) const {
    if (StepHook() != nullptr) {
      StepHook()(step);
    }
  }
  static StepHookFn& StepHook();

  PageIo& pages_;
  LogFiles& files_;
  LogOptions options_;
  std::string path_;
  std::unique_ptr<platform::RandomAccessFile> file_;
  bool writable_ = false;
  bool broken_ = false;      // a failed save could not be cut back
  bool synced_dir_ = false;  // the log's directory entry is durable
  std::uint32_t salt_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t base_pages_ = 0;
  std::uint64_t base_page0_sum_ = 0;
  std::uint64_t end_ = 0;      // where the next frame goes
  std::uint64_t running_ = 0;  // running checksum of the last frame
  std::uint64_t synced_end_ = 0;
  std::uint64_t written_back_ = 0;  // the log's bytes before this were handed to the disc
  PageNumber page_count_ = 0;
  PageMap pages_in_log_;
  std::chrono::steady_clock::time_point last_sync_;
  // One save's frames, reused: room for its pages whole, never filled first.
  PageBytes buffer_;
  // A frame of the save being built.
  struct Pending {
    PageNumber number;
    std::size_t frame;  // offset of the frame in buffer_
    bool whole;
    std::uint32_t payload;
    std::uint64_t base_sum;
    bool new_page;
    bool moved;
  };
  std::vector<Pending> pending_;
  std::vector<std::byte> range_payload_;  // a range frame's payload as it is read, reused
  std::vector<std::byte> zeros_;          // a page of zeros: what a new page is logged against
  std::optional<TransactionStart> transaction_;
  LogStats stats_;
};

}  // namespace tarnlow::jet
