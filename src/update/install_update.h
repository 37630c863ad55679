// The update installer: merges the disc's update database into the installed
// database and records the update in its journal.
#pragma once

#include "platform/platform.h"

namespace tarnlow::update {

// Installs the update database of the disc. Tells the user the outcome itself,
// lets no failure out, and returns.
void InstallUpdate(platform::Platform& platform);

}  // namespace tarnlow::update
