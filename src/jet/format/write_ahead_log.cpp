#include "jet/format/write_ahead_log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <system_error>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/checksum.h"
#include "jet/format/errors.h"
#include "jet/format/rc4.h"
#include "platform/durable_file.h"

namespace tarnlow::jet {
namespace {

// Pages a checkpoint writes with one call.
constexpr std::size_t kCheckpointRunPages = 64;
// A checkpoint's call also writes up to this many pages that the log does not
// hold between two that it does, as the file has them. Logged pages lie
// scattered (a few in each stretch of the file), and a system with large
// pages in its cache takes a write, and the disc a request, for every
// stretch: with the gaps filled, the standard installation's 8,600 writes
// of one or two pages become 2,600, and its copy and sync take 40 % less,
// for 75 % more bytes written. A page written over with the bytes it holds
// is safe at any moment of a power cut.
constexpr std::size_t kCheckpointGapPages = 4;
// The log is handed to the disc in pieces of this size as it grows, so that
// its syncs (once a second, at a checkpoint) find it mostly written.
constexpr std::uint64_t kWriteBackBytes = 1 << 20;
// A page whose ranges would take more than this many quarters of a page is
// logged whole. Ranges of up to three quarters still save the rest (new data
// pages, pages split or freed, filled by one save); reads stay bounded by
// the chain's cut at a page of ranges.
constexpr std::size_t kRangePayloadLimitQuarters = 3;
// Pages of a checkpoint interrupted by a power cut that may be torn: neither
// as the log began nor as the checkpoint writes them. A file in which more
// are unlike both is another file.
constexpr std::size_t kMaxTornPages = 16;
// No file has pages past this one (three bytes number them): a frame that
// names one is not this program's, and the page map is sized by the
// numbers it holds.
constexpr PageNumber kMaxPageNumber = 0xFFFFFF;
// Recovery reads the log in windows of this size.
constexpr std::size_t kScanWindow = std::size_t{1} << 20;

Failure LogFailure(const std::string& log, const std::string& what) {
  return Failure{kErrorLog, "Журнал записи «" + log + "»: " + what};
}

std::uint32_t NewSalt() {
  std::random_device device;
  std::uint32_t salt = device();
  return salt == 0 ? 1 : salt;
}

// The page as the file stores it: RC4-encoded when the database has a key.
void EncodeForFile(std::uint32_t key, PageNumber number, std::span<std::byte> page) {
  if (key != 0 && number != 0) {
    Rc4Apply(key ^ number, page);
  }
}

std::uint64_t StoredSum(std::uint32_t key, PageNumber number, std::span<const std::byte> decoded,
                        std::vector<std::byte>& scratch) {
  if (key == 0 || number == 0) {
    return Checksum(kChecksumSeed, decoded);
  }
  scratch.assign(decoded.begin(), decoded.end());
  EncodeForFile(key, number, scratch);
  return Checksum(kChecksumSeed, scratch);
}

// The running checksum after a frame: over the one before, the frame's
// header up to its own checksum, and its payload.
std::uint64_t FrameSum(std::uint64_t running, std::span<const std::byte> frame_header,
                       std::span<const std::byte> payload) {
  return Checksum(Checksum(running, frame_header.first(kFrameSumOffset)), payload);
}

std::uint64_t Load64(const std::byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool WordDiffers(const std::byte* a, const std::byte* b) {
  return Load64(a) != Load64(b);
}

// The first and the last byte at which two words that differ differ,
// counted from the first byte in memory.
std::size_t FirstDifferentByte(const std::byte* a, const std::byte* b) {
  const std::uint64_t x = Load64(a) ^ Load64(b);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(x)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(x)) / 8;
  }
}
std::size_t LastDifferentByte(const std::byte* a, const std::byte* b) {
  const std::uint64_t x = Load64(a) ^ Load64(b);
  if constexpr (std::endian::native == std::endian::little) {
    return 7 - static_cast<std::size_t>(std::countl_zero(x)) / 8;
  } else {
    return 7 - static_cast<std::size_t>(std::countr_zero(x)) / 8;
  }
}

bool BlockEqual(const std::byte* a, const std::byte* b) {
  return ((Load64(a) ^ Load64(b)) | (Load64(a + 8) ^ Load64(b + 8)) |
          (Load64(a + 16) ^ Load64(b + 16)) | (Load64(a + 24) ^ Load64(b + 24))) == 0;
}

// Bytes of a range that stood elsewhere in the page before: an index entry
// put in or taken out moves every entry behind it, and the entry next to it
// is often encoded anew (its shared prefix changes). Such a range is logged
// as one move and the bytes around it that are new, not as the whole range.
struct Move {
  std::size_t to = 0;     // the moved bytes are [to, to + length) of `after`
  std::ptrdiff_t by = 0;  // where they stood in `before`: at to + by
  std::size_t length = 0;
};
constexpr std::size_t kMinShiftedRange = 64;
constexpr std::size_t kSkipChunk = 256;
constexpr std::size_t kShiftProbe = 8;
// Farther than any one index entry moves its neighbours.
constexpr std::size_t kMaxShift = 512;
// Fewer bytes moved save less than the move costs to find and to log.
constexpr std::size_t kMinMoved = 32;

// The longest run of [begin, end) of `b` through the probe's word at `at`
// that stood `by` bytes away in `a`. Its source lies at `begin` or above: the
// move is applied before the range's literal bytes, after the ranges below
// it, so the page holds `a` there then and `b` below `begin`.
Move ExtendMatch(const std::byte* a, const std::byte* b, std::size_t begin, std::size_t end,
                 std::size_t size, std::size_t at, std::ptrdiff_t by) {
  const std::size_t low = by < 0 ? begin + static_cast<std::size_t>(-by) : begin;
  const std::size_t high = by > 0 ? std::min(end, size - static_cast<std::size_t>(by)) : end;
  // Offsets in `a` are those in `b` plus `by`, in the unsigned arithmetic
  // of offsets (the sums stay within the page).
  const std::size_t shift = static_cast<std::size_t>(by);
  std::size_t from = at;
  // Moved runs are long (the tail of a leaf): the library's compare a chunk
  // at a time, then four words, one, a byte.
  while (from >= low + kSkipChunk &&
         std::memcmp(b + from - kSkipChunk, a + (from - kSkipChunk + shift), kSkipChunk) == 0) {
    from -= kSkipChunk;
  }
  while (from >= low + 32 && BlockEqual(b + from - 32, a + (from - 32 + shift))) {
    from -= 32;
  }
  while (from >= low + 8 && Load64(b + from - 8) == Load64(a + (from - 8 + shift))) {
    from -= 8;
  }
  while (from > low && b[from - 1] == a[from - 1 + shift]) {
    --from;
  }
  std::size_t to = at + kShiftProbe;
  while (to + kSkipChunk <= high && std::memcmp(b + to, a + (to + shift), kSkipChunk) == 0) {
    to += kSkipChunk;
  }
  while (to + 32 <= high && BlockEqual(b + to, a + (to + shift))) {
    to += 32;
  }
  while (to + 8 <= high && Load64(b + to) == Load64(a + (to + shift))) {
    to += 8;
  }
  while (to < high && b[to] == a[to + shift]) {
    ++to;
  }
  return Move{from, by, to - from};
}

// The longest move found through the range's last word (moved right, new
// bytes before it) or, when that finds little, its first (moved left, new
// bytes after it), at every distance up to kMaxShift. A search from the
// middle too (an entry taken out with the next one encoded anew) made the
// log larger: the pages it found moves in were logged whole at the
// checkpoint instead.
Move FindMove(const std::byte* a, const std::byte* b, std::size_t begin, std::size_t end,
              std::size_t size) {
  const std::size_t length = end - begin;
  const std::size_t farthest = std::min(kMaxShift, length - kShiftProbe);
  Move best;
  // True once the move found is long enough to stop looking.
  const auto consider = [&](std::size_t at, std::ptrdiff_t by) {
    const Move m = ExtendMatch(a, b, begin, end, size, at, by);
    if (m.length > best.length) {
      best = m;
    }
    return best.length * 2 >= length;
  };
  const auto right = [&](std::size_t at) {
    const std::uint64_t word = Load64(b + at);
    const std::size_t last = std::min(farthest, at - begin);
    for (std::size_t by = 1; by <= last; ++by) {
      if (Load64(a + at - by) == word && consider(at, -static_cast<std::ptrdiff_t>(by))) {
        return true;
      }
    }
    return false;
  };
  const auto left = [&](std::size_t at) {
    const std::uint64_t word = Load64(b + at);
    const std::size_t last = std::min(farthest, size - kShiftProbe - at);
    for (std::size_t by = 1; by <= last; ++by) {
      if (Load64(a + at + by) == word && consider(at, static_cast<std::ptrdiff_t>(by))) {
        return true;
      }
    }
    return false;
  };
  if (!right(end - kShiftProbe)) {
    left(begin);
  }
  return best;
}

// AppendRanges found more than its limit: the page goes whole.
constexpr std::size_t kTooManyRanges = ~std::size_t{0};

// Writes the ranges in which `after` differs from `before` at `out`, word
// by word (a range ends at the first equal word after it), and returns their
// size; kTooManyRanges when they would take more than `limit` bytes, which
// `out` must have room for.
// `zeros_before`: `before` is all zeros (a page new to the file), in which
// no bytes can have moved.
std::size_t AppendRanges(std::span<const std::byte> before, std::span<const std::byte> after,
                         std::size_t limit, std::span<std::byte> out, bool& moved,
                         bool zeros_before) {
  const std::size_t size = after.size();
  if (size % 8 != 0 || before.size() != size) {
    return kTooManyRanges;
  }
  const std::byte* a = before.data();
  const std::byte* b = after.data();
  // The bytes written so far: `used` is counted ahead of each write, so that
  // nothing is written past `limit`.
  std::size_t used = 0;
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < size) {
    // Most of a page is as it was: the library's compare skips it fastest.
    while (i + kSkipChunk <= size && std::memcmp(a + i, b + i, kSkipChunk) == 0) {
      i += kSkipChunk;
    }
    while (i + 32 <= size && BlockEqual(a + i, b + i)) {
      i += 32;
    }
    while (i < size && !WordDiffers(a + i, b + i)) {
      i += 8;
    }
    if (i >= size) {
      break;
    }
    const std::size_t begin = i + FirstDifferentByte(a + i, b + i);
    std::size_t next = i + 8;  // the first word after the range that is equal
    while (next < size) {
      // Bytes shifted along the page differ in every word: four at a time.
      std::size_t step = 8;
      if (next + 32 <= size && WordDiffers(a + next, b + next) &&
          WordDiffers(a + next + 8, b + next + 8) && WordDiffers(a + next + 16, b + next + 16) &&
          WordDiffers(a + next + 24, b + next + 24)) {
        step = 32;
      } else if (!WordDiffers(a + next, b + next)) {
        break;
      }
      next += step;
      // A range longer than the limit may still be mostly moved bytes;
      // nothing moves in a page that was zeros.
      if (zeros_before && used + kRangeHeaderSize + (next - begin) > limit) {
        return kTooManyRanges;
      }
    }
    const std::size_t end = next - 8 + LastDifferentByte(a + next - 8, b + next - 8) + 1;
    const auto literal = [&](std::size_t from, std::size_t to) {
      if (from == to) {
        return;
      }
      StoreU16(out, written, static_cast<std::uint16_t>(from));
      StoreU16(out, written + 2, static_cast<std::uint16_t>(to - from));
      std::memcpy(out.data() + written + kRangeHeaderSize, b + from, to - from);
      written += kRangeHeaderSize + (to - from);
    };
    const std::size_t length = end - begin;
    const Move move =
        length >= kMinShiftedRange && !zeros_before ? FindMove(a, b, begin, end, size) : Move{};
    std::size_t moved_cost = kRangeHeaderSize + length;  // none unless it costs less
    if (move.length >= kMinMoved) {
      const std::size_t head = move.to - begin;
      const std::size_t tail = end - move.to - move.length;
      moved_cost = kMoveSize + (head != 0 ? kRangeHeaderSize + head : 0) +
                   (tail != 0 ? kRangeHeaderSize + tail : 0);
    }
    if (moved_cost < kRangeHeaderSize + length) {
      used += moved_cost;
      if (used > limit) {
        return kTooManyRanges;
      }
      moved = true;
      // Bytes moved within the page, then what is new around them.
      StoreU16(out, written, static_cast<std::uint16_t>(move.to));
      StoreU16(out, written + 2, static_cast<std::uint16_t>(kMoveFlag | move.length));
      StoreU16(out, written + 4,
               static_cast<std::uint16_t>(move.to + static_cast<std::size_t>(move.by)));
      written += kMoveSize;
      literal(begin, move.to);
      literal(move.to + move.length, end);
    } else {
      used += kRangeHeaderSize + length;
      if (used > limit) {
        return kTooManyRanges;
      }
      literal(begin, end);
    }
    i = next;
  }
  return written;
}

