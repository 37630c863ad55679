#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/posix/ansi_code_page.h"
#include "platform/posix/dialog.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process.h"
#include "platform/posix/registry.h"

namespace tarnlow::platform {
namespace {

// The Windows program has no terminal: a closed standard stream or a reader
// that went away must not end a run half way through a copy or a merge.
// Ignoring SIGPIPE and SIGHUP turns them into failed writes that the dialogue
// passes over, and a closed standard stream is reopened on /dev/null, so that
// no file the run opens gets its number and receives what is printed.
void KeepTheRunAliveWithoutATerminal() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(std::string default_title)
      : registry_(RegistryPath(), posix::AnsiCodePage()),
        dialog_(posix::TerminalDialogSettingsFromEnvironment(std::move(default_title))) {
    KeepTheRunAliveWithoutATerminal();
  }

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
