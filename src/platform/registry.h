// The three Windows registry calls that the program makes, with Windows' own
// return codes and data-size rules. On Windows they are advapi32's A functions;
// on POSIX a stand-in over a .reg file gives the same semantics.
#pragma once

#include <cstdint>
#include <string>

namespace tarnlow::platform {

using RegStatus = std::int32_t;  // a Windows error code, as LSTATUS
inline constexpr RegStatus kErrorSuccess = 0;
inline constexpr RegStatus kErrorFileNotFound = 2;
inline constexpr RegStatus kErrorAccessDenied = 5;
inline constexpr RegStatus kErrorInvalidHandle = 6;
inline constexpr RegStatus kErrorInvalidParameter = 87;
inline constexpr RegStatus kErrorMoreData = 234;

// A predefined root key, as the 32-bit signed handle value that callers hold.
using RootKey = std::int32_t;
inline constexpr RootKey kHkeyClassesRoot = static_cast<RootKey>(0x80000000u);
inline constexpr RootKey kHkeyCurrentUser = static_cast<RootKey>(0x80000001u);
inline constexpr RootKey kHkeyLocalMachine = static_cast<RootKey>(0x80000002u);
inline constexpr RootKey kHkeyUsers = static_cast<RootKey>(0x80000003u);

using KeyHandle = std::uintptr_t;

inline constexpr std::uint32_t kKeyRead = 0x20019;

// Value types (REG_*).
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExA. sub_key is in the ANSI code page. On success *key holds a
  // handle that CloseKey releases; on failure *key is untouched.
  virtual RegStatus OpenKeyEx(RootKey root, const std::string& sub_key, std::uint32_t options,
                              std::uint32_t desired_access, KeyHandle* key) = 0;

  // RegQueryValueExA. value_name is in the ANSI code page. *data_size holds the
  // buffer's size in bytes on entry and the data's size on return; data that
  // does not fit gives kErrorMoreData with *data_size set to the size needed.
  // String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) comes back in the ANSI
  // code page, other data as its raw bytes. *type receives the value's type.
  virtual RegStatus QueryValueEx(KeyHandle key, const std::string& value_name,
                                 std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* data_size) = 0;

  // RegCloseKey.
  virtual RegStatus CloseKey(KeyHandle key) = 0;
};

}  // namespace tarnlow::platform