// True when a range payload moves bytes within its page.
bool RangesMove(std::span<const std::byte> payload) {
  std::size_t at = 0;
  while (at + kRangeHeaderSize <= payload.size()) {
    const std::size_t length = LoadU16(payload, at + 2);
    if ((length & kMoveFlag) != 0) {
      return true;
    }
    at += kRangeHeaderSize + length;
  }
  return false;
}

// Applies a range payload to `page`; fails on a run outside the page.
Status ApplyRanges(std::span<const std::byte> payload, std::span<std::byte> page,
                   const std::string& log, PageNumber number) {
  std::size_t at = 0;
  while (at < payload.size()) {
    if (at + kRangeHeaderSize > payload.size()) {
      return LogFailure(log, "кадр страницы " + std::to_string(number) + " обрезан");
    }
    const std::size_t offset = LoadU16(payload, at);
    const std::size_t length = LoadU16(payload, at + 2);
    if ((length & kMoveFlag) != 0) {
      const std::size_t moved = length & ~std::size_t{kMoveFlag};
      if (at + kMoveSize > payload.size()) {
        return LogFailure(log, "кадр страницы " + std::to_string(number) + " обрезан");
      }
      const std::size_t from = LoadU16(payload, at + 4);
      if (offset + moved > page.size() || from + moved > page.size()) {
        return LogFailure(log, "кадр страницы " + std::to_string(number) + " выходит за страницу");
      }
      std::memmove(page.data() + offset, page.data() + from, moved);
      at += kMoveSize;
      continue;
    }
    at += kRangeHeaderSize;
    if (at + length > payload.size() || offset + length > page.size()) {
      return LogFailure(log, "кадр страницы " + std::to_string(number) + " выходит за страницу");
    }
    std::memcpy(page.data() + offset, payload.data() + at, length);
    at += length;
  }
  return Status::Ok();
}

