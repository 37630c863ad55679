// Conversions between the program's UTF-8 text and the system's ANSI code page,
// which the registry's A calls speak. On Windows the code page is the system's
// (CP_ACP); on POSIX it is Windows-1251 unless TARNLOW_ANSI_CODEPAGE names
// another supported one (1251 or 1252).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnlow::platform {

// Every ANSI byte has a character, so this never fails; bytes that the code page
// leaves undefined become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

// Empty when the text holds a character that the code page cannot represent.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

}  // namespace tarnlow::platform
