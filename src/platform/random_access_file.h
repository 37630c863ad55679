// A database file read and written at page offsets. Read-only opens share the
// file with other readers and work on read-only files and media; read-write
// opens take it exclusively. A file that another process holds against the
// requested access fails to open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/status.h"

namespace tarnlow::platform {

enum class FileAccess { kReadOnlyShared, kReadWriteExclusive };

// Error numbers of OpenRandomAccessFile and the file's operations.
inline constexpr std::int32_t kFileErrorNotFound = 1001;
inline constexpr std::int32_t kFileErrorLocked = 1002;
inline constexpr std::int32_t kFileErrorDenied = 1003;
inline constexpr std::int32_t kFileErrorIo = 1004;

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual Result<std::uint64_t> Size() = 0;
  // Reads exactly out.size() bytes; a short read is a failure.
  virtual Status ReadAt(std::uint64_t offset, std::span<std::byte> out) = 0;
  // REQUIRES: opened with kReadWriteExclusive.
  virtual Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
  virtual Status Truncate(std::uint64_t size) = 0;
  // Makes every write so far durable.
  virtual Status Sync() = 0;
  // A hint: starts putting the bytes written in the range onto the disc
  // without waiting, so that a later Sync finds less to do. Promises no
  // durability and may do nothing; a failure shows at the Sync.
  virtual void StartWriteBack(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // A hint: the file grows by writes at its end, as a log does, and its
  // writes may then go into a mapping of the end instead of a call each.
  // The file may then be longer than its last write, by zeros, until it is
  // closed or truncated. May do nothing.
  virtual void ExpectAppends() {}
  virtual const std::string& path() const = 0;
};

Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(const std::string& path,
                                                               FileAccess access);

}  // namespace tarnlow::platform
