// The driver's order of steps, against a platform that records every call.
#include "deploy/main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnlow::deploy {
namespace {

using namespace tarnlow::platform;  // NOLINT: the platform's constants

// Thrown by the fake EndProcess to leave Main at the point where the real process would stop, and
// caught in RunMain.
struct ProcessEnded {};

// The platform and the file system write into the same list, which is what lets a test check the
// order of steps across both.
class Recorder {
 public:
  std::vector<std::string> events;
  void Add(std::string event) { events.push_back(std::move(event)); }
};

// Answers every key and value name with the one value it was given and records nothing. The
// registry lookup therefore never appears in the expected events, and a wrong key name would go
// unnoticed here.
class FakeRegistry final : public Registry {
 public:
  explicit FakeRegistry(std::string value) : value_(std::move(value)) {}
  RegStatus OpenKeyEx(RootKey, const std::string&, std::uint32_t, std::uint32_t,
                      KeyHandle* key) override {
    *key = 1;
    return kErrorSuccess;
  }
  RegStatus QueryValueEx(KeyHandle, const std::string&, std::uint32_t*, std::uint8_t* data,
                         std::uint32_t* size) override {
    // The terminator is counted in the size, as in the Windows call: "/inst" gives 6 bytes, and an
    // empty value gives 1 byte, not 0.
    const std::string stored = value_ + '\0';
    std::copy(stored.begin(), stored.end(), data);
    *size = static_cast<std::uint32_t>(stored.size());
    return kErrorSuccess;
  }
  RegStatus CloseKey(KeyHandle) override { return kErrorSuccess; }

 private:
  std::string value_;
};

// Copies nothing. Existence comes from a fixed list of paths, so a copy made earlier in the run
// doesn't change a later answer.
class FakeFileSystem final : public FileSystem {
 public:
  FakeFileSystem(Recorder& r, std::vector<std::string> existing, std::string failing)
      : r_(r), existing_(std::move(existing)), failing_(std::move(failing)) {}
  // Puts the moment of release into the list, so the tests can require it to come before the
  // window closes. The recorder is held by reference and must outlive this object.
  ~FakeFileSystem() override { r_.Add("release fso"); }
  bool FolderExists(const std::string& p) override { return Exists(p); }
  bool FileExists(const std::string& p) override { return Exists(p); }
  Status CopyFile(const std::string& s, const std::string& d, bool o) override {
    // The source path is what is compared with the failing path, so a test makes a copy fail by
    // naming the file or folder on the disc.
    return Do("copy file " + s + " -> " + d + (o ? " overwrite" : ""), s);
  }
  Status CopyFolder(const std::string& s, const std::string& d, bool o) override {
    return Do("copy folder " + s + " -> " + d + (o ? " overwrite" : ""), s);
  }
  Status SetAttributesNormal(const std::string& p) override { return Do("normal " + p, p); }
  // Succeeds without recording, so a call to it would not show in the events.
  Status SetAttributes(const std::string&, std::uint32_t) override { return Status::Ok(); }
  Result<std::uint32_t> GetAttributes(const std::string&) override { return kAttributeNormal; }

 private:
  bool Exists(const std::string& p) {
    // The match is exact, letter case included; finding names regardless of case is left to the
    // tests that run the real program.
    const bool exists = std::find(existing_.begin(), existing_.end(), p) != existing_.end();
    r_.Add("exists " + p + (exists ? " yes" : " no"));
    return exists;
  }
  // The event is added before the outcome is chosen, so a failing call is still listed. The
  // default empty failing path matches no path used in these tests.
  Status Do(std::string event, const std::string& path) {
    r_.Add(std::move(event));
    if (path == failing_) {
      return Failure{70, "cannot " + path};
    }
    return Status::Ok();
  }
  Recorder& r_;
  std::vector<std::string> existing_;
  std::string failing_;
};

// Only Platform is a public base; Dialog and Process are private, as is the default for a class.
// Outside code reaches them through dialog() and process(), which return this same object.
class FakePlatform final : public Platform, Dialog, Process {
 public:
  FakePlatform(std::string install_dir, std::vector<std::string> existing, int answer = kIdNo,
               std::string failing = {})
      : registry_(std::move(install_dir)),
        existing_(std::move(existing)),
        failing_(std::move(failing)),
        answer_(answer) {}

  Recorder r;

