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

// Below this input rms (volts) a meter interval has too little signal to measure a gain.
constexpr double METER_FLOOR = 1e-6;
// The tone that measures a settled stage's small-signal gain: far below any
// threshold, in the band where the gain is flat, faded in over whole periods
// before the measured ones.
constexpr double PROBE_VOLTS = 1e-3;
constexpr double PROBE_HZ = 1000;
constexpr int PROBE_FADE_PERIODS = 3;
constexpr int PROBE_PERIODS = 6;
// Probe tone steps between looks at a cancel flag.
constexpr long PROBE_CANCEL_POLL = 64;
constexpr double PI = 3.141592653589793;

// Smallest gain from the preamplifier output to the stage output that the key
// is scaled by (-40 dB): with the output pot at its end the stage is silent,
// and a key would otherwise be scaled without bound.
constexpr double KEY_GAIN_FLOOR = 0.01;

// Share of the preamplifier output that reaches the output amplifier's input:
// the output level pot loaded by that input's bias divider.
double levelDivider(const Parts &p, const Setting &s) {
  const PotHalves h = potHalves(p.potOut, taper(s.output, s.taper));
  const double load = p.rBias3a * p.rBias3b / (p.rBias3a + p.rBias3b);
  const double lower = h.lower * load / (h.lower + load);
  return lower / (h.upper + lower);
}

inline bool glide(double &s, double t, double k) {
  if (t == s) return false;
  s = std::fabs(t - s) > GLIDE_SNAP ? s + (t - s) * k : t;
  return true;
}

// Output over input rms of a stage, each level taken about its mean; 0 without
// input above `floor` volts rms or without output.
double stageGain(const StageMeter &m, double floor) {
  if (m.count <= 0) return 0;
  const double n = static_cast<double>(m.count);
  const double inVar = m.inSq / n - (m.inSum / n) * (m.inSum / n);
  const double outVar = m.outSq / n - (m.outSum / n) * (m.outSum / n);
  return inVar > floor * floor && outVar > 0 ? std::sqrt(outVar / inVar) : 0;
}

// Small-signal gain of a stage at rest, from its input to its preamplifier
// output ("O4"), that output's level at rest, and the gain of its output
// amplifier (preamplifier output to stage output, less the level pot's
// divider): a faint tone through a copy. Stops early, measuring nothing
// usable, when `cancel` is raised.
void measureRestGain(const Core &settled, double &gain, double &rest, double &outAmp,
                     const std::atomic<bool> *cancel) {
  Core c = settled;
  const double hz = std::min(PROBE_HZ, c.fs / 8);
  const long fade = std::lround(PROBE_FADE_PERIODS * c.fs / hz);
  const long total = fade + std::lround(PROBE_PERIODS * c.fs / hz);
  double y[4] = {0, 0, 0, 0};
  StageMeter m, out;
  rest = 0;
  for (long k = 0; k < total; ++k) {
    if (cancel && k % PROBE_CANCEL_POLL == 0 && cancel->load()) return;
    const double w = k < fade ? 0.5 - 0.5 * std::cos(PI * k / fade) : 1.0;
    const double v = PROBE_VOLTS * w * std::sin(2 * PI * hz * k / c.fs);
    const double u[INPUT_COUNT] = {v, c.parts.vPos, c.parts.vNeg, 0.0};
    c.runner.step(u, y);
    if (k == 0) rest = y[1];
    if (k >= fade) {
      m.add(v, y[1] - rest);
      out.add(y[1] - rest, y[0]);
    }
  }
  gain = stageGain(m, 0);
  outAmp = stageGain(out, 0) / levelDivider(c.parts, c.setting);
}

}  // namespace

double keyScale(const Parts &p, const Setting &s, double outAmpGain) {
  return 1 / std::max(KEY_GAIN_FLOOR, outAmpGain * levelDivider(p, s));
}

double gainReduction(double g, double g0, double r) {
  return 20 * std::log10((g * r + 1) / (g0 * r + 1));
}

void Amp::finishStage(int k, const std::atomic<bool> *cancel) {
  cores[k + 2] = cores[k];
  measureRestGain(cores[k], restGain[k], restPre[k], outAmpGain[k], cancel);
  refreshKeyGain();
}

void Amp::refreshKeyGain() {
  for (int k = 0; k < 2; ++k)
    keyGain[k] = keyScale(cores[k].parts, cores[k].setting, outAmpGain[k]);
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
    core.apply(s);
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
  if (settled.fs != fs || settled.factor() != factor()) {
    fs = settled.fs;
    oversample(settled.factor());
    tick = 0;
  }
  takeGains(settled);
  holdOff = 0;
}