class PlatformFiles final : public LogFiles {
 public:
  bool Exists(const std::string& path) override { return platform::PathExists(path); }
  Result<std::unique_ptr<platform::RandomAccessFile>> Open(const std::string& path,
                                                           platform::FileAccess access,
                                                           bool create) override {
    if (create) {
      JET_RETURN_IF_ERROR(platform::CreateEmptyFile(path, false));
    }
    return platform::OpenRandomAccessFile(path, access);
  }
  Status Remove(const std::string& path) override { return platform::RemoveFile(path); }
  // The log's space is given back off the closing thread where it can be.
  Status RemoveOpen(const std::string& path,
                    std::unique_ptr<platform::RandomAccessFile> file) override {
    return platform::RemoveOpenFile(path, std::move(file));
  }
  Status Rename(const std::string& from, const std::string& to) override {
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), error);
    if (error) {
      return Failure{platform::kFileErrorIo,
                     "Не удалось переименовать «" + from + "» в «" + to + "»"};
    }
    return platform::SyncDirectoryOf(to);
  }
  Status SyncDirectoryOf(const std::string& path) override {
    return platform::SyncDirectoryOf(path);
  }
};

// A file in memory that outlives its handles, as a file on a disc does.
class SharedMemoryFile final : public platform::RandomAccessFile {
 public:
  SharedMemoryFile(std::string path, std::shared_ptr<std::vector<std::byte>> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  Result<std::uint64_t> Size() override { return std::uint64_t{bytes_->size()}; }
  Status ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset > bytes_->size() || bytes_->size() - offset < out.size()) {
      return Failure{platform::kFileErrorIo, "Файл «" + path_ + "» короче, чем ожидалось"};
    }
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return Status::Ok();
  }
  Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
    if (bytes_->size() < offset + data.size()) {
      bytes_->resize(static_cast<std::size_t>(offset + data.size()));
    }
    std::copy(data.begin(), data.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(offset));
    return Status::Ok();
  }
  Status Truncate(std::uint64_t size) override {
    bytes_->resize(static_cast<std::size_t>(size));
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  std::shared_ptr<std::vector<std::byte>> bytes_;
};

class MemoryFiles final : public LogFiles {
 public:
  bool Exists(const std::string& path) override { return files_.count(path) != 0; }
  Result<std::unique_ptr<platform::RandomAccessFile>> Open(const std::string& path,
                                                           platform::FileAccess,
                                                           bool create) override {
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (!create) {
        return Failure{platform::kFileErrorNotFound, "Файл «" + path + "» не найден"};
      }
      it = files_.emplace(path, std::make_shared<std::vector<std::byte>>()).first;
    } else if (create) {
      it->second->clear();
    }
    return std::unique_ptr<platform::RandomAccessFile>(
        std::make_unique<SharedMemoryFile>(path, it->second));
  }
  Status Remove(const std::string& path) override {
    files_.erase(path);
    return Status::Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    auto it = files_.find(from);
    if (it != files_.end()) {
      files_[to] = it->second;
      files_.erase(it);
    }
    return Status::Ok();
  }
  Status SyncDirectoryOf(const std::string&) override { return Status::Ok(); }

 private:
  std::map<std::string, std::shared_ptr<std::vector<std::byte>>> files_;
};

// Reads the log front to back through a window, for recovery.
class LogScanner {
 public:
  LogScanner(platform::RandomAccessFile& file, std::uint64_t size) : file_(file), size_(size) {}
  // Bytes [offset, offset + n) of the log; nullopt past its end.
  Result<std::optional<std::span<const std::byte>>> Get(std::uint64_t offset, std::size_t n) {
    if (offset > size_ || size_ - offset < n) {
      return std::optional<std::span<const std::byte>>();
    }
    if (offset < window_start_ || offset + n > window_start_ + window_.size()) {
      window_start_ = offset;
      window_.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(size_ - offset, std::max<std::size_t>(kScanWindow, n))));
      JET_RETURN_IF_ERROR(file_.ReadAt(offset, window_));
    }
    return std::optional<std::span<const std::byte>>(std::span<const std::byte>(window_).subspan(
        static_cast<std::size_t>(offset - window_start_), n));
  }

 private:
  platform::RandomAccessFile& file_;
  std::uint64_t size_;
  std::uint64_t window_start_ = 0;
  std::vector<std::byte> window_;
};

}  // namespace

// The log's bytes read a block at a time and a few blocks kept: a checkpoint
// builds the pages in the order of their numbers, and the frames of pages
// near in number lie near in the log (saved together), so one read serves
// many of their frames, where a read a frame made tens of thousands of calls.
// Only for a log that does not change while it is used.
class LogBlocks {
 public:
  LogBlocks(platform::RandomAccessFile& file, std::uint64_t end) : file_(file), end_(end) {}

  // Bytes [offset, offset + n) of the log: a view into a block, or into
  // `spill` when they cross blocks or lie past the end given.
  Result<std::span<const std::byte>> Get(std::uint64_t offset, std::size_t n,
                                         std::vector<std::byte>& spill) {
    const std::uint64_t start = offset - offset % kBlockBytes;
    if (offset + n <= start + kBlockBytes && offset + n <= end_) {
      JET_ASSIGN_OR_RETURN(const std::span<const std::byte> block, Block(start));
      return block.subspan(static_cast<std::size_t>(offset - start), n);
    }
    spill.resize(n);
    if (offset + n > end_) {
      JET_RETURN_IF_ERROR(file_.ReadAt(offset, spill));
      return std::span<const std::byte>(spill);
    }
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::uint64_t at_start = at - at % kBlockBytes;
      JET_ASSIGN_OR_RETURN(const std::span<const std::byte> block, Block(at_start));
      const std::size_t from = static_cast<std::size_t>(at - at_start);
      const std::size_t take = std::min(n - done, block.size() - from);
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from), take,
                  spill.begin() + static_cast<std::ptrdiff_t>(done));
      done += take;
    }
    return std::span<const std::byte>(spill);
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{32} << 10;
  static constexpr std::size_t kBlocks = 16;
  struct Slot {
    std::uint64_t start = 0;
    std::size_t size = 0;  // 0: empty
    std::uint64_t used = 0;
    std::vector<std::byte> bytes;
  };

  // The block at `start` (a multiple of kBlockBytes below end_), read when
  // not kept; the least recently used one gives way.
  Result<std::span<const std::byte>> Block(std::uint64_t start) {
    Slot* victim = &slots_[0];
    for (Slot& slot : slots_) {
      if (slot.size != 0 && slot.start == start) {
        slot.used = ++clock_;
        return std::span<const std::byte>(slot.bytes).first(slot.size);
      }
      if (slot.used < victim->used) {
        victim = &slot;
      }
    }
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, end_ - start));
    victim->bytes.resize(kBlockBytes);
    victim->size = 0;
    JET_RETURN_IF_ERROR(file_.ReadAt(start, std::span(victim->bytes).first(size)));
    victim->start = start;
    victim->size = size;
    victim->used = ++clock_;
    return std::span<const std::byte>(victim->bytes).first(size);
  }

  platform::RandomAccessFile& file_;
  std::uint64_t end_;
  std::uint64_t clock_ = 0;
  std::array<Slot, kBlocks> slots_;
};

