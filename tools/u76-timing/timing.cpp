#include "tools/u76-timing/timing.h"

#include "model/amp.h"
#include "model/core.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace timing {

namespace {

constexpr double LOW_DB = -20;
constexpr double LOW_SECONDS = 2;
constexpr int QUARTER = int(RATE / TONE_HZ / 4);  // samples in a quarter period of the tone

struct Trace {
  std::vector<double> gr;    // FET gain reduction, dB
  std::vector<double> gain;  // output envelope over input amplitude, dB
  std::vector<double> line;
  std::vector<double> gate;
};

// Runs `n` samples of the tone at `peak` volts, appending to the trace.
void play(u76::Core &c, double g0, double peak, long n, long &pos, Trace &t,
          std::vector<double> &out) {
  const double r = c.parts.rFetSeries;
  double y[4];
  for (long k = 0; k < n; ++k, ++pos) {
    const double u[4] = {peak * std::sin(2 * M_PI * TONE_HZ * double(pos) / RATE), c.parts.vPos,
                         c.parts.vNeg, 0.0};
    c.runner.step(u, y);
    out.push_back(y[0]);
    const size_t i = out.size() - 1;
    // A pure tone's amplitude from two samples a quarter period apart.
    const double prev = i >= size_t(QUARTER) ? out[i - QUARTER] : 0;
    const double env = std::sqrt(y[0] * y[0] + prev * prev);
    t.gain.push_back(20 * std::log10(std::max(env, 1e-12) / peak));
    t.gr.push_back(u76::gainReduction(u76::fetConductance(c), g0, r));
    t.gate.push_back(y[2]);
    t.line.push_back(y[3]);
  }
}

// Seconds from `from` until v first covers 63 % and 90 % of the way from
// `start` to `end`.
Times timesOf(const std::vector<double> &v, size_t from, double start, double end) {
  Times t;
  const double span = end - start;
  if (span == 0) return t;
  for (size_t i = from; i < v.size() && t.t90 < 0; ++i) {
    const double done = (v[i] - start) / span;
    if (t.t63 < 0 && done >= 0.63) t.t63 = double(i - from + 1) / RATE;
    if (done >= 0.90) t.t90 = double(i - from + 1) / RATE;
  }
  return t;
}

// The mean over one period of the tone centred on each sample: the ripple a
// tone leaves on a slow recovery would otherwise count as arriving early.
std::vector<double> withoutRipple(const std::vector<double> &v) {
  const size_t half = size_t(RATE / TONE_HZ) / 2;
  std::vector<double> out(v.size());
  double sum = 0;
  size_t lo = 0, hi = 0;  // the window is [lo, hi)
  for (size_t i = 0; i < v.size(); ++i) {
    for (; hi < std::min(v.size(), i + half + 1); ++hi) sum += v[hi];
    for (; lo + half < i; ++lo) sum -= v[lo];
    out[i] = sum / double(hi - lo);
  }
  return out;
}

// Mean of the last `n` values before index `end`.
double settled(const std::vector<double> &v, size_t end, size_t n) {
  double sum = 0;
  for (size_t i = end - n; i < end; ++i) sum += v[i];
  return sum / double(n);
}

u76::Core settledCore(const u76::Setting &s) {
  u76::Core c;
  c.init(RATE, u76::Parts(), s);
  c.settleFast(nullptr);
  return c;
}

}  // namespace

u76::Setting setting(double attackKnob, double releaseKnob, int ratio) {
  u76::Setting s;
  s.attack = (attackKnob - 1) / 6;
  s.release = (releaseKnob - 1) / 6;
  s.ratio = ratio;
  return s;
}

double toneForReduction(int ratio, double targetDb) {
  const u76::Setting s = setting(4, 4, ratio);
  const u76::Core rest = settledCore(s);
  const double g0 = u76::fetConductance(rest);
  double lo = std::log(0.01), hi = std::log(30.0);
  for (int k = 0; k < 10; ++k) {
    const double mid = 0.5 * (lo + hi);
    u76::Core c = rest;
    Trace t;
    std::vector<double> out;
    long pos = 0;
    play(c, g0, std::exp(mid), long(1.5 * RATE), pos, t, out);
    (settled(t.gr, t.gr.size(), size_t(RATE / 10)) < targetDb ? lo : hi) = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

StepResult stepResponse(const u76::Setting &s, double peak, double hold, double recover) {
  u76::Core c = settledCore(s);
  const double g0 = u76::fetConductance(c);
  const double low = peak * std::pow(10, LOW_DB / 20);
  Trace t;
  std::vector<double> out;
  long pos = 0;
  const size_t avg = size_t(RATE / TONE_HZ);  // one period smooths the tone's ripple
  play(c, g0, low, long(LOW_SECONDS * RATE), pos, t, out);
  const size_t up = t.gr.size();
  play(c, g0, peak, long(hold * RATE), pos, t, out);
  const size_t down = t.gr.size();
  play(c, g0, low, long(recover * RATE), pos, t, out);

  StepResult r;
  const double grLow = settled(t.gr, up, avg), grHigh = settled(t.gr, down, avg);
  const double gainLow = settled(t.gain, up, avg), gainHigh = settled(t.gain, down, avg);
  r.grDb = grHigh;
  // Attack sample by sample; release past the tone's ripple.
  r.gr.attack = timesOf(t.gr, up, grLow, grHigh);
  // The envelope reads the new level a quarter period after the step, its
  // ripple-free mean half a period later.
  r.gr.release = timesOf(withoutRipple(t.gain), down + 3 * QUARTER, gainHigh, gainLow);
  for (auto [v, into] : {std::pair{&t.line, &r.line}, std::pair{&t.gate, &r.gate}}) {
    const double a = settled(*v, up, avg), b = settled(*v, down, avg);
    into->attack = timesOf(*v, up, a, b);
    into->release = timesOf(withoutRipple(*v), down, b, a);
  }
  return r;
}

}  // namespace timing
