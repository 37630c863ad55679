// The real program, copied into a temporary disc folder and run against a
// temporary installation folder and registry file, as a user's machine runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

namespace fs = std::filesystem;
using platform::kAttributeArchive;
using platform::kAttributeHidden;
using platform::kAttributeNormal;
using platform::kAttributeReadOnly;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Only the merge test looks for this line in the captured output. The runs without an installation
// directory expect empty output, so the program must not print it before it knows where to
// install.
constexpr const char* kWaitLine = "Пожалуйста подождите";

// Every file under a folder with its content and attributes: what "nothing
// touched" is checked against.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // A sorted map keyed by relative path makes two snapshots equal whatever order the folder
  // iterator yields. A missing root gives the same empty map as an empty folder, so a test that
  // cares about the difference must also check that the folder exists.
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) {
    return files;
  }
  platform::posix::PosixFileSystem attributes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    auto attrs = attributes.GetAttributes(entry.path().string());
    // The program itself is big and never changes; its size stands for it.
    const bool program = entry.path().filename() == "tarnlow";
    // Content and attributes share one string, so one comparison covers both: a plain file holding
    // "one" reads "one attrs 128" and a folder "<dir> attrs 16". Attributes that can't be read are
    // recorded as 0 instead of stopping the walk.
    files[relative] = (entry.is_directory() ? std::string("<dir>")
                       : program            ? std::to_string(fs::file_size(entry.path()))
                                            : ReadFile(entry.path())) +
                      " attrs " + std::to_string(attrs.ok() ? *attrs : 0);
  }
  return files;
}

// Each test gets its own fixture object and so its own temporary root with a disc folder, an
// installation folder, a registry file and a dialog log. A test fills the two folders, calls Run,
// and then judges the result from the installation folder and the log.
class DeployTest : public ::testing::Test {
 protected:
  // The folders must exist before the program is copied, since copy_file doesn't create a missing
  // parent. The program has to lie in the disc folder because Run starts it from there, next to
  // the files it is to install.
  void SetUp() override {
    fs::create_directories(disc_);
    fs::create_directories(install_);
    fs::copy_file(TARNLOW_PROGRAM, disc_ / "tarnlow");
    SetInstallPath(install_.string());
  }

