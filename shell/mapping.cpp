// Parameter values into circuit settings. Reads `values` only, so any thread may call it.

#include "model/amp.h"
#include "shell/u76plugin.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace pid;

constexpr int NOT_CIRCUIT[] = {METER, DRY, STACK, INPUT_LEVEL, INPUT_REF, OUTPUT_LEVEL};

constexpr double LN_30 = 3.4011973816621555;
constexpr double DRY_BASE = 32.111111111111114;  // log 15 % pot law
constexpr double DRY_BASE_M1 = 31.111111111111114;

double unitKnob(double v) { return std::clamp((v - 1) / 6, 0.0, 1.0); }

double attackLaw(double v) { return v < 0.5 ? -1.0 : unitKnob(v); }

// Nearest integer within lo..hi; a value that is not a number gives lo.
int nearest(double v, int lo, int hi) {
  const double r = std::round(v);
  if (!(r >= lo)) return lo;
  return r > hi ? hi : int(r);
}

double varRatioLaw(double x) {
  if (!(x > 4)) return 0;
  if (x <= 8) return (x - 4) / 12;
  if (x <= 12) return ((x - 8) / 4 + 1) / 3;
  if (x < 20) return ((x - 12) / 8 + 2) / 3;
  return 1;
}

double hpfLaw(double f) { return std::log(std::clamp(f, 20.0, 600.0) / 20) / LN_30; }

int taperLaw(double v) {
  const double r = std::round(v);
  if (r == 1) return 1;
  return r >= 2 ? 2 : 0;
}

double dryLaw(double x) {
  if (x >= 1) return 1;
  if (!(x > 0)) return 0;
  return (std::pow(DRY_BASE, x) - 1) / DRY_BASE_M1;
}

// Ratio, high-pass switch, taper and attack on/off change the circuit's
// topology; they are the fields that cannot glide.
bool sameSwitches(const u76::Setting &a, const u76::Setting &b) {
  return a.ratio == b.ratio && a.hpfOn == b.hpfOn && a.taper == b.taper &&
         (a.attack < 0) == (b.attack < 0);
}

bool sameSetting(const u76::Setting &a, const u76::Setting &b) {
  return sameSwitches(a, b) && a.input == b.input && a.output == b.output &&
         a.attack == b.attack && a.release == b.release && a.varRatio == b.varRatio &&
         a.hpfPos == b.hpfPos;
}

}  // namespace

u76::Setting Plugin::setting(int stage) const {
  const auto v = [this](int id) { return values[id].load(); };
  const bool second = stage != 0;
  u76::Setting s;
  s.input = v(second ? THRU : INPUT) / 10;
  s.output = v(second ? OUTPUT2 : OUTPUT) / 10;
  s.attack = attackLaw(v(second ? ATTACK2 : ATTACK));
  s.release = unitKnob(v(second ? RELEASE2 : RELEASE));
  s.ratio = nearest(v(RATIO), 0, 5);
  s.varRatio = varRatioLaw(v(VAR_RATIO));
  s.hpfOn = v(HPF_ON) > 0.5;
  s.hpfPos = hpfLaw(v(HPF_FREQ));
  s.taper = taperLaw(v(TAPER));
  return s;
}

ParamVals Plugin::circuitVals() const {
  ParamVals cv;
  for (int i = 0; i < PARAM_COUNT; ++i) cv[i] = values[i].load();
  for (int id : NOT_CIRCUIT) cv[id] = 0;
  return cv;
}

bool Plugin::sameTarget(const u76::Amp *amp) const {
  if (!amp) return false;
  for (int k = 0; k < 2; ++k)
    if (!sameSetting(setting(k), amp->cores[k].setting)) return false;
  return true;
}

void Plugin::applyTo(u76::Amp *amp, bool immediate) const {
  if (!amp) return;
  amp->inScale = values[INPUT_LEVEL].load() / 1000;
  amp->stack = values[STACK].load() > 0.5;
  amp->dryTarget = dryLaw(values[DRY].load() / 10);
  for (int k = 0; k < 2; ++k) amp->targets[k] = setting(k);
  if (immediate) {
    for (int k = 0; k < 2; ++k) amp->cores[k].apply(amp->targets[k]);
    amp->dryGain = amp->dryTarget;
    amp->stackMix = amp->stack ? 1 : 0;
    amp->tick = 0;
    return;
  }
  // Switches reach the circuit at once; continuous controls glide toward the targets.
  for (int k = 0; k < 2; ++k) {
    const u76::Setting &s = amp->targets[k];
    u76::Setting c = amp->cores[k].setting;
    if (sameSwitches(s, c)) continue;
    c.ratio = s.ratio;
    c.hpfOn = s.hpfOn;
    c.taper = s.taper;
    if ((s.attack < 0) != (c.attack < 0)) c.attack = s.attack;
    amp->cores[k].apply(c);
  }
}
