// File operations with Windows' attribute semantics. Runs as root in CI, where
// permission bits alone would not stop a write: the layer must check itself.
#include "platform/posix/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/durable_file.h"
#include "platform/random_access_file.h"

#include "support/temp_dir.h"

namespace tarnlow::platform::posix {
namespace {

using tarnlow::testing::ReadFile;
using tarnlow::testing::TempDir;
using tarnlow::testing::WriteFile;

// Gives the raw text of the extended attribute, its length taken from getxattr because the stored
// value carries no terminator. A failed read gives "", so an absent attribute and an empty one
// look alike to the tests.
std::string DosAttrib(const std::string& path) {
  char buffer[32] = {};
  const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Each test gets its own temporary folder and its own file system object, so nothing set on one
// test's files reaches another.
class FileSystemTest : public ::testing::Test {
 protected:
  // A failed read is recorded here with the path and gives 0, so the test goes on instead of
  // dereferencing a failed result.
  std::uint32_t Attributes(const std::string& path) {
    auto attributes = fs_.GetAttributes(path);
    EXPECT_TRUE(attributes.ok()) << path;
    return attributes.ok() ? *attributes : 0;
  }

  TempDir dir_;
  PosixFileSystem fs_;
};

// The second part brings its own leading backslash, and JoinPath only turns the backslashes into
// slashes. Nothing is inserted or collapsed at the seam: "/opt/app/" and "\Kestova.mdb" meet as a
// double slash, which POSIX reads as one.
TEST(JoinPath, WritesTheSeparatorAndNothingBetween) {
  EXPECT_EQ(JoinPath("/media/cdrom", "\\DB\\Kestova.dat"), "/media/cdrom/DB/Kestova.dat");
  EXPECT_EQ(JoinPath("", "\\Docs"), "/Docs");  // the root directory
  EXPECT_EQ(JoinPath("/opt/app/", "\\Kestova.mdb"), "/opt/app//Kestova.mdb");
}

// The two questions exclude each other for an existing path, and a missing file or an empty path
// answers false rather than failing.
TEST_F(FileSystemTest, ExistenceTellsFilesFromFolders) {
  WriteFile(dir_ / "f", "x");
  EXPECT_TRUE(fs_.FileExists(dir_ / "f"));
  EXPECT_FALSE(fs_.FolderExists(dir_ / "f"));
  EXPECT_TRUE(fs_.FolderExists(dir_.path().string()));
  EXPECT_FALSE(fs_.FileExists(dir_.path().string()));
  EXPECT_FALSE(fs_.FileExists(dir_ / "missing"));
  EXPECT_FALSE(fs_.FolderExists(""));
}

// Attributes have two homes: read-only is the absence of write bits, the rest is hex text in the
// extended attribute. The test checks each home directly as well as the combined value that
// GetAttributes puts together.
TEST_F(FileSystemTest, AttributesLiveInWriteBitsAndWinesExtendedAttribute) {
  const std::string f = dir_ / "f";
  WriteFile(f, "x");
  EXPECT_EQ(Attributes(f), kAttributeNormal);

  ASSERT_TRUE(fs_.SetAttributes(f, kAttributeReadOnly | kAttributeHidden | kAttributeArchive).ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Hidden is 0x2 and archive 0x20, which makes 0x22. Read-only's 0x1 is left out, since the mode
  // bits checked above already hold it.
  EXPECT_EQ(DosAttrib(f), "0x22");
  EXPECT_EQ(Attributes(f), kAttributeReadOnly | kAttributeHidden | kAttributeArchive);

  // What Wine writes is read back.
  ASSERT_EQ(::setxattr(f.c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  // Only the text was replaced, so hidden and archive are gone and 0x4 reads as system. Read-only
  // stays because the write bits are still off.
  EXPECT_EQ(Attributes(f), kAttributeReadOnly | kAttributeSystem);

  // Going back to normal has to undo both homes: the owner's write bit returns and the attribute
  // text no longer reads as anything.
  ASSERT_TRUE(fs_.SetAttributesNormal(f).ok());
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(DosAttrib(f), "");
  EXPECT_EQ(Attributes(f), kAttributeNormal);

  EXPECT_EQ(fs_.SetAttributesNormal(dir_ / "missing").number(), kFileNotFound);
  // A folder reports the directory attribute alone, whatever its mode bits are here.
  EXPECT_EQ(Attributes(dir_.path().string()), kAttributeDirectory);
}

// The old destination is an ordinary file, so the read-only and hidden attributes found on it
// afterwards can only have come from the source.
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

// With overwrite allowed, a read-only or hidden destination still refuses the copy. Each refusal
// must leave the old content whole and name the file that caused it.
TEST_F(FileSystemTest, CopyFileRefusesWhatWindowsRefuses) {
  const std::string src = dir_ / "src.txt";
  WriteFile(src, "new");
  // One refusal: the attributes given to the existing destination, the overwrite flag passed to
  // CopyFile and the error number expected back.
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
    // The file is named after the case, so no case meets a destination that an earlier one has
    // protected.
    const std::string dst = dir_ / (std::string(c.name) + ".txt");
    WriteFile(dst, "old");
    ASSERT_TRUE(fs_.SetAttributes(dst, c.destination_attributes).ok());
    const Status s = fs_.CopyFile(src, dst, c.overwrite);
    EXPECT_EQ(s.number(), c.number) << s.description();
    EXPECT_NE(s.description().find(dst), std::string::npos) << s.description();
    EXPECT_EQ(ReadFile(dst), "old");
    ASSERT_TRUE(fs_.SetAttributesNormal(dst).ok());
  }

  // Here the source is at fault, so the description must name it and not the destination.
  const Status missing = fs_.CopyFile(dir_ / "none.txt", dir_ / "x.txt", true);
  EXPECT_EQ(missing.number(), kFileNotFound);
  EXPECT_NE(missing.description().find("none.txt"), std::string::npos);
  // The destination's folder is not created.
  EXPECT_EQ(fs_.CopyFile(src, dir_ / "no/such/dir/x.txt", true).number(), kPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  // An existing folder is not taken as a place to copy into: the destination must be the full name
  // of the file.
  EXPECT_FALSE(fs_.CopyFile(src, dir_.path().string(), true).ok());
}

// Adds a source tree of two files and two nested levels of folders. SetUp relies on WriteFile
// making the missing parent folders.
class FolderCopyTest : public FileSystemTest {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "Docs/a.txt", "a");
    WriteFile(dir_ / "Docs/b.txt", "b");
    WriteFile(dir_ / "Docs/sub/c.txt", "c");
    WriteFile(dir_ / "Docs/sub/deeper/d.txt", "d");
  }
};

// Without a trailing separator the contents of Docs land directly in inst. Files of the same name
// are replaced, files that only the destination has stay, and attributes travel with each file as
// in CopyFile.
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

// The separator at the end of "inst/" changes the meaning: the folder itself goes inside, giving
// inst/Docs/a.txt and not inst/a.txt.
TEST_F(FolderCopyTest, ATrailingSeparatorCopiesTheFolderInside) {
  ASSERT_TRUE(fs_.CopyFolder(dir_ / "Docs", dir_ / "inst/", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/Docs/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir_ / "inst/Docs/sub/deeper/d.txt"), "d");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/a.txt"));
}

// Neither "new" nor "new/inst" exists beforehand, so both levels are made. CopyFile differs: it
// fails with kPathNotFound when the destination's folder is missing.
TEST_F(FolderCopyTest, CreatesAMissingDestination) {
  ASSERT_TRUE(fs_.CopyFolder(dir_ / "Docs", dir_ / "new/inst", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "new/inst/sub/c.txt"), "c");
}

TEST_F(FolderCopyTest, StopsAtTheFirstItemThatCannotBeCopied) {
  // Files go before folders, each by name: b.txt fails after a.txt is copied,
  // and nothing of sub/ is reached.
  WriteFile(dir_ / "inst/b.txt", "protected");
  ASSERT_TRUE(fs_.SetAttributes(dir_ / "inst/b.txt", kAttributeHidden).ok());
  // A stopped copy is not rolled back: a.txt, copied before the failure, remains in the
  // destination.
  const Status s = fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true);
  EXPECT_EQ(s.number(), kPermissionDenied);
  EXPECT_NE(s.description().find("b.txt"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "inst/a.txt"), "a");
  EXPECT_EQ(ReadFile(dir_ / "inst/b.txt"), "protected");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/sub"));
}

// Three different refusals: a file standing where a folder must go, a missing source folder, which
// gives kPathNotFound where a missing source file gives kFileNotFound, and a destination inside
// its own source.
TEST_F(FolderCopyTest, RefusesWhatCannotWork) {
  WriteFile(dir_ / "inst/sub", "a file where a folder must go");
  EXPECT_EQ(fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true).number(), kFileAlreadyExists);
  EXPECT_EQ(fs_.CopyFolder(dir_ / "nothing", dir_ / "inst", true).number(), kPathNotFound);
  // Copying a folder into its own subfolder would keep meeting what it had just written, so it is
  // refused before the destination is created.
  EXPECT_FALSE(fs_.CopyFolder(dir_ / "Docs", dir_ / "Docs/sub/inside", true).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Docs/sub/inside"));
}

// Another process that holds a file open through the engine's file layer
// until the object is destroyed.
class Holder {
 public:
  // Two pipes tie the processes together: the child reports on `ready` whether the file opened,
  // then waits on `done` for the parent to close its end. When a pipe cannot be made, held() stays
  // false.
  Holder(const std::string& path, FileAccess access) {
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
      return;
    }
    pid_ = ::fork();
    // The child must close its copy of the write end of `done`, or its own read would never see
    // the end of the pipe. It leaves through _exit, so the destructors and test framework state
    // inherited from the parent do not run a second time.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      // Opened after the fork, so the hold belongs to the child process. The file stays open while
      // the child is blocked in the read below.
      auto file = OpenRandomAccessFile(path, access);
      const char ok = file.ok() ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char ignored = 0;
      (void)!::read(done[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    // The parent keeps just this end; closing it is the signal to let go.
    done_ = done[1];
    char ok = 0;
    // Blocks until the child has tried to open the file, so a test that sees held() knows the hold
    // is already in place. If the child dies first, the read returns 0 and held() is false.
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  // Waiting for the child to exit matters as much as the signal: once the destructor returns, the
  // file has been let go and the next copy may rely on it.
  ~Holder() {
    ::close(done_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool held_ = false;
};

// Even a shared reader in another process blocks replacing the file, while as a source the same
// reader does no harm. Only an exclusive writer blocks the copy from reading.
TEST_F(FileSystemTest, CopyFileFailsOnAFileThatAnotherProcessHolds) {
  const std::string src = dir_ / "src.mdb";
  const std::string dst = dir_ / "dst.mdb";
  WriteFile(src, "new");
  for (const FileAccess access : {FileAccess::kReadOnlyShared, FileAccess::kReadWriteExclusive}) {
    SCOPED_TRACE(static_cast<int>(access));
    // Rewritten on each round, because the first round ends with "new" in the destination.
    WriteFile(dst, "installed");
    {
      // The inner block ends the hold before the copy is tried again below.
      Holder holder(dst, access);
      ASSERT_TRUE(holder.held());
      const Status s = fs_.CopyFile(src, dst, true);
      EXPECT_EQ(s.number(), kPermissionDenied) << s.description();
      EXPECT_NE(s.description().find(dst), std::string::npos) << s.description();
      // The description must say that the file is busy, to tell this refusal from a read-only or
      // hidden destination with the same number.
      EXPECT_NE(s.description().find("занят"), std::string::npos) << s.description();
      EXPECT_EQ(ReadFile(dst), "installed");
    }
    ASSERT_TRUE(fs_.CopyFile(src, dst, true).ok());  // let go: the copy goes through
    EXPECT_EQ(ReadFile(dst), "new");
  }
  // A writer holds its file against the copy's reading too; readers do not.
  const std::string other = dir_ / "other.mdb";
  {
    Holder writer(src, FileAccess::kReadWriteExclusive);
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(fs_.CopyFile(src, other, true).number(), kPermissionDenied);
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  Holder reader(src, FileAccess::kReadOnlyShared);
  ASSERT_TRUE(reader.held());
  EXPECT_TRUE(fs_.CopyFile(src, other, true).ok());
}

// Read-only is the absence of write bits, and refuses a writer whoever asks,
// root included; readers are let in.
TEST_F(FileSystemTest, AReadOnlyFileCannotBeOpenedForWriting) {
  const std::string f = dir_ / "ro.mdb";
  WriteFile(f, "data");
  ASSERT_TRUE(fs_.SetAttributes(f, kAttributeReadOnly).ok());
  auto write = OpenRandomAccessFile(f, FileAccess::kReadWriteExclusive);
  ASSERT_FALSE(write.ok());
  // The engine's file layer has error numbers of its own, so this is not the kPermissionDenied
  // that CopyFile gives.
  EXPECT_EQ(write.failure().number, kFileErrorDenied);
  EXPECT_NE(write.failure().description.find(f), std::string::npos);
  EXPECT_NE(write.failure().description.find("только для чтения"), std::string::npos)
      << write.failure().description;
  EXPECT_TRUE(OpenRandomAccessFile(f, FileAccess::kReadOnlyShared).ok());
  EXPECT_EQ(ReadFile(f), "data");
}

// A log removed while open: its name is gone when the call returns, and a
// new file of that name is another file, free to be opened for writing,
// while the old handle is closed elsewhere.
TEST_F(FileSystemTest, AnOpenFileRemovedGoesAtOnceAndFreesItsName) {
  const std::string f = dir_ / "base.mdb-wal";
  WriteFile(f, std::string(1 << 20, 'x'));
  auto open = OpenRandomAccessFile(f, FileAccess::kReadWriteExclusive);
  ASSERT_TRUE(open.ok()) << open.failure().description;
  // The handle is moved in, so closing it is up to RemoveOpenFile and `open` must not be used
  // afterwards.
  ASSERT_TRUE(RemoveOpenFile(f, std::move(*open)).ok());
  EXPECT_FALSE(PathExists(f));
  // Succeeds only if the name is really free, since CreateEmptyFile called this way fails on an
  // existing file.
  ASSERT_TRUE(CreateEmptyFile(f, true).ok());
  auto again = OpenRandomAccessFile(f, FileAccess::kReadWriteExclusive);
  ASSERT_TRUE(again.ok()) << again.failure().description;
  auto size = (*again)->Size();
  ASSERT_TRUE(size.ok());
  // The removed file held 1 MiB, so a size of 0 shows that this is the new file and not the old
  // one.
  EXPECT_EQ(*size, 0u);
  // Nothing to close: the name alone goes.
  ASSERT_TRUE(RemoveOpenFile(f, nullptr).ok());
  EXPECT_FALSE(PathExists(f));
}

// The link's name is chosen for its place in the order: '-' sorts before '.', so "b-gone" comes
// after a.txt and before b.txt.
TEST_F(FolderCopyTest, AnEntryThatCannotBeReadStopsTheCopyAtItsTurn) {
  // "b-gone" names nothing: it is met after a.txt is copied, and the copy
  // stops there; what comes after it is not copied.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "Docs/b-gone");
  const Status s = fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.description().find("b-gone"), std::string::npos) << s.description();
  EXPECT_EQ(ReadFile(dir_ / "inst/a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/sub"));
}

// What a copy is does not depend on the umask: read-only exactly when its
// source is, and new folders can be filled.
TEST_F(FolderCopyTest, TheUmaskDoesNotChangeWhatACopyIs) {
  ASSERT_TRUE(fs_.SetAttributes(dir_ / "Docs/b.txt", kAttributeReadOnly).ok());
  // The masks take away all write bits, then everything but the owner's read bit, then every
  // permission, so a copy that left its mode to the umask would come out read-only.
  for (const mode_t mask : {mode_t{0222}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    // Each round needs a fresh destination: the read-only b.txt of the round before would refuse
    // to be replaced.
    std::filesystem::remove_all(dir_ / "inst");
    // The umask belongs to the whole process. It is put back before the statuses are asserted,
    // because a failed ASSERT returns at once and would leave the mask on for the tests that
    // follow.
    const mode_t old = ::umask(mask);
    const Status s = fs_.CopyFolder(dir_ / "Docs", dir_ / "inst", true);
    // Goes into the folder that CopyFolder has just made, so that folder must be usable although
    // the mask is still on.
    const Status single = fs_.CopyFile(dir_ / "Docs/a.txt", dir_ / "inst/single.txt", true);
    ::umask(old);
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(single.ok()) << single.description();
    EXPECT_EQ(Attributes(dir_ / "inst/a.txt"), kAttributeNormal);
    EXPECT_EQ(Attributes(dir_ / "inst/single.txt"), kAttributeNormal);
    EXPECT_EQ(Attributes(dir_ / "inst/b.txt"), kAttributeReadOnly);
    EXPECT_EQ(Attributes(dir_ / "inst/sub/deeper/d.txt"), kAttributeNormal);
    EXPECT_EQ(Attributes(dir_ / "inst/sub"), kAttributeDirectory);
    EXPECT_EQ(ReadFile(dir_ / "inst/sub/deeper/d.txt"), "d");
  }
}

// The names on disk keep their own spelling, and lookups match any case in every part of the path,
// Cyrillic letters included.
TEST_F(FileSystemTest, NamesAreFoundWithoutRegardToLetterCase) {
  WriteFile(dir_ / "DISC/DB/KESTOVA.DAT", "full");
  WriteFile(dir_ / "DISC/Документы/Файл.txt", "ру");
  WriteFile(dir_ / "inst/index.htm", "old");
  EXPECT_TRUE(fs_.FolderExists(dir_ / "disc/db"));
  EXPECT_TRUE(fs_.FileExists(dir_ / "Disc/DB/Kestova.dat"));
  EXPECT_TRUE(fs_.FileExists(dir_ / "disc/ДОКУМЕНТЫ/файл.TXT"));
  EXPECT_FALSE(fs_.FileExists(dir_ / "disc/DB/Kestova.mdb"));
  EXPECT_EQ(Attributes(dir_ / "disc/db/kestova.dat"), kAttributeNormal);

  // A copy onto a name in another case replaces that file, under its name.
  WriteFile(dir_ / "Index.htm", "new");
  ASSERT_TRUE(fs_.CopyFile(dir_ / "INDEX.HTM", dir_ / "INST/Index.htm", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/index.htm"), "new");
  // A single entry proves that Index.htm replaced index.htm instead of appearing beside it, as a
  // plain create on a case-sensitive file system would do.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "inst"),
                          std::filesystem::directory_iterator()),
            1);
  // A new name keeps its case, in a folder found in another case.
  ASSERT_TRUE(fs_.CopyFile(dir_ / "index.htm", dir_ / "INST/New.htm", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/New.htm"), "new");

  // The engine's files are found the same way, with what a writer makes beside them.
  auto file = OpenRandomAccessFile(dir_ / "disc/db/kestova.dat", FileAccess::kReadOnlyShared);
  ASSERT_TRUE(file.ok());
  // path() gives the spelling found on disk, not the one asked for.
  EXPECT_EQ((*file)->path(), dir_ / "DISC/DB/KESTOVA.DAT");
  // Created, looked up and removed under three spellings, so all of these calls must resolve names
  // alike.
  ASSERT_TRUE(CreateEmptyFile(dir_ / "disc/db/kestova.dat-journal", true).ok());
  EXPECT_TRUE(PathExists(dir_ / "DISC/DB/KESTOVA.DAT-JOURNAL"));
  ASSERT_TRUE(RemoveFile(dir_ / "Disc/Db/Kestova.dat-Journal").ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DISC/DB/kestova.dat-journal"));
}

// The source's sub/c.txt must land in the existing SUB/C.TXT. A second folder differing only in
// case would split the tree, so the last checks look for exact spellings that must not exist.
TEST_F(FolderCopyTest, AFolderInAnotherCaseIsMergedInto) {
  WriteFile(dir_ / "inst/SUB/C.TXT", "old c");
  WriteFile(dir_ / "inst/SUB/keep.txt", "keep");
  ASSERT_TRUE(fs_.CopyFolder(dir_ / "DOCS", dir_ / "INST", true).ok());
  EXPECT_EQ(ReadFile(dir_ / "inst/SUB/C.TXT"), "c");
  EXPECT_EQ(ReadFile(dir_ / "inst/SUB/keep.txt"), "keep");
  EXPECT_EQ(ReadFile(dir_ / "inst/SUB/deeper/d.txt"), "d");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "inst/sub"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "INST"));
}

// Failures of the file layer are described in Russian, as Russian Windows
// describes them; the C library's English text never shows.
TEST_F(FileSystemTest, FailuresAreDescribedInRussian) {
  WriteFile(dir_ / "file", "x");
  std::filesystem::create_directories(dir_ / "folder");
  // A link that points to itself cannot be resolved and gives ELOOP.
  std::filesystem::create_symlink(dir_ / "loop", dir_ / "loop");
  struct Case {
    const char* name;
    std::function<std::string()> fail;  // the description of a failure
    int error;                          // the errno behind it
  };
  // Both helpers turn an unexpected success into "", which the ASSERT on empty text in the loop
  // then catches.
  const auto description = [](const Status& s) { return s.ok() ? std::string() : s.description(); };
  const auto open = [](const std::string& path) {
    auto file = OpenRandomAccessFile(path, FileAccess::kReadOnlyShared);
    return file.ok() ? std::string() : file.failure().description;
  };
  // The calls are wrapped in lambdas so that each runs inside the loop, under the trace that names
  // its case.
  const Case cases[] = {
      {"a missing file", [&] { return open(dir_ / "missing"); }, ENOENT},
      {"a path through a file", [&] { return open(dir_ / "file/inner"); }, ENOTDIR},
      {"a link to itself", [&] { return open(dir_ / "loop"); }, ELOOP},
      {"an existing file made anew",
       [&] { return description(CreateEmptyFile(dir_ / "file", true)); }, EEXIST},
      {"a folder removed as a file", [&] { return description(RemoveFile(dir_ / "folder")); },
       EISDIR},
      {"a folder created under a file",
       [&] { return description(fs_.CopyFolder(dir_ / "folder", dir_ / "file/new", true)); },
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.fail();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(std::strerror(c.error)), std::string::npos) << text;
    EXPECT_NE(text.find(dir_.path().string()), std::string::npos) << text;
    // Every word but the path is Russian: no Latin letter outside it.
    std::string rest = text;
    // Cuts each path from the temporary folder's name up to the closing quote: «/tmp/t/file/new»
    // becomes «». It repeats because a description may name two paths, and it ends because every
    // pass removes one occurrence. With no closing quote the rest of the text is cut.
    for (std::size_t at; (at = rest.find(dir_.path().string())) != std::string::npos;) {
      rest.erase(at, rest.find("»", at) - at);
    }
    EXPECT_EQ(rest.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace tarnlow::platform::posix
