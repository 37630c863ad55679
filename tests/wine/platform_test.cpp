// The Win32 platform layer against Windows' own behaviour, run under Wine by
// scripts/wine-test. The checks read the results back with plain Win32 calls,
// not through the layer. Wine runs as root here and would let CopyFileW
// replace a read-only or hidden file: the layer has to refuse by itself.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/random_access_file.h"
#include "platform/registry.h"
#include "platform/win32/native.h"
#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform::win32 {
namespace {

// A fresh folder under %TEMP%, removed with all it holds (read-only and hidden
// files included) afterwards.
class TempFolder {
 public:
  // The process id keeps parallel runs apart, and the counter keeps folders of one process apart:
  // CopyFolderStopsAtAReadOnlyOrHiddenFileAndKeepsIt holds the fixture's folder and one of its own
  // at the same time.
  TempFolder() {
    // Zero-filled, so base.data() is a terminated string whatever GetTempPathW does with it.
    std::array<wchar_t, MAX_PATH + 1> base{};
    ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    // GetTempPathW ends its result with a backslash, so the name is appended directly: process 312
    // with counter 0 gives ...\tarnlow-test-312-0.
    std::wstring path = std::wstring(base.data()) + L"tarnlow-test-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter_++);
    ::CreateDirectoryW(path.c_str(), nullptr);
    path_ = Narrow(path);
  }
  // Handles to files inside must be closed by now. The results of the deletions are not checked,
  // so a file still held open would just stay behind.
  ~TempFolder() { Remove(Widen(path_)); }
  // A copy would remove the same folder a second time, or while the first owner still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Plain concatenation that creates nothing. The name may hold several levels, and a trailing
  // backslash survives, which the CopyFolder tests depend on.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  // Works depth first, because RemoveDirectoryW takes away only an empty folder. Attributes are
  // reset before each deletion, since Windows refuses to delete a read-only file.
  static void Remove(const std::wstring& path) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    WIN32_FIND_DATAW data{};
    // Each level of the recursion has its own search handle and data. The handle is closed before
    // the folder itself is removed, as an open search keeps the folder in use.
    HANDLE found = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (found != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        // Following "." would recurse without end, and ".." would climb out and empty the parent
        // folder.
        if (name == L"." || name == L"..") {
          continue;
        }
        const std::wstring child = path + L"\\" + name;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          Remove(child);
        } else {
          ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileW(child.c_str());
        }
      } while (::FindNextFileW(found, &data));
      ::FindClose(found);
    }
    ::RemoveDirectoryW(path.c_str());
  }

  // Shared by all TempFolder objects and not synchronised, so folders are to be made on one
  // thread.
  static inline int counter_ = 0;
  std::string path_;
};

// CREATE_ALWAYS empties an existing file, but Windows refuses it on a read-only or hidden one.
// Tests therefore write the content first and set the attributes afterwards.
void Write(const std::string& path, const std::string& content) {
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal assertion returns from this helper alone; the calling test is marked as failed but
  // goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
}

// The file's content, or "<missing>".
std::string Read(const std::string& path) {
  // Any failure to open gives "<missing>", which keeps an absent file distinct from an empty one,
  // read as "".
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "<missing>";
  }
  std::string content;
  std::array<char, 4096> buffer{};
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with zero bytes, so both conditions are needed. A
  // file of 10000 bytes comes in as 4096, 4096 and 1808, and the fourth call ends the loop.
  while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    // The explicit length keeps NUL bytes and leaves out what an earlier, longer read left in the
    // buffer.
    content.append(buffer.data(), got);
  }
  ::CloseHandle(file);
  return content;
}

// Creates one level, so a nested tree has to be built from the top down.
void MakeFolder(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryW(Widen(path).c_str(), nullptr)) << path;
}

// For a missing path Windows returns a value with all bits set. Masked with kKept that equals
// kKept itself, which no test here expects, so a missing file cannot pass an attribute check.
DWORD Attributes(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str());
}

// Replaces the whole attribute set rather than adding to it.
void SetAttributesDirectly(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(::SetFileAttributesW(Widen(path).c_str(), attributes)) << path;
}

// Mask for comparing attributes by equality without interference from other bits.
constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and its
// own FileSystem.
class FileSystemTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::unique_ptr<FileSystem> fs_ = MakeFileSystem();
};

