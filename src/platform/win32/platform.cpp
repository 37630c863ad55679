/*
 * Bundles the Win32 registry, dialog and process services into one Platform object, built by
 * CreateNativePlatform. File system objects are made separately on request.
 */
#include "platform/platform.h"

#include "platform/win32/native.h"

namespace tarnlow::platform {
namespace {

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(std::string default_title)
      : registry_(win32::MakeRegistry()),
        dialog_(win32::MakeDialog(std::move(default_title))),
        process_(win32::MakeProcess()) {}

  // These references stay owned by the platform object and must not outlive it.
  // CreateFileSystemObject differs: each call gives the caller a new object to own.
  Registry& registry() override { return *registry_; }
  Dialog& dialog() override { return *dialog_; }
  Process& process() override { return *process_; }

  // Plain Win32 file calls stand behind the object, so it is always there.
  Result<std::unique_ptr<FileSystem>> CreateFileSystemObject() override {
    return win32::MakeFileSystem();
  }

 private:
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Dialog> dialog_;
  std::unique_ptr<Process> process_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(std::string default_title) {
  return std::make_unique<Win32Platform>(std::move(default_title));
}

}  // namespace tarnlow::platform