  // Writes the whole registry file anew, so a second call replaces the path set by SetUp.
  void SetInstallPath(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
      // Inside a quoted .reg value a backslash or a quote needs a backslash before it: C:\a is
      // stored as C:\\a. Unescaped, either character would change where the string ends or what it
      // says.
      escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    }
    WriteFile(registry_,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestova]\r\n\"InstallPath\"=\"" +
                  escaped + "\"\r\n");
  }

  // Passing empty content writes the file's own name into it, so this helper can't make an empty
  // file. Names such as Docs/Part/one.htm rely on WriteFile to make the folders in between.
  void Disc(const std::string& name, const std::string& content = "disc") {
    WriteFile(disc_ / name, content.empty() ? name : content);
  }
  void Installed(const std::string& name, const std::string& content) {
    WriteFile(install_ / name, content);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed but runs on. Such an assertion also requires the helper to return void.
  void SetAttributes(const fs::path& path, std::uint32_t attributes) {
    ASSERT_TRUE(files_.SetAttributes(path.string(), attributes).ok());
  }
  // Gives 0 when the attributes can't be read. No test expects 0 from it, so a missing file shows
  // up as a failed comparison rather than as access to an absent value.
  std::uint32_t Attributes(const fs::path& path) {
    auto a = files_.GetAttributes(path.string());
    return a.ok() ? *a : 0;
  }

  // Runs the program once with the registry file, dialog log and prepared answers passed through
  // environment variables. Exit code 0 is expected even in the tests where a copy fails and an
  // error box appears: failures are told by the box, not by the code. The check doesn't stop the
  // test, so the caller still gets the result.
  testing::ProcessResult Run(const std::string& answers = {},
                             testing::StandardOutput output = testing::StandardOutput::kCaptured) {
    std::map<std::string, std::string> env{{"TARNLOW_REGISTRY", registry_},
                                           {"TARNLOW_DIALOG_LOG", log_},
                                           {"TARNLOW_ANSWERS", answers}};
    // The registry file written by SetUp stays on disk; emptying the variable is what hides it
    // from the program.
    if (no_registry_) {
      env["TARNLOW_REGISTRY"] = "";
    }
    auto result = testing::RunProcess((disc_ / "tarnlow").string(), {}, env, {}, output);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result;
  }

  // Returns one string per logged box, in the order of the log, with the line breaks removed.
  std::vector<std::string> Boxes() {
    std::vector<std::string> lines;
    std::string text = ReadFile(log_);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      // On a last line without a line break, end is npos and substr stops at the end of the text.
      // For "a\nb" the loop takes "a", moves start to 2, takes "b" and sets start to 3, the size.
      // For "a\n" start becomes 2, also the size, so no empty line is added.
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // Must stay the first member: the paths below are built from it in declaration order. Being
  // destroyed last, it also outlives everything that refers to the folder.
  TempDir root_;
  fs::path disc_ = root_.path() / "disc";
  fs::path install_ = root_.path() / "Kestova";
  std::string registry_ = root_ / "machine.reg";
  std::string log_ = root_ / "dialog.log";
  bool no_registry_ = false;
  platform::posix::PosixFileSystem files_;
};

TEST_F(DeployTest, WithoutAnInstallationDirectoryNothingIsShownOrTouched) {
  Disc("Docs/a.txt");
  Disc("setup.exe");
  Installed("old.txt", "old");
  const auto before = Snapshot(root_.path());
  struct Case {
    const char* name;
    std::string registry;  // the .reg file's content; empty: no file at all
  };
  // The cases share one folder, and each one that has content overwrites the registry file of the
  // case before. Only the first runs without a file, which is told by its empty content.
  const Case cases[] = {
      {"no registry file", ""},
      {"no value",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\Kestova]\r\n"},
      {"empty value",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\Kestova]\r\n"
       "\"InstallPath\"=\"\"\r\n"},
      {"missing key",
       "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
       "\"InstallPath\"=\"/tmp\"\r\n"},
      // Read as no value, and silently: the lookup never fails and never speaks.
      {"malformed file", "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software"},
      {"not a registry file", "InstallPath=/tmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    no_registry_ = c.registry.empty();
    if (!no_registry_) {
      WriteFile(registry_, c.registry);
    }
    // Taken after the registry file is written, so that this write doesn't count as a change made
    // by the program.
    const auto before_case = Snapshot(root_.path());
    const auto result = Run("yes,ok");
    // Empty output shows that not even the wait line was printed.
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_EQ(Snapshot(root_.path()), before_case);
  }
  // The files on the disc were there to be copied in each case, yet the installation folder still
  // holds only its one old file after all six runs.
  EXPECT_EQ(Snapshot(install_), (std::map<std::string, std::string>{{"old.txt", "old attrs 128"}}));
}

TEST_F(DeployTest, DocumentsMergeIntoTheInstallationFolder) {
  Disc("Docs/index.htm", "new index");
  Disc("Docs/readonly.txt", "ro");
  Disc("Docs/Part/one.htm", "one");
  Disc("Docs/Part/Deep/two.htm", "two");
  SetAttributes(disc_ / "Docs/readonly.txt", kAttributeReadOnly);
  Installed("index.htm", "old index");
  Installed("mine.txt", "mine");
  Installed("Part/other.htm", "other");
  // With the full database present the run ends after copying it. Without it the program would go
  // on to the setup files, find none on this disc and log an error box, and the check of the log
  // below would fail.
  Disc("DB/Kestova.dat", "full");  // a branch that needs no setup files

  const auto result = Run();
  EXPECT_NE(result.output.find(kWaitLine), std::string::npos);
  EXPECT_EQ(ReadFile(install_ / "index.htm"), "new index");
  EXPECT_EQ(ReadFile(install_ / "mine.txt"), "mine");
  EXPECT_EQ(ReadFile(install_ / "Part/one.htm"), "one");
  EXPECT_EQ(ReadFile(install_ / "Part/other.htm"), "other");
  EXPECT_EQ(ReadFile(install_ / "Part/Deep/two.htm"), "two");
  // The contents of Docs go straight into the installation folder, because the destination path
  // has no trailing separator. The next test shows the other outcome.
  EXPECT_FALSE(fs::exists(install_ / "Docs"));
  EXPECT_EQ(Attributes(install_ / "readonly.txt"), kAttributeReadOnly);  // kept as on the disc
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(DeployTest, ATrailingSeparatorCopiesTheDocumentsFolderInside) {
  // The separator is the only difference from the merge test. It makes the destination mean "a
  // folder to copy into", so the file lands in Docs/index.htm and not in index.htm.
  SetInstallPath(install_.string() + "/");
  Disc("Docs/index.htm", "index");
  Disc("DB/Kestova.dat", "full");
  Run();
  EXPECT_EQ(ReadFile(install_ / "Docs/index.htm"), "index");
  EXPECT_FALSE(fs::exists(install_ / "index.htm"));
}

TEST_F(DeployTest, TheFullDatabaseReplacesTheInstalledOneWithoutAQuestion) {
  Disc("DB/Kestova.dat", "full database");
  // Both databases are on the disc, and the full one is looked for first. If the update question
  // were asked all the same, the prepared "yes" would answer it and the box would appear in the
  // log, which must not exist.
  Disc("DB/VrelUpdate.dat", "update");
  SetAttributes(disc_ / "DB/Kestova.dat", kAttributeReadOnly | kAttributeHidden);
  Installed("Kestova.mdb", "old database");
  Run("yes");
  EXPECT_EQ(ReadFile(install_ / "Kestova.mdb"), "full database");
  // The source is read-only and hidden, yet the installed copy is neither, since the program
  // resets the attributes after copying a single file. Documents copied as a folder keep theirs.
  EXPECT_EQ(Attributes(install_ / "Kestova.mdb"), kAttributeNormal);
  EXPECT_FALSE(fs::exists(log_));
  // The database branch ends the run without trying the setup files.
  EXPECT_FALSE(fs::exists(install_ / "Setup.exe"));
}

TEST_F(DeployTest, TheUpdateQuestionAnsweredNoDoesNothingMore) {
  Disc("DB/VrelUpdate.dat", "update");
  Disc("setup.exe");
  Installed("Kestova.mdb", "installed");
  const auto before = Snapshot(install_);
  Run("no");
  // The title in the log is the dialog's default one; main_test.cpp shows that the driver passes
  // none. setup.exe lies on the disc so that going on to the setup files after "no" would change
  // the snapshot.
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"{\"title\":\"Tarnlow\",\"text\":\"Установить обновление?\","
                                     "\"flags\":36,\"answer\":\"no\"}"});
  EXPECT_EQ(Snapshot(install_), before);
}

