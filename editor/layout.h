// Positions of the controls, shared by drawing and hit testing.
#pragma once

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
// Window height per unit of width.
constexpr double ASPECT = 1173.3333333333335 / 2000;

// Parameter ids the editor reads directly.
enum Param {
    P_INPUT = 0, P_OUTPUT = 1, P_ATTACK = 2, P_RELEASE = 3, P_RATIO = 4, P_VAR_RATIO = 5,
    P_METER = 6, P_DRY = 7, P_HPF = 8, P_HPF_FREQ = 9, P_STACK = 10, P_THRU = 11,
    P_ATTACK2 = 12, P_RELEASE2 = 13, P_OUTPUT2 = 14, P_IN_LEVEL = 15, P_IN_REF = 16,
    P_OUT_LEVEL = 17, P_TAPER = 18, N_PARAMS = 19
};

}  // namespace u76gui
