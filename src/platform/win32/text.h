// UTF-8 inside the program, UTF-16 at the W calls, and the one place that turns
// a Win32 error code into a Russian reason for a failure description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/windows_api.h"

namespace tarnlow::platform::win32 {

// Malformed UTF-8 becomes U+FFFD; a path with such bytes then names no file.
std::wstring Widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The reason for error, in Russian, without a final full stop: our own words for
// the errors that file copies meet, else the system's message (Russian where the
// system has it) with the code.
std::string ErrorReason(DWORD error);

// «path», as descriptions quote file names.
std::string Quoted(std::string_view path);

}  // namespace tarnlow::platform::win32
