#pragma once

#include "platform/process.h"

namespace tarnlow::platform::posix {

inline constexpr std::int32_t kExecutablePathUnknown = 1;

class PosixProcess final : public Process {
 public:
  // From /proc/self/exe: where the binary itself lies.
  Result<std::string> ExecutableDirectory() override;
  LocalDateTime LocalNow() override;
  // Flushes the standard streams and leaves with status 0: the program sets no exit code.
  [[noreturn]] void EndProcess() override;
};

}  // namespace tarnlow::platform::posix