WriteAheadLog::PageFrames& WriteAheadLog::PageMap::operator[](PageNumber number) {
  if (const std::uint32_t at = At(number); at != kNone) {
    return entries_[at].second;
  }
  if (number >= index_.size()) {
    index_.resize(std::max<std::size_t>(std::size_t{number} + 1, index_.size() * 2), kNone);
  }
  index_[number] = static_cast<std::uint32_t>(entries_.size());
  return entries_.emplace_back(number, PageFrames{}).second;
}

void WriteAheadLog::PageMap::erase(PageNumber number) {
  const std::uint32_t at = At(number);
  if (at == kNone) {
    return;
  }
  if (at + 1 != entries_.size()) {
    entries_[at] = std::move(entries_.back());
    index_[entries_[at].first] = at;
  }
  entries_.pop_back();
  index_[number] = kNone;
}

void WriteAheadLog::PageMap::clear() {
  for (const Entry& entry : entries_) {
    index_[entry.first] = kNone;
  }
  entries_.clear();
}

std::string LogPath(std::string_view database_path) {
  return std::string(database_path) + std::string(kLogSuffix);
}

LogFiles& PlatformLogFiles() {
  static PlatformFiles files;
  return files;
}

std::unique_ptr<LogFiles> MakeMemoryLogFiles() {
  return std::make_unique<MemoryFiles>();
}

WriteAheadLog::StepHookFn& WriteAheadLog::StepHook() {
  static StepHookFn hook = nullptr;
  return hook;
}

WriteAheadLog::WriteAheadLog(PageIo& pages, LogFiles& files, LogOptions options, std::string path,
                             std::unique_ptr<platform::RandomAccessFile> file)
    : pages_(pages),
      files_(files),
      options_(options),
      path_(std::move(path)),
      file_(std::move(file)),
      writable_(pages.writable()),
      last_sync_(std::chrono::steady_clock::now()) {}

WriteAheadLog::~WriteAheadLog() {
  LogStats& totals = ClosedLogTotals();
  totals.saves += stats_.saves;
  totals.frames += stats_.frames;
  totals.whole_frames += stats_.whole_frames;
  totals.bytes_appended += stats_.bytes_appended;
  totals.syncs += stats_.syncs;
  totals.checkpoints += stats_.checkpoints;
  totals.pages_checkpointed += stats_.pages_checkpointed;
}

LogStats& WriteAheadLog::ClosedLogTotals() {
  static LogStats totals;
  return totals;
}

std::vector<std::byte> WriteAheadLog::HeaderBytes() const {
  std::vector<std::byte> header(kLogHeaderSize);
  std::copy(kLogMagic.begin(), kLogMagic.end(),
            reinterpret_cast<char*>(header.data()) + kLogMagicOffset);
  ByteWriter w(header, Where{path_});
  w.U32(kLogVersionOffset, kLogVersion);
  w.U32(kLogPageSizeOffset, static_cast<std::uint32_t>(pages_.page_size()));
  w.U32(kLogSaltOffset, salt_);
  w.U32(kLogSequenceOffset, sequence_);
  w.U32(kLogBasePagesOffset, base_pages_);
  w.U64(kLogBasePage0SumOffset, base_page0_sum_);
  w.U64(kLogHeaderSumOffset, Checksum(kChecksumSeed, std::span(header).first(kLogHeaderSumOffset)));
  return header;
}

Result<std::unique_ptr<WriteAheadLog>> WriteAheadLog::Create(PageIo& pages, LogFiles& files,
                                                             const LogOptions& options) {
  const std::string path = LogPath(pages.path());
  JET_ASSIGN_OR_RETURN(auto file,
                       files.Open(path, platform::FileAccess::kReadWriteExclusive, true));
  file->ExpectAppends();
  std::unique_ptr<WriteAheadLog> log(
      new WriteAheadLog(pages, files, options, path, std::move(file)));
  log->sequence_ = 0;
  log->page_count_ = pages.page_count();
  JET_RETURN_IF_ERROR(log->Restart());
  return log;
}

Status WriteAheadLog::Restart() {
  ++sequence_;
  salt_ = NewSalt();
  base_pages_ = page_count_;
  std::vector<std::byte> page0(pages_.page_size());
  JET_RETURN_IF_ERROR(pages_.file().ReadAt(0, page0));
  base_page0_sum_ = Checksum(kChecksumSeed, page0);
  pages_in_log_.clear();
  const std::vector<std::byte> header = HeaderBytes();
  JET_RETURN_IF_ERROR(file_->WriteAt(0, header));
  // Durable before any frame of the new start: frames written over the old
  // ones must never be read against the old header after a power cut.
  JET_RETURN_IF_ERROR(Sync());
  // What lies past the header is stale; cutting it keeps the log small.
  JET_RETURN_IF_ERROR(file_->Truncate(kLogHeaderSize));
  end_ = kLogHeaderSize;
  running_ = LoadU64(header, kLogHeaderSumOffset);
  synced_end_ = end_;
  written_back_ = end_;
  return Status::Ok();
}

Status WriteAheadLog::Sync() {
  JET_RETURN_IF_ERROR(file_->Sync());
  ++stats_.syncs;
  if (!synced_dir_) {
    // The log's own entry in its folder: a log synced but lost with its
    // folder's entry would lose the saves it holds.
    JET_RETURN_IF_ERROR(files_.SyncDirectoryOf(path_));
    synced_dir_ = true;
  }
  synced_end_ = end_;
  last_sync_ = std::chrono::steady_clock::now();
  return Status::Ok();
}

