#pragma once

#include <cstdint>
#include <vector>

#include "core.h"
#include "halfband.h"
#include "parts.h"

namespace u76 {

// What a stage did over a meter interval: sums of its input and of its
// preamplifier output (from its level at rest), volts.
struct StageMeter {
  double inSum = 0;
  double inSq = 0;
  double outSum = 0;
  double outSq = 0;
  std::int64_t count = 0;

  void add(double in, double out) {
    inSum += in;
    inSq += in * in;
    outSum += out;
    outSq += out * out;
    ++count;
  }
  void add(const StageMeter &o) {
    inSum += o.inSum;
    inSq += o.inSq;
    outSum += o.outSum;
    outSq += o.outSq;
    count += o.count;
  }
};

// Gain reduction in dB that a stage of small-signal gain `restGain` (input to
// preamplifier output) showed over the interval: 0 when it had no input to
// measure or passed it at that gain or more.
double meterReduction(const StageMeter &m, double restGain);

// One audio channel through the unit (stage 0) and the stacked second stage
// (stage 1), each with a reset copy of its settled state. The circuit runs at
// `fs`, which is the host's rate times the resampler's factor.
struct Amp {
  double fs = 48000;  // the circuit's rate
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
  double restGain[2] = {0, 0};  // per stage: small-signal gain, input to preamplifier output
  double restPre[2] = {0, 0};   // per stage: preamplifier output at rest, volts
  // Per stage: gain of the output amplifier behind the output level pot, and
  // what a key sample in volts is multiplied by to reach the key input (keyScale).
  double outAmpGain[2] = {0, 0};
  double keyGain[2] = {0, 0};
  StageMeter meters[2];  // filled by process, cleared by the reader
  double outPeak = 0;
  double outSumSq = 0;
  std::int64_t outCount = 0;
  int holdOff = 0;  // circuit samples left in the hold-off after a reset
  Resampler rs;     // host rate to the circuit's and back
  Resampler keyRs;  // the key, host rate to the circuit's

  // Keeps a settled stage as its reset copy and records its small-signal gain;
  // a raised `cancel` leaves the stage unfinished.
  void finishStage(int k, const std::atomic<bool> *cancel = nullptr);
  // Runs the circuit at `factor` (1, 2 or 4) times the host's rate from now
  // on: `fs` must be the circuit's rate. Clears the resampler.
  void oversample(int factor) {
    rs.setFactor(factor);
    keyRs.setFactor(factor);
  }
  int factor() const { return rs.factor; }
  // Replaces buf[0 .. n-1], host-rate samples, by the unit's output. A keyed
  // stage's detector takes key[0 .. n-1] (same scale as buf), or silence
  // when key is null.
  void process(float *buf, int n) { process(buf, nullptr, n); }
  void process(float *buf, const float *key, int n);
  // What `sample` needs that stays the same over a block.
  struct Factors {
    double fadeStep;
    double kDry;
    double outScale;
  };
  Factors blockFactors() const;
  // One host sample in volts at the circuit's rate: `factor()` samples into z.
  int expand(float in, double *z);
  // The key's host sample in volts at the circuit's rate, as expand does.
  void expandKey(const float *key, int j, double *z);
  // Refreshes keyGain from the stages' output settings.
  void refreshKeyGain();
  // One circuit-rate sample through both stages, volts in and out; `key` in
  // volts on the scale of the input.
  double step(double v, double key, const Factors &f);
  // The circuit-rate samples z back to one host sample.
  float reduce(const double *z, const Factors &f);
  // Glides both stages one step toward their targets (every 64th sample).
  void updateControls();
  // Replaces both live stages by their reset copies, keeping their settings.
  void resetStages();
  // Puts all four stage circuits onto a settled amplifier's rest state; the
  // targets, mix, scaling and meters stay. A settled amplifier at another
  // rate brings its rate and factor along, with a cleared resampler.
  void takeRest(const Amp &settled);
  // Takes a settled amplifier's small-signal gains, which the meters read against.
  void takeGains(const Amp &settled);
  // The voltage across every capacitor of both stages: the slow part of the state.
  void capVolts(std::vector<double> &out) const;
  // Largest difference, volts, between these capacitor voltages and `from`.
  double capShift(const std::vector<double> &from) const;
};

// Two amplifiers whose gain-reduction lines are joined, as two units linked
// into a stereo pair: each sample both run, then the joined lines share their
// charge (joinLine in amp.cpp).
void processLinked(Amp &left, Amp &right, float *l, float *r, const float *keyL, const float *keyR,
                   int n);
inline void processLinked(Amp &left, Amp &right, float *l, float *r, int n) {
  processLinked(left, right, l, r, nullptr, nullptr, n);
}

// Two independent amplifiers, each as its own process would run it, stepped
// side by side: the circuits share their passes over the matrices (the same
// output to the bit, in less time than one after the other).
void processApart(Amp &left, Amp &right, float *l, float *r, const float *keyL, const float *keyR,
                  int n);

// What a key in volts is multiplied by so that a key equal to the stage's
// output drives its detector as its own signal does: the inverse of the gain
// from the preamplifier output (the detector's own feed) to the stage output,
// which the output level pot's divider and the output amplifier make.
double keyScale(const Parts &p, const Setting &s, double outAmpGain);

// Gain reduction in dB of the divider that series resistance r forms with a
// FET channel of conductance g, against its rest conductance g0.
double gainReduction(double g, double g0, double r);

// Builds both stages at the default settings for a sample rate, settles them
// and makes the amplifier ready. False, and not ready, when cancelled.
bool settleAmp(Amp &a, double rate, const std::atomic<bool> *cancel);

}  // namespace u76
