// The engine's write-ahead log on Windows' own files, under Wine: saves go to
// the log beside the file, a second open is refused while the writer holds
// the file, the close puts the saves into the file and removes the log, a log
// left by a writer that died is applied at the next open, and a log beside a
// file that was replaced is moved aside.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>

#include "jet/database_creator.h"
#include "jet/table_writer.h"
#include "platform/durable_file.h"

namespace tarnlow::jet {
namespace {

std::string TempPath(const std::string& name) {
  std::array<char, MAX_PATH + 1> base{};
  ::GetTempPathA(static_cast<DWORD>(base.size()), base.data());
  return std::string(base.data()) + "tarnlow-log-" + std::to_string(::GetCurrentProcessId()) + "-" +
         name;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveAll(const std::string& path) {
  for (const std::string& p : {path, LogPath(path), path + std::string(kForeignLogSuffix)}) {
    ::SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(p.c_str());
  }
}

TableSpec Numbers() {
  TableSpec spec;
  spec.name = "Numbers";
  spec.columns = {{"Id", ColumnType::kLong}, {"Name", ColumnType::kText}};
  spec.columns[1].size = 50;
  spec.indexes = {{"PrimaryKey", {{"Id"}}, true}};
  return spec;
}

OpenOptions Writable() {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return options;
}

void Insert(Database& db, int first, int count) {
  auto writer = TableWriter::Open(db, "Numbers");
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  for (int i = first; i < first + count; ++i) {
    auto row = (*writer)->MakeRow(
        {{"Id", Value::Long(i)}, {"Name", Value::String("строка " + std::to_string(i))}});
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*writer)->Insert(*row).ok());
  }
}

std::size_t CountRows(const std::string& path) {
  auto db = Database::Open(path);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    return 0;
  }
  auto table = (*db)->OpenTable("Numbers");
  EXPECT_TRUE(table.ok());
  auto cursor = table->Scan();
  std::size_t n = 0;
  while (cursor.ok()) {
    auto more = cursor->Next();
    if (!more.ok() || !*more) {
      break;
    }
    ++n;
  }
  return n;
}

TEST(Win32Log, SavesGoToTheLogAndTheCloseIntoTheFile) {
  const std::string path = TempPath("saves.mdb");
  RemoveAll(path);
  ASSERT_TRUE(CreateDatabase(path, {}, {Numbers()}).ok());
  EXPECT_FALSE(Exists(LogPath(path))) << "a created file has nothing beside it";
  {
    auto db = Database::Open(path, Writable());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    Insert(**db, 0, 50);
    EXPECT_TRUE(Exists(LogPath(path)));
    // Another program that opens the file meanwhile is told it is busy.
    auto second = Database::Open(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.failure().number, platform::kFileErrorLocked) << second.failure().description;
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_FALSE(Exists(LogPath(path)));
  EXPECT_EQ(CountRows(path), 50u);
  RemoveAll(path);
}

// Run by the test below in a process of its own: saves 20 rows, then ends
// itself at once, as a killed writer ends, with the saves in the log.
TEST(Win32Log, ChildWriterThatDies) {
  const char* path = std::getenv("TARNLOW_LOG_TEST_CHILD");
  if (path == nullptr) {
    GTEST_SKIP() << "run by TheLogOfAWriterThatDiedIsAppliedAndAForeignOneSetAside";
  }
  auto db = Database::Open(path, Writable());
  if (!db.ok()) {
    ::ExitProcess(2);
  }
  Insert(**db, 0, 20);
  ::TerminateProcess(::GetCurrentProcess(), 9);
}

TEST(Win32Log, TheLogOfAWriterThatDiedIsAppliedAndAForeignOneSetAside) {
  const std::string path = TempPath("died.mdb");
  const std::string other = TempPath("other.mdb");
  RemoveAll(path);
  RemoveAll(other);
  ASSERT_TRUE(CreateDatabase(path, {}, {Numbers()}).ok());
  // Another database, not a byte-for-byte twin of the first (a twin would
  // take the log as its own, and rightly: the log's pages fit it exactly).
  CreateOptions older;
  older.creation_date = 40000.5;
  ASSERT_TRUE(CreateDatabase(other, older, {Numbers()}).ok());
  std::array<char, MAX_PATH + 1> self{};
  ::GetModuleFileNameA(nullptr, self.data(), static_cast<DWORD>(self.size()));
  std::string command =
      "\"" + std::string(self.data()) + "\" --gtest_filter=Win32Log.ChildWriterThatDies";
  ::SetEnvironmentVariableA("TARNLOW_LOG_TEST_CHILD", path.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
  ::SetEnvironmentVariableA("TARNLOW_LOG_TEST_CHILD", nullptr);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_EQ(code, 9u) << "the writer did not die after its saves";
  ASSERT_TRUE(Exists(LogPath(path)));
  // A copy of the log, for another file below.
  ASSERT_TRUE(::CopyFileA(LogPath(path).c_str(), LogPath(other).c_str(), FALSE));

  EXPECT_EQ(CountRows(path), 20u) << "a reader reads through the log";
  {
    auto db = Database::Open(path, Writable());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    EXPECT_TRUE((*db)->set_aside_log().empty());
  }
  EXPECT_FALSE(Exists(LogPath(path)));
  EXPECT_EQ(CountRows(path), 20u);

  // The same log beside another file is never applied.
  {
    auto db = Database::Open(other, Writable());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    EXPECT_EQ((*db)->set_aside_log(), other + std::string(kForeignLogSuffix));
  }
  EXPECT_TRUE(Exists(other + std::string(kForeignLogSuffix)));
  EXPECT_EQ(CountRows(other), 0u);
  RemoveAll(path);
  RemoveAll(other);
}

}  // namespace
}  // namespace tarnlow::jet
