/*
 * Answers registry calls from a .reg file. OpenKeyEx resolves the root to a path, parses the file,
 * finds the key and copies its values into handles_ under a new number; QueryValueEx then reads
 * that copy and never the file, until CloseKey drops it. Names arrive in the ANSI code page and
 * are decoded before lookup, while string data is encoded back on the way out.
 */
#include "platform/posix/registry.h"

#include <cstring>

#include "platform/codepage.h"

namespace tarnlow::platform::posix {
namespace {

// Joins bytes low byte first; an odd last byte is ignored.
std::u16string Utf16FromBytes(const std::string& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

bool IsStringType(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

}  // namespace

FileRegistry::FileRegistry(std::string path, int ansi_code_page)
    : path_(std::move(path)), ansi_code_page_(ansi_code_page) {}

// A root may be a predefined key or a handle from an earlier open, which lets opens be chained.
// nullopt means neither.
std::optional<std::u16string> FileRegistry::PathOf(RootKey root) const {
  switch (root) {
    case kHkeyClassesRoot:
      return u"HKEY_CLASSES_ROOT";
    case kHkeyCurrentUser:
      return u"HKEY_CURRENT_USER";
    case kHkeyLocalMachine:
      return u"HKEY_LOCAL_MACHINE";
    case kHkeyUsers:
      return u"HKEY_USERS";
    default:
      break;
  }
  // Going through uint32_t first prevents sign extension when the value is widened to a 64-bit
  // KeyHandle.
  const auto it = handles_.find(static_cast<KeyHandle>(static_cast<std::uint32_t>(root)));
  if (it == handles_.end()) {
    return std::nullopt;
  }
  return it->second.path;
}

// Arguments are checked before the file is touched, so a bad handle is reported even when path_ is
// empty. *key is written only on success.
RegStatus FileRegistry::OpenKeyEx(RootKey root, const std::string& sub_key,
                                  std::uint32_t /*options*/, std::uint32_t /*desired_access*/,
                                  KeyHandle* key) {
  if (key == nullptr) {
    return kErrorInvalidParameter;
  }
  const auto base = PathOf(root);
  if (!base) {
    return kErrorInvalidHandle;
  }
  if (path_.empty()) {
    return kErrorFileNotFound;
  }
  auto file = RegFile::Load(path_, ansi_code_page_);
  if (!file) {
    // A file that cannot be read or parsed is a registry without the key, and
    // says nothing: the lookup above never fails and never speaks.
    return kErrorFileNotFound;
  }
  std::u16string path = *base;
  const std::u16string sub = DecodeCodePage(ansi_code_page_, sub_key);
  // An empty sub_key opens the root itself again under a new handle.
  if (!sub.empty()) {
    if (sub.front() == u'\\') {
      return kErrorFileNotFound;
    }
    path += u'\\';
    path += sub;
  }
  const RegKeyData* data = file->FindKey(path);
  if (data == nullptr) {
    return kErrorFileNotFound;
  }
  // Numbers go up by 4 and closed ones are not handed out again, so a stale handle does not reach
  // a newer key.
  const KeyHandle handle = next_handle_;
  next_handle_ += 4;
  // The values are copied because data points into file, which is destroyed on return.
  handles_.emplace(handle, OpenKey{std::move(path), *data});
  *key = handle;
  return kErrorSuccess;
}

RegStatus FileRegistry::QueryValueEx(KeyHandle key, const std::string& value_name,
                                     std::uint32_t* type, std::uint8_t* data,
                                     std::uint32_t* data_size) {
  const auto it = handles_.find(key);
  if (it == handles_.end()) {
    return kErrorInvalidHandle;
  }
  // A buffer without a size cannot be bounded. Both null is allowed and only asks whether the
  // value exists and its type.
  if (data != nullptr && data_size == nullptr) {
    return kErrorInvalidParameter;
  }
  const std::u16string name = FoldRegistryName(DecodeCodePage(ansi_code_page_, value_name));
  const auto value = it->second.data.values.find(name);
  if (value == it->second.data.values.end()) {
    return kErrorFileNotFound;
  }
  // The A call hands string data over in the ANSI code page, as Windows
  // converts it; other data goes out as stored.
  std::string bytes = value->second.data;
  if (IsStringType(value->second.type)) {
    bytes = EncodeCodePage(ansi_code_page_, Utf16FromBytes(bytes), '?').value_or(std::string());
  }
  if (type != nullptr) {
    *type = value->second.type;
  }
  // The size is that of the converted bytes, which for strings differs from the stored UTF-16
  // size.
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (data_size == nullptr) {
    return kErrorSuccess;
  }
  // *type is already set at this point, and the buffer is left untouched. With a null data the
  // call succeeds and just reports the size.
  if (data != nullptr && *data_size < needed) {
    *data_size = needed;
    return kErrorMoreData;
  }
  if (data != nullptr && needed > 0) {
    std::memcpy(data, bytes.data(), needed);
  }
  *data_size = needed;
  return kErrorSuccess;
}

RegStatus FileRegistry::CloseKey(KeyHandle key) {
  // Closing a handle twice finds nothing the second time and gives kErrorInvalidHandle.
  return handles_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace tarnlow::platform::posix
