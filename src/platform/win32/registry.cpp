/*
 * Carries out the Registry interface with the ANSI registry calls of Win32 and hands their status
 * codes back as they come. A caller opens a key with OpenKeyEx, reads through QueryValueEx with
 * the handle it got, and must give that handle to CloseKey itself, because the class keeps no
 * record of open keys. MakeRegistry is the way to obtain one, as the class is local to this file.
 */
#include "platform/registry.h"

#include "platform/win32/native.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform::win32 {
namespace {

// A predefined root key is a sign-extended 32-bit value (HKEY_LOCAL_MACHINE is
// (HKEY)(ULONG_PTR)(LONG)0x80000002), so widening the signed number gives the
// same handle on 32- and 64-bit Windows.
HKEY RootHandle(RootKey root) {
  return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(root));
}

HKEY KeyFromHandle(KeyHandle key) {
  return reinterpret_cast<HKEY>(key);
}

class Win32Registry final : public Registry {
 public:
  RegStatus OpenKeyEx(RootKey root, const std::string& sub_key, std::uint32_t options,
                      std::uint32_t desired_access, KeyHandle* key) override {
    HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExA(RootHandle(root), sub_key.c_str(), options,
                                           static_cast<REGSAM>(desired_access), &opened);
    // On failure *key keeps what the caller had in it, so the status must be tested before the
    // handle is used.
    if (status == ERROR_SUCCESS) {
      *key = reinterpret_cast<KeyHandle>(opened);
    }
    return static_cast<RegStatus>(status);
  }

  RegStatus QueryValueEx(KeyHandle key, const std::string& value_name, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* data_size) override {
    // DWORD and std::uint32_t are distinct types, so locals stand in for the caller's variables.
    // The size goes in as the buffer's capacity in bytes.
    DWORD value_type = type != nullptr ? static_cast<DWORD>(*type) : 0;
    DWORD size = data_size != nullptr ? static_cast<DWORD>(*data_size) : 0;
    const LSTATUS status = ::RegQueryValueExA(
        KeyFromHandle(key), value_name.c_str(), nullptr, type != nullptr ? &value_type : nullptr,
        reinterpret_cast<BYTE*>(data), data_size != nullptr ? &size : nullptr);
    if (type != nullptr) {
      *type = static_cast<std::uint32_t>(value_type);
    }
    // Written back on failure too: a 1500-byte value read into 1024 bytes gives ERROR_MORE_DATA
    // and a size of 1500, larger than the buffer.
    if (data_size != nullptr) {
      *data_size = static_cast<std::uint32_t>(size);
    }
    return static_cast<RegStatus>(status);
  }

  RegStatus CloseKey(KeyHandle key) override {
    return static_cast<RegStatus>(::RegCloseKey(KeyFromHandle(key)));
  }
};

}  // namespace

std::unique_ptr<Registry> MakeRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace tarnlow::platform::win32
