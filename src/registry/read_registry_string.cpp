#include "registry/read_registry_string.h"

#include <cstdint>
#include <string>

#include "platform/ansi.h"

namespace tarnlow::registry {
namespace {

constexpr std::uint32_t kBufferSize = 1024;

}  // namespace

std::string ReadRegistryString(platform::Registry& registry, std::string_view key_path,
                               std::string_view value_name, platform::RootKey root_key) {
  // The A calls take their names in the ANSI code page; a name it cannot
  // represent names no key the lookup could find.
  const auto ansi_key_path = platform::Utf8ToAnsi(key_path);
  const auto ansi_value_name = platform::Utf8ToAnsi(value_name);
  if (!ansi_key_path || !ansi_value_name) {
    return {};
  }

  // 1. Open the key, for reading only.
  platform::KeyHandle key = 0;
  if (registry.OpenKeyEx(root_key, *ansi_key_path, 0, platform::kKeyRead, &key) !=
      platform::kErrorSuccess) {
    return {};
  }

  // 2. A buffer of 1024 spaces, its size, and REG_SZ as the type.
  std::string buffer(kBufferSize, ' ');
  std::uint32_t data_size = kBufferSize;
  std::uint32_t value_type = platform::kRegSz;

  // 3-4. The data less its last byte; nothing when the query fails.
  std::string result;
  if (registry.QueryValueEx(key, *ansi_value_name, &value_type,
                            reinterpret_cast<std::uint8_t*>(buffer.data()),
                            &data_size) == platform::kErrorSuccess &&
      data_size > 0 && data_size <= kBufferSize) {
    result = platform::AnsiToUtf8(std::string_view(buffer).substr(0, data_size - 1));
  }

  // 5. Close the key whatever the query gave; its result is not looked at.
  static_cast<void>(registry.CloseKey(key));
  return result;
}

}  // namespace tarnlow::registry
