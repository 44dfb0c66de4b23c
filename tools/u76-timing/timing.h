#pragma once
// Step responses of one stage of the unit: how fast its gain reduction, the
// gain-reduction line "B" and the FET's gate voltage follow a 1 kHz tone
// that steps up into compression and back down again.

#include "model/parts.h"

namespace timing {

constexpr double RATE = 48000;
constexpr double TONE_HZ = 1000;

// Seconds a quantity needs to cover 63 % and 90 % of its change; negative
// when it did not get there within the time allowed.
struct Times {
  double t63 = -1;
  double t90 = -1;
};

// One quantity's attack (after the step up) and release (after the step down).
struct Response {
  Times attack;
  Times release;
};

struct StepResult {
  double grDb = 0;  // gain reduction reached at the end of the loud part
  Response gr;    // of the gain reduction, dB (attack per sample, release from the output envelope)
  Response line;  // of line "B", volts
  Response gate;  // of the FET's gate-source voltage, volts
};

// A stage at attack and release knob positions 1..7 and ratio index (0 4:1 ... 3 20:1).
u76::Setting setting(double attackKnob, double releaseKnob, int ratio);

// Peak volts of the tone that holds the stage at `targetDb` of gain
// reduction at attack 4, release 4 (found by bisection).
double toneForReduction(int ratio, double targetDb);

// Settles the stage, plays the tone 20 dB below `peak` until steady, then at
// `peak` for `hold` seconds, then 20 dB below again for up to `recover`
// seconds, and times each quantity's way from one steady value to the other.
StepResult stepResponse(const u76::Setting &s, double peak, double hold = 3, double recover = 20);

}  // namespace timing
