/*
 * Checks ReadRegistryString from two sides. A scripted registry logs each call, which pins down
 * the order, the arguments and the close that must follow a failed query. The .reg file reader
 * then supplies real value forms, which pin down how the returned bytes become text: the last byte
 * is dropped as the terminator, whatever it is. Failures give empty text, so the result alone does
 * not tell a missing value from an empty one.
 */
#include "registry/read_registry_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/registry.h"
#include "support/temp_dir.h"

namespace tarnlow::registry {
namespace {

using namespace tarnlow::platform;  // NOLINT: the registry's constants
using tarnlow::testing::TempDir;
using tarnlow::testing::WriteFile;

// Records the calls and answers as a scripted registry would.
class RecordingRegistry final : public Registry {
 public:
  // The script: set these before the call under test. The defaults let both calls succeed with
  // zero bytes of data.
  RegStatus open_status = kErrorSuccess;
  RegStatus query_status = kErrorSuccess;
  std::string data;  // what the query places in the buffer
  // One line of text per call, in order, so that a test can compare the whole exchange at once.
  std::vector<std::string> calls;

  RegStatus OpenKeyEx(RootKey root, const std::string& sub_key, std::uint32_t options,
                      std::uint32_t access, KeyHandle* key) override {
    // The root is printed as an unsigned number: HKEY_LOCAL_MACHINE, 0x80000002, shows as
    // 2147483650.
    calls.push_back("open " + std::to_string(static_cast<std::uint32_t>(root)) + " " + sub_key +
                    " " + std::to_string(options) + " " + std::to_string(access));
    // On failure the caller's handle is left untouched.
    if (open_status == kErrorSuccess) {
      *key = 42;
    }
    return open_status;
  }
  RegStatus QueryValueEx(KeyHandle key, const std::string& name, std::uint32_t* type,
                         std::uint8_t* buffer, std::uint32_t* size) override {
    // Logged before type and size are overwritten, so the entry shows what the caller passed in.
    // The blank check reads size bytes, so size must be the buffer's true capacity.
    calls.push_back("query " + std::to_string(key) + " " + name + " type " + std::to_string(*type) +
                    " size " + std::to_string(*size) + " blank " +
                    (std::string(reinterpret_cast<char*>(buffer), *size) == std::string(*size, ' ')
                         ? "yes"
                         : "no"));
    *type = kRegExpandSz;
    // A failed query leaves buffer and size as they were, though type has already changed. On
    // success data must fit the caller's buffer, as its length is not compared with size here.
    if (query_status == kErrorSuccess) {
      std::memcpy(buffer, data.data(), data.size());
      *size = static_cast<std::uint32_t>(data.size());
    }
    return query_status;
  }
  RegStatus CloseKey(KeyHandle key) override {
    calls.push_back("close " + std::to_string(key));
    return kErrorSuccess;
  }
};

TEST(ReadRegistryString, MakesTheThreeCallsInOrder) {
  RecordingRegistry registry;
  // Ten characters and the NUL; the expected text has the ten.
  registry.data = std::string("C:\\Kestova\0", 11);
  EXPECT_EQ(ReadRegistryString(registry, kInstallKeyPath, kInstallValueName, kHkeyLocalMachine),
            "C:\\Kestova");
  // The query must start with type 1 and a 1024-byte buffer filled with spaces, and the close must
  // use the handle 42 that the open gave.
  EXPECT_EQ(registry.calls, (std::vector<std::string>{
                                "open 2147483650 Software\\Kestova\\ 0 131097",
                                "query 42 InstallPath type 1 size 1024 blank yes", "close 42"}));
}

TEST(ReadRegistryString, FailuresGiveEmptyTextAndCloseWhatWasOpened) {
  RecordingRegistry closed;
  closed.open_status = kErrorAccessDenied;
  EXPECT_EQ(ReadRegistryString(closed, kInstallKeyPath, kInstallValueName, kHkeyLocalMachine), "");
  EXPECT_EQ(closed.calls.size(), 1u);  // nothing opened, nothing closed

  for (const RegStatus status : {kErrorFileNotFound, kErrorMoreData, kErrorInvalidHandle}) {
    RecordingRegistry registry;
    registry.query_status = status;
    EXPECT_EQ(ReadRegistryString(registry, kInstallKeyPath, kInstallValueName, kHkeyLocalMachine),
              "");
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(registry.calls.size(), 3u);
    EXPECT_EQ(registry.calls.back(), "close 42");
  }
}

// The lookup over the registry stand-in, value by value.
TEST(ReadRegistryString, ReadsValuesAsWindowsGivesThem) {
  struct Case {
    const char* name;
    std::string line;  // the value line of the .reg file; empty: no value at all
    std::string expected;
  };
  // The two sides of the 1024-byte buffer: 1023 characters and the NUL fill it exactly, while 1024
  // need 1025 bytes, so the query fails and the result is empty.
  const std::string long_1023(1023, 'x');
  const std::string long_1024(1024, 'x');
  // Dropping the last byte explains the odd results: the four characters "C:\K" stored without a
  // NUL give "C:\", and the bytes 41,42,43 give "AB". With no data there is nothing to drop, so a
  // zero length must give empty text too. The Cyrillic case expects the code page 1251 bytes
  // converted back to the encoding of the literal.
  const Case cases[] = {
      {"plain path", "\"InstallPath\"=\"C:\\\\Program Files\\\\Kestova\"",
       "C:\\Program Files\\Kestova"},
      {"spaces and a trailing separator stay", "\"InstallPath\"=\" C:\\\\K\\\\ \"", " C:\\K\\ "},
      {"Cyrillic in Windows-1251", "\"InstallPath\"=\"D:\\\\Справочник Кестова\"",
       "D:\\Справочник Кестова"},
      {"1023 characters, 1024 bytes with the NUL", "\"InstallPath\"=\"" + long_1023 + "\"",
       long_1023},
      {"1024 characters do not fit", "\"InstallPath\"=\"" + long_1024 + "\"", ""},
      {"empty string", "\"InstallPath\"=\"\"", ""},
      {"no data at all", "\"InstallPath\"=hex(1):", ""},
      {"no terminating NUL loses the last character",
       "\"InstallPath\"=hex(1):43,00,3a,00,5c,00,4b,00", "C:\\"},
      {"expandable string, not expanded",
       "\"InstallPath\"=hex(2):25,00,50,00,46,00,25,00,5c,00,4b,00,00,00", "%PF%\\K"},
      {"binary data taken as text", "\"InstallPath\"=hex:41,42,43", "AB"},
      {"missing value", "\"Other\"=\"x\"", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same file before a new registry is built on it, so no value carries
    // over from the case before.
    WriteFile(dir / "r.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kestova]\r\n" +
                  c.line + "\r\n");
    posix::FileRegistry registry(dir / "r.reg", 1251);
    EXPECT_EQ(ReadRegistryString(registry, kInstallKeyPath, kInstallValueName, kHkeyLocalMachine),
              c.expected);
    // Holds for the failing cases too: the overlong and the missing value still open the key,
    // which must be closed again.
    EXPECT_EQ(registry.open_handles(), 0u);
  }

  // Here the key itself is absent, so the open fails, unlike the missing value above, where only
  // the query does.
  WriteFile(dir / "r.reg",
            "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n");
  posix::FileRegistry no_key(dir / "r.reg", 1251);
  EXPECT_EQ(ReadRegistryString(no_key, kInstallKeyPath, kInstallValueName, kHkeyLocalMachine), "");
}

}  // namespace
}  // namespace tarnlow::registry
