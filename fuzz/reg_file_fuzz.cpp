// libFuzzer target: the .reg file parser of the registry stand-in, over every
// encoding it reads (UTF-16LE, UTF-8, REGEDIT4 in an ANSI code page), then
// lookups of the keys the program and the tests ask for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/posix/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnlow::platform::posix::RegFile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Both ANSI code pages the program supports, chosen by the input so that
  // each run parses once.
  const int code_page = size % 2 == 0 ? 1251 : 1252;
  auto file = RegFile::Parse(bytes, code_page);
  if (!file.ok()) {
    tarnlow::fuzz::Expect(!file.failure().description.empty(), "a failure without a description");
    return 0;
  }
  for (const std::u16string_view path :
       {u"HKEY_LOCAL_MACHINE\\Software\\Kestova", u"hklm\\SOFTWARE\\kestova", u"HKLM",
        u"HKEY_CURRENT_USER\\Software", u"HKLM\\Software\\Кестова\\Ключ", u"", u"\\",
        u"HKLM\\\\"}) {
    if (const auto* key = file->FindKey(path)) {
      for (const auto& [name, value] : key->values) {
        tarnlow::fuzz::Expect(tarnlow::platform::posix::FoldRegistryName(name) == name,
                              "a value name kept unfolded");
        (void)value;
      }
    }
  }
  return 0;
}
