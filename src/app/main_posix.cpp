// The POSIX program: no command line, no state; the deployment driver runs and
// ends the process.
#include "deploy/main.h"
#include "platform/platform.h"

int main() {
  const auto platform = tarnlow::platform::CreateNativePlatform("Tarnlow");
  tarnlow::deploy::Main(*platform);
  return 0;
}
