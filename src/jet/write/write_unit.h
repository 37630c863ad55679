// One save of the database: every page it changes, staged in memory and
// handed to the write-ahead log (format/write_ahead_log.h) as one commit, so
// that the database holds either all of them or none, even when the process
// dies in the middle.
//
// Staged pages are decoded copies (copy-on-write over PageIo): reads through
// the unit see the unit's own changes, reads through PageIo see the saves
// committed before. Commit appends the changed pages to the log in one write;
// the database file itself changes only at the log's checkpoints.
// doc/jet-write.md tells the whole story.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/errors.h"
#include "jet/format/page_io.h"
#include "jet/format/row_locator.h"
#include "jet/format/write_ahead_log.h"
#include "platform/random_access_file.h"
#include "platform/status.h"

namespace tarnlow::jet {

// The global usage map: row 0 of page 1, an inline map whose set bits mark
// pages that are free (or past the end of the file).
inline constexpr RowLocator kGlobalUsageMap{1, 0};

// Failure numbers of the write path (kErrorNotWritable is in errors.h, and
// kErrorLog, 2101, in write_ahead_log.h).
inline constexpr std::int32_t kErrorValueRefused = 2103;  // a value the column cannot take
inline constexpr std::int32_t kErrorRequired = 2104;      // null in a required column
inline constexpr std::int32_t kErrorDuplicateKey = 2105;  // a unique index refuses the row
inline constexpr std::int32_t kErrorRowTooLarge = 2106;   // the row does not fit on a page
inline constexpr std::int32_t kErrorUnitTooLarge = 2107;  // a save stages more than the budget

// What one unit may stage in memory. A statement is one unit and must land
// whole, so one that needs more is refused rather than split.
inline constexpr std::size_t kMaxStagedBytes = std::size_t{64} << 20;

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

  // Hands every staged page to the log as one all-or-nothing save (see
  // above). After success the save stays, whatever fails later, and the unit
  // is empty and can be used for another save; after a failure the database
  // is as before the unit, and the unit is empty too. A checkpoint that the
  // save makes due and that fails does not fail the save: the log keeps it.
  Status Commit();
  // Drops every staged page; the file is untouched.
  void Abandon();

 private:
  Result<PageBytes*> Stage(PageNumber number, std::string_view table);
  Status CheckBudget() const;

  PageIo& pages_;
  std::uint64_t id_;
  PageNumber page_count_;
  // Decoded images, with the page as the last save left it (nullptr for a
  // page new to the file). The buffers come from the PageIo and go back to
  // it, and the maps' nodes from its unit memory, so that a save in the
  // steady state allocates none of them.
  struct Staged {
    PageBytes bytes;
    PageRef before;
  };
  std::pmr::map<PageNumber, Staged> staged_;
  // The pages read, kept alive for the spans handed out until the unit
  // commits or ends. Reads look here after the staged pages, so a copy of a
  // page staged since is never handed out. Open addressing by page number:
  // cheaper than a tree for the dozen pages a save reads, again and again.
  class ReadPages {
   public:
    // Takes the slots `kept` holds (all free) and gives them back, free, at
    // the end.
    explicit ReadPages(std::pmr::vector<UnitReadSlot>& kept);
    ~ReadPages();
    ReadPages(const ReadPages&) = delete;
    ReadPages& operator=(const ReadPages&) = delete;
    const PageRef* Find(PageNumber number) const;
    // REQUIRES: `number` is not held yet.
    const PageRef& Add(PageNumber number, PageRef page);
    void Clear();

   private:
    using Slot = UnitReadSlot;
    static constexpr std::size_t kKeptSlots = 256;
    std::size_t Home(PageNumber number) const {
      return static_cast<std::size_t>((std::uint64_t{number} * 0x9E3779B97F4A7C15ull) >>
                                      (64 - bits_));
    }
    std::pmr::vector<Slot>& kept_;
    std::pmr::vector<Slot> slots_;  // 2^bits_ of them, at most half held
    unsigned bits_ = 0;
    std::size_t held_ = 0;
  };
  ReadPages read_copies_;
};

}  // namespace tarnlow::jet
