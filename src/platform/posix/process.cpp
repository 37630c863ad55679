/*
 * Answers what a run asks of its own process: where the binary lies, what the local time is, how
 * to leave, and whether a standard stream is a terminal.
 */
#include "platform/posix/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/posix/system_error.h"

namespace tarnlow::platform::posix {

Result<std::string> PosixProcess::ExecutableDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not report truncation, so a result that fills the whole buffer may have been cut
  // and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return Failure{kExecutablePathUnknown,
                   std::string("Не удалось определить папку программы: ") +
                       (n < 0 ? SystemErrorText(errno) : std::string("путь слишком длинный"))};
  }
  path.resize(static_cast<std::size_t>(n));
  // The root directory is the empty text, so that joining "/Docs" names /Docs.
  return path.substr(0, path.find_last_of('/'));
}

LocalDateTime PosixProcess::LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

void PosixProcess::EndProcess() {
  // _exit runs no exit handlers or destructors and flushes no stdio buffers, so pending output
  // would be lost without this.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tarnlow::platform::posix

namespace tarnlow::platform {

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::kInput    ? STDIN_FILENO
                 : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                     : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

}  // namespace tarnlow::platform
