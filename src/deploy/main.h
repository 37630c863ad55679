// The deployment driver: the program's only entry into its logic.
#pragma once

#include "platform/platform.h"

namespace tarnlow::deploy {

// Finds the installation directory, shows the wait window, copies the disc's
// documents folder, then installs the full database, offers the update, or
// copies the setup files; closes the wait window and ends the process. A
// failure from the wait window on shows its description in a box, then ends the
// process. Returns (without ending the process) only when the installation
// directory cannot be read.
void Main(platform::Platform& platform);

}  // namespace tarnlow::deploy
