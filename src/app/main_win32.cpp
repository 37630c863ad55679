// The Windows program: a GUI executable with no command line and no main
// window; the deployment driver runs and ends the process.
#include "deploy/main.h"
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  const auto platform = tarnlow::platform::CreateNativePlatform("Tarnlow");
  tarnlow::deploy::Main(*platform);
  return 0;
}
