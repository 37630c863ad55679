#include "platform/process.h"

#include "platform/win32/native.h"
#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform::win32 {
namespace {

// The longest path that GetModuleFileNameW can give (with the \\?\ form).
constexpr DWORD kMaxModulePath = 32768;

class Win32Process final : public Process {
 public:
  Result<std::string> ExecutableDirectory() override {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
      const DWORD length =
          ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) {
        const DWORD error = ::GetLastError();
        return Failure{static_cast<std::int32_t>(error),
                       "Не удалось узнать, где находится файл программы: " + ErrorReason(error)};
      }
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      if (path.size() >= kMaxModulePath) {
        return Failure{static_cast<std::int32_t>(ERROR_INSUFFICIENT_BUFFER),
                       "Не удалось узнать, где находится файл программы: путь слишком длинный"};
      }
      path.resize(path.size() * 2);
    }
    // Everything before the last separator: "D:\Tarnlow.exe" gives "D:", so that
    // "D:" + "\Docs" names the folder in the drive's root.
    const std::size_t separator = path.find_last_of(L"\\/");
    path.resize(separator == std::wstring::npos ? 0 : separator);
    return Narrow(path);
  }

  LocalDateTime LocalNow() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalDateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  }

  [[noreturn]] void EndProcess() override { ::ExitProcess(0); }
};

}  // namespace

std::unique_ptr<Process> MakeProcess() {
  return std::make_unique<Win32Process>();
}

}  // namespace tarnlow::platform::win32

namespace tarnlow::platform {

// A console is a character device that answers GetConsoleMode; the null device
// is a character device too, and a redirection to a file or a pipe is neither.
bool IsTerminal(StandardStream stream) {
  const DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                      : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                          : STD_ERROR_HANDLE;
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace tarnlow::platform
