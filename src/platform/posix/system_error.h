// The one place where the POSIX layer puts a system error into words. Russian
// Windows describes its failures in Russian, and the program shows
// descriptions unchanged, so the stand-in says in Russian what the system
// call met, in the words of Windows' own messages where there is one; no
// English text of the C library reaches the user.
#pragma once

#include <string>

namespace tarnlow::platform::posix {

// The description of errno value `error`, a sentence with its final full stop
// (an unknown value gives its number).
std::string SystemErrorText(int error);

}  // namespace tarnlow::platform::posix
