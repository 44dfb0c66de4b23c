/*
 * Defines the position tables declared in layout.h. Arrays line up by index with their partners:
 * U76KNOB with KPARAM and KNAME, U76BTN with BTN_LABEL, and SK_X, SK_Y and SK_NAME with SK_P.
 */
#include "layout.h"

namespace u76gui {

const KnobSpot U76KNOB[4] = {{420, 178, 64}, {610, 178, 64}, {790, 178, 42}, {930, 178, 42}};
const char *const KNAME[4] = {"INPUT", "OUTPUT", "ATTACK", "RELEASE"};

const ButtonSpot U76BTN[8] = {
    {1070, 82, 64, 38}, {1070, 136, 64, 38}, {1070, 190, 64, 38}, {1070, 244, 64, 38},
    {1640, 82, 64, 38}, {1640, 136, 64, 38}, {1640, 190, 64, 38}, {1640, 244, 64, 38},
};
const char *const BTN_LABEL[8] = {"20", "12", "8", "4", "GR", "+8", "+4", "OFF"};

// The last two strip knobs sit on a second row at y 200.
const double SK_X[N_SK] = {215, 330, 580, 805, 895, 985, 1075, 960, 1110};
const double SK_Y[N_SK] = {78, 78, 78, 78, 78, 78, 78, 200, 200};
const char *const SK_NAME[N_SK] = {"VAR RATIO", "DRY",      "HPF FREQ", "THRU",  "ATTACK 2",
                                   "RELEASE 2", "OUTPUT 2", "INPUT",    "OUTPUT"};

}  // namespace u76gui
