/*
 * Describes the wait window as constant data: the positions and sizes are checked against each
 * other at compile time, and Form1 packs them with the texts and the font into one definition,
 * handed out by reference.
 */
#include "deploy/wait_window.h"

namespace tarnlow::deploy {
namespace {

constexpr int kClientWidth = 5220;
constexpr int kClientHeight = 1155;
constexpr platform::Rect kFrame1{60, 0, 5115, 1095};
constexpr platform::Rect kLabel1{1080, 420, 3195, 255};
constexpr int kCyrillicCharset = 204;
constexpr int kNormalWeight = 400;

static_assert(kFrame1.left + kFrame1.width <= kClientWidth &&
                  kFrame1.top + kFrame1.height <= kClientHeight,
              "the frame lies inside the window's client area");
// The label's position counts from the frame's corner, so it is compared with the frame's size:
// 1080 + 3195 = 4275 of 5115, and 420 + 255 = 675 of 1095.
static_assert(kLabel1.left + kLabel1.width <= kFrame1.width &&
                  kLabel1.top + kLabel1.height <= kFrame1.height,
              "the label lies inside the frame");
// Doubled so that no half is rounded away: 2 * 420 + 255 = 1095.
static_assert(2 * kLabel1.top + kLabel1.height == kFrame1.height,
              "the label is centred vertically in the frame");

}  // namespace

const platform::WaitWindowDefinition& Form1() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const platform::WaitWindowDefinition kForm1{
      .title = "Form1",
      .client_width = kClientWidth,
      .client_height = kClientHeight,
      .frame = kFrame1,
      .frame_text = "",
      .label = kLabel1,
      .label_text = "Пожалуйста подождите",
      .label_font = {.face = "MS Sans Serif",
                     .points = 12,
                     .weight = kNormalWeight,
                     .italic = false,
                     .underline = false,
                     .strikeout = false,
                     .charset = kCyrillicCharset},
  };
  return kForm1;
}

}  // namespace tarnlow::deploy
