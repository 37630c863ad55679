// A RandomAccessFile over bytes in memory: for fuzzing (a buffer opened as a
// database) and for tests that need a file without a disc. Reads past the end
// fail as a short read does on a real file.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/random_access_file.h"

namespace tarnlow::platform {

class MemoryFile final : public RandomAccessFile {
 public:
  // `path` only names the file in failures. Writes need kReadWriteExclusive.
  MemoryFile(std::string path, std::vector<std::byte> bytes, FileAccess access);

  Result<std::uint64_t> Size() override;
  Status ReadAt(std::uint64_t offset, std::span<std::byte> out) override;
  Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) override;
  Status Truncate(std::uint64_t size) override;
  Status Sync() override { return Status::Ok(); }
  const std::string& path() const override { return path_; }

  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::string path_;
  std::vector<std::byte> bytes_;
  FileAccess access_;
};

std::unique_ptr<RandomAccessFile> OpenMemoryFile(std::string path, std::span<const std::byte> bytes,
                                                 FileAccess access);

}  // namespace tarnlow::platform
