// The solver may reach its answer in any way, but the answer must stay: no sample
// accepted above the tolerance, outputs that follow a tight-tolerance solution,
// and the unit's figures where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "answer.h"
#include "settled.h"

namespace {

using u76test::ANSWER_FS;

// Deterministic white noise in -1 .. 1.
struct Noise {
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  double next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

std::vector<float> noise(int n) {
  Noise rng;
  std::vector<float> x(static_cast<std::size_t>(n));
  for (float &s : x) s = static_cast<float>(rng.next());
  return x;
}

// Kicks with a falling pitch and noise bursts, at 240 bpm to fit many in.
std::vector<float> drums(int n) {
  Noise rng;
  std::vector<float> x(static_cast<std::size_t>(n));
  const int beat = static_cast<int>(0.25 * ANSWER_FS);
  for (int k = 0; k < n; ++k) {
    const double t = (k % beat) / ANSWER_FS;
    double s = 0.7 * std::exp(-t / 0.06) *
               std::sin(2 * 3.141592653589793 * (50 * t + 3 * (1 - std::exp(-t / 0.03))));
    if ((k / beat) % 2 == 1) s += 0.5 * std::exp(-t / 0.03) * rng.next();
    x[static_cast<std::size_t>(k)] = static_cast<float>(std::clamp(s, -1.0, 1.0));
  }
  return x;
}

struct Drive {
  const char *name;
  double input;       // the Input control, 0 .. 1
  double inputLevel;  // volts at full scale
};

const Drive DEFAULT_DRIVE{"default", 0.5, 3.0};
const Drive HARD_DRIVE{"hard", 1.0, 10.0};

u76::Amp ampAt(const Drive &d) {
  u76::Amp a = u76test::settledAmp();
  u76::Setting s;
  s.input = d.input;
  a.targets[0] = s;
  a.cores[0].apply(s);
  a.inScale = d.inputLevel;
  return a;
}

// Output volts of the circuit for the signal (a copy is processed).
std::vector<double> run(u76::Amp &a, std::vector<float> x) {
  a.process(x.data(), static_cast<int>(x.size()));
  std::vector<double> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = x[k] * a.inScale;
  return out;
}

struct Case {
  std::string name;
  Drive drive;
  std::vector<float> signal;
};

std::vector<Case> cases() {
  const int n = static_cast<int>(0.3 * ANSWER_FS);
  return {{"noise", DEFAULT_DRIVE, noise(n)},
          {"drums", DEFAULT_DRIVE, drums(n)},
          {"noise-hard", HARD_DRIVE, noise(n)},
          {"drums-hard", HARD_DRIVE, drums(n)}};
}

// Recomputed from scratch, the residual of every accepted sample is below the
// tolerance, and no fallback accepted an unconverged sample.
TEST(SameAnswer, EveryAcceptedSampleHasATrueResidualBelowTolerance) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    u76::Amp a = ampAt(c.drive);
    dk::Runner &rn = a.cores[0].runner;
    rn.check = true;
    rn.stats = dk::SolveStats();
    run(a, c.signal);
    EXPECT_EQ(rn.stats.samples, static_cast<std::int64_t>(c.signal.size()));
    EXPECT_EQ(rn.stats.aboveTol, 0);
    EXPECT_EQ(rn.stats.unconverged, 0);
    EXPECT_LT(rn.stats.worstResidual, rn.tol);
  }
}

// The outputs follow a solution at tolerance 1e-9 that starts every sample from
// the previous one (continuation picks the root where two exist).
TEST(SameAnswer, OutputFollowsATightToleranceSolution) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    u76::Amp fast = ampAt(c.drive);
    u76::Amp tight = fast;
    for (int k = 0; k < 2; ++k) {
      tight.cores[k].runner.tol = 1e-9;
      tight.cores[k].runner.predict = false;
    }
    const std::vector<double> y = run(fast, c.signal);
    const std::vector<double> ref = run(tight, c.signal);
    EXPECT_EQ(tight.cores[0].runner.stats.unconverged, 0);
    double worst = 0;
    for (std::size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - ref[k]));
    EXPECT_LE(worst, 5e-4);
  }
}

double db(double ratio) { return 20 * std::log10(ratio); }

// Rest voltages and 1 kHz output levels as the unit gave them before the solver
// learned to predict and limit its steps (answer.h measures them).
TEST(SameAnswer, OperatingPointAndToneLevelsStay) {
  struct Expected {
    int ratio;
    std::vector<double> volts;
    std::vector<double> levels;
  };
  const Expected expected[] = {
      {0,
       {1.080241351, 12.21210042, 4.435079156, 13.20246271, 13.85290123, -1.995522027, -1.996058916,
        -1.996051898, 17.20394432, 16.5034676},
       {-25.96011132, -15.07614751, -13.2384404, -9.095119561}},
      {3,
       {1.080241297, 12.21207398, 4.435074432, 13.20244407, 13.85288521, -1.995675112, -1.996214218,
        -1.996208148, 17.20397433, 16.5034979},
       {-25.92582668, -9.285640846, -8.95460402, -8.130998412}},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.ratio);
    const std::vector<double> volts = u76test::restVolts(e.ratio);
    for (std::size_t k = 0; k < volts.size(); ++k)
      EXPECT_LE(std::fabs(db(volts[k] / e.volts[k])), 0.001) << u76test::answerNodes()[k];
    const std::vector<double> levels = u76test::toneLevels(e.ratio);
    for (std::size_t k = 0; k < levels.size(); ++k)
      EXPECT_LE(std::fabs(levels[k] - e.levels[k]), 0.001) << u76test::answerPeaks()[k] << " V";
  }
}

}  // namespace
