/*
 * Keeps a file's whole contents in one vector that the object owns, so reads and writes are bounds
 * checks followed by copies. OpenMemoryFile copies the caller's bytes, and later writes do not
 * reach the caller's buffer. Changes check the access mode first, then the size limit, and leave
 * the contents untouched when either check fails.
 */
#include "platform/memory_file.h"

#include <algorithm>
#include <limits>

namespace tarnlow::platform {
namespace {

// Growing a memory file past this is refused rather than allocated.
constexpr std::uint64_t kMaxMemoryFileSize = std::uint64_t{1} << 32;

}  // namespace

MemoryFile::MemoryFile(std::string path, std::vector<std::byte> bytes, FileAccess access)
    : path_(std::move(path)), bytes_(std::move(bytes)), access_(access) {}

Result<std::uint64_t> MemoryFile::Size() {
  return static_cast<std::uint64_t>(bytes_.size());
}

Status MemoryFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) {
  // Subtracting after the first test avoids the overflow that offset + out.size() could have. With
  // 10 bytes, reading 4 at offset 8 fails since 4 > 2, while an empty read at offset 10 succeeds.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return Failure{kFileErrorIo, "не удалось прочитать файл «" + path_ + "»: смещение " +
                                     std::to_string(offset) + " за концом файла"};
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return Status::Ok();
}

Status MemoryFile::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
  if (access_ != FileAccess::kReadWriteExclusive) {
    return Failure{kFileErrorDenied, "файл «" + path_ + "» открыт только для чтения"};
  }
  if (offset > kMaxMemoryFileSize || data.size() > kMaxMemoryFileSize - offset) {
    return Failure{kFileErrorIo, "не удалось записать файл «" + path_ + "»: слишком большой"};
  }
  const std::uint64_t end = offset + data.size();
  if (end > bytes_.size()) {
    // The resize fills any gap with zeros: writing 2 bytes at offset 6 of a 4-byte file makes it 8
    // long, with bytes 4 and 5 zero.
    bytes_.resize(static_cast<std::size_t>(end));
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return Status::Ok();
}

Status MemoryFile::Truncate(std::uint64_t size) {
  if (access_ != FileAccess::kReadWriteExclusive) {
    return Failure{kFileErrorDenied, "файл «" + path_ + "» открыт только для чтения"};
  }
  if (size > kMaxMemoryFileSize) {
    return Failure{kFileErrorIo, "не удалось изменить размер файла «" + path_ + "»"};
  }
  bytes_.resize(static_cast<std::size_t>(size));
  return Status::Ok();
}

std::unique_ptr<RandomAccessFile> OpenMemoryFile(std::string path, std::span<const std::byte> bytes,
                                                 FileAccess access) {
  return std::make_unique<MemoryFile>(std::move(path),
                                      std::vector<std::byte>(bytes.begin(), bytes.end()), access);
}

}  // namespace tarnlow::platform
