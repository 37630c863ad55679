#include "platform/dialog.h"

#include "platform/win32/native.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform::win32 {
namespace {

constexpr wchar_t kWaitWindowClass[] = L"TarnlowWaitWindow";
constexpr int kTwipsPerInch = 1440;
constexpr int kPointsPerInch = 72;
constexpr int kFrameId = 1;
constexpr int kLabelId = 2;
// Enough for every message a repaint needs; a bound so that a flood of posted
// messages cannot keep the program from its work.
constexpr int kMaxMessagesPerPump = 10000;

// A fixed frame with a title bar that shows the icon, and nothing to press: no
// minimise or maximise box, and the close box disabled by CS_NOCLOSE.
constexpr DWORD kWaitWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kWaitWindowExStyle = 0;

// The window offers no action of its own: closing it through the title bar,
// Alt+F4 or the system menu does nothing, and the work goes on.
LRESULT CALLBACK WaitWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HMENU ControlId(int id) {
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
}

HICON LoadProgramIcon(HINSTANCE instance, int size) {
  const auto* name = reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(TARNLOW_IDI_PROGRAM));
  return static_cast<HICON>(::LoadImageW(instance, name, IMAGE_ICON, size, size, LR_SHARED));
}

// Registers the window class once per process.
DWORD RegisterWaitWindowClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (::GetClassInfoExW(instance, kWaitWindowClass, &existing)) {
    return ERROR_SUCCESS;
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_NOCLOSE;
  window_class.lpfnWndProc = WaitWindowProc;
  window_class.hInstance = instance;
  // The program's one 16 x 16 image, for the title bar and (stretched) the
  // task switcher; a build without the resource simply shows no icon.
  window_class.hIcon = LoadProgramIcon(instance, ::GetSystemMetrics(SM_CXICON));
  window_class.hIconSm = LoadProgramIcon(instance, ::GetSystemMetrics(SM_CXSMICON));
  window_class.hCursor = ::LoadCursorW(
      nullptr, reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(32512)));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = kWaitWindowClass;
  if (::RegisterClassExW(&window_class) == 0) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

// Twips to pixels at the screen's resolution along one axis.
struct Scale {
  int dots_per_inch;
  int operator()(int twips) const { return ::MulDiv(twips, dots_per_inch, kTwipsPerInch); }
};

class Win32Dialog final : public Dialog {
 public:
  explicit Win32Dialog(std::string default_title) : default_title_(Widen(default_title)) {}
  ~Win32Dialog() override { CloseWaitWindow(); }
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  Status ShowWaitWindow(const WaitWindowDefinition& definition) override {
    if (window_ == nullptr) {
      Status created = CreateWaitWindow(definition);
      if (!created.ok()) {
        return created;
      }
    }
    ::ShowWindow(window_, SW_SHOWNORMAL);
    return Status::Ok();
  }

  void CloseWaitWindow() override {
    if (window_ != nullptr) {
      ::DestroyWindow(window_);  // its frame and label with it
      window_ = nullptr;
    }
    if (label_font_ != nullptr) {
      ::DeleteObject(label_font_);
      label_font_ = nullptr;
    }
  }

  void ProcessPendingMessages() override {
    MSG message{};
    for (int i = 0; i < kMaxMessagesPerPump && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
         ++i) {
      if (message.message == WM_QUIT) {
        continue;  // the program ends by its own logic only
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  int MessageBox(std::string_view text, std::optional<std::string_view> title,
                 std::uint32_t flags) override {
    const std::wstring wide_text = Widen(text);
    const std::wstring wide_title = title.has_value() ? Widen(*title) : default_title_;
    // Owned by the wait window while it is up, so the box stays in front of it.
    HWND owner = window_ != nullptr && ::IsWindow(window_) ? window_ : nullptr;
    return ::MessageBoxW(owner, wide_text.c_str(), wide_title.c_str(), static_cast<UINT>(flags));
  }

 private:
  Status CreateWaitWindow(const WaitWindowDefinition& definition) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const std::string what = "Не удалось показать окно " + Quoted(definition.title);
    if (const DWORD error = RegisterWaitWindowClass(instance); error != ERROR_SUCCESS) {
      return Failure{static_cast<std::int32_t>(error), what + ": " + ErrorReason(error)};
    }

    HDC screen = ::GetDC(nullptr);
    const Scale x{screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96};
    const Scale y{screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96};
    if (screen != nullptr) {
      ::ReleaseDC(nullptr, screen);
    }

    RECT outer{0, 0, x(definition.client_width), y(definition.client_height)};
    ::AdjustWindowRectEx(&outer, kWaitWindowStyle, FALSE, kWaitWindowExStyle);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;

    HWND window = ::CreateWindowExW(kWaitWindowExStyle, kWaitWindowClass,
                                    Widen(definition.title).c_str(), kWaitWindowStyle, left, top,
                                    width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
      const DWORD error = ::GetLastError();
      return Failure{static_cast<std::int32_t>(error), what + ": " + ErrorReason(error)};
    }

    const Rect& f = definition.frame;
    HWND frame = ::CreateWindowExW(0, L"BUTTON", Widen(definition.frame_text).c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | BS_GROUPBOX, x(f.left),
                                   y(f.top), x(f.width), y(f.height), window, ControlId(kFrameId),
                                   instance, nullptr);
    if (frame == nullptr) {
      const DWORD error = ::GetLastError();
      ::DestroyWindow(window);
      return Failure{static_cast<std::int32_t>(error), what + ": " + ErrorReason(error)};
    }
    ::SendMessageW(frame, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)),
                   FALSE);

    const Rect& l = definition.label;
    HWND label = ::CreateWindowExW(0, L"STATIC", Widen(definition.label_text).c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_LEFT, x(l.left), y(l.top), x(l.width),
                                   y(l.height), frame, ControlId(kLabelId), instance, nullptr);
    if (label == nullptr) {
      const DWORD error = ::GetLastError();
      ::DestroyWindow(window);
      return Failure{static_cast<std::int32_t>(error), what + ": " + ErrorReason(error)};
    }

    const Font& font = definition.label_font;
    label_font_ = ::CreateFontW(
        -::MulDiv(font.points, y.dots_per_inch, kPointsPerInch), 0, 0, 0, font.weight,
        font.italic ? TRUE : FALSE, font.underline ? TRUE : FALSE, font.strikeout ? TRUE : FALSE,
        static_cast<DWORD>(font.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
        DEFAULT_PITCH | FF_DONTCARE, Widen(font.face).c_str());
    if (label_font_ != nullptr) {
      ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(label_font_), FALSE);
    }
    window_ = window;
    return Status::Ok();
  }

  std::wstring default_title_;
  HWND window_ = nullptr;
  HFONT label_font_ = nullptr;
};

}  // namespace

std::unique_ptr<Dialog> MakeDialog(std::string default_title) {
  return std::make_unique<Win32Dialog>(std::move(default_title));
}

}  // namespace tarnlow::platform::win32
