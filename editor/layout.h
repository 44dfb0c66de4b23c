// Positions of the controls, shared by drawing and hit testing.
#pragma once

#include "params/table.h"

namespace u76gui {

// Panel knobs in panel units: centre x, centre y, radius.
struct KnobSpot {
    double x, y, r;
};
extern const KnobSpot U76KNOB[4];
extern const int KPARAM[4];
extern const char* const KNAME[4];

// Panel buttons in panel units: centre x, centre y, width, height.
struct ButtonSpot {
    double x, y, w, h;
};
extern const ButtonSpot U76BTN[8];
extern const char* const BTN_LABEL[8];

// Extension knobs in extension units.
constexpr int N_SK = 9;
extern const int SK_P[N_SK];
extern const double SK_X[N_SK];
extern const double SK_Y[N_SK];
extern const char* const SK_NAME[N_SK];

// Control ids used for hover and drag.
constexpr int ID_BUTTON = 40;
constexpr int ID_STRIP = 60;

// Design spaces: the panel above, the extension area below.
constexpr double PANEL_W = 2000, PANEL_H = 320;
constexpr double EXT_W = 1200, EXT_H = 512;
// Window height per unit of width: the panel stacked on the extension area.
constexpr double ASPECT = 1173.3333333333335 / 2000;

}  // namespace u76gui
