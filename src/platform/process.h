// The running process: where its executable lies, the local time, its end, and
// where its standard streams go.
#pragma once

#include <string>

#include "platform/status.h"

namespace tarnlow::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Process {
 public:
  virtual ~Process() = default;

  // The directory of the program's own executable, without a trailing
  // separator, so that JoinPath with a name beginning "\" names the item in it;
  // for the root of a drive that is "D:" on Windows and "" on POSIX.
  virtual Result<std::string> ExecutableDirectory() = 0;

  virtual LocalDateTime LocalNow() = 0;

  // Ends the process at once; nothing after it runs.
  [[noreturn]] virtual void EndProcess() = 0;
};

enum class StandardStream { kInput, kOutput, kError };

// True when the stream is a terminal (on Windows a console), false when it is
// a file, a pipe, the null device or not open. Never fails.
bool IsTerminal(StandardStream stream);

}  // namespace tarnlow::platform
