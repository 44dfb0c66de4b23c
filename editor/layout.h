// Positions of the controls, shared by drawing and hit testing.
#pragma once

#include "params/table.h"

namespace u76gui {

// Panel knobs in panel units: centre x, centre y, radius.
struct KnobSpot {
  double x, y, r;
};
extern const KnobSpot U76KNOB[4];
inline constexpr int KPARAM[4] = {pid::INPUT, pid::OUTPUT, pid::ATTACK, pid::RELEASE};
extern const char *const KNAME[4];

// Panel buttons in panel units: centre x, centre y, width, height.
struct ButtonSpot {
  double x, y, w, h;
};
extern const ButtonSpot U76BTN[8];
extern const char *const BTN_LABEL[8];

// A rectangle in extension units.
struct Box {
  double x, y, w, h;
  bool holds(double bx, double by) const {
    return bx >= x && bx <= x + w && by >= y && by <= y + h;
  }
};

// Extension knobs in extension units.
constexpr int N_SK = 9;
inline constexpr int SK_P[N_SK] = {pid::VAR_RATIO, pid::DRY,         pid::HPF_FREQ,
                                   pid::THRU,      pid::ATTACK2,     pid::RELEASE2,
                                   pid::OUTPUT2,   pid::INPUT_LEVEL, pid::OUTPUT_LEVEL};
extern const double SK_X[N_SK];
extern const double SK_Y[N_SK];
extern const char *const SK_NAME[N_SK];

// Every continuous parameter has exactly one knob; stepped ones have buttons and switches.
constexpr bool knobsCoverParams() {
  for (int id = 0; id < PARAM_COUNT; ++id) {
    int knobs = 0;
    for (int p : KPARAM) knobs += p == id;
    for (int p : SK_P) knobs += p == id;
    if (knobs != (PD[id].nameCount ? 0 : 1)) return false;
  }
  return true;
}
static_assert(knobsCoverParams(), "a continuous parameter without a knob, or a knob twice");

// The OVERSAMPLING and LINK lever switches between the gain-reduction meter
// and the INPUT knob, in extension units: centres on one line, so their
// titles line up.
constexpr double OVER_X = 700, LINK_X = 800, LEVER_Y = 252;
// What a click on a lever switch of that row reaches: the lever, its title
// and its position names.
constexpr Box leverArea(double x) { return {x - 44, LEVER_Y - 62, 100, 104}; }

// The gain-reduction meter: its title and row names, the first LED segment
// (each next one 30 units on) and the reading.
constexpr double GR_X = 200, LED_X = 260, GR_VALUE_X = 566;
// Baselines of the line under the INPUT knob that tells what full scale is,
// and of the note on clamped input under it.
constexpr double PEAK_Y = 280, CLAMP_Y = 298;

// Preset bar on the strip's header row, in extension units: previous, the
// preset's name (a click opens the menu) and next.
inline constexpr Box PRESET_PREV{334, 6, 26, 20};
inline constexpr Box PRESET_NAME{364, 6, 390, 20};
inline constexpr Box PRESET_NEXT{758, 6, 26, 20};
// The menu drops down under the name over the strip, one row per preset.
inline constexpr double PRESET_MENU_Y = 30;
inline constexpr double PRESET_ROW = 20;

// Control ids used for hover and drag.
constexpr int ID_BUTTON = 40;
constexpr int ID_STRIP = 60;

// Design spaces: the panel above, the extension area below.
constexpr double PANEL_W = 2000, PANEL_H = 320;
constexpr double EXT_W = 1200, EXT_H = 512;
// The width the editor is designed at, and opens at on a 96 dpi screen.
constexpr double DEFAULT_W = 1200;
// Window height per unit of width: the panel stacked on the extension area.
constexpr double ASPECT = 1173.3333333333335 / 2000;

}  // namespace u76gui