Status WriteAheadLog::Append(std::span<const LoggedPage> changed, PageNumber page_count) {
  if (!writable_ || broken_) {
    return LogFailure(path_, broken_ ? "прежняя ошибка записи не исправлена; закройте базу, "
                                       "при следующем открытии она будет восстановлена"
                                     : "база данных открыта только для чтения");
  }
  const std::size_t page_size = pages_.page_size();
  const std::uint32_t key = pages_.database_key();
  // Room for every page whole; the buffer is not filled first, so the room
  // costs nothing until frames are written into it.
  std::size_t room = 0;
  for (const LoggedPage& page : changed) {
    room += kFrameHeaderSize + std::max(page_size, page.after.size());
  }
  if (buffer_.size() < room) {
    buffer_.clear();
    buffer_.resize(room);
  }
  const std::span<std::byte> room_at = std::span(buffer_).first(room);
  std::size_t length = 0;
  pending_.clear();
  std::vector<std::byte> scratch;
  for (const LoggedPage& page : changed) {
    const auto known = pages_in_log_.find(page.number);
    bool whole = page.whole;
    if (known != pages_in_log_.end()) {
      const PageFrames& frames = known->second;
      whole = whole || frames.range_bytes >= kRangeChainPages * page_size ||
              frames.ranges.size() >= kMaxRangeFrames ||
              (frames.read_long && frames.ranges.size() >= kLongRangeChain);
    }
    const std::size_t frame = length;
    const std::span<std::byte> payload_at =
        room_at.subspan(frame + kFrameHeaderSize, std::max(page_size, page.after.size()));
    std::size_t payload = 0;
    bool moved = false;
    if (!whole) {
      // A page new to the database was all zeros before: its frame holds
      // what the save wrote into it, which is often much less than a page.
      if (page.before.empty() && zeros_.size() != page_size) {
        zeros_.assign(page_size, std::byte{0});
      }
      const std::span<const std::byte> before = page.before.empty() ? zeros_ : page.before;
      payload = AppendRanges(before, page.after, page_size / 4 * kRangePayloadLimitQuarters,
                             payload_at, moved, page.before.empty());
      if (payload == kTooManyRanges) {
        whole = true;
      } else if (payload == 0) {
        continue;  // nothing changed in this page
      }
    }
    if (whole) {
      std::memcpy(payload_at.data(), page.after.data(), page.after.size());
      payload = page.after.size();
    }
    length += kFrameHeaderSize + payload;
    Pending p{page.number, frame, whole,          static_cast<std::uint32_t>(payload),
              0,           false, moved && !whole};
    if (known != pages_in_log_.end()) {
      p.base_sum = known->second.base_sum;
      p.new_page = known->second.new_page;
    } else if (page.number >= base_pages_ || page.before.empty()) {
      p.new_page = true;
    } else {
      // The page's image before this save is the file's: the log had none.
      p.base_sum = StoredSum(key, page.number, page.before, scratch);
    }
    pending_.push_back(p);
  }
  if (pending_.empty()) {
    return Status::Ok();
  }
  const std::span<const std::byte> frames = std::span(buffer_).first(length);
  std::uint64_t running = running_;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const Pending& p = pending_[i];
    const std::span<std::byte> head = room_at.subspan(p.frame, kFrameHeaderSize);
    StoreU32(head, kFramePageOffset, p.number);
    // A transaction's frames wait for its commit frame.
    const bool last = i + 1 == pending_.size() && !transaction_.has_value();
    StoreU32(head, kFrameCommitOffset, last ? page_count : 0);
    head[kFrameKindOffset] = static_cast<std::byte>(p.whole ? kFrameWholePage : kFrameRanges);
    head[kFrameNewPageOffset] = static_cast<std::byte>(p.new_page ? 1 : 0);
    StoreU16(head, kFrameNewPageOffset + 1, 0);
    StoreU32(head, kFramePayloadSizeOffset, p.payload);
    StoreU64(head, kFrameBaseSumOffset, p.base_sum);
    StoreU32(head, kFrameSaltOffset, salt_);
    StoreU32(head, kFrameSequenceOffset, sequence_);
    running = FrameSum(running, frames.subspan(p.frame, kFrameHeaderSize),
                       frames.subspan(p.frame + kFrameHeaderSize, p.payload));
    StoreU64(head, kFrameSumOffset, running);
  }
  if (Status written = file_->WriteAt(end_, frames); !written.ok()) {
    // The frames may be in the file in part or whole: cut them off, so that
    // a save reported as failed never comes back at the next open.
    if (!file_->Truncate(end_).ok()) {
      broken_ = true;
    }
    return written;
  }
  for (const Pending& p : pending_) {
    if (transaction_.has_value()) {
      // What the log held of the page before the transaction's first frame
      // of it.
      const auto [before, first] = transaction_->before.try_emplace(p.number);
      if (first) {
        if (const auto held = pages_in_log_.find(p.number); held != pages_in_log_.end()) {
          before->second = held->second;
        }
      }
    }
    // Looked up again: a record made for a page before this one may have
    // moved the others.
    PageFrames& held = pages_in_log_[p.number];
    held.base_sum = p.base_sum;
    held.new_page = p.new_page;
    const std::uint64_t payload_at = end_ + p.frame + kFrameHeaderSize;
    if (p.whole) {
      held.whole = payload_at;
      held.ranges.clear();
      held.range_bytes = 0;
      held.read_long = false;
      held.moved = false;
    } else {
      held.ranges.emplace_back(payload_at, p.payload);
      held.range_bytes += p.payload;
      held.moved = held.moved || p.moved;
    }
  }
  end_ += length;
  running_ = running;
  page_count_ = page_count;
  ++stats_.saves;
  stats_.frames += pending_.size();
  for (const Pending& p : pending_) {
    stats_.whole_frames += p.whole ? 1 : 0;
  }
  stats_.bytes_appended += length;
  if (end_ - written_back_ >= kWriteBackBytes) {
    file_->StartWriteBack(written_back_, end_ - written_back_);
    written_back_ = end_;
  }
  Hook(Step::kAppended);
  return SyncIfDue();
}

Status WriteAheadLog::SyncIfDue() {
  if (std::chrono::steady_clock::now() - last_sync_ >= options_.sync_interval) {
    if (Status synced = Sync(); !synced.ok()) {
      // What the disc has of the log is unknown now: no save may follow.
      broken_ = true;
      return synced;
    }
  }
  return Status::Ok();
}

Status WriteAheadLog::AppendMark(std::uint8_t kind) {
  std::vector<std::byte> mark(kFrameHeaderSize);
  ByteWriter w(mark, Where{path_});
  w.U32(kFrameCommitOffset, page_count_);
  w.U8(kFrameKindOffset, kind);
  w.U32(kFrameSaltOffset, salt_);
  w.U32(kFrameSequenceOffset, sequence_);
  const std::uint64_t running = FrameSum(running_, mark, {});
  w.U64(kFrameSumOffset, running);
  JET_RETURN_IF_ERROR(w.status());
  if (Status written = file_->WriteAt(end_, mark); !written.ok()) {
    if (!file_->Truncate(end_).ok()) {
      broken_ = true;
    }
    return written;
  }
  end_ += mark.size();
  running_ = running;
  return Status::Ok();
}

Status WriteAheadLog::BeginTransaction() {
  if (!writable_ || broken_) {
    return LogFailure(path_, broken_ ? "прежняя ошибка записи не исправлена; закройте базу, "
                                       "при следующем открытии она будет восстановлена"
                                     : "база данных открыта только для чтения");
  }
  if (transaction_.has_value()) {
    return Failure{kErrorInvalidArgument,
                   "Транзакция базы данных «" + pages_.path() + "» уже начата"};
  }
  transaction_ = TransactionStart{end_, running_, page_count_, {}};
  return Status::Ok();
}

