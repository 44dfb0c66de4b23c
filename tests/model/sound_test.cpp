#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "settled.h"

namespace {

constexpr double FS = 48000;
constexpr double PI = 3.141592653589793;

// Settled amplifier with stage 0 moved to s; only for controls that keep the rest point.
u76::Amp ampWith(const u76::Setting &s) {
  u76::Amp a = u76test::settledAmp();
  a.targets[0] = s;
  a.cores[0].apply(s);
  return a;
}

// Amplifier whose stage 0 was settled at s: the ratio moves the detector's rest point.
u76::Amp ampSettledAt(const u76::Setting &s) {
  u76::Amp a = u76test::settledAmp();
  a.targets[0] = s;
  a.cores[0] = u76test::settledCore(s);
  a.finishStage(0);
  return a;
}

// Runs a 1 kHz sine of the given peak volts; returns the output rms (dB) over the last 100 ms.
double toneLevelDb(u76::Amp &a, double peak, double seconds) {
  const int n = static_cast<int>(seconds * FS);
  const int tail = static_cast<int>(0.1 * FS);
  std::vector<float> buf(n);
  for (int k = 0; k < n; ++k) buf[k] = static_cast<float>(peak * std::sin(2 * PI * 1000 * k / FS));
  a.process(buf.data(), n);
  double sum = 0;
  for (int k = n - tail; k < n; ++k) sum += double(buf[k]) * buf[k];
  return 10 * std::log10(sum / tail);
}

// Output level rise for a 12 dB input rise above both thresholds.
double outputRiseDb(int ratio) {
  u76::Setting s;
  s.ratio = ratio;
  const u76::Amp settled = ampSettledAt(s);
  u76::Amp lo = settled, hi = settled;
  return toneLevelDb(hi, 3.2, 0.6) - toneLevelDb(lo, 0.8, 0.6);
}

TEST(Sound, ToneIsCompressedMoreAtHigherRatio) {
  const double rise4 = outputRiseDb(0);
  const double rise20 = outputRiseDb(3);
  EXPECT_GT(rise4, 0);
  EXPECT_LT(rise4, 12 - 6);
  EXPECT_GT(rise20, 0);
  EXPECT_LT(rise20, rise4 - 1);
  // Below threshold the unit is linear.
  u76::Amp lo = ampWith(u76::Setting()), lower = ampWith(u76::Setting());
  EXPECT_NEAR(toneLevelDb(lo, 0.02, 0.3) - toneLevelDb(lower, 0.01, 0.3), 20 * std::log10(2.0),
              0.2);
}

// Gain reduction in dB per sample while a tone starts and stops.
std::vector<double> grTrace(double attack, double release, int onSamples, int offSamples) {
  u76::Setting s;
  s.attack = attack;
  s.release = release;
  u76::Amp a = ampWith(s);
  std::vector<double> gr;
  const double r = a.parts.rFetSeries;
  const double g0 = u76::fetConductance(a.cores[2]);  // the settled reset copy
  for (int k = 0; k < onSamples + offSamples; ++k) {
    float x = k < onSamples ? static_cast<float>(2.0 * std::sin(2 * PI * 1000 * k / FS)) : 0.0f;
    a.process(&x, 1);
    const double g = u76::fetConductance(a.cores[0]);
    gr.push_back(20 * std::log10((g * r + 1) / (g0 * r + 1)));
  }
  return gr;
}

// First sample index from `from` at which the trace crosses `level` in the given direction.
int crossing(const std::vector<double> &t, int from, double level, bool rising) {
  for (int k = from; k < static_cast<int>(t.size()); ++k)
    if (rising ? t[k] >= level : t[k] <= level) return k;
  return static_cast<int>(t.size());
}

TEST(Sound, FastAttackReactsSooner) {
  const int on = static_cast<int>(0.2 * FS);
  const std::vector<double> fast = grTrace(1.0, 0.5, on, 0), slow = grTrace(0.0, 0.5, on, 0);
  const double level = 0.5 * fast.back();
  ASSERT_GT(level, 1.0);
  EXPECT_LT(crossing(fast, 0, level, true), crossing(slow, 0, level, true));
}

TEST(Sound, FastReleaseRecoversSooner) {
  const int on = static_cast<int>(0.2 * FS), off = static_cast<int>(0.6 * FS);
  const std::vector<double> fast = grTrace(0.5, 1.0, on, off), slow = grTrace(0.5, 0.0, on, off);
  ASSERT_GT(fast[on - 1], 2.0);
  ASSERT_GT(slow[on - 1], 2.0);
  const int tFast = crossing(fast, on, 0.5 * fast[on - 1], false);
  const int tSlow = crossing(slow, on, 0.5 * slow[on - 1], false);
  EXPECT_LT(tFast, tSlow);
}

}  // namespace
