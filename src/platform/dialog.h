// The program's dialogue with the user: the modeless wait window, modal message
// boxes with MB_ flags, and processing pending window messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnlow::platform {

// MB_* flags and ID* answers, as Windows numbers them.
inline constexpr std::uint32_t kMbOk = 0x00;
inline constexpr std::uint32_t kMbYesNo = 0x04;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbButtonsMask = 0x0F;
inline constexpr std::uint32_t kMbDefaultButtonMask = 0xF00;
inline constexpr std::uint32_t kMbDefButton2 = 0x100;

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Geometry in twips (1/1440 inch), relative to the parent's client area.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Font {
  std::string face;
  int points = 0;
  int weight = 0;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  int charset = 0;
};

// What the platform draws for the wait window; the program's data, not the platform's.
struct WaitWindowDefinition {
  std::string title;
  int client_width = 0;   // twips
  int client_height = 0;  // twips
  Rect frame;             // group box, in the window's client area
  std::string frame_text;
  Rect label;  // in the frame
  std::string label_text;
  Font label_font;
};

class Dialog {
 public:
  virtual ~Dialog() = default;

  // Creates the window on first use and shows it without waiting for it.
  virtual Status ShowWaitWindow(const WaitWindowDefinition& definition) = 0;
  // Removes the window and destroys it; nothing when it is not shown.
  virtual void CloseWaitWindow() = 0;
  // Lets pending window messages (repainting) run, then returns.
  virtual void ProcessPendingMessages() = 0;
  // A modal message box. With no title the program's default title is shown.
  // Returns the ID* of the button pressed.
  virtual int MessageBox(std::string_view text, std::optional<std::string_view> title,
                         std::uint32_t flags) = 0;
};

}  // namespace tarnlow::platform