void Amp::takeGains(const Amp &settled) {
  for (int k = 0; k < 2; ++k) {
    restGain[k] = settled.restGain[k];
    restPre[k] = settled.restPre[k];
    outAmpGain[k] = settled.outAmpGain[k];
  }
  refreshKeyGain();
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

Amp::Factors Amp::blockFactors() const {
  return {1 / (CROSSFADE_TIME * fs), 1 - std::exp(-1 / (CROSSFADE_TIME * fs)),
          inScale != 0 ? 1 / inScale : 0.0};
}

int Amp::expand(float in, double *z) {
  double v = 0;
  if (std::isfinite(in)) {
    v = static_cast<double>(in) * inScale;
    v = std::isnan(v) ? 0 : std::clamp(v, -INPUT_LIMIT, INPUT_LIMIT);
  }
  if (rs.factor == 1) {
    z[0] = v;
    return 1;
  }
  rs.up(v, z);
  return rs.factor;
}

void Amp::expandKey(const float *key, int j, double *z) {
  double v = 0;
  if (key && std::isfinite(key[j])) {
    v = static_cast<double>(key[j]) * inScale;
    v = std::isnan(v) ? 0 : std::clamp(v, -INPUT_LIMIT, INPUT_LIMIT);
  }
  if (rs.factor == 1) {
    z[0] = v;
    return;
  }
  keyRs.up(v, z);
}

float Amp::reduce(const double *z, const Factors &f) {
  const double out = rs.factor == 1 ? z[0] : rs.down(z);
  return static_cast<float>(out * f.outScale);
}

namespace {

// One circuit sample of the given stage of n amplifiers (one or two), u[t] and
// y[t] the inputs and outputs of amp[t]'s circuit: two are solved side by side.
void stepStage(Amp *const *amp, int n, int stage, const double (*u)[INPUT_COUNT], double (*y)[4]) {
  if (n == 2)
    dk::stepPair(amp[0]->cores[stage].runner, u[0], y[0], amp[1]->cores[stage].runner, u[1], y[1]);
  else if (n == 1)
    amp[0]->cores[stage].runner.step(u[0], y[0]);
}

// Amp::step for count amplifiers (one or two) at once: v[c] in and out, with
// key[c] and f[c]. Each takes the steps it would take alone.
void stepAmps(Amp *const *amp, int count, double *v, const double *key, const Amp::Factors *f) {
  double u[2][INPUT_COUNT], y[2][4] = {}, y0[2];
  for (int c = 0; c < count; ++c) {
    Amp &a = *amp[c];
    v[c] = std::clamp(v[c], -INPUT_LIMIT, INPUT_LIMIT);
    if (++a.tick >= CONTROL_PERIOD) {
      a.tick = 0;
      a.updateControls();
      a.refreshKeyGain();
    }
    const Core &c0 = a.cores[0];
    u[c][0] = v[c];
    u[c][1] = c0.parts.vPos;
    u[c][2] = c0.parts.vNeg;
    u[c][3] = std::clamp(key[c] * a.keyGain[0], -INPUT_LIMIT, INPUT_LIMIT);
  }
  stepStage(amp, count, 0, u, y);

  // The amplifiers whose second stage runs, their inputs and outputs in order.
  Amp *second[2];
  int which[2];
  int n = 0;
  for (int c = 0; c < count; ++c) {
    Amp &a = *amp[c];
    y0[c] = y[c][0];
    a.meters[0].add(v[c], y[c][1] - a.restPre[0]);
    const double stackTarget = a.stack ? 1.0 : 0.0;
    if (a.stackMix < stackTarget) a.stackMix = std::min(a.stackMix + f[c].fadeStep, stackTarget);
    if (a.stackMix > stackTarget) a.stackMix = std::max(a.stackMix - f[c].fadeStep, stackTarget);
    if (!(a.stackMix > 0)) continue;
    const Core &c1 = a.cores[1];
    u[n][0] = y0[c];
    u[n][1] = c1.parts.vPos;
    u[n][2] = c1.parts.vNeg;
    u[n][3] = std::clamp(key[c] * a.keyGain[1], -INPUT_LIMIT, INPUT_LIMIT);
    second[n] = &a;
    which[n++] = c;
  }
  stepStage(second, n, 1, u, y);

  double wet[2] = {y0[0], y0[1]};
  for (int t = 0; t < n; ++t) {
    Amp &a = *second[t];
    const int c = which[t];
    a.meters[1].add(y0[c], y[t][1] - a.restPre[1]);
    const double m = a.stackMix;
    wet[c] = y0[c] + (3 - 2 * m) * m * m * (y[t][0] - y0[c]);
  }

  for (int c = 0; c < count; ++c) {
    Amp &a = *amp[c];
    a.dryGain += (a.dryTarget - a.dryGain) * f[c].kDry;
    double out = a.dryGain * v[c] + wet[c];

    double sq;
    if (std::fabs(out) < DIVERGED) {
      sq = out * out;
      if (a.holdOff > 0) --a.holdOff;
    } else if (a.holdOff > 0) {
      out = 0;
      sq = 0;
      --a.holdOff;
    } else {
      a.resetStages();
      a.holdOff = static_cast<int>(std::floor(HOLD_OFF_TIME * a.fs)) - 1;
      out = 0;
      sq = 0;
    }

    a.outPeak = std::max(a.outPeak, std::fabs(out));
    a.outSumSq += sq;
    ++a.outCount;
    v[c] = out;
  }
}

}  // namespace

double Amp::step(double v, double key, const Factors &f) {
  Amp *self = this;
  stepAmps(&self, 1, &v, &key, &f);
  return v;
}

void Amp::process(float *buf, const float *key, int n) {
  if (n <= 0) return;
  if (!ready) {
    std::fill(buf, buf + n, 0.0f);
    return;
  }
  const Factors f = blockFactors();
  refreshKeyGain();
  for (int j = 0; j < n; ++j) {
    double z[MAX_FACTOR], zk[MAX_FACTOR];
    const int k = expand(buf[j], z);
    expandKey(key, j, zk);
    for (int i = 0; i < k; ++i) z[i] = step(z[i], zk[i], f);
    buf[j] = reduce(z, f);
  }
}

namespace {

// The zero-resistance link between two lines, applied after each circuit
// sample: the joined node has one voltage, so equal line capacitors end the
// sample at the mean of their states. A capacitor's state is -(gC v + i)
// (trapezoidal companion), so the mean gives both the common voltage and each
// half of the joined capacitor its half of the summed current: exactly the
// state of one capacitor of twice the size. Averaging never adds charge or
// energy, so the pair stays as stable as each unit alone.
void joinLine(Core &a, Core &b) {
  const int k = a.lineCap;
  if (k < 0 || k != b.lineCap || k >= a.runner.nC || k >= b.runner.nC) return;
  const std::size_t c = static_cast<std::size_t>(k);
  if (a.runner.gC[c] != b.runner.gC[c]) return;
  const double mean = 0.5 * (a.runner.x[c] + b.runner.x[c]);
  a.runner.x[c] = mean;
  b.runner.x[c] = mean;
}

// Both amplifiers through n host samples side by side, their lines joined
// after each circuit sample when `join` says so.
void processBoth(Amp &left, Amp &right, float *l, float *r, const float *keyL, const float *keyR,
                 int n, bool join) {
  if (!left.ready || !right.ready || left.factor() != right.factor()) {
    left.process(l, keyL, n);
    right.process(r, keyR, n);
    return;
  }
  if (n <= 0) return;
  const Amp::Factors fl = left.blockFactors();
  const Amp::Factors fr = right.blockFactors();
  const Amp::Factors f[2] = {fl, fr};
  Amp *const both[2] = {&left, &right};
  left.refreshKeyGain();
  right.refreshKeyGain();
  for (int j = 0; j < n; ++j) {
    double zl[MAX_FACTOR], zr[MAX_FACTOR], kl[MAX_FACTOR], kr[MAX_FACTOR];
    const int k = left.expand(l[j], zl);
    right.expand(r[j], zr);
    left.expandKey(keyL, j, kl);
    right.expandKey(keyR, j, kr);
    for (int i = 0; i < k; ++i) {
      double v[2] = {zl[i], zr[i]};
      const double key[2] = {kl[i], kr[i]};
      stepAmps(both, 2, v, key, f);
      zl[i] = v[0];
      zr[i] = v[1];
      if (!join) continue;
      joinLine(left.cores[0], right.cores[0]);
      if (left.stackMix > 0 && right.stackMix > 0) joinLine(left.cores[1], right.cores[1]);
    }
    l[j] = left.reduce(zl, fl);
    r[j] = right.reduce(zr, fr);
  }
}

}  // namespace

void processLinked(Amp &left, Amp &right, float *l, float *r, const float *keyL, const float *keyR,
                   int n) {
  processBoth(left, right, l, r, keyL, keyR, n, true);
}

void processApart(Amp &left, Amp &right, float *l, float *r, const float *keyL, const float *keyR,
                  int n) {
  processBoth(left, right, l, r, keyL, keyR, n, false);
}

double meterReduction(const StageMeter &m, double restGain) {
  if (m.count <= 0 || !(restGain > 0)) return 0;
  const double gain = stageGain(m, METER_FLOOR);
  return gain > 0 ? std::max(0.0, 20 * std::log10(restGain / gain)) : 0;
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
  // the second stage is the first one's twin, reset copy and gain included.
  a.cores[1] = a.cores[0];
  a.cores[3] = a.cores[2];
  a.restGain[1] = a.restGain[0];
  a.restPre[1] = a.restPre[0];
  a.outAmpGain[1] = a.outAmpGain[0];
  a.refreshKeyGain();
  a.ready = true;
  return true;
}

}  // namespace u76
