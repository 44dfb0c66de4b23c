// The solver may reach its answer in any way, but the answer must stay: no sample
// accepted above the tolerance, outputs that follow a tight-tolerance solution,
// and the unit's figures where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "answer.h"
#include "quiet.h"
#include "settled.h"

namespace {

using u76test::ANSWER_FS;
using u76test::drums;
using u76test::noise;

struct Drive {
  const char *name;
  double input;       // the Input control, 0 .. 1
  double inputLevel;  // volts at full scale
  bool attackOff = false;
};

const Drive DEFAULT_DRIVE{"default", 0.5, 3.0};
const Drive HARD_DRIVE{"hard", 1.0, 10.0};
const Drive QUIET_DRIVE{"quiet", 0.2, 1.0, true};

u76::Amp ampAt(const Drive &d) {
  if (d.attackOff) {
    u76::Amp a = u76test::quietAmp(d.input);
    a.inScale = d.inputLevel;
    return a;
  }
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

std::vector<float> quieter(std::vector<float> x, float gain) {
  for (float &s : x) s *= gain;
  return x;
}

std::vector<Case> cases() {
  const int n = static_cast<int>(0.3 * ANSWER_FS);
  return {{"noise", DEFAULT_DRIVE, noise(n)},
          {"drums", DEFAULT_DRIVE, drums(n)},
          {"noise-hard", HARD_DRIVE, noise(n)},
          {"drums-hard", HARD_DRIVE, drums(n)},
          {"sine12k-hard", HARD_DRIVE, u76test::tone(1.0, 12000, n)},
          {"tone-80dBFS", QUIET_DRIVE, u76test::tone(1e-4, 1000, n)},
          {"drums-40dBFS", QUIET_DRIVE, quieter(drums(n), 0.01)}};
}

// Recomputed from scratch, the residual of every accepted sample is below the
// tolerance of that sample (tightened for small changes), and no fallback
// accepted an unconverged sample.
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

// Full-scale noise after silence at hard drive: at the first loud samples the
// sidechain amplifier and the detector pull each other for many sweeps. Solving
// the two as one where they do keeps every sample converged and the output
// where the sweeps alone put it, with fewer device evaluations.
TEST(SameAnswer, SidechainLoopTakenAsOneKeepsTheAnswer) {
  const int silent = static_cast<int>(0.05 * ANSWER_FS);
  std::vector<float> x = noise(silent + static_cast<int>(0.05 * ANSWER_FS));
  std::fill(x.begin(), x.begin() + silent, 0.0f);
  u76::Amp joined = ampAt(HARD_DRIVE);
  u76::Amp apart = joined;
  dk::Runner &j = joined.cores[0].runner, &a = apart.cores[0].runner;
  a.joinLoop = false;
  a.set(a);
  ASSERT_GE(j.loopSlot, 0);
  ASSERT_LT(a.loopSlot, 0);
  for (dk::Runner *rn : {&j, &a}) {
    rn->check = true;
    rn->stats = dk::SolveStats();
  }
  const std::vector<double> y = run(joined, x);
  const std::vector<double> ref = run(apart, x);
  for (const dk::Runner *rn : {&j, &a}) {
    EXPECT_EQ(rn->stats.aboveTol, 0);
    EXPECT_EQ(rn->stats.unconverged, 0);
  }
  double worst = 0;
  for (std::size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - ref[k]));
  EXPECT_LE(worst, 5e-4);
  EXPECT_LT(j.stats.evaluations, a.stats.evaluations);
  std::printf(
      "sidechain loop as one: %lld evaluations against %lld apart, largest output "
      "difference %.2e V\n",
      static_cast<long long>(j.stats.evaluations), static_cast<long long>(a.stats.evaluations),
      worst);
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