Status WriteAheadLog::CommitTransaction() {
  if (!transaction_.has_value()) {
    return Failure{kErrorInvalidArgument,
                   "Транзакция базы данных «" + pages_.path() + "» не начата"};
  }
  if (end_ == transaction_->end) {
    transaction_.reset();  // nothing was saved
    return Status::Ok();
  }
  if (broken_) {
    return LogFailure(path_, "прежняя ошибка записи не исправлена; транзакция не сохранена");
  }
  // The transaction stays open when its mark cannot be written: the caller
  // may try again or roll it back.
  JET_RETURN_IF_ERROR(AppendMark(kFrameCommit));
  transaction_.reset();
  ++stats_.saves;
  Hook(Step::kAppended);
  return SyncIfDue();
}

Result<std::vector<PageNumber>> WriteAheadLog::RollbackTransaction() {
  if (!transaction_.has_value()) {
    return Failure{kErrorInvalidArgument,
                   "Транзакция базы данных «" + pages_.path() + "» не начата"};
  }
  TransactionStart start = std::move(*transaction_);
  transaction_.reset();
  std::vector<PageNumber> touched;
  touched.reserve(start.before.size());
  for (auto& [number, frames] : start.before) {
    touched.push_back(number);
    if (frames.has_value()) {
      pages_in_log_[number] = std::move(*frames);
    } else {
      pages_in_log_.erase(number);
    }
  }
  end_ = start.end;
  running_ = start.running;
  page_count_ = start.page_count;
  synced_end_ = std::min(synced_end_, end_);
  written_back_ = std::min(written_back_, end_);
  // The frames past `end_` never get a commit mark: the next frames are
  // written over them and break their checksum chain. Cutting them only
  // keeps the log small, so a failure to cut changes nothing.
  (void)file_->Truncate(end_);
  return touched;
}

Status WriteAheadLog::ReadNewest(PageNumber number, std::span<std::byte> out) {
  const auto it = pages_in_log_.find(number);
  if (it == pages_in_log_.end()) {
    return pages_.ReadFromFile(number, out);
  }
  return BuildNewest(number, it->second, out, false);
}

Status WriteAheadLog::BuildNewest(PageNumber number, PageFrames& frames, std::span<std::byte> out,
                                  bool base_in_out, LogBlocks* blocks) {
  if (frames.ranges.size() >= kLongRangeChain) {
    frames.read_long = true;  // the page's next save logs it whole
  }
  // A frame's bytes, through `blocks` when given.
  const auto frame_bytes = [&](std::uint64_t offset,
                               std::size_t n) -> Result<std::span<const std::byte>> {
    if (blocks != nullptr) {
      return blocks->Get(offset, n, range_payload_);
    }
    range_payload_.resize(n);
    JET_RETURN_IF_ERROR(file_->ReadAt(offset, range_payload_));
    return std::span<const std::byte>(range_payload_);
  };
  if (frames.whole != 0) {
    JET_ASSIGN_OR_RETURN(const std::span<const std::byte> image,
                         frame_bytes(frames.whole, out.size()));
    std::copy(image.begin(), image.end(), out.begin());
  } else if (NeedsFileBase(number, frames)) {
    if (!base_in_out) {
      JET_RETURN_IF_ERROR(pages_.ReadFromFile(number, out));
    }
  } else {
    std::fill(out.begin(), out.end(), std::byte{0});
  }
  for (const auto& [offset, size] : frames.ranges) {
    JET_ASSIGN_OR_RETURN(const std::span<const std::byte> payload, frame_bytes(offset, size));
    JET_RETURN_IF_ERROR(ApplyRanges(payload, out, path_, number));
  }
  return Status::Ok();
}

Status WriteAheadLog::NewestImage(PageNumber number, std::span<std::byte> out) {
  // The image fills `out` whole: the checkpoint's slots are not zeroed.
  if (const PageRef cached = pages_.Cached(number); cached && cached->bytes.size() == out.size()) {
    std::copy(cached->bytes.begin(), cached->bytes.end(), out.begin());
    return Status::Ok();
  }
  return ReadNewest(number, out);
}

bool WriteAheadLog::NeedsFileBase(PageNumber number, const PageFrames& frames) const {
  return frames.whole == 0 && !frames.new_page && number < pages_.file_page_count();
}