TEST(JoinPath, PutsNothingBetweenAndKeepsADriveRootWorking) {
  // The second part brings its own backslash. An inserted separator would give two of them here.
  EXPECT_EQ(JoinPath("D:", "\\Docs"), "D:\\Docs");
  EXPECT_EQ(JoinPath("C:\\Program Files\\Kestova", "\\DB\\Kestova.dat"),
            "C:\\Program Files\\Kestova\\DB\\Kestova.dat");
  EXPECT_EQ(PathSeparator(), '\\');
}

TEST_F(FileSystemTest, ExistenceTellsFilesFromFolders) {
  Write(dir_ / "file.txt", "x");
  MakeFolder(dir_ / "folder");
  EXPECT_TRUE(fs_->FileExists(dir_ / "file.txt"));
  // Each predicate is also tried on the other kind of entry: a check for mere existence would pass
  // the positive cases and fail here.
  EXPECT_FALSE(fs_->FolderExists(dir_ / "file.txt"));
  EXPECT_TRUE(fs_->FolderExists(dir_ / "folder"));
  EXPECT_FALSE(fs_->FileExists(dir_ / "folder"));
  EXPECT_FALSE(fs_->FileExists(dir_ / "none"));
  EXPECT_FALSE(fs_->FolderExists(dir_ / "none"));
  EXPECT_FALSE(fs_->FileExists(""));
}

