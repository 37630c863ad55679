#include "deploy/main.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "deploy/wait_window.h"
#include "registry/read_registry_string.h"
#include "update/install_update.h"

namespace tarnlow::deploy {
namespace {

using platform::JoinPath;

// The disc's layout and what is written into the installation directory.
constexpr std::string_view kDocsFolder = "\\Docs";
constexpr std::string_view kFullDatabase = "\\DB\\Kestova.dat";
constexpr std::string_view kUpdateDatabase = "\\DB\\VrelUpdate.dat";
constexpr std::string_view kInstalledDatabase = "\\Kestova.mdb";

struct SetupFile {
  std::string_view on_disc;
  std::string_view installed;
};
// In the order they are copied; the disc's names keep their letter case.
constexpr SetupFile kSetupFiles[] = {
    {"\\setup.exe", "\\Setup.exe"},
    {"\\Tarnlow.exe", "\\Tarnlow.exe"},
    {"\\VCREDIST_x86.EXE", "\\VCREDIST_x86.EXE"},
};

constexpr std::string_view kUpdateQuestion = "Установить обновление?";

// One run of the driver. Every failure from the wait window on goes through
// Fail, which shows it and ends the process: nothing after a failure runs.
class Deployment {
 public:
  explicit Deployment(platform::Platform& platform)
      : platform_(platform), dialog_(platform.dialog()) {}

  void Run() {
    // 1. The installation directory.
    const std::string install_dir =
        registry::ReadRegistryString(platform_.registry(), registry::kInstallKeyPath,
                                     registry::kInstallValueName, platform::kHkeyLocalMachine);
    // 2. No directory: the host application is not installed; end silently.
    if (install_dir.empty()) {
      return;
    }
    // 3. The wait window, modeless.
    Check(dialog_.ShowWaitWindow(Form1()));
    // 4.
    dialog_.ProcessPendingMessages();
    // 5. The file-system object.
    auto created = platform_.CreateFileSystemObject();
    if (!created) {
      Fail(created.failure());
    }
    std::unique_ptr<platform::FileSystem> fs = std::move(created).value();
    // 6.
    dialog_.ProcessPendingMessages();
    auto disc = platform_.process().ExecutableDirectory();
    if (!disc) {
      Fail(disc.failure());
    }
    const std::string& disc_dir = *disc;

    // 7. Documents, merged into the installation directory.
    const std::string docs = JoinPath(disc_dir, kDocsFolder);
    if (fs->FolderExists(docs)) {
      Check(fs->CopyFolder(docs, install_dir, true));
    }
    // 8.
    dialog_.ProcessPendingMessages();

    // 9. Exactly one of: the full database, the update, the setup files.
    if (fs->FileExists(JoinPath(disc_dir, kFullDatabase))) {
      // 9a.
      CopyAndReset(*fs, JoinPath(disc_dir, kFullDatabase),
                   JoinPath(install_dir, kInstalledDatabase));
    } else if (fs->FileExists(JoinPath(disc_dir, kUpdateDatabase))) {
      // 9b. The installer tells the user its outcome itself.
      if (dialog_.MessageBox(kUpdateQuestion, std::nullopt,
                             platform::kMbYesNo | platform::kMbIconQuestion) == platform::kIdYes) {
        update::InstallUpdate(platform_);
      }
    } else {
      // 9c. Not tested for existence first: a missing one ends the program.
      for (std::size_t i = 0; i < std::size(kSetupFiles); ++i) {
        CopyAndReset(*fs, JoinPath(disc_dir, kSetupFiles[i].on_disc),
                     JoinPath(install_dir, kSetupFiles[i].installed));
        if (i == 0) {
          dialog_.ProcessPendingMessages();  // 9c-2.
        }
      }
    }
    // 10.
    dialog_.ProcessPendingMessages();
    // 11.
    fs.reset();
    // 12.
    dialog_.CloseWaitWindow();
    // 13.
    platform_.process().EndProcess();
  }

 private:
  // CopyFile with overwriting, then the attribute reset on the copy.
  void CopyAndReset(platform::FileSystem& fs, const std::string& source,
                    const std::string& destination) {
    Check(fs.CopyFile(source, destination, true));
    Check(fs.SetAttributesNormal(destination));
  }

  void Check(const Status& status) {
    if (!status.ok()) {
      Fail(status.failure());
    }
  }

  [[noreturn]] void Fail(const Failure& failure) {
    dialog_.MessageBox(failure.description, std::nullopt, platform::kMbOk | platform::kMbIconError);
    platform_.process().EndProcess();
    std::abort();  // EndProcess does not return; nothing after a failure may run
  }

  platform::Platform& platform_;
  platform::Dialog& dialog_;
};

}  // namespace

void Main(platform::Platform& platform) {
  Deployment(platform).Run();
}

}  // namespace tarnlow::deploy
