// A registry read from a file in the format that the Windows Registry Editor
// exports: "Windows Registry Editor Version 5.00" (UTF-16LE with a BOM, or
// UTF-8) or "REGEDIT4" (the ANSI code page). Values are kept as Windows keeps
// them: string types as UTF-16LE bytes, everything else as raw bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnlow::platform::posix {

struct RegValue {
  std::uint32_t type = 0;  // REG_*
  std::string data;        // bytes as stored; strings in UTF-16LE
};

struct RegKeyData {
  // Keyed by the value's name folded to lower case ("" is the default value).
  std::map<std::u16string, RegValue> values;
};

class RegFile {
 public:
  // ansi_code_page decodes REGEDIT4 files, whose text is in the ANSI code page.
  static Result<RegFile> Parse(std::string_view bytes, int ansi_code_page);
  static Result<RegFile> Load(const std::string& path, int ansi_code_page);

  // path is "ROOT\sub\key" with the root's full name (HKEY_LOCAL_MACHINE) or
  // short name (HKLM), any letter case. A key exists when the file names it or
  // one of its subkeys.
  const RegKeyData* FindKey(std::u16string_view path) const;

 private:
  std::map<std::u16string, RegKeyData> keys_;  // by folded, normalised path
};

// Folds ASCII and Cyrillic letters to lower case, as registry names compare.
std::u16string FoldRegistryName(std::u16string_view name);

}  // namespace tarnlow::platform::posix
