// One save of the database: every page it changes, staged in memory and
// written so that the file holds either all of them or none, even when the
// process dies between two writes.
//
// Staged pages are decoded copies (copy-on-write over PageIo): reads through
// the unit see the unit's own changes, reads through PageIo see the file. At
// Commit the original images of the pages about to be overwritten go to a
// rollback journal beside the file (FILE + kJournalSuffix, format below); the
// journal is made durable, then the pages are written (RC4-encoded again when
// the database has a key), the file synced, and the journal deleted. A journal
// left behind by a dead process is "hot": RecoverDatabaseFile puts its pages
// back before anything reads the file. doc/jet-write.md tells the whole story.
//
// Rollback journal:
//   OFFSET  SIZE  DESCRIPTION
//   0       16    magic "TarnlowJetJrnl1\0"
//   16      4     page size
//   20      4     page count of the database file before the save
//   24      4     number of page records R
//   28      4     reserved (0)
//   32      8     FNV-1a 64 over every byte of the records
//   40      8     FNV-1a 64 over bytes [0, 40) of this header
//   48      ...   R records: 4-byte page number, then the page as stored
// A journal whose checksums do not hold was never completed, so the database
// was not yet touched, or its save ended and cleared the header: it is deleted
// and nothing is rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"
#include "platform/random_access_file.h"
#include "platform/status.h"

namespace tarnlow::jet {

inline constexpr std::string_view kJournalMagic{"TarnlowJetJrnl1\0", 16};
inline constexpr std::size_t kJournalMagicOffset = 0;
inline constexpr std::size_t kJournalPageSizeOffset = 16;
inline constexpr std::size_t kJournalPageCountOffset = 20;
inline constexpr std::size_t kJournalRecordCountOffset = 24;
inline constexpr std::size_t kJournalRecordsSumOffset = 32;
inline constexpr std::size_t kJournalHeaderSumOffset = 40;
inline constexpr std::size_t kJournalHeaderSize = 48;
inline constexpr std::size_t kJournalRecordPageOffset = 0;
inline constexpr std::size_t kJournalRecordImageOffset = 4;
static_assert(kJournalHeaderSumOffset + 8 == kJournalHeaderSize);

// The global usage map: row 0 of page 1, an inline map whose set bits mark
// pages that are free (or past the end of the file).
inline constexpr RowLocator kGlobalUsageMap{1, 0};

// Failure numbers of the write path.
inline constexpr std::int32_t kErrorJournal = 2101;       // the journal could not be written/read
inline constexpr std::int32_t kErrorNotWritable = 2102;   // opened read-only, or cannot be written
inline constexpr std::int32_t kErrorValueRefused = 2103;  // a value the column cannot take
inline constexpr std::int32_t kErrorRequired = 2104;      // null in a required column
inline constexpr std::int32_t kErrorDuplicateKey = 2105;  // a unique index refuses the row
inline constexpr std::int32_t kErrorRowTooLarge = 2106;   // the row does not fit on a page
inline constexpr std::int32_t kErrorUnitTooLarge = 2107;  // a save stages more than the budget

// What one unit may stage in memory. A statement is one unit and must land
// whole, so one that needs more is refused rather than split.
inline constexpr std::size_t kMaxStagedBytes = std::size_t{64} << 20;

// Rolls back a hot journal of `database_path`, if there is one, before the
// file is opened with `access`. A complete journal's pages are written back,
// the file cut to its old length and synced, and the journal deleted; an
// incomplete one is deleted. Fails with kErrorNotWritable (a clear
// description naming the file) when a journal needs rolling back and the file
// cannot be written, with the file's own lock failure while another process
// holds it for writing, and with kErrorJournal on an unreadable journal.
Status RecoverDatabaseFile(const std::string& database_path);

class WriteUnit {
 public:
  // Begins a unit over `pages`. REQUIRES: pages.writable(); the unit must not
  // outlive `pages`, and only one unit may be open over it at a time.
  explicit WriteUnit(PageIo& pages);
  ~WriteUnit();  // abandons an uncommitted unit
  WriteUnit(const WriteUnit&) = delete;
  WriteUnit& operator=(const WriteUnit&) = delete;

  PageIo& pages() { return pages_; }
  const PageIo& pages() const { return pages_; }
  // Tells units apart for caches that follow one unit's view (never reused).
  std::uint64_t id() const { return id_; }
  std::size_t page_size() const { return pages_.page_size(); }
  // Pages the file will have after Commit.
  PageNumber page_count() const { return page_count_; }

  // The page as this unit sees it (staged copy, else the file's). The span
  // stays valid until that page is next modified, or the unit ends.
  Result<std::span<const std::byte>> Read(PageNumber number, std::string_view table = {});
  // A writable staged copy of the page (made on first use). The span stays
  // valid until Commit or Abandon.
  Result<std::span<std::byte>> Modify(PageNumber number, std::string_view table = {});
  bool IsStaged(PageNumber number) const { return staged_.count(number) != 0; }

  // Staging a page past kMaxStagedBytes fails with kErrorUnitTooLarge.
  std::size_t staged_pages() const { return staged_.size(); }

  // A page for new content, zero-filled and staged: a free page of the global
  // usage map when there is one, else a page past the end of the file. The
  // global map follows.
  Result<PageNumber> Allocate();
  // Marks `number` free in the global usage map and zeroes it (a page past
  // the map's window stays allocated: it is lost space, never a risk).
  Status Free(PageNumber number);

  // Writes every staged page as one all-or-nothing change (see above). After
  // success the unit is empty and can be used for another save; after a
  // failure the file is as before the unit (rolled back at once when the
  // process lives, or on the next open) and the unit is empty too.
  Status Commit();
  // Drops every staged page; the file is untouched.
  void Abandon();

  // Points inside Commit, for tests that kill the process there.
  enum class CommitStep { kJournalWritten, kPageWritten, kDatabaseSynced };
  using CommitHookFn = void (*)(CommitStep);
  static void SetCommitHookForTesting(CommitHookFn hook) { CommitHook() = hook; }

 private:
  Result<std::vector<std::byte>*> Stage(PageNumber number, std::string_view table);
  Status CheckBudget() const;
  Status OpenJournal(const std::string& journal_path);
  Status WriteJournal(const std::string& journal_path);
  Status ClearJournal();
  Status RollBackInProcess(const std::string& journal_path);

  static CommitHookFn& CommitHook();

  PageIo& pages_;
  std::uint64_t id_;
  PageNumber page_count_;
  std::map<PageNumber, std::vector<std::byte>> staged_;  // decoded images
  std::map<PageNumber, PageRef> read_copies_;            // pages read, kept alive
};

}  // namespace tarnlow::jet
