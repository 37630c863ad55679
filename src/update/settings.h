// The program's one setting: the password of the database files.
#pragma once

#include <string>

namespace tarnlow::update {

// TARNLOW_DATABASE_PASSWORD when it is set, else the password the build was
// configured with. Never printed or logged.
std::string DatabasePassword();

}  // namespace tarnlow::update
