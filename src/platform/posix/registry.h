// The registry stand-in: the three calls' semantics over the .reg file that
// TARNLOW_REGISTRY names. The file is read afresh by every open, so a handle
// sees the registry as it was when it was opened.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/posix/reg_file.h"
#include "platform/registry.h"

namespace tarnlow::platform::posix {

class FileRegistry final : public Registry {
 public:
  // An empty path stands for a machine without the file: every open fails.
  FileRegistry(std::string path, int ansi_code_page);

  RegStatus OpenKeyEx(RootKey root, const std::string& sub_key, std::uint32_t options,
                      std::uint32_t desired_access, KeyHandle* key) override;
  RegStatus QueryValueEx(KeyHandle key, const std::string& value_name, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* data_size) override;
  RegStatus CloseKey(KeyHandle key) override;

  std::size_t open_handles() const { return handles_.size(); }

 private:
  struct OpenKey {
    std::u16string path;  // "HKEY_...\sub\key"
    RegKeyData data;
  };

  std::optional<std::u16string> PathOf(RootKey root) const;

  std::string path_;
  int ansi_code_page_;
  std::map<KeyHandle, OpenKey> handles_;
  KeyHandle next_handle_ = 0x1000;
};

}  // namespace tarnlow::platform::posix
