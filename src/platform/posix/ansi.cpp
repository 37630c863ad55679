/*
 * Composes the code page conversions with the page chosen by the environment, going through UTF-16
 * both ways. The variable is read again on each conversion.
 */
#include <cstdlib>
#include <string>

#include "platform/ansi.h"
#include "platform/codepage.h"
#include "platform/posix/ansi_code_page.h"

namespace tarnlow::platform {

namespace posix {

int AnsiCodePage() {
  constexpr int kDefaultCodePage = 1251;
  const char* setting = std::getenv("TARNLOW_ANSI_CODEPAGE");
  if (setting == nullptr) {
    return kDefaultCodePage;
  }
  char* end = nullptr;
  const long value = std::strtol(setting, &end, 10);
  // Text with no digits or with anything after the number, such as "1251x", falls back to the
  // default.
  if (end == setting || *end != '\0' || !IsSupportedCodePage(static_cast<int>(value))) {
    return kDefaultCodePage;
  }
  return static_cast<int>(value);
}

}  // namespace posix

std::string AnsiToUtf8(std::string_view ansi) {
  return Utf16ToUtf8(DecodeCodePage(posix::AnsiCodePage(), ansi));
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  return EncodeCodePage(posix::AnsiCodePage(), Utf8ToUtf16(utf8));
}

}  // namespace tarnlow::platform