TEST_F(DeployTest, WithNeitherDatabaseTheSetupFilesAreCopiedWithNormalAttributes) {
  Disc("setup.exe", "setup");
  Disc("Tarnlow.exe", "program");
  Disc("VCREDIST_x86.EXE", "runtime");
  for (const char* name : {"setup.exe", "Tarnlow.exe", "VCREDIST_x86.EXE"}) {
    // Set after the files are written. The attributes differ from normal, so the check below can
    // pass only if the program resets them.
    SetAttributes(disc_ / name, kAttributeReadOnly | kAttributeArchive);
  }
  Installed("Setup.exe", "old setup");
  Run();
  EXPECT_EQ(ReadFile(install_ / "Setup.exe"), "setup");
  EXPECT_EQ(ReadFile(install_ / "Tarnlow.exe"), "program");
  EXPECT_EQ(ReadFile(install_ / "VCREDIST_x86.EXE"), "runtime");
  for (const char* name : {"Setup.exe", "Tarnlow.exe", "VCREDIST_x86.EXE"}) {
    EXPECT_EQ(Attributes(install_ / name), kAttributeNormal) << name;
  }
  // Meaningful only on a file system that tells letter case apart; elsewhere setup.exe would find
  // Setup.exe and the check would fail.
  EXPECT_FALSE(fs::exists(install_ / "setup.exe"));  // written with the installed name's case
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(DeployTest, AMissingSetupFileEndsTheProgramAfterTheOnesBeforeIt) {
  struct Case {
    const char* missing;
    // What must be in the installation folder at the end. With Tarnlow.exe missing, Setup.exe is
    // already copied, the next copy fails, and VCREDIST_x86.EXE is never reached although it is on
    // the disc.
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {"setup.exe", {}},
      {"Tarnlow.exe", {"Setup.exe"}},
      {"VCREDIST_x86.EXE", {"Setup.exe", "Tarnlow.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // The cases share one fixture, so the installed files and the log of the last case must go, or
    // they would be counted again.
    fs::remove_all(install_);
    fs::create_directories(install_);
    fs::remove(log_);
    for (const char* name : {"setup.exe", "Tarnlow.exe", "VCREDIST_x86.EXE"}) {
      fs::remove(disc_ / name);
      // The conversion makes this compare text; two const char pointers would be compared by
      // address.
      if (std::string(name) != c.missing) {
        Disc(name, name);
      }
    }
    Run();
    std::vector<std::string> copied;
    for (const char* name : {"Setup.exe", "Tarnlow.exe", "VCREDIST_x86.EXE"}) {
      if (fs::exists(install_ / name)) {
        copied.push_back(name);
        EXPECT_EQ(Attributes(install_ / name), kAttributeNormal);
      }
    }
    EXPECT_EQ(copied, c.copied);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The search respects case, so for the first case "setup.exe" must be the name on the disc,
    // not the Setup.exe it is copied to.
    EXPECT_NE(boxes[0].find(c.missing), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("\"flags\":16"), std::string::npos) << boxes[0];
  }
}

TEST_F(DeployTest, AProtectedInstalledDatabaseIsLeftAsItWas) {
  Disc("DB/Kestova.dat", "full database");
  for (const std::uint32_t protection : {kAttributeReadOnly, kAttributeHidden}) {
    SCOPED_TRACE(protection);
    fs::remove(log_);
    Installed("Kestova.mdb", "installed");
    SetAttributes(install_ / "Kestova.mdb", protection);
    Run();
    EXPECT_EQ(ReadFile(install_ / "Kestova.mdb"), "installed");
    EXPECT_EQ(Attributes(install_ / "Kestova.mdb"), protection);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The disc calls this file Kestova.dat, so finding Kestova.mdb shows that the box names the
    // protected destination.
    EXPECT_NE(boxes[0].find("Kestova.mdb"), std::string::npos) << boxes[0];
    // Clears the protection so that the next pass can write the file again.
    SetAttributes(install_ / "Kestova.mdb", 0);
  }
}

TEST_F(DeployTest, ADocumentOverAProtectedFileStopsBeforeTheDatabase) {
  Disc("Docs/a.htm", "a");
  Disc("Docs/b.htm", "b");
  Disc("DB/Kestova.dat", "full database");
  for (const std::uint32_t protection : {kAttributeReadOnly, kAttributeHidden}) {
    SCOPED_TRACE(protection);
    fs::remove(log_);
    Installed("a.htm", "protected");
    Installed("Kestova.mdb", "installed");
    SetAttributes(install_ / "a.htm", protection);
    Run();
    EXPECT_EQ(ReadFile(install_ / "a.htm"), "protected");
    // Holds because a.htm is copied before b.htm and the first failure stops the folder copy.
    EXPECT_FALSE(fs::exists(install_ / "b.htm"));
    // The database step comes after the documents, and a failure there ends the program before
    // reaching it.
    EXPECT_EQ(ReadFile(install_ / "Kestova.mdb"), "installed");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("a.htm"), std::string::npos) << boxes[0];
    SetAttributes(install_ / "a.htm", 0);
  }
}

TEST_F(DeployTest, AnInstallationFolderThatDoesNotExist) {
  fs::remove_all(install_);
  Disc("Docs/a.htm", "a");
  Disc("setup.exe", "setup");
  Disc("Tarnlow.exe", "program");
  Disc("VCREDIST_x86.EXE", "runtime");
  Run();  // the folder copy creates it, and the setup files follow
  EXPECT_EQ(ReadFile(install_ / "a.htm"), "a");
  EXPECT_EQ(ReadFile(install_ / "VCREDIST_x86.EXE"), "runtime");

  fs::remove_all(install_);
  fs::remove_all(disc_ / "Docs");
  // Unlike the folder copy, a single file copy doesn't make its destination folder, so the run
  // ends at setup.exe with one box.
  Run();  // without documents nothing creates it: the first copy fails
  EXPECT_FALSE(fs::exists(install_));
  ASSERT_EQ(Boxes().size(), 1u);
}

// Names are found as Windows finds them, without regard to letter case: a disc
// written in capitals works, and a document replaces the installed file of
// the same name in another case instead of landing beside it.
TEST_F(DeployTest, NamesAreFoundWithoutRegardToLetterCase) {
  Disc("DOCS/Index.htm", "new index");
  Disc("DOCS/PART/One.htm", "one");
  Disc("DB/KESTOVA.DAT", "full database");
  Installed("index.htm", "old index");
  Installed("Part/one.htm", "old one");
  Installed("KESTOVA.MDB", "old database");
  Run();
  // Comparing the whole folder also proves that no second file such as Index.htm or Kestova.mdb
  // appeared. The replaced files keep the spelling they had when installed and take only the new
  // content.
  EXPECT_EQ(Snapshot(install_), (std::map<std::string, std::string>{
                                    {"index.htm", "new index attrs 128"},
                                    {"Part", "<dir> attrs 16"},
                                    {"Part/one.htm", "one attrs 128"},
                                    {"KESTOVA.MDB", "full database attrs 128"},
                                }));
  EXPECT_FALSE(fs::exists(log_));

  // The setup branch, from a disc whose names are all capitals.
  fs::remove_all(disc_ / "DB");
  fs::remove_all(disc_ / "DOCS");
  for (const char* name : {"SETUP.EXE", "TARNLOW.EXE", "vcredist_x86.exe"}) {
    Disc(name, name);
  }
  Run();
  // The new files get the spelling used by the program, while their content, which is the disc
  // name, shows which source was found.
  EXPECT_EQ(ReadFile(install_ / "Setup.exe"), "SETUP.EXE");
  EXPECT_EQ(ReadFile(install_ / "Tarnlow.exe"), "TARNLOW.EXE");
  EXPECT_EQ(ReadFile(install_ / "VCREDIST_x86.EXE"), "vcredist_x86.exe");
  EXPECT_FALSE(fs::exists(log_));
}

// Where standard output goes never decides whether the run ends: with it
// closed or its reader gone, every copy is made, every box is still logged
// and takes its default answer, and nothing printed lands in a file.
TEST_F(DeployTest, AClosedOrBrokenStandardOutputNeverEndsTheRun) {
  for (const auto output :
       {testing::StandardOutput::kClosed, testing::StandardOutput::kBrokenPipe}) {
    SCOPED_TRACE(static_cast<int>(output));
    fs::remove_all(install_);
    fs::create_directories(install_);
    fs::remove(log_);
    Disc("Docs/a.htm", "a");
    Disc("DB/VrelUpdate.dat", "update");
    Run("", output);
    EXPECT_EQ(ReadFile(install_ / "a.htm"), "a");
    // No answers were given, so the "no" logged here is the default.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"{\"title\":\"Tarnlow\",\"text\":"
                                                "\"Установить обновление?\",\"flags\":36,"
                                                "\"answer\":\"no\"}"});
    fs::remove(disc_ / "DB/VrelUpdate.dat");
    Disc("DB/Kestova.dat", "full database");
    Run("", output);
    EXPECT_EQ(ReadFile(install_ / "Kestova.mdb"), "full database");
    // Removed so that the next pass starts with the update alone; the full database would win and
    // the question would not be asked.
    fs::remove(disc_ / "DB/Kestova.dat");
  }
}

}  // namespace
}  // namespace tarnlow
