#include "update/install_update.h"

namespace tarnlow::update {

// The entry point only, for now: the merge and the journal need the database
// engine and the data-access layer, which come next. Until then a Yes to the
// update question installs nothing and shows nothing.
void InstallUpdate(platform::Platform& /*platform*/) {}

}  // namespace tarnlow::update
