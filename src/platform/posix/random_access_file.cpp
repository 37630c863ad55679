#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/posix/path_lookup.h"
#include "platform/posix/system_error.h"

namespace tarnlow::platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// An appended file is mapped this much at a time at its end: the bytes of a
// window count as the process's memory while it is mapped.
constexpr std::uint64_t kAppendWindow = std::uint64_t{8} << 20;
// The window's file space is made ahead of the stores by writing zeros this
// much at a time: a write this large fills the page cache in large pages, a
// fraction of the kernel's work of faulting in reserved space a page at a
// time, and the zeros wait as dirty pages for a mebibyte at most.
constexpr std::size_t kZeroStep = std::size_t{1} << 20;
// Never written: its pages are the system's zero page, no memory of ours.
std::byte zero_bytes[kZeroStep];

Failure FileFailure(std::int32_t number, const std::string& what, const std::string& path,
                    int error) {
  std::string description = what + " «" + path + "»";
  if (error != 0) {
    description += ": ";
    description += posix::SystemErrorText(error);
  }
  return Failure{number, description};
}

std::int32_t NumberForErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileErrorNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kFileErrorDenied;
    default:
      return kFileErrorIo;
  }
}

#if defined(__linux__)
// sync_file_range submits the write-back in the calling thread (some 5 % of
// an installation's time, taken from its saves): the hints go to a thread of
// their own. Only hints pass through it; reads, writes and syncs stay in the
// caller's thread.
class WriteBackThread {
 public:
  explicit WriteBackThread(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~WriteBackThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    wake_.notify_one();
    thread_.join();
  }
  WriteBackThread(const WriteBackThread&) = delete;
  WriteBackThread& operator=(const WriteBackThread&) = delete;

  void Hint(std::uint64_t offset, std::uint64_t length) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(offset, length);
    }
    wake_.notify_one();
  }

  // Forgets the hints not yet started (the caller's sync writes their bytes
  // anyway) and waits for the one under way, so that nothing runs beside
  // the caller's sync or truncation.
  void Settle() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    idle_.wait(lock, [this] { return !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) {
        return;
      }
      const auto [offset, length] = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      // Errors are the Sync's to report.
      (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members it uses are made
};
#endif

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixRandomAccessFile() override {
#if defined(__linux__)
    write_back_.reset();  // never a hint on a closed descriptor
    Unmap();
    if (reserved_ > written_end_) {
      // The zeros reserved ahead are no part of the file.
      (void)::ftruncate(fd_, static_cast<off_t>(written_end_));
    }
#endif
    ::close(fd_);
  }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  Result<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось узнать размер файла", path_, errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Fills the whole span or fails, in which case its beginning may already be overwritten. Asking
  // for 100 bytes at offset 4000 of a 4050-byte file reads 50, then meets the end and fails,
  // naming offset 4050. An empty span succeeds without a system call.
  Status ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return FileFailure(kFileErrorIo, "Ошибка чтения файла", path_, errno);
      }
      if (n == 0) {
        return Failure{kFileErrorIo, "Файл «" + path_ +
                                         "» короче, чем ожидалось: нет данных по смещению " +
                                         std::to_string(offset + done)};
      }
      done += static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
#if defined(__linux__)
    if (appending_ && WriteMapped(offset, data)) {
      return Status::Ok();
    }
#endif
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return FileFailure(kFileErrorIo, "Ошибка записи в файл", path_, errno);
      }
      done += static_cast<std::size_t>(n);
    }
#if defined(__linux__)
    written_end_ = std::max(written_end_, offset + data.size());
    reserved_ = std::max(reserved_, written_end_);  // zeros never go over these bytes
#endif
    return Status::Ok();
  }

  Status Truncate(std::uint64_t size) override {
    SettleWriteBack();
#if defined(__linux__)
    Unmap();  // never a mapping past the file's end
#endif
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось изменить размер файла", path_, errno);
    }
#if defined(__linux__)
    reserved_ = size;
    written_end_ = size;
#endif
    return Status::Ok();
  }

  Status Sync() override {
    SettleWriteBack();
    if (::fsync(fd_) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось сохранить файл на диск", path_, errno);
    }
    return Status::Ok();
  }

  void StartWriteBack(std::uint64_t offset, std::uint64_t length) override {
#if defined(__linux__)
    if (map_ != nullptr && offset + length > map_at_) {
      // Pages under the mapping: writing them back would take them from it
      // (an interrupt to every processor the process runs on, then a fault
      // at the next store). They are handed on once the window moves.
      hint_window_ = true;
      if (offset >= map_at_) {
        return;
      }
      length = map_at_ - offset;
    }
    QueueWriteBack(offset, length);
#else
    (void)offset;
    (void)length;
#endif
  }

  void ExpectAppends() override {
#if defined(__linux__)
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      reserved_ = static_cast<std::uint64_t>(st.st_size);
      written_end_ = reserved_;
      appending_ = true;
    }
#endif
  }

  const std::string& path() const override {
    return path_;
  }

 private:
