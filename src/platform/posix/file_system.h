// File operations with Windows' attribute semantics on POSIX: read-only is the
// absence of every write permission bit; hidden, system and archive live in the
// extended attribute user.DOSATTRIB in the text form Wine writes ("0x22").
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace tarnlow::platform::posix {

class PosixFileSystem final : public FileSystem {
 public:
  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  Status CopyFile(const std::string& source, const std::string& destination,
                  bool overwrite) override;
  Status CopyFolder(const std::string& source, const std::string& destination,
                    bool overwrite) override;
  Status SetAttributesNormal(const std::string& path) override;
  Status SetAttributes(const std::string& path, std::uint32_t attributes) override;
  Result<std::uint32_t> GetAttributes(const std::string& path) override;
};

}  // namespace tarnlow::platform::posix
