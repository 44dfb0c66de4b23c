// Parameter values into circuit settings. Reads `values` only, so any thread may call it.

#include "model/amp.h"
#include "params/laws.h"
#include "shell/instance.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace pid;

// The circuit's own high-pass range is the one the parameter offers.
static_assert(u76::Parts{}.hpfFmin == PD[HPF_FREQ].min && u76::Parts{}.hpfFmax == PD[HPF_FREQ].max,
              "sidechain high-pass range");

double unitKnob(double v) { return std::clamp((v - 1) / 6, 0.0, 1.0); }

double attackLaw(double v) { return v < 0.5 ? -1.0 : unitKnob(v); }

double varRatioLaw(double x) {
  if (!(x > 4)) return 0;
  if (x <= 8) return (x - 4) / 12;
  if (x <= 12) return ((x - 8) / 4 + 1) / 3;
  if (x < 20) return ((x - 12) / 8 + 2) / 3;
  return 1;
}

// Ratio, high-pass switch, taper and attack on/off change the circuit's
// topology and its rest state; they are the fields that cannot glide. The
// key's switch changes the topology alone (the key input rests at 0 V, as the
// preamplifier output behind its coupling capacitor does), so it never asks
// for another settled circuit.
bool sameSwitches(const u76::Setting &a, const u76::Setting &b) {
  return a.ratio == b.ratio && a.hpfOn == b.hpfOn && a.taper == b.taper &&
         (a.attack < 0) == (b.attack < 0);
}

bool sameSetting(const u76::Setting &a, const u76::Setting &b) {
  return sameSwitches(a, b) && a.input == b.input && a.output == b.output && a.attack == b.attack &&
         a.release == b.release && a.varRatio == b.varRatio && a.hpfPos == b.hpfPos;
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
  s.ratio = law::ratioIndex(v(RATIO));
  s.varRatio = varRatioLaw(v(VAR_RATIO));
  s.hpfOn = law::on(v(HPF_ON));
  s.hpfPos = law::logShare(HPF_FREQ, v(HPF_FREQ));
  s.taper = law::taperIndex(v(TAPER));
  // Keyed only while the host feeds the sidechain port; both stages alike.
  s.key = law::on(v(SIDECHAIN)) && keyPort.load();
  return s;
}

ParamVals Plugin::circuitVals() const {
  ParamVals cv;
  for (int i = 0; i < PARAM_COUNT; ++i) cv[i] = PD[i].role == Role::OUTSIDE ? 0 : values[i].load();
  return cv;
}

bool Plugin::sameTarget(const u76::Amp *amp) const {
  if (!amp) return false;
  if (amp->factor() != law::oversamplingFactor(values[OVERSAMPLING].load())) return false;
  for (int k = 0; k < 2; ++k)
    if (!sameSetting(setting(k), amp->cores[k].setting)) return false;
  return true;
}

void Plugin::applyTo(u76::Amp *amp, bool immediate) const {
  if (!amp) return;
  amp->inScale = values[INPUT_LEVEL].load() / 1000;
  amp->stack = law::on(values[STACK].load());
  amp->dryTarget = law::taper(values[DRY].load() / 10, law::TAPER_LOG15);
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
    if (sameSwitches(s, c) && s.key == c.key) continue;
    c.key = s.key;
    c.ratio = s.ratio;
    c.hpfOn = s.hpfOn;
    c.taper = s.taper;
    if ((s.attack < 0) != (c.attack < 0)) c.attack = s.attack;
    amp->cores[k].apply(c);
  }
}
