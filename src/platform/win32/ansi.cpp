/*
 * Converts between UTF-8 and the system's ANSI code page, going through UTF-16 because the Windows
 * calls convert only to or from it. Each call is made twice, first to measure and then to fill a
 * buffer of that size.
 */
#include "platform/ansi.h"

#include <climits>

#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform {

std::string AnsiToUtf8(std::string_view ansi) {
  // The Windows calls take the length as an int. Failure gives an empty string here, the same as
  // empty input.
  if (ansi.empty() || ansi.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  const int length = static_cast<int>(ansi.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), needed);
  return win32::Narrow(wide);
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  // Handled apart because the Windows call fails on length zero, while an empty string is a valid
  // result and not nullopt.
  if (utf8.empty()) {
    return std::string();
  }
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const int length = static_cast<int>(utf8.size());
  const int wide_needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (wide_needed <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(wide_needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(),
                        wide_needed);

  // A system whose ANSI code page is UTF-8 represents everything, and refuses
  // the substitution flags and the used-default question.
  const bool acp_is_utf8 = ::GetACP() == CP_UTF8;
  // Without this flag a character could silently turn into a lookalike instead of being reported
  // through used_default.
  const DWORD flags = acp_is_utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = acp_is_utf8 ? nullptr : &used_default;
  const int needed = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_needed, nullptr, 0,
                                           nullptr, used_default_out);
  // One unrepresentable character rejects the whole text.
  if (needed <= 0 || used_default) {
    return std::nullopt;
  }
  std::string ansi(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_needed, ansi.data(), needed, nullptr,
                        nullptr);
  return ansi;
}

}  // namespace tarnlow::platform
