#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/path_lookup.h"
#include "platform/posix/system_error.h"

namespace tarnlow::platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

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

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  Result<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось узнать размер файла", path_, errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
  }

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
    return Status::Ok();
  }

  Status Truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось изменить размер файла", path_, errno);
    }
    return Status::Ok();
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) {
      return FileFailure(kFileErrorIo, "Не удалось сохранить файл на диск", path_, errno);
    }
    return Status::Ok();
  }

  void StartWriteBack(std::uint64_t offset, std::uint64_t length) override {
#if defined(__linux__)
    // Errors are the Sync's to report.
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
  }

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(const std::string& given_path,
                                                               FileAccess access) {
  const bool write = access == FileAccess::kReadWriteExclusive;
  const std::string path = posix::ResolvePathCase(given_path);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return FileFailure(NumberForErrno(error), "Не удалось открыть файл", path, error);
  }
  struct stat st {};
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
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return Failure{kFileErrorLocked, "Файл «" + path +
                                           "» занят другим процессом и не может быть открыт" +
                                           (write ? " для записи" : " для чтения")};
    }
    return FileFailure(kFileErrorIo, "Не удалось заблокировать файл", path, error);
  }
  return std::unique_ptr<RandomAccessFile>(new PosixRandomAccessFile(fd, path));
}

}  // namespace tarnlow::platform
