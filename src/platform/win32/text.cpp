/*
 * Converts text between UTF-8 and UTF-16 and words Win32 error codes in Russian. Both conversions
 * call the system twice, once to learn the length and once to fill a string of exactly that
 * length. ErrorReason tries its own wordings first; for other codes the system's message passes
 * through SystemMessage, Narrow and TrimTrailing before the code is added.
 */
#include "platform/win32/text.h"

#include <climits>

namespace tarnlow::platform::win32 {
namespace {

// Win32's lengths are int; the program's texts (paths, messages) are far shorter.
int CheckedLength(std::size_t size) {
  // Longer text is cut at INT_MAX; a plain cast could turn negative, and -1 tells the conversion
  // calls to look for a terminating NUL.
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// System messages end in a full stop and a line break, which would stand before the bracketed
// code. A text of nothing but these characters becomes empty.
std::string TrimTrailing(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// FormatMessageW for error in the given language; empty when there is none.
std::wstring SystemMessage(DWORD error, DWORD language) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call expects the address of a pointer, hence the cast, and the memory
  // must go back through LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as text, since
  // no arguments are supplied.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length != 0 && buffer != nullptr) {
    message.assign(buffer, length);
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  return message;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) {
    return {};
  }
  const int length = CheckedLength(utf8.size());
  // Given an explicit length, the call neither needs nor counts a terminating NUL: the two bytes
  // of "é" give 1.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  const int length = CheckedLength(utf16.size());
  // The last two arguments must be null for CP_UTF8, or the call fails.
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return {};
  }
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

std::string ErrorReason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "файл не найден";
    case ERROR_PATH_NOT_FOUND:
      return "путь не найден";
    case ERROR_ACCESS_DENIED:
      return "отказано в доступе";
    case ERROR_SHARING_VIOLATION:
      return "файл занят другим процессом";
    case ERROR_LOCK_VIOLATION:
      return "часть файла заблокирована другим процессом";
    case ERROR_WRITE_PROTECT:
      return "диск защищён от записи";
    case ERROR_NOT_READY:
      return "устройство не готово";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "файл уже существует";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "на диске недостаточно места";
    case ERROR_INVALID_NAME:
      return "недопустимое имя файла или папки";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
      return "ошибка чтения с устройства";
    default:
      break;
  }
  // The Russian message may not be installed; language 0 then lets the system choose one it has.
  std::wstring message = SystemMessage(error, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
  if (message.empty()) {
    message = SystemMessage(error, 0);
  }
  std::string reason = TrimTrailing(Narrow(message));
  // With no text from either attempt, the code alone is the reason, so the result is never empty.
  if (reason.empty()) {
    return "системная ошибка " + std::to_string(error);
  }
  return reason + " (системная ошибка " + std::to_string(error) + ")";
}

std::string Quoted(std::string_view path) {
  std::string quoted = "«";
  quoted += path;
  quoted += "»";
  return quoted;
}

}  // namespace tarnlow::platform::win32
