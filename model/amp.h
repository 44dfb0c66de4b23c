#pragma once

#include <cstdint>
#include <vector>

#include "core.h"
#include "parts.h"

namespace u76 {

// One audio channel through the unit (stage 0) and the stacked second stage
// (stage 1), each with a reset copy of its settled state.
struct Amp {
  double fs = 48000;
  Parts parts;
  Core cores[4];  // stage 0, stage 1, reset copy of stage 0, reset copy of stage 1
  Setting targets[2];
  bool ready = false;
  int tick = 0;
  bool stack = false;
  double inScale = 1.0;  // circuit volts per unit sample value
  double dryTarget = 0;
  double dryGain = 0;
  double stackMix = 0;
  double grZero[2] = {0, 0};  // FET channel conductance at rest per stage
  double grPeak[2] = {0, 0};  // dB, raised by process, cleared by the reader
  double outPeak = 0;
  double outSumSq = 0;
  std::int64_t outCount = 0;
  int holdOff = 0;  // samples left in the hold-off after a reset

  // Keeps a settled stage as its reset copy and records its rest conductance.
  void finishStage(int k);
  // Replaces buf[0 .. n-1] by the unit's output.
  void process(float *buf, int n);
  // Glides both stages one step toward their targets (every 64th sample).
  void updateControls();
  // Replaces both live stages by their reset copies, keeping their settings.
  void resetStages();
  // Puts all four stage circuits onto a settled amplifier's rest state; the
  // targets, mix, scaling and meters stay.
  void takeRest(const Amp &settled);
  // The voltage across every capacitor of both stages: the slow part of the state.
  void capVolts(std::vector<double> &out) const;
  // Largest difference, volts, between these capacitor voltages and `from`.
  double capShift(const std::vector<double> &from) const;
};

// Gain reduction in dB of the divider that series resistance r forms with a
// FET channel of conductance g, against its rest conductance g0.
double gainReduction(double g, double g0, double r);

// Builds both stages at the default settings for a sample rate, settles them
// and makes the amplifier ready. False, and not ready, when cancelled.
bool settleAmp(Amp &a, double rate, const std::atomic<bool> *cancel);

}  // namespace u76