  Registry& registry() override { return registry_; }
  Dialog& dialog() override { return *this; }
  Process& process() override { return *this; }
  Result<std::unique_ptr<FileSystem>> CreateFileSystemObject() override {
    r.Add("create fso");
    return std::unique_ptr<FileSystem>(new FakeFileSystem(r, existing_, failing_));
  }
  Status ShowWaitWindow(const WaitWindowDefinition& d) override {
    r.Add("show " + d.title);
    return Status::Ok();
  }
  void CloseWaitWindow() override { r.Add("close window"); }
  void ProcessPendingMessages() override { r.Add("pump"); }
  int MessageBox(std::string_view text, std::optional<std::string_view> title,
                 std::uint32_t flags) override {
    // A missing title is written as "(default)", so passing no title can be told from passing one.
    r.Add("box " + std::string(text) + " title " + std::string(title.value_or("(default)")) +
          " flags " + std::to_string(flags));
    // The same answer goes to every box, error boxes included.
    return answer_;
  }
  Result<std::string> ExecutableDirectory() override { return std::string("/disc"); }
  LocalDateTime LocalNow() override { return {}; }
  [[noreturn]] void EndProcess() override {
    r.Add("end");
    // The function must not return, and throwing keeps that promise. Locals of Main are destroyed
    // as the exception passes, so releases can be recorded after "end".
    throw ProcessEnded{};
  }

 private:
  FakeRegistry registry_;
  std::vector<std::string> existing_;
  std::string failing_;
  int answer_;
};

// Gives the events of one run. "returned" is added only when Main comes back by itself; a run
// stopped by EndProcess has "end" instead.
std::vector<std::string> RunMain(FakePlatform& platform) {
  try {
    Main(platform);
    platform.r.Add("returned");
  } catch (const ProcessEnded&) {
  }
  return platform.r.events;
}

TEST(Main, SetupFilesInOrderWithMessagesProcessedWhereTheyAre) {
  FakePlatform platform("/inst", {"/disc/Docs"});
  EXPECT_EQ(RunMain(platform),
            (std::vector<std::string>{
                "show Form1",
                "pump",
                "create fso",
                "pump",
                "exists /disc/Docs yes",
                "copy folder /disc/Docs -> /inst overwrite",
                "pump",
                "exists /disc/DB/Kestova.dat no",
                "exists /disc/DB/VrelUpdate.dat no",
                "copy file /disc/setup.exe -> /inst/Setup.exe overwrite",
                "normal /inst/Setup.exe",
                "pump",
                "copy file /disc/Tarnlow.exe -> /inst/Tarnlow.exe overwrite",
                "normal /inst/Tarnlow.exe",
                "copy file /disc/VCREDIST_x86.EXE -> /inst/VCREDIST_x86.EXE overwrite",
                "normal /inst/VCREDIST_x86.EXE",
                "pump",
                "release fso",
                "close window",
                "end",
            }));
}

TEST(Main, TheFullDatabaseWinsOverTheUpdate) {
  FakePlatform platform("/inst", {"/disc/DB/Kestova.dat", "/disc/DB/VrelUpdate.dat"});
  const auto events = RunMain(platform);
  // Skips the five events before the database step: show, pump, create, pump and the lookup of
  // Docs. Docs isn't in the list here, so there is no folder copy to skip.
  const std::vector<std::string> middle(events.begin() + 5, events.end());
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "pump",
                        "exists /disc/DB/Kestova.dat yes",
                        "copy file /disc/DB/Kestova.dat -> /inst/Kestova.mdb overwrite",
                        "normal /inst/Kestova.mdb",
                        "pump",
                        "release fso",
                        "close window",
                        "end",
                    }));
}

TEST(Main, TheUpdateQuestionHasNoTitleOfItsOwn) {
  FakePlatform platform("/inst", {"/disc/DB/VrelUpdate.dat"}, kIdYes);
  const auto events = RunMain(platform);
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "box Установить обновление? title (default) flags 36"),
            events.end());
  EXPECT_EQ(events.back(), "end");
}

TEST(Main, AFailureShowsItsDescriptionAndEndsAtOnce) {
  FakePlatform platform("/inst", {"/disc/Docs", "/disc/DB/Kestova.dat"}, kIdOk, "/disc/Docs");
  const auto events = RunMain(platform);
  const auto box =
      std::find(events.begin(), events.end(), "box cannot /disc/Docs title (default) flags 16");
  ASSERT_NE(box, events.end());
  // Guards the read of the following event in case the box is the last one.
  ASSERT_NE(box + 1, events.end());
  EXPECT_EQ(*(box + 1), "end");
  // The database is listed as existing, so a run that went on after the failure would look it up
  // and be counted.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("exists /disc/DB"); }),
            0);
}

TEST(Main, NoInstallationDirectoryTouchesNothing) {
  FakePlatform platform("", {"/disc/Docs"});
  // The single event shows that an empty path is noticed before the window and the file system
  // object are made, and that Main then returns without ending the process.
  EXPECT_EQ(RunMain(platform), std::vector<std::string>{"returned"});
}

}  // namespace
}  // namespace tarnlow::deploy
