#include "amp.h"

#include "netlist.h"

#include <algorithm>
#include <cmath>

namespace u76 {
namespace {

constexpr int CONTROL_PERIOD = 64;
constexpr double GLIDE_SNAP = 1e-4;
constexpr double INPUT_LIMIT = 30;  // volts
constexpr double DIVERGED = 300;    // volts at the output
constexpr double CROSSFADE_TIME = 0.02;
constexpr double GLIDE_TIME = 0.015;
constexpr double HOLD_OFF_TIME = 0.1;

inline bool glide(double &s, double t, double k) {
  if (t == s) return false;
  s = std::fabs(t - s) > GLIDE_SNAP ? s + (t - s) * k : t;
  return true;
}

}  // namespace

double gainReduction(double g, double g0, double r) {
  return 20 * std::log10((g * r + 1) / (g0 * r + 1));
}

void Amp::finishStage(int k) {
  cores[k + 2] = cores[k];
  grZero[k] = fetConductance(cores[k]);
}

void Amp::updateControls() {
  const double k = 1 - std::exp(-CONTROL_PERIOD / (GLIDE_TIME * fs));
  for (int st = 0; st < 2; ++st) {
    Core &core = cores[st];
    Setting s = core.setting;
    const Setting &t = targets[st];
    bool changed = false;
    changed |= glide(s.input, t.input, k);
    changed |= glide(s.output, t.output, k);
    changed |= glide(s.release, t.release, k);
    changed |= glide(s.varRatio, t.varRatio, k);
    changed |= glide(s.hpfPos, t.hpfPos, k);
    if (t.attack != s.attack) {
      changed = true;
      // Switching attack off or on changes the circuit at once; it cannot glide.
      if (t.attack < 0 || s.attack < 0 || std::fabs(t.attack - s.attack) <= GLIDE_SNAP)
        s.attack = t.attack;
      else
        s.attack += (t.attack - s.attack) * k;
    }
    if (!changed) continue;
    const bool wasOff = core.setting.attack < 0;
    core.apply(s);
    if ((s.attack < 0) != wasOff) grZero[st] = fetConductance(core);
  }
}

void Amp::resetStages() {
  for (int k = 0; k < 2; ++k) {
    const Setting s = cores[k].setting;
    cores[k] = cores[k + 2];
    cores[k].apply(s);
  }
}

void Amp::takeRest(const Amp &settled) {
  for (int k = 0; k < 4; ++k) cores[k] = settled.cores[k];
  grZero[0] = settled.grZero[0];
  grZero[1] = settled.grZero[1];
  holdOff = 0;
}

namespace {

template <typename Visit>
void forEachCap(const Amp &a, Visit visit) {
  std::size_t j = 0;
  for (int k = 0; k < 2; ++k) {
    const dk::Runner &r = a.cores[k].runner;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(r.nC), std::min(r.x.size(), r.gC.size()));
    for (std::size_t c = 0; c < n; ++c) visit(j++, -r.x[c] / r.gC[c]);
  }
}

}  // namespace

void Amp::capVolts(std::vector<double> &out) const {
  std::size_t n = 0;
  forEachCap(*this, [&n](std::size_t, double) { ++n; });
  // Room for both stages of any topology on the first call, so that later
  // calls on the audio thread, after a switch changed the capacitors, never grow it.
  out.reserve(2 * largestNet().elements);
  out.resize(n);
  forEachCap(*this, [&out](std::size_t j, double v) { out[j] = v; });
}

double Amp::capShift(const std::vector<double> &from) const {
  double m = 0;
  forEachCap(*this, [&](std::size_t j, double v) {
    m = std::max(m, j < from.size() ? std::fabs(v - from[j]) : HUGE_VAL);
  });
  return m;
}

void Amp::process(float *buf, int n) {
  if (n <= 0) return;
  if (!ready) {
    std::fill(buf, buf + n, 0.0f);
    return;
  }
  const double fadeStep = 1 / (CROSSFADE_TIME * fs);
  const double kDry = 1 - std::exp(-1 / (CROSSFADE_TIME * fs));
  const double r = parts.rFetSeries;
  const double outScale = inScale != 0 ? 1 / inScale : 0.0;
  double y[4] = {0, 0, 0, 0};
  for (int j = 0; j < n; ++j) {
    double v = 0;
    if (std::isfinite(buf[j])) {
      v = static_cast<double>(buf[j]) * inScale;
      v = std::isnan(v) ? 0 : std::clamp(v, -INPUT_LIMIT, INPUT_LIMIT);
    }

    if (++tick >= CONTROL_PERIOD) {
      tick = 0;
      updateControls();
    }

    Core &c0 = cores[0];
    const double u0[3] = {v, c0.parts.vPos, c0.parts.vNeg};
    c0.runner.step(u0, y);
    const double y0 = y[0];
    grPeak[0] = std::max(grPeak[0], gainReduction(fetConductance(c0), grZero[0], r));

    const double stackTarget = stack ? 1.0 : 0.0;
    if (stackMix < stackTarget) stackMix = std::min(stackMix + fadeStep, stackTarget);
    if (stackMix > stackTarget) stackMix = std::max(stackMix - fadeStep, stackTarget);

    double wet = y0;
    if (stackMix > 0) {
      Core &c1 = cores[1];
      const double u1[3] = {y0, c1.parts.vPos, c1.parts.vNeg};
      c1.runner.step(u1, y);
      grPeak[1] = std::max(grPeak[1], gainReduction(fetConductance(c1), grZero[1], r));
      const double m = stackMix;
      wet = y0 + (3 - 2 * m) * m * m * (y[0] - y0);
    }

    dryGain += (dryTarget - dryGain) * kDry;
    double out = dryGain * v + wet;

    double sq;
    if (std::fabs(out) < DIVERGED) {
      sq = out * out;
      if (holdOff > 0) --holdOff;
    } else if (holdOff > 0) {
      out = 0;
      sq = 0;
      --holdOff;
    } else {
      resetStages();
      holdOff = static_cast<int>(std::floor(HOLD_OFF_TIME * fs)) - 1;
      out = 0;
      sq = 0;
    }

    outPeak = std::max(outPeak, std::fabs(out));
    outSumSq += sq;
    ++outCount;
    buf[j] = static_cast<float>(out * outScale);
  }
}

bool settleAmp(Amp &a, double rate, const std::atomic<bool> *cancel) {
  a.ready = false;
  a.fs = rate;
  a.parts = Parts();
  a.targets[0] = Setting();
  a.targets[1] = Setting();
  a.inScale = 1;
  a.cores[0].init(rate, a.parts, a.targets[0]);
  a.cores[0].settleFast(cancel);
  if (cancel && cancel->load()) return false;
  a.finishStage(0);
  // Both stages start from the same setting, and settling is deterministic, so
  // the second stage is the first one's twin.
  a.cores[1] = a.cores[0];
  a.finishStage(1);
  a.ready = true;
  return true;
}

}  // namespace u76