Status WriteAheadLog::CopyIntoDatabase() {
  const std::size_t page_size = pages_.page_size();
  const std::uint32_t key = pages_.database_key();
  std::vector<std::pair<PageNumber, PageFrames*>> logged;
  logged.reserve(pages_in_log_.size());
  for (auto& [number, frames] : pages_in_log_) {
    logged.emplace_back(number, &frames);
  }
  std::sort(logged.begin(), logged.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  // One buffer for every run of pages; each logged page's slot is written
  // whole by its newest image, and a gap's by the file's, so nothing needs
  // zeroing first.
  std::vector<std::byte> run(kCheckpointRunPages * page_size);
  std::vector<PageRef> cached(kCheckpointRunPages);         // the cache's images of a run's pages
  std::vector<std::uint32_t> slot_of(kCheckpointRunPages);  // a logged page's slot in the run
  LogBlocks blocks(*file_, end_);  // no frame is added while the pages are copied
  // The disc starts on the pages while the next ones are gathered: a
  // mebibyte of them at a time, over the span they lie in (a call a run
  // would cost more than it saves when the pages lie apart).
  std::uint64_t unhinted_from = 0;
  std::uint64_t unhinted_bytes = 0;
  for (std::size_t first = 0; first < logged.size();) {
    const PageNumber run_first = logged[first].first;
    std::size_t end = first + 1;
    while (end < logged.size() && logged[end].first - run_first < kCheckpointRunPages &&
           logged[end].first - logged[end - 1].first - 1 <= kCheckpointGapPages) {
      ++end;
    }
    const std::size_t run_pages = logged[end - 1].first - run_first + 1;
    const auto slot = [&](std::size_t k) {
      return std::span(run).subspan(k * page_size, page_size);
    };
    // The file's images are read in one call over the span of the slots
    // that need them: the gaps, and the logged pages that are ranges over
    // the file's image; the other slots in that span are filled after it.
    std::size_t low = run_pages;  // none
    std::size_t high = 0;
    const auto needs_file = [&](std::size_t k) {
      low = std::min(low, k);
      high = std::max(high, k);
    };
    for (std::size_t i = first, k = 0; k < run_pages; ++k) {
      if (logged[i].first != run_first + k) {
        needs_file(k);  // a gap
        continue;
      }
      const auto [number, frames] = logged[i];
      slot_of[i - first] = static_cast<std::uint32_t>(k);
      ++i;
      cached[k] = pages_.Cached(number);
      if (cached[k] && cached[k]->bytes.size() != page_size) {
        cached[k] = nullptr;
      }
      if (!cached[k] && NeedsFileBase(number, *frames)) {
        needs_file(k);
      }
    }
    if (low < run_pages) {
      JET_RETURN_IF_ERROR(pages_.ReadStoredRunFromFile(
          run_first + static_cast<PageNumber>(low),
          std::span(run).subspan(low * page_size, (high - low + 1) * page_size)));
    }
    for (std::size_t i = first; i < end; ++i) {
      const auto [number, frames] = logged[i];
      const std::size_t k = slot_of[i - first];
      if (cached[k]) {
        std::copy(cached[k]->bytes.begin(), cached[k]->bytes.end(), slot(k).begin());
        cached[k] = nullptr;
      } else {
        if (NeedsFileBase(number, *frames)) {
          pages_.DecodeStored(number, slot(k));
        }
        JET_RETURN_IF_ERROR(BuildNewest(number, *frames, slot(k), true, &blocks));
      }
      EncodeForFile(key, number, slot(k));
    }
    const std::span<const std::byte> bytes = std::span(run).first(run_pages * page_size);
    const std::uint64_t at = std::uint64_t{run_first} * page_size;
    JET_RETURN_IF_ERROR(pages_.file().WriteAt(at, bytes));
    if (unhinted_bytes == 0) {
      unhinted_from = at;
    }
    unhinted_bytes += bytes.size();
    if (unhinted_bytes >= kWriteBackBytes) {
      pages_.file().StartWriteBack(unhinted_from, at + bytes.size() - unhinted_from);
      unhinted_bytes = 0;
    }
    Hook(Step::kPageCopied);
    first = end;
  }
  // Pages the database grew by but no save wrote stay zero, as allocated.
  JET_ASSIGN_OR_RETURN(const std::uint64_t size, pages_.file().Size());
  if (size < std::uint64_t{page_count_} * page_size) {
    JET_RETURN_IF_ERROR(pages_.file().Truncate(std::uint64_t{page_count_} * page_size));
  }
  JET_RETURN_IF_ERROR(pages_.file().Sync());
  ++stats_.syncs;
  stats_.pages_checkpointed += logged.size();
  pages_.AfterCheckpoint(page_count_);
  Hook(Step::kDatabaseSynced);
  return Status::Ok();
}

Status WriteAheadLog::LogMovedPagesWhole() {
  constexpr std::size_t kPagesAtOnce = 256;
  std::vector<PageNumber> moved;
  for (const auto& [number, frames] : pages_in_log_) {
    if (frames.moved) {
      moved.push_back(number);
    }
  }
  std::sort(moved.begin(), moved.end());
  std::vector<std::vector<std::byte>> images;
  std::vector<LoggedPage> pages;
  for (std::size_t first = 0; first < moved.size(); first += kPagesAtOnce) {
    const std::size_t last = std::min(moved.size(), first + kPagesAtOnce);
    images.assign(last - first, std::vector<std::byte>(pages_.page_size()));
    pages.clear();
    for (std::size_t k = first; k < last; ++k) {
      std::vector<std::byte>& image = images[k - first];
      JET_RETURN_IF_ERROR(NewestImage(moved[k], image));
      // The page goes whole; its record of the file stays.
      pages.push_back(LoggedPage{moved[k], {}, image, true});
    }
    JET_RETURN_IF_ERROR(Append(pages, page_count_));
  }
  return Status::Ok();
}

Status WriteAheadLog::CopyUnderMark() {
  JET_RETURN_IF_ERROR(LogMovedPagesWhole());
  // A mark that the database file is about to change: should this stop
  // half way, the next open knows that the file's pages may be either the
  // old ones or the log's.
  // From the mark on, the file may hold pages of this checkpoint: a save
  // logged after a checkpoint that stopped would be read at the next open
  // against a file that is neither as the log began nor as it ends. So a
  // checkpoint that fails from here on takes the log out of service; the
  // next open finishes it from the log.
  const auto stop = [this](Status failed) {
    broken_ = true;
    return failed;
  };
  if (Status written = AppendMark(kFrameCheckpointBegun); !written.ok()) {
    return stop(std::move(written));
  }
  if (Status synced = Sync(); !synced.ok()) {
    return stop(std::move(synced));
  }
  Hook(Step::kLogSynced);
  if (Status copied = CopyIntoDatabase(); !copied.ok()) {
    return stop(std::move(copied));
  }
  ++stats_.checkpoints;
  return Status::Ok();
}

Status WriteAheadLog::Checkpoint() {
  if (!writable_) {
    return LogFailure(path_, "база данных открыта только для чтения");
  }
  if (pages_in_log_.empty() || transaction_.has_value()) {
    return Status::Ok();  // a transaction's saves reach the file after its commit
  }
  JET_RETURN_IF_ERROR(CopyUnderMark());
  if (Status restarted = Restart(); !restarted.ok()) {
    broken_ = true;  // the file holds the checkpoint; the log still its mark
    return restarted;
  }
  Hook(Step::kRestarted);
  return Status::Ok();
}

Status WriteAheadLog::Close() {
  if (file_ == nullptr) {
    return Status::Ok();
  }
  if (!writable_) {
    file_.reset();
    return Status::Ok();
  }
  if (transaction_.has_value()) {
    (void)RollbackTransaction();  // never committed: it never reaches the file
  }
  if (broken_) {
    // What is in the log is all there is of the last saves; the next open
    // puts it into the file.
    file_.reset();
    return LogFailure(path_, "журнал оставлен для восстановления при следующем открытии");
  }
  if (!pages_in_log_.empty()) {
    JET_RETURN_IF_ERROR(CopyUnderMark());
    pages_in_log_.clear();
  }
  // A log that comes back after a power cut holds only what the file has.
  return files_.RemoveOpen(path_, std::move(file_));
}

Result<std::unique_ptr<WriteAheadLog>> WriteAheadLog::Open(PageIo& pages, LogFiles& files,
                                                           const LogOptions& options,
                                                           std::string* set_aside) {
  const std::string path = LogPath(pages.path());
  if (!files.Exists(path)) {
    return std::unique_ptr<WriteAheadLog>();
  }
  const bool writable = pages.writable();
  JET_ASSIGN_OR_RETURN(auto file, files.Open(path,
                                             writable ? platform::FileAccess::kReadWriteExclusive
                                                      : platform::FileAccess::kReadOnlyShared,
                                             false));
  std::unique_ptr<WriteAheadLog> log(
      new WriteAheadLog(pages, files, options, path, std::move(file)));
  const auto discard = [&]() -> Result<std::unique_ptr<WriteAheadLog>> {
    log->file_.reset();
    if (writable) {
      JET_RETURN_IF_ERROR(files.Remove(path));
    }
    return std::unique_ptr<WriteAheadLog>();
  };
  JET_ASSIGN_OR_RETURN(const std::uint64_t size, log->file_->Size());
  LogScanner scan(*log->file_, size);
  JET_ASSIGN_OR_RETURN(const auto header, scan.Get(0, kLogHeaderSize));
  if (!header ||
      !std::equal(kLogMagic.begin(), kLogMagic.end(),
                  reinterpret_cast<const char*>(header->data())) ||
      LoadU64(*header, kLogHeaderSumOffset) !=
          Checksum(kChecksumSeed, header->first(kLogHeaderSumOffset))) {
    // Never completed: no save can have counted on it.
    return discard();
  }
  if (LoadU32(*header, kLogVersionOffset) != kLogVersion ||
      LoadU32(*header, kLogPageSizeOffset) != pages.page_size()) {
    return LogFailure(path,
                      "журнал другого формата; база данных не открыта, чтобы не потерять "
                      "сохранённое в нём");
  }
  log->salt_ = LoadU32(*header, kLogSaltOffset);
  log->sequence_ = LoadU32(*header, kLogSequenceOffset);
  log->base_pages_ = LoadU32(*header, kLogBasePagesOffset);
  log->base_page0_sum_ = LoadU64(*header, kLogBasePage0SumOffset);
  log->running_ = LoadU64(*header, kLogHeaderSumOffset);
  log->page_count_ = log->base_pages_;
  log->end_ = kLogHeaderSize;
  const std::size_t page_size = pages.page_size();

  // Frames up to the last commit mark whose running checksum holds.
  std::vector<std::pair<PageNumber, PageFrames>> uncommitted;
  std::uint64_t at = kLogHeaderSize;
  std::uint64_t running = log->running_;
  bool checkpoint_begun = false;
  bool any = false;
  while (true) {
    JET_ASSIGN_OR_RETURN(const auto frame, scan.Get(at, kFrameHeaderSize));
    if (!frame) {
      break;
    }
    const PageNumber number = LoadU32(*frame, kFramePageOffset);
    const std::uint32_t commit = LoadU32(*frame, kFrameCommitOffset);
    const auto kind = static_cast<std::uint8_t>((*frame)[kFrameKindOffset]);
    const std::uint32_t payload_size = LoadU32(*frame, kFramePayloadSizeOffset);
    if (LoadU32(*frame, kFrameSaltOffset) != log->salt_ || number > kMaxPageNumber ||
        LoadU32(*frame, kFrameSequenceOffset) != log->sequence_ ||
        (kind == kFrameWholePage && payload_size != page_size) ||
        (kind == kFrameRanges && payload_size > 2 * page_size) ||
        ((kind == kFrameCheckpointBegun || kind == kFrameCommit) && payload_size != 0) ||
        (kind != kFrameWholePage && kind != kFrameRanges && kind != kFrameCheckpointBegun &&
         kind != kFrameCommit)) {
      break;
    }
    const std::uint64_t stored_sum = LoadU64(*frame, kFrameSumOffset);
    const bool new_page = (*frame)[kFrameNewPageOffset] != std::byte{0};
    const std::uint64_t base_sum = LoadU64(*frame, kFrameBaseSumOffset);
    // The frame's header is copied: the payload's read may move the window.
    std::array<std::byte, kFrameHeaderSize> head{};
    std::copy(frame->begin(), frame->end(), head.begin());
    JET_ASSIGN_OR_RETURN(const auto payload, scan.Get(at + kFrameHeaderSize, payload_size));
    if (!payload) {
      break;
    }
    const std::uint64_t sum = FrameSum(running, head, *payload);
    if (sum != stored_sum) {
      break;
    }
    if (kind == kFrameWholePage || kind == kFrameRanges) {
      PageFrames frames;
      frames.base_sum = base_sum;
      frames.new_page = new_page;
      if (kind == kFrameWholePage) {
        frames.whole = at + kFrameHeaderSize;
      } else {
        frames.ranges.emplace_back(at + kFrameHeaderSize, payload_size);
        frames.moved = RangesMove(*payload);
      }
      uncommitted.emplace_back(number, std::move(frames));
    }
    running = sum;
    at += kFrameHeaderSize + payload_size;
    if (commit != 0) {
      for (auto& [page, frames] : uncommitted) {
        PageFrames& held = log->pages_in_log_[page];
        held.base_sum = frames.base_sum;
        held.new_page = frames.new_page;
        if (frames.whole != 0) {
          held.whole = frames.whole;
          held.ranges.clear();
          held.range_bytes = 0;
          held.moved = false;
        } else {
          held.ranges.push_back(frames.ranges.front());
          held.range_bytes += frames.ranges.front().second;
          held.moved = held.moved || frames.moved;
        }
      }
      uncommitted.clear();
      log->page_count_ = commit;
      log->end_ = at;
      log->running_ = running;
      checkpoint_begun = checkpoint_begun || kind == kFrameCheckpointBegun;
      any = true;
    }
  }
  if (!any || log->pages_in_log_.empty()) {
    return discard();
  }
  JET_ASSIGN_OR_RETURN(const std::string why, log->CheckBelongs(checkpoint_begun));
  if (!why.empty()) {
    log->file_.reset();
    if (!writable) {
      return std::unique_ptr<WriteAheadLog>();
    }
    std::string aside = pages.path() + std::string(kForeignLogSuffix);
    for (int n = 2; files.Exists(aside); ++n) {
      aside = pages.path() + std::string(kForeignLogSuffix) + "." + std::to_string(n);
    }
    JET_RETURN_IF_ERROR(files.Rename(path, aside));
    if (set_aside != nullptr) {
      *set_aside = aside;
    }
    return std::unique_ptr<WriteAheadLog>();
  }
  log->synced_end_ = log->end_;
  log->written_back_ = log->end_;
  if (writable) {
    log->file_->ExpectAppends();
    // Recovered: the saves go into the file now, and the log starts anew.
    JET_RETURN_IF_ERROR(log->Checkpoint());
  }
  return log;
}

Result<std::string> WriteAheadLog::CheckBelongs(bool checkpoint_begun) {
  const std::size_t page_size = pages_.page_size();
  const std::uint32_t key = pages_.database_key();
  const PageNumber file_pages = pages_.file_page_count();
  const PageNumber newest = page_count_;
  if (checkpoint_begun ? (file_pages < base_pages_ || file_pages > std::max(base_pages_, newest))
                       : file_pages != base_pages_) {
    return std::string("длина файла базы (" + std::to_string(file_pages) +
                       " страниц) не та, что была при записи журнала (" +
                       std::to_string(base_pages_) + ")");
  }
  std::vector<std::byte> stored(page_size);
  std::vector<std::byte> newest_image(page_size);
  std::size_t torn = 0;
  // Page 0 first: the file's identity even when the log never changed it.
  JET_RETURN_IF_ERROR(pages_.file().ReadAt(0, stored));
  if (Checksum(kChecksumSeed, stored) != base_page0_sum_ && !Holds(0)) {
    return std::string("заголовок файла базы изменился после записи журнала");
  }
  for (const auto& [number, frames] : pages_in_log_) {
    if (frames.new_page) {
      continue;  // past the file's end when the log began: nothing to compare
    }
    if (number >= file_pages) {
      return std::string("в файле базы нет страницы " + std::to_string(number));
    }
    JET_RETURN_IF_ERROR(pages_.file().ReadAt(std::uint64_t{number} * page_size, stored));
    if (Checksum(kChecksumSeed, stored) == frames.base_sum) {
      continue;
    }
    if (checkpoint_begun) {
      // Already copied by the checkpoint that stopped?
      JET_RETURN_IF_ERROR(ReadNewest(number, newest_image));
      EncodeForFile(key, number, newest_image);
      if (newest_image == stored) {
        continue;
      }
      if (++torn <= kMaxTornPages) {
        continue;  // written in part when the power went
      }
    }
    return std::string("страница " + std::to_string(number) +
                       " файла базы изменилась после записи журнала");
  }
  return std::string();
}

}  // namespace tarnlow::jet
