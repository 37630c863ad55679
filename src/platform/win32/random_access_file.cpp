/*
 * Reads and writes an open file at given offsets, and can resize it and flush it to disk.
 * OpenRandomAccessFile opens an existing file, rejects folders and hands the handle to a
 * Win32RandomAccessFile, which closes it on destruction. Transfers name their own offset and
 * repeat until the whole buffer is done, so callers see full success or a Failure. Written data is
 * sure to be on disk only after Sync succeeds.
 */
#include "platform/random_access_file.h"

#include <algorithm>

#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform {
namespace {

using win32::ErrorReason;
using win32::Quoted;

// ReadFile and WriteFile take a DWORD count; pages are far smaller anyway.
constexpr std::size_t kMaxTransfer = 1u << 30;

Failure FileFailure(std::int32_t number, const std::string& what, const std::string& path,
                    DWORD error) {
  return Failure{number, what + " " + Quoted(path) + ": " + ErrorReason(error)};
}

std::int32_t NumberForError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
      return kFileErrorNotFound;
    // Kept apart from denied access because OpenRandomAccessFile words this case itself.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFileErrorLocked;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return kFileErrorDenied;
    default:
      return kFileErrorIo;
  }
}

// Splits a 64-bit offset into the two halves Win32 expects: 5 GiB, 0x140000000, becomes Offset
// 0x40000000 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// Sole owner of its handle. Copying is deleted because two objects would close the same handle
// twice.
class Win32RandomAccessFile final : public RandomAccessFile {
 public:
  Win32RandomAccessFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32RandomAccessFile() override { ::CloseHandle(file_); }
  Win32RandomAccessFile(const Win32RandomAccessFile&) = delete;
  Win32RandomAccessFile& operator=(const Win32RandomAccessFile&) = delete;

  Result<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_, &size)) {
      return FileFailure(kFileErrorIo, "Не удалось узнать размер файла", path_, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Fills the whole of out or fails; after a failure the front of out may already be overwritten.
  // An empty span succeeds without touching the file.
  Status ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const DWORD wanted = static_cast<DWORD>(std::min(out.size() - done, kMaxTransfer));
      OVERLAPPED where = At(offset + done);
      DWORD got = 0;
      if (!::ReadFile(file_, out.data() + done, wanted, &got, &where)) {
        const DWORD error = ::GetLastError();
        // Reading at or past the end with an explicit offset fails with ERROR_HANDLE_EOF, so it is
        // turned into zero bytes and gets the message below.
        if (error != ERROR_HANDLE_EOF) {
          return FileFailure(kFileErrorIo, "Ошибка чтения файла", path_, error);
        }
        got = 0;
      }
      // Reading 60 bytes at offset 80 of a 100-byte file first yields 20; the next round, at 100,
      // yields none and fails naming offset 100.
      if (got == 0) {
        return Failure{kFileErrorIo, "Файл " + Quoted(path_) +
                                         " короче, чем ожидалось: нет данных по смещению " +
                                         std::to_string(offset + done)};
      }
      done += got;
    }
    return Status::Ok();
  }

  // Writing past the end makes the file grow. A failure can leave the first part of data written.
  Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const DWORD wanted = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
      OVERLAPPED where = At(offset + done);
      DWORD put = 0;
      // Zero bytes written counts as failure, since done would not advance and the loop would not
      // end.
      if (!::WriteFile(file_, data.data() + done, wanted, &put, &where) || put == 0) {
        return FileFailure(kFileErrorIo, "Ошибка записи в файл", path_, ::GetLastError());
      }
      done += put;
    }
    return Status::Ok();
  }

  Status Truncate(std::uint64_t size) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer must move first.
    // ReadAt and WriteAt pass their own offsets and are not disturbed by the move.
    if (!::SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file_)) {
      return FileFailure(kFileErrorIo, "Не удалось изменить размер файла", path_, ::GetLastError());
    }
    return Status::Ok();
  }

  Status Sync() override {
    if (!::FlushFileBuffers(file_)) {
      return FileFailure(kFileErrorIo, "Не удалось сохранить файл на диск", path_,
                         ::GetLastError());
    }
    return Status::Ok();
  }

  const std::string& path() const override { return path_; }

 private:
  HANDLE file_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(const std::string& path,
                                                               FileAccess access) {
  // One writer excludes everyone, while readers can share the file. OPEN_EXISTING means a missing
  // file is an error here, so it has to be created beforehand.
  const bool write = access == FileAccess::kReadWriteExclusive;
  // Share modes do the locking: readers let other readers in, a writer no one.
  HANDLE file = ::CreateFileW(
      win32::Widen(path).c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
      write ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const std::int32_t number = NumberForError(error);
    if (number == kFileErrorLocked) {
      return Failure{kFileErrorLocked, "Файл " + Quoted(path) +
                                           " занят другим процессом и не может быть открыт" +
                                           (write ? " для записи" : " для чтения")};
    }
    return FileFailure(number, "Не удалось открыть файл", path, error);
  }
  // No object owns the handle yet, so this failure path must close it. After the return below, the
  // destructor does.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    return Failure{kFileErrorNotFound, Quoted(path) + " не является файлом"};
  }
  return std::unique_ptr<RandomAccessFile>(new Win32RandomAccessFile(file, path));
}

}  // namespace tarnlow::platform
