// Form1, the wait window: its settings as data, which the platform draws.
#pragma once

#include "platform/dialog.h"

namespace tarnlow::deploy {

// Title "Form1"; client area 5220 x 1155 twips; the group box Frame1 at (60, 0),
// 5115 x 1095, without a title; inside it the label Label1 at (1080, 420),
// 3195 x 255, "Пожалуйста подождите" in MS Sans Serif 12 pt, weight 400,
// Cyrillic character set, left-aligned. The label's middle (420 + 255 / 2) is
// the frame's (1095 / 2): it stands centred vertically.
const platform::WaitWindowDefinition& Form1();

}  // namespace tarnlow::deploy
