// The registry stand-in over .reg files: the file formats it reads and the
// return codes and data sizes of the three calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/registry.h"
#include "support/temp_dir.h"

namespace tarnlow::platform::posix {
namespace {

using tarnlow::testing::TempDir;
using tarnlow::testing::WriteFile;

// Code units go out low byte first after the FF FE mark, so U+041A becomes the bytes 1A 04.
std::string Utf16LeWithBom(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The outcome of one lookup. size is kept even when the query fails, because a too-small buffer
// reports the needed length there; data is filled only on success.
struct Query {
  RegStatus status = -1;
  std::uint32_t type = 0;
  std::string data;
  std::uint32_t size = 0;
};

class RegistryFileTest : public ::testing::Test {
 protected:
  // Must run before Get, since registry_ is null until then. A second call in the same test
  // overwrites the file and replaces the registry built on it.
  void Use(const std::string& content) {
    WriteFile(dir_ / "machine.reg", content);
    registry_ = std::make_unique<FileRegistry>(dir_ / "machine.reg", 1251);
  }

  // Runs open, query and close as one lookup and returns the status of the first of open and query
  // to fail. A failed open returns early, as there is no handle to close. The close is checked
  // with EXPECT because gtest's ASSERT macros need a function returning void.
  Query Get(const std::string& key, const std::string& name, std::uint32_t buffer = 1024) {
    KeyHandle handle = 0;
    Query q;
    q.status = registry_->OpenKeyEx(kHkeyLocalMachine, key, 0, kKeyRead, &handle);
    if (q.status != kErrorSuccess) {
      return q;
    }
    std::string data(buffer, ' ');
    // size goes in as the buffer's capacity and comes back as the data's length. After
    // kErrorMoreData it exceeds the buffer, so the data is cut out only on success.
    q.size = buffer;
    q.status = registry_->QueryValueEx(handle, name, &q.type,
                                       reinterpret_cast<std::uint8_t*>(data.data()), &q.size);
    if (q.status == kErrorSuccess) {
      q.data = data.substr(0, q.size);
    }
    EXPECT_EQ(registry_->CloseKey(handle), kErrorSuccess);
    return q;
  }

  // Declared before registry_ so that it is destroyed after it, and the directory outlives the
  // registry that was given a path inside it.
  TempDir dir_;
  std::unique_ptr<FileRegistry> registry_;
};

TEST_F(RegistryFileTest, ReadsEveryValueFormOfAnExport) {
  // In this format the hex(1) and hex(2) bytes are UTF-16LE: 25,00,54,00 is "%T". The backslash
  // ending the Blob line continues its bytes on the next one.
  Use(
      Utf16LeWithBom(u"Windows Registry Editor Version 5.00\r\n\r\n"
                     u"; a comment\r\n"
                     u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestova]\r\n"
                     u"\"InstallPath\"=\"C:\\\\Program Files\\\\Кестова\"\r\n"
                     u"\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
                     u"\"Count\"=dword:0000002a\r\n"
                     u"\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                     u"\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\r\n"
                     u"\"NoNul\"=hex(1):41,00,42,00\r\n"
                     u"\"Empty\"=hex(1):\r\n"
                     u"@=\"default\"\r\n"));

  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
  };
  // Lengths are given explicitly because a plain literal would stop at its first NUL. InstallPath
  // is 17 ASCII bytes, 7 Cyrillic letters of one byte each in code page 1251 and the NUL, 25 in
  // all. NoNul stays at two bytes: the query adds no terminator. The empty name reads the @ value,
  // and "installpath" finds the same value as "InstallPath".
  const Case cases[] = {
      {"InstallPath", kRegSz, std::string("C:\\Program Files\\\xCA\xE5\xF1\xF2\xEE\xE2\xE0\0", 25)},
      {"Quoted", kRegSz, std::string("say \"hi\"\0", 9)},
      {"Count", kRegDword, std::string("\x2a\0\0\0", 4)},
      {"Blob", kRegBinary, "\x01\x02\x03"},
      {"Expand", kRegExpandSz, std::string("%TMP%\0", 6)},  // not expanded
      {"NoNul", kRegSz, "AB"},
      {"Empty", kRegSz, ""},
      {"", kRegSz, std::string("default\0", 8)},
      {"installpath", kRegSz, std::string("C:\\Program Files\\\xCA\xE5\xF1\xF2\xEE\xE2\xE0\0", 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file spells the key SOFTWARE and without a trailing backslash; the lookup must succeed
    // despite both differences.
    const Query q = Get("Software\\Kestova\\", c.name);
    ASSERT_EQ(q.status, kErrorSuccess);
    EXPECT_EQ(q.type, c.type);
    EXPECT_EQ(q.data, c.data);
    EXPECT_EQ(q.size, c.data.size());
  }
  EXPECT_EQ(registry_->open_handles(), 0u);
}

TEST_F(RegistryFileTest, ReadsUtf8AndAnsiExports) {
  // No byte order mark, bare LF line ends and the short root name HKLM. The UTF-8 text must come
  // back in code page 1251: 3 ASCII bytes, 7 letters and the NUL make 11.
  Use("Windows Registry Editor Version "
      "5.00\n[HKLM\\Software\\Kestova]\n\"InstallPath\"=\"D:\\\\Справка\"\n");
  EXPECT_EQ(Get("Software\\Kestova\\", "InstallPath").data,
            std::string("D:\\\xD1\xEF\xF0\xE0\xE2\xEA\xE0\0", 11));

  // Here the bytes D1 EF are already in the code page and pass through unchanged. Likewise c0,00
  // is one character and its NUL, where a version 5.00 file would hold the single UTF-16 unit
  // U+00C0.
  Use("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Kestova]\r\n\"InstallPath\"=\"D:"
      "\\\\\xD1\xEF\"\r\n"
      "\"Raw\"=hex(2):c0,00\r\n");
  EXPECT_EQ(Get("Software\\Kestova\\", "InstallPath").data, std::string("D:\\\xD1\xEF\0", 6));
  // A REGEDIT4 file writes string data in the ANSI code page.
  EXPECT_EQ(Get("Software\\Kestova\\", "Raw").data, std::string("\xC0\0", 2));
}

TEST_F(RegistryFileTest, MissingThingsFailTheRightCall) {
  Use("Windows Registry Editor Version "
      "5.00\n[HKEY_LOCAL_MACHINE\\Software\\Kestova\\Sub]\n\"V\"=\"x\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Gone]\n\"V\"=\"x\"\n[-HKEY_LOCAL_MACHINE\\Software\\Gone]\n");
  // A key that only a subkey names exists, as an import creates it.
  EXPECT_EQ(Get("Software\\Kestova\\", "InstallPath").status, kErrorFileNotFound);
  EXPECT_EQ(Get("Software\\Other\\", "V").status, kErrorFileNotFound);
  // Sections apply in file order, so the later [-...] line removes the key that was added before
  // it.
  EXPECT_EQ(Get("Software\\Gone", "V").status, kErrorFileNotFound);
  EXPECT_EQ(Get("Software\\Kestova\\Sub", "V").status, kErrorSuccess);

  KeyHandle handle = 0;
  // A missing file, or an empty path as below, is no error at construction; the open reports it as
  // a key not found.
  FileRegistry absent(dir_ / "none.reg", 1251);
  EXPECT_EQ(absent.OpenKeyEx(kHkeyLocalMachine, "Software", 0, kKeyRead, &handle),
            kErrorFileNotFound);
  FileRegistry unset("", 1251);
  EXPECT_EQ(unset.OpenKeyEx(kHkeyLocalMachine, "Software", 0, kKeyRead, &handle),
            kErrorFileNotFound);
  // Get has closed its own handles, and 12345 was not handed out by any open here.
  EXPECT_EQ(registry_->CloseKey(12345), kErrorInvalidHandle);
}

TEST_F(RegistryFileTest, DataLongerThanTheBufferGivesMoreData) {
  // Ten characters and the NUL make 11 bytes: a buffer of 11 is an exact fit, and one of 10 is a
  // single byte short.
  Use("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Kestova]\n\"V\"=\"" +
      std::string(10, 'x') + "\"\n");
  EXPECT_EQ(Get("Software\\Kestova", "V", 11).status, kErrorSuccess);
  const Query short_buffer = Get("Software\\Kestova", "V", 10);
  EXPECT_EQ(short_buffer.status, kErrorMoreData);
  EXPECT_EQ(short_buffer.size, 11u);  // what it would need
}

TEST_F(RegistryFileTest, AFileThatIsNoExportHoldsNoKeys) {
  // In turn: no content, a key without the header line, a value before any key, and a key under an
  // unknown root. Each must leave Software unfound.
  for (const char* content :
       {"", "not a registry\n[HKEY_LOCAL_MACHINE\\Software]\n",
        "REGEDIT4\n\"V\"=\"outside a key\"\n", "REGEDIT4\n[HKEY_NOWHERE\\Software]\n"}) {
    SCOPED_TRACE(content);
    Use(content);
    EXPECT_EQ(Get("Software", "V").status, kErrorFileNotFound);
  }
}

}  // namespace
}  // namespace tarnlow::platform::posix
