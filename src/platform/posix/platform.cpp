#include "platform/platform.h"

#include <cstdlib>

#include "platform/posix/ansi_code_page.h"
#include "platform/posix/dialog.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process.h"
#include "platform/posix/registry.h"

namespace tarnlow::platform {
namespace {

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(std::string default_title)
      : registry_(RegistryPath(), posix::AnsiCodePage()),
        dialog_(posix::TerminalDialogSettingsFromEnvironment(std::move(default_title))) {}

  Registry& registry() override { return registry_; }
  Dialog& dialog() override { return dialog_; }
  Process& process() override { return process_; }
  Result<std::unique_ptr<FileSystem>> CreateFileSystemObject() override {
    return std::unique_ptr<FileSystem>(new posix::PosixFileSystem());
  }

 private:
  static std::string RegistryPath() {
    const char* path = std::getenv("TARNLOW_REGISTRY");
    return path == nullptr ? std::string() : std::string(path);
  }

  posix::FileRegistry registry_;
  posix::TerminalDialog dialog_;
  posix::PosixProcess process_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(std::string default_title) {
  return std::make_unique<PosixPlatform>(std::move(default_title));
}

}  // namespace tarnlow::platform