TEST_F(FileSystemTest, CopyFileReplacesAPlainFileAndKeepsTheSourceAttributes) {
  Write(dir_ / "source", "new");
  // Set after Write, and different from the target's plain attributes, so the final check shows
  // they came from the source.
  SetAttributesDirectly(dir_ / "source", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  Write(dir_ / "target", "old");
  ASSERT_TRUE(fs_->CopyFile(dir_ / "source", dir_ / "target", true).ok());
  EXPECT_EQ(Read(dir_ / "target"), "new");
  EXPECT_EQ(Attributes(dir_ / "target") & kKept, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(FileSystemTest, CopyFileRefusesReadOnlyAndHiddenTargetsAndLeavesThem) {
  for (const DWORD attribute :
       std::array<DWORD, 2>{FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    // Adds the attribute's value to any failure message, since both passes run the same lines.
    SCOPED_TRACE(attribute);
    Write(dir_ / "source", "new");
    // FILE_ATTRIBUTE_READONLY is 1 and FILE_ATTRIBUTE_HIDDEN is 2, giving target-1 and target-2. A
    // shared name would fail in the second pass, where Write would meet the protected file of the
    // first.
    const std::string target = dir_ / ("target-" + std::to_string(attribute));
    Write(target, "old");
    SetAttributesDirectly(target, attribute);
    const Status status = fs_->CopyFile(dir_ / "source", target, true);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.number(), kPermissionDenied);
    EXPECT_NE(status.description().find("«" + target + "»"), std::string::npos)
        << status.description();
    // Content and attribute are both read back: clearing the attribute and then failing would
    // leave the text intact but still change the file.
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Attributes(target) & kKept, attribute);
  }
}

TEST_F(FileSystemTest, CopyFileFailures) {
  Write(dir_ / "source", "x");
  Write(dir_ / "existing", "old");
  MakeFolder(dir_ / "folder");
  // One row per failure; name goes into the trace and number is the error expected from CopyFile.
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    bool overwrite;
    std::int32_t number;
  };
  const Case cases[] = {
      {"missing source", dir_ / "none", dir_ / "copy", true, kFileNotFound},
      {"destination folder missing, not created", dir_ / "source", dir_ / "no\\copy", true,
       kPathNotFound},
      {"existing file without overwrite", dir_ / "source", dir_ / "existing", false,
       kFileAlreadyExists},
      {"destination is a folder", dir_ / "source", dir_ / "folder", true, kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = fs_->CopyFile(c.source, c.destination, c.overwrite);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.number(), c.number) << status.description();
    EXPECT_FALSE(status.description().empty());
  }
  // Checked after all the rows: none of the refused copies may have created the parent folder or
  // touched the existing file.
  EXPECT_FALSE(fs_->FolderExists(dir_ / "no"));
  EXPECT_EQ(Read(dir_ / "existing"), "old");
}

// disc\Docs: a.htm, ro.txt (read-only), Laws\2024\law.htm
void MakeDocs(const TempFolder& dir) {
  // Parents are made before children, and ro.txt is written before it becomes read-only. "a v2"
  // differs from the "a v1" that the merge test puts in the destination, so a replaced file can be
  // recognised.
  MakeFolder(dir / "Docs");
  Write(dir / "Docs\\a.htm", "a v2");
  Write(dir / "Docs\\ro.txt", "read-only");
  SetAttributesDirectly(dir / "Docs\\ro.txt", FILE_ATTRIBUTE_READONLY);
  MakeFolder(dir / "Docs\\Laws");
  MakeFolder(dir / "Docs\\Laws\\2024");
  Write(dir / "Docs\\Laws\\2024\\law.htm", "law");
}

TEST_F(FileSystemTest, CopyFolderWithoutTrailingSeparatorMergesIntoTheDestination) {
  MakeDocs(dir_);
  MakeFolder(dir_ / "inst");
  // The destination is prepared with one file that clashes with the source, one that exists only
  // here, and a folder Laws present on both sides, to show that folders are merged and not
  // replaced.
  Write(dir_ / "inst\\a.htm", "a v1");
  Write(dir_ / "inst\\mine.txt", "mine");
  MakeFolder(dir_ / "inst\\Laws");
  Write(dir_ / "inst\\Laws\\old.htm", "old");

  ASSERT_TRUE(fs_->CopyFolder(dir_ / "Docs", dir_ / "inst", true).ok());
  EXPECT_EQ(Read(dir_ / "inst\\a.htm"), "a v2");
  EXPECT_EQ(Read(dir_ / "inst\\ro.txt"), "read-only");
  EXPECT_EQ(Attributes(dir_ / "inst\\ro.txt") & kKept, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Read(dir_ / "inst\\Laws\\2024\\law.htm"), "law");
  EXPECT_EQ(Read(dir_ / "inst\\Laws\\old.htm"), "old");
  EXPECT_EQ(Read(dir_ / "inst\\mine.txt"), "mine");
  // Without a trailing separator the contents go straight into inst, so no nested Docs may appear.
  EXPECT_FALSE(fs_->FolderExists(dir_ / "inst\\Docs"));
}

TEST_F(FileSystemTest, CopyFolderWithTrailingSeparatorCopiesItInsideUnderItsName) {
  MakeDocs(dir_);
  MakeFolder(dir_ / "inst");
  // The trailing backslash is the sole difference from the merge case: it makes inst the parent,
  // so the files land in inst\Docs.
  ASSERT_TRUE(fs_->CopyFolder(dir_ / "Docs", dir_ / "inst\\", true).ok());
  EXPECT_EQ(Read(dir_ / "inst\\Docs\\a.htm"), "a v2");
  EXPECT_EQ(Read(dir_ / "inst\\Docs\\Laws\\2024\\law.htm"), "law");
  EXPECT_FALSE(fs_->FileExists(dir_ / "inst\\a.htm"));
}

TEST_F(FileSystemTest, CopyFolderCreatesAMissingDestination) {
  MakeDocs(dir_);
  ASSERT_TRUE(fs_->CopyFolder(dir_ / "Docs", dir_ / "new", true).ok());
  EXPECT_EQ(Read(dir_ / "new\\a.htm"), "a v2");
  EXPECT_EQ(Read(dir_ / "new\\Laws\\2024\\law.htm"), "law");
}

TEST_F(FileSystemTest, CopyFolderStopsAtAReadOnlyOrHiddenFileAndKeepsIt) {
  for (const DWORD attribute :
       std::array<DWORD, 2>{FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    SCOPED_TRACE(attribute);
    // A new tree for each pass, because MakeDocs asserts that its folders do not exist yet.
    TempFolder dir;
    MakeDocs(dir);
    MakeFolder(dir / "inst");
    MakeFolder(dir / "inst\\Laws");
    MakeFolder(dir / "inst\\Laws\\2024");
    // The blocked file lies two folders deep, so the error has to come back from a nested level
    // with its number and the file's name intact.
    Write(dir / "inst\\Laws\\2024\\law.htm", "kept");
    SetAttributesDirectly(dir / "inst\\Laws\\2024\\law.htm", attribute);
    const Status status = fs_->CopyFolder(dir / "Docs", dir / "inst", true);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.number(), kPermissionDenied);
    EXPECT_NE(status.description().find("law.htm"), std::string::npos) << status.description();
    EXPECT_EQ(Read(dir / "inst\\Laws\\2024\\law.htm"), "kept");
    // Files before the failure stay copied.
    EXPECT_EQ(Read(dir / "inst\\a.htm"), "a v2");
  }
}

TEST_F(FileSystemTest, CopyFolderFailures) {
  MakeDocs(dir_);
  Write(dir_ / "file", "x");
  const Status missing = fs_->CopyFolder(dir_ / "none", dir_ / "inst", true);
  EXPECT_EQ(missing.number(), kPathNotFound) << missing.description();
  // The error number is left open here; what matters is that the copy fails and the file keeps its
  // content.
  const Status onto_file = fs_->CopyFolder(dir_ / "Docs", dir_ / "file", true);
  EXPECT_FALSE(onto_file.ok());
  EXPECT_EQ(Read(dir_ / "file"), "x");
  // With the trailing separator the target would be Docs\Laws\Docs, inside the tree being copied,
  // so the copy would keep finding its own output.
  const Status into_itself = fs_->CopyFolder(dir_ / "Docs", dir_ / "Docs\\Laws\\", true);
  EXPECT_EQ(into_itself.number(), kPermissionDenied) << into_itself.description();
  // The refusal has to come before the target folder is created.
  EXPECT_FALSE(fs_->FolderExists(dir_ / "Docs\\Laws\\Docs"));
}

TEST_F(FileSystemTest, AttributesAreSetReadAndReset) {
  Write(dir_ / "f", "x");
  ASSERT_TRUE(fs_->SetAttributes(dir_ / "f", kAttributeReadOnly | kAttributeHidden).ok());
  auto read = fs_->GetAttributes(dir_ / "f");
  ASSERT_TRUE(read.ok());
  // Read through the layer with its own constants, while the check after the reset uses the Win32
  // attributes directly. The system bit is in the mask to show that it was not set along the way.
  EXPECT_EQ(*read & (kAttributeReadOnly | kAttributeHidden | kAttributeSystem),
            kAttributeReadOnly | kAttributeHidden);
  ASSERT_TRUE(fs_->SetAttributesNormal(dir_ / "f").ok());
  // Not the archive bit: Wine reports it for every file.
  EXPECT_EQ(Attributes(dir_ / "f") & kKept, 0u);
  const Status missing = fs_->SetAttributesNormal(dir_ / "none");
  EXPECT_EQ(missing.number(), kFileNotFound) << missing.description();
  EXPECT_NE(missing.description().find("«" + (dir_ / "none") + "»"), std::string::npos);
  EXPECT_FALSE(fs_->GetAttributes(dir_ / "none").ok());
}

TEST_F(FileSystemTest, CyrillicNamesGoThroughTheWideCalls) {
  MakeFolder(dir_ / "Документы");
  Write(dir_ / "Документы\\Приказ №1.htm", "текст");
  // The destination does not exist, so the copy both finds and creates names with Cyrillic
  // letters.
  ASSERT_TRUE(fs_->CopyFolder(dir_ / "Документы", dir_ / "Справочник", true).ok());
  EXPECT_EQ(Read(dir_ / "Справочник\\Приказ №1.htm"), "текст");
}

TEST(Process, ExecutableDirectoryHoldsTheProgramWithoutATrailingSeparator) {
  auto process = MakeProcess();
  auto dir = process->ExecutableDirectory();
  ASSERT_TRUE(dir.ok());
  // Room for the longest path Windows supports, far beyond MAX_PATH, so that the name is not cut
  // off.
  std::array<wchar_t, 32768> module{};
  ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  const std::string full = Narrow(module.data());
  // Stops the test before the substr and find below if the directory is not shorter than the full
  // path.
  ASSERT_GT(full.size(), dir->size());
  EXPECT_EQ(full.substr(0, dir->size() + 1), *dir + "\\");
  EXPECT_EQ(full.find('\\', dir->size() + 1), std::string::npos);
  EXPECT_NE(dir->back(), '\\');
}

TEST(Process, LocalNowIsTheLocalTime) {
  SYSTEMTIME before{};
  ::GetLocalTime(&before);
  const LocalDateTime now = MakeProcess()->LocalNow();
  EXPECT_EQ(now.year, before.wYear);
  // Month and day are held to their ranges instead of compared, as the clock moves on between the
  // two calls.
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
}

// Standard error swapped for a file, a pipe, the null device (a character
// device, but no console) and a console, then put back.
TEST(Process, IsTerminalOnlyForAConsole) {
  // Kept so that the process gets its real standard error back before the handles made here are
  // closed.
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  // Installs the handle and asks at once. IsTerminal has to look at the current standard handle on
  // every call; an answer remembered from the first one would fail the console check.
  const auto error_is_terminal = [](HANDLE handle) {
    ::SetStdHandle(STD_ERROR_HANDLE, handle);
    return IsTerminal(StandardStream::kError);
  };
  // Declared before the handles and destroyed after the closing loop, so err.txt is no longer open
  // when the folder is removed.
  TempFolder dir;
  const HANDLE file = ::CreateFileW(Widen(dir / "err.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(error_is_terminal(file));
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  EXPECT_FALSE(error_is_terminal(write_end));
  const HANDLE null_device =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(error_is_terminal(null_device));
  // A process may have no standard error at all, which shows up as one of these two values; both
  // must count as no terminal.
  EXPECT_FALSE(error_is_terminal(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(error_is_terminal(nullptr));
  // A console of the process's own, where it has one.
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  // Opening CONOUT$ fails without a console, and GetConsoleMode confirms that the handle really is
  // one. The positive case is checked just when both succeed.
  if (console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0) {
    EXPECT_TRUE(error_is_terminal(console));
  }
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  // Runs after the restore, so the standard handle does not refer to a closed one. The console
  // entry may be invalid and is then skipped.
  for (const HANDLE handle : {file, read_end, write_end, null_device, console}) {
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
    }
  }
}

// A key of its own under HKCU, removed afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\TarnlowPlatformTest";
  void SetUp() override {
    // RegCreateKeyExA also opens a key that exists already, so one left by an interrupted run does
    // not make the setup fail.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
  }
  // Stores the bytes exactly as given. For string types the caller's size has to include the
  // closing NUL.
  void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

  // Opens the fixture's key through the layer, with a trailing backslash on the path. It returns a
  // value, so it can use EXPECT but not ASSERT. The caller closes the handle with CloseKey.
  KeyHandle Open() {
    KeyHandle handle = 0;
    EXPECT_EQ(
        registry_->OpenKeyEx(kHkeyCurrentUser, std::string(kKey) + "\\", 0, kKeyRead, &handle),
        kErrorSuccess);
    return handle;
  }

  // The direct Win32 handle used to write test values, separate from the KeyHandle the layer gives
  // out.
  HKEY key_ = nullptr;
  std::unique_ptr<Registry> registry_ = MakeRegistry();
};

TEST_F(RegistryTest, StringComesBackWithItsNulAndSize) {
  // C:\Kestova has 10 characters, and the NUL makes 11.
  SetValue("InstallPath", REG_SZ, "C:\\Kestova", 11);
  const KeyHandle key = Open();
  std::array<std::uint8_t, 1024> data{};
  // Goes in as the capacity of the buffer and comes back as the size of the value.
  std::uint32_t size = 1024;
  std::uint32_t type = kRegSz;
  EXPECT_EQ(registry_->QueryValueEx(key, "InstallPath", &type, data.data(), &size), kErrorSuccess);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "C:\\Kestova");
  EXPECT_EQ(registry_->CloseKey(key), kErrorSuccess);
}

TEST_F(RegistryTest, QueryOutcomes) {
  // 2000 characters and a NUL are 2001 bytes, more than the 1024 offered below. The query must
  // report kErrorMoreData together with the size needed.
  SetValue("Long", REG_SZ, std::string(2000, 'x').c_str(), 2001);
  SetValue("Expand", REG_EXPAND_SZ, "%SystemRoot%\\x", 15);
  // The zero in the middle shows that the size is not found by looking for a NUL.
  const std::uint8_t raw[] = {1, 0, 2, 0xFF};
  SetValue("Raw", REG_BINARY, raw, sizeof raw);
  const KeyHandle key = Open();
  struct Case {
    const char* name;
    RegStatus status;
    std::uint32_t size;
    std::uint32_t type;
  };
  const Case cases[] = {
      {"Long", kErrorMoreData, 2001, kRegSz},
      {"Expand", kErrorSuccess, 15, kRegExpandSz},
      {"Raw", kErrorSuccess, 4, kRegBinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Buffer, size and type are set anew for each row, because the query overwrites them.
    std::array<std::uint8_t, 1024> data{};
    std::uint32_t size = 1024;
    std::uint32_t type = kRegSz;
    EXPECT_EQ(registry_->QueryValueEx(key, c.name, &type, data.data(), &size), c.status);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, c.type);
  }
  std::array<std::uint8_t, 1024> data{};
  std::uint32_t size = 1024;
  // A null type pointer is accepted, and the text comes back with %SystemRoot% unexpanded.
  ASSERT_EQ(registry_->QueryValueEx(key, "Expand", nullptr, data.data(), &size), kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "%SystemRoot%\\x");
  // The previous query left 15 here, so the capacity has to be restored.
  size = 1024;
  EXPECT_EQ(registry_->QueryValueEx(key, "Missing", nullptr, data.data(), &size),
            kErrorFileNotFound);
  registry_->CloseKey(key);

  // An arbitrary marker: a failed open must leave the caller's handle variable as it was.
  KeyHandle untouched = 12345;
  EXPECT_EQ(registry_->OpenKeyEx(kHkeyCurrentUser, "Software\\TarnlowNoSuchKey\\", 0, kKeyRead,
                                 &untouched),
            kErrorFileNotFound);
  EXPECT_EQ(untouched, 12345u);
}

TEST_F(RegistryTest, CyrillicComesBackInTheAnsiCodePage) {
  const std::wstring wide = L"C:\\Справочник";
  // Written with the wide call, so the stored text does not depend on the code page. The size is
  // in bytes and includes the NUL.
  ASSERT_EQ(
      ::RegSetValueExW(key_, L"Cyrillic", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  const KeyHandle key = Open();
  std::array<std::uint8_t, 1024> data{};
  std::uint32_t size = 1024;
  ASSERT_EQ(registry_->QueryValueEx(key, "Cyrillic", nullptr, data.data(), &size), kErrorSuccess);
  registry_->CloseKey(key);
  // Protects the size - 1 below, which would wrap around at zero.
  ASSERT_GE(size, 1u);
  const std::string ansi(reinterpret_cast<const char*>(data.data()), size - 1);
  // Code page 1251 uses one byte per character, so the 13 wide characters must give 13 bytes;
  // UTF-8 would give more.
  if (::GetACP() == 1251) {
    EXPECT_EQ(ansi.size(), wide.size());
  }
  EXPECT_EQ(AnsiToUtf8(ansi), "C:\\Справочник");
}

TEST(Ansi, ConvertsThroughTheSystemCodePage) {
  // The expected bytes below hold for code page 1251 alone, so other systems skip the test.
  if (::GetACP() != 1251) {
    GTEST_SKIP() << "the system's ANSI code page is " << ::GetACP() << ", not 1251";
  }
  const auto ansi = Utf8ToAnsi("Пожалуйста");
  ASSERT_TRUE(ansi.has_value());
  EXPECT_EQ(*ansi, "\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0");
  EXPECT_EQ(AnsiToUtf8(*ansi), "Пожалуйста");
  // Characters that the code page lacks give no value instead of a substitute such as a question
  // mark. Malformed UTF-8 on the next line is refused too, while empty input is valid and gives an
  // empty string.
  EXPECT_FALSE(Utf8ToAnsi("漢字").has_value());
  EXPECT_FALSE(Utf8ToAnsi("\xFF\xFE").has_value());
  EXPECT_EQ(Utf8ToAnsi(""), std::string());
}

class RandomAccessFileTest : public ::testing::Test {
 protected:
  TempFolder dir_;
};

TEST_F(RandomAccessFileTest, ReadsWritesTruncatesAtOffsets) {
  // Two blocks of 4096 bytes; the write below starts exactly at the second.
  Write(dir_ / "db.mdb", std::string(8192, 'a'));
  auto file = OpenRandomAccessFile(dir_ / "db.mdb", FileAccess::kReadWriteExclusive);
  ASSERT_TRUE(file.ok()) << file.failure().description;
  const std::array<std::byte, 3> page{std::byte{'x'}, std::byte{'y'}, std::byte{'z'}};
  ASSERT_TRUE((*file)->WriteAt(4096, page).ok());
  std::array<std::byte, 3> back{};
  ASSERT_TRUE((*file)->ReadAt(4096, back).ok());
  EXPECT_EQ(back, page);
  ASSERT_TRUE((*file)->Sync().ok());
  // Leaves two bytes from offset 4096 on, so the three-byte read below is one short. It must fail
  // as a whole and not report a partial success.
  ASSERT_TRUE((*file)->Truncate(4098).ok());
  EXPECT_EQ(*(*file)->Size(), 4098u);
  const Status short_read = (*file)->ReadAt(4096, back);
  EXPECT_EQ(short_read.number(), kFileErrorIo);
  EXPECT_NE(short_read.description().find("db.mdb"), std::string::npos);
}

TEST_F(RandomAccessFileTest, ShareModesLockAsDescribed) {
  Write(dir_ / "db.mdb", "x");
  const std::string path = dir_ / "db.mdb";
  {
    // The inner scope closes this reader before the exclusive open further down, which would
    // otherwise be locked out.
    auto reader = OpenRandomAccessFile(path, FileAccess::kReadOnlyShared);
    ASSERT_TRUE(reader.ok());
    // The second reader is a temporary and closes at the end of the statement, so just one reader
    // stands in the writer's way.
    EXPECT_TRUE(OpenRandomAccessFile(path, FileAccess::kReadOnlyShared).ok());
    auto writer = OpenRandomAccessFile(path, FileAccess::kReadWriteExclusive);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.failure().number, kFileErrorLocked);
  }
  auto writer = OpenRandomAccessFile(path, FileAccess::kReadWriteExclusive);
  ASSERT_TRUE(writer.ok());
  // The reverse order: an open exclusive writer keeps readers out as well.
  auto reader = OpenRandomAccessFile(path, FileAccess::kReadOnlyShared);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.failure().number, kFileErrorLocked);
  EXPECT_NE(reader.failure().description.find("«" + path + "»"), std::string::npos);

  auto missing = OpenRandomAccessFile(dir_ / "none.mdb", FileAccess::kReadOnlyShared);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().number, kFileErrorNotFound);
}

TEST_F(RandomAccessFileTest, ReadOnlyOpenWorksOnAReadOnlyFile) {
  Write(dir_ / "ro.mdb", "data");
  SetAttributesDirectly(dir_ / "ro.mdb", FILE_ATTRIBUTE_READONLY);
  // Windows denies write access to a read-only file, so this passes only if the shared mode asks
  // for reading alone.
  auto file = OpenRandomAccessFile(dir_ / "ro.mdb", FileAccess::kReadOnlyShared);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*(*file)->Size(), 4u);
}

TEST_F(RandomAccessFileTest, DurableFileOperations) {
  const std::string path = dir_ / "journal";
  ASSERT_TRUE(CreateEmptyFile(path, true).ok());
  EXPECT_TRUE(PathExists(path));
  EXPECT_EQ(Read(path), "");
  // With true an existing file is an error; with false, below, it is emptied.
  const Status again = CreateEmptyFile(path, true);
  EXPECT_EQ(again.number(), kFileErrorDenied) << again.description();
  // Gives the file content, so that the emptying by the next call can be seen.
  Write(path, "pending");
  ASSERT_TRUE(CreateEmptyFile(path, false).ok());
  EXPECT_EQ(Read(path), "");
  EXPECT_TRUE(SyncDirectoryOf(path).ok());
  ASSERT_TRUE(RemoveFile(path).ok());
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(RemoveFile(path).ok());  // already gone
  // The parent folder is missing here, so there is nothing to sync and nowhere to create the file.
  EXPECT_FALSE(SyncDirectoryOf(dir_ / "none\\journal").ok());
  EXPECT_EQ(CreateEmptyFile(dir_ / "none\\journal", false).number(), kFileErrorNotFound);
}

}  // namespace
}  // namespace tarnlow::platform::win32
