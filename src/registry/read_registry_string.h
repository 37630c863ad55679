// The install-location lookup: one text value read from the registry.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tarnlow::registry {

// The key and value under which the host application's setup records where it
// is installed.
inline constexpr std::string_view kInstallKeyPath = "Software\\Kestova\\";
inline constexpr std::string_view kInstallValueName = "InstallPath";

// Reads the value's data as text: the data less its last byte (a string's
// terminating NUL), converted from the ANSI code page. Never fails: a key or
// value that cannot be read, data over 1024 bytes and every other registry
// error give the empty text. The value's type is not looked at.
std::string ReadRegistryString(platform::Registry& registry, std::string_view key_path,
                               std::string_view value_name, platform::RootKey root_key);

}  // namespace tarnlow::registry