#if defined(__linux__)
  // Stores `data` through the window at the file's end, moving it forward
  // as needed; false when the bytes must go by pwrite instead: before the
  // window (a header rewritten), or when the space or the mapping cannot be
  // had, after which every write goes by pwrite.
  bool WriteMapped(std::uint64_t offset, std::span<const std::byte> data) {
    if (map_ != nullptr && offset < map_at_) {
      return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
      const std::uint64_t at = offset + done;
      if (map_ == nullptr || at >= map_at_ + kAppendWindow) {
        if (!MapWindowAt(at - at % kAppendWindow)) {
          appending_ = false;  // pwrite writes all of it, the part stored already too
          return false;
        }
      }
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(data.size() - done, map_at_ + kAppendWindow - at));
      if (at + n > reserved_ && !ReserveTo(at + n)) {
        appending_ = false;
        return false;
      }
      std::memcpy(map_ + (at - map_at_), data.data() + done, n);
      done += n;
    }
    written_end_ = std::max(written_end_, offset + data.size());
    return true;
  }

  void QueueWriteBack(std::uint64_t offset, std::uint64_t length) {
    if (write_back_ == nullptr) {
      write_back_ = std::make_unique<WriteBackThread>(fd_);
    }
    write_back_->Hint(offset, length);
  }

  bool MapWindowAt(std::uint64_t start) {
    const std::uint64_t left = map_at_;
    const bool mapped = map_ != nullptr;
    Unmap();
    if (mapped && hint_window_ && written_end_ > left) {
      QueueWriteBack(left, std::min(kAppendWindow, written_end_ - left));
    }
    hint_window_ = false;
    // Mapped past the file's end: no store goes beyond `reserved_`, which
    // ReserveTo moves ahead of them.
    void* p = ::mmap(nullptr, kAppendWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                     static_cast<off_t>(start));
    if (p == MAP_FAILED) {
      return false;
    }
    map_ = static_cast<std::byte*>(p);
    map_at_ = start;
    return true;
  }

  // Writes zeros from `reserved_` on, up to `end` at least and a step at a
  // time, never past the window. A store only goes into space written so:
  // a store into a hole the disc has no room for would kill the process
  // (SIGBUS), and one past the file's end always would. A full disc fails
  // the write here instead, and the caller goes back to pwrite.
  bool ReserveTo(std::uint64_t end) {
    const std::uint64_t window_end = map_at_ + kAppendWindow;
    while (reserved_ < end) {
      const std::uint64_t step_end =
          std::min(window_end, reserved_ - reserved_ % kZeroStep + kZeroStep);
      const std::size_t n = static_cast<std::size_t>(step_end - reserved_);
      const ssize_t written = ::pwrite(fd_, zero_bytes, n, static_cast<off_t>(reserved_));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      reserved_ += static_cast<std::uint64_t>(written);
    }
    return true;
  }

  void Unmap() {
    if (map_ != nullptr) {
      (void)::munmap(map_, kAppendWindow);
      map_ = nullptr;
    }
  }
#endif

  void SettleWriteBack() {
#if defined(__linux__)
    if (write_back_ != nullptr) {
      write_back_->Settle();
    }
#endif
  }

  int fd_;
  std::string path_;
#if defined(__linux__)
  std::unique_ptr<WriteBackThread> write_back_;  // made at the first hint
  bool appending_ = false;                       // ExpectAppends was called and mapping works
  std::byte* map_ = nullptr;                     // the window, kAppendWindow bytes from map_at_
  std::uint64_t map_at_ = 0;
  bool hint_window_ = false;       // a hint fell into the window
  std::uint64_t reserved_ = 0;     // the file's length, zeros past written_end_ included
  std::uint64_t written_end_ = 0;  // the end of the last byte written
#endif
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(const std::string& given_path,
                                                               FileAccess access) {
  const bool write = access == FileAccess::kReadWriteExclusive;
  const std::string path = posix::ResolvePathCase(given_path);
  int fd = -1;
  do {
    // With O_CLOEXEC a program started by this process does not inherit the descriptor, which
    // would keep the lock held after this object is gone.
    fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return FileFailure(NumberForErrno(error), "Не удалось открыть файл", path, error);
  }
  struct stat st {};
  // Opening a folder for reading succeeds, so the type is checked here, on the descriptor rather
  // than the path, which could name something else by now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{kFileErrorNotFound, "«" + path + "» не является файлом"};
  }
  // A read-only file (no write permission bits) refuses writers as Windows
  // refuses them, whoever asks: root's open above succeeds anyway.
  if (write && (st.st_mode & kWriteBits) == 0) {
    ::close(fd);
    return Failure{kFileErrorDenied, "Не удалось открыть файл «" + path +
                                         "» для записи: " + posix::SystemErrorText(EACCES) +
                                         " Файл доступен только для чтения."};
  }
  // Advisory locks stand in for Windows' share modes: readers share, a writer
  // excludes everyone.
  if (::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return Failure{kFileErrorLocked, "Файл «" + path +
                                           "» занят другим процессом и не может быть открыт" +
                                           (write ? " для записи" : " для чтения")};
    }
    return FileFailure(kFileErrorIo, "Не удалось заблокировать файл", path, error);
  }
  // The object gets the resolved path, so path() and later messages may differ in letter case from
  // what the caller gave.
  return std::unique_ptr<RandomAccessFile>(new PosixRandomAccessFile(fd, path));
}

}  // namespace tarnlow::platform
