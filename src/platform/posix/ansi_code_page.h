// The ANSI code page that the POSIX stand-ins use in place of the system's.
#pragma once

namespace tarnlow::platform::posix {

// Windows-1251, the code page of the systems the program is made for, unless
// TARNLOW_ANSI_CODEPAGE names another supported one.
int AnsiCodePage();

}  // namespace tarnlow::platform::posix
