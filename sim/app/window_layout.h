// Where the live window puts things, in panel pixels (the window multiplies them by
// its scale): the panel at the top left, then a strip with the board's parts.
#pragma once

namespace sim::window_layout {

constexpr int kPanelW = 320, kPanelH = 240;  // the user's landscape view of the panel
constexpr int kStripW = 64;
constexpr int kPartX = kPanelW + kStripW / 2;      // centre line of the parts
constexpr int kLedY[3] = {24, 56, 88}, kLedR = 8;  // LED 1 (P3.25), LED 2 (P3.26), heartbeat (P0.22)
constexpr int kButtonY = 136, kButtonBase = 14, kButtonCap = 10;
constexpr int kSocketX = kPanelW + 12, kSocketY = 176, kSocketW = 40, kSocketH = 50, kSocketWall = 4;

}  // namespace sim::window_layout
