// File operations with Windows' attribute semantics. Runs as root in CI, where
// permission bits alone would not stop a write: the layer must check itself.
#include "platform/posix/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tarnlow::platform::posix {
namespace {

using tarnlow::testing::ReadFile;
using tarnlow::testing::TempDir;
using tarnlow::testing::WriteFile;

std::string DosAttrib(const std::string& path) {
  char buffer[32] = {};
  const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

class FileSystemTest : public ::testing::Test {
 protected:
  std::uint32_t Attributes(const std::string& path) {
    auto attributes = fs_.GetAttributes(path);
    EXPECT_TRUE(attributes.ok()) << path;
    return attributes.ok() ? *attributes : 0;
  }

  TempDir dir_;
  PosixFileSystem fs_;
};

TEST(JoinPath, WritesTheSeparatorAndNothingBetween) {
  EXPECT_EQ(JoinPath("/media/cdrom", "\\DB\\Kestova.dat"), "/media/cdrom/DB/Kestova.dat");
  EXPECT_EQ(JoinPath("", "\\Docs"), "/Docs");  // the root directory
  EXPECT_EQ(JoinPath("/opt/app/", "\\Kestova.mdb"), "/opt/app//Kestova.mdb");
}

TEST_F(FileSystemTest, ExistenceTellsFilesFromFolders) {
  WriteFile(dir_ / "f", "x");
  EXPECT_TRUE(fs_.FileExists(dir_ / "f"));
  EXPECT_FALSE(fs_.FolderExists(dir_ / "f"));
  EXPECT_TRUE(fs_.FolderExists(dir_.path().string()));
  EXPECT_FALSE(fs_.FileExists(dir_.path().string()));
  EXPECT_FALSE(fs_.FileExists(dir_ / "missing"));
  EXPECT_FALSE(fs_.FolderExists(""));
}

TEST_F(FileSystemTest, AttributesLiveInWriteBitsAndWinesExtendedAttribute) {
  const std::string f = dir_ / "f";
  WriteFile(f, "x");
  EXPECT_EQ(Attributes(f), kAttributeNormal);

  ASSERT_TRUE(fs_.SetAttributes(f, kAttributeReadOnly | kAttributeHidden | kAttributeArchive).ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(DosAttrib(f), "0x22");
  EXPECT_EQ(Attributes(f), kAttributeReadOnly | kAttributeHidden | kAttributeArchive);

  // What Wine writes is read back.
  ASSERT_EQ(::setxattr(f.c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  EXPECT_EQ(Attributes(f), kAttributeReadOnly | kAttributeSystem);

  ASSERT_TRUE(fs_.SetAttributesNormal(f).ok());
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(DosAttrib(f), "");
  EXPECT_EQ(Attributes(f), kAttributeNormal);

  EXPECT_EQ(fs_.SetAttributesNormal(dir_ / "missing").number(), kFileNotFound);
  EXPECT_EQ(Attributes(dir_.path().string()), kAttributeDirectory);
}

TEST_F(FileSystemTest, CopyFileReplacesAndKeepsTheSourcesAttributes) {
  const std::string src = dir_ / "src.txt";
  const std::string dst = dir_ / "dst.txt";
  WriteFile(src, "new");
  WriteFile(dst, "old");
  ASSERT_TRUE(fs_.SetAttributes(src, kAttributeReadOnly | kAttributeHidden).ok());

  ASSERT_TRUE(fs_.CopyFile(src, dst, true).ok());
  EXPECT_EQ(ReadFile(dst), "new");
  EXPECT_EQ(Attributes(dst), kAttributeReadOnly | kAttributeHidden);
  // Nothing of the copy's working files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(FileSystemTest, CopyFileRefusesWhatWindowsRefuses) {
  const std::string src = dir_ / "src.txt";
  WriteFile(src, "new");
  struct Case {
    const char* name;
    std::uint32_t destination_attributes;
    bool overwrite;
    std::int32_t number;
  };
  const Case cases[] = {
      {"read-only destination", kAttributeReadOnly, true, kPermissionDenied},
      {"hidden destination", kAttributeHidden, true, kPermissionDenied},
      {"no overwrite", 0, false, kFileAlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dst = dir_ / (std::string(c.name) + ".txt");
    WriteFile(dst, "old");
    ASSERT_TRUE(fs_.SetAttributes(dst, c.destination_attributes).ok());
    const Status s = fs_.CopyFile(src, dst, c.overwrite);
    EXPECT_EQ(s.number(), c.number) << s.description();
    EXPECT_NE(s.description().find(dst), std::string::npos) << s.description();
    EXPECT_EQ(ReadFile(dst), "old");
    ASSERT_TRUE(fs_.SetAttributesNormal(dst).ok());
  }

  const Status missing = fs_.CopyFile(dir_ / "none.txt", dir_ / "x.txt", true);
  EXPECT_EQ(missing.number(), kFileNotFound);
  EXPECT_NE(missing.description().find("none.txt"), std::string::npos);
  // The destination's folder is not created.
  EXPECT_EQ(fs_.CopyFile(src, dir_ / "no/such/dir/x.txt", true).number(), kPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  EXPECT_FALSE(fs_.CopyFile(src, dir_.path().string(), true).ok());
}

class FolderCopyTest : public FileSystemTest {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "Docs/a.txt", "a");
    WriteFile(dir_ / "Docs/b.txt", "b");
    WriteFile(dir_ / "Docs/sub/c.txt", "c");
    WriteFile(dir_ / "Docs/sub/deeper/d.txt", "d");
  }
};

TEST_F(FolderCopyTest, MergesIntoTheDestinationItself) {
  WriteFile(dir_ / "inst/a.txt", "old a");
  WriteFile(dir_ / "inst/keep.txt", "keep");
  WriteFile(dir_ / "inst/sub/keep2.txt", "keep2");
  ASSERT_TRUE(fs_.SetAttributes(dir_ / "Docs/b.txt", kAttributeReadOnly).ok());

  ASSERT_TRUE(fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir_ / "inst/b.txt"), "b");
  EXPECT_EQ(ReadFile(dir_ / "inst/sub/c.txt"), "c");
  EXPECT_EQ(ReadFile(dir_ / "inst/sub/deeper/d.txt"), "d");
  EXPECT_EQ(ReadFile(dir_ / "inst/keep.txt"), "keep");
  EXPECT_EQ(ReadFile(dir_ / "inst/sub/keep2.txt"), "keep2");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/Docs"));
  EXPECT_EQ(Attributes(dir_ / "inst/b.txt"), kAttributeReadOnly);
}

TEST_F(FolderCopyTest, ATrailingSeparatorCopiesTheFolderInside) {
  ASSERT_TRUE(fs_.CopyFolder(dir_ / "Docs", dir_ / "inst/", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/Docs/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir_ / "inst/Docs/sub/deeper/d.txt"), "d");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/a.txt"));
}

TEST_F(FolderCopyTest, CreatesAMissingDestination) {
  ASSERT_TRUE(fs_.CopyFolder(dir_ / "Docs", dir_ / "new/inst", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "new/inst/sub/c.txt"), "c");
}

TEST_F(FolderCopyTest, StopsAtTheFirstItemThatCannotBeCopied) {
  // Files go before folders, each by name: b.txt fails after a.txt is copied,
  // and nothing of sub/ is reached.
  WriteFile(dir_ / "inst/b.txt", "protected");
  ASSERT_TRUE(fs_.SetAttributes(dir_ / "inst/b.txt", kAttributeHidden).ok());
  const Status s = fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true);
  EXPECT_EQ(s.number(), kPermissionDenied);
  EXPECT_NE(s.description().find("b.txt"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "inst/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir_ / "inst/b.txt"), "protected");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/sub"));
}

TEST_F(FolderCopyTest, RefusesWhatCannotWork) {
  WriteFile(dir_ / "inst/sub", "a file where a folder must go");
  EXPECT_EQ(fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true).number(), kFileAlreadyExists);
  EXPECT_EQ(fs_.CopyFolder(dir_ / "nothing", dir_ / "inst", true).number(), kPathNotFound);
  EXPECT_FALSE(fs_.CopyFolder(dir_ / "Docs", dir_ / "Docs/sub/inside", true).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Docs/sub/inside"));
}

}  // namespace
}  // namespace tarnlow::platform::posix
