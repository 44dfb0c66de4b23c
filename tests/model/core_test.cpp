/*
 * Tests for a single compressor stage: its rest operating point against quoted node voltages, the
 * direct rest solve against long stepping, rebuilds at another rate or with other parts, rebuilds
 * in place after setting changes against fresh builds, and copying. Most tests start from a copy
 * of the settled amplifier's stage 0 or from u76test::settledCore. They compare the node maps from
 * volts() by name, with tolerances tied to the digits quoted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <map>
#include <string>

#include "settled.h"

namespace {

using u76::Core;
using u76::Setting;

struct Expected {
  const char *node;
  double volts;
  double tol;  // half a unit of the last quoted digit
};

// Missing nodes fail hard before at() is reached; each present node must lie within its own
// tolerance.
void expectOperatingPoint(const Core &c, std::initializer_list<Expected> table) {
  const std::map<std::string, double> m = c.volts();
  for (const Expected &e : table) {
    ASSERT_TRUE(m.count(e.node)) << e.node;
    EXPECT_NEAR(m.at(e.node), e.volts, e.tol) << e.node;
  }
}

// Default setting; each tolerance is half the last quoted digit, for example 13.85 ± 0.005 V.
TEST(OperatingPoint, DefaultBuild) {
  const Core &c = u76test::settledAmp().cores[0];
  expectOperatingPoint(c, {{"OUT", 13.85, 0.005},
                           {"O4", 11.55, 0.005},
                           {"E15", 16.50, 0.005},
                           {"E13", 14.53, 0.005},
                           {"D7", 14.52, 0.005},
                           {"E9", 13.20, 0.005},
                           {"B", -1.996, 0.0005},
                           {"G1", -1.996, 0.0005},
                           {"S1", 0, 0.0005},
                           {"Q18", -1.9955, 0.00005},
                           {"AC", -2.241, 0.0005}});
}

TEST(OperatingPoint, AllButtonsPullTheLineDown) {
  Setting s;
  s.ratio = 4;
  // ratio 4 must pull B from about -1.996 V in the default build down to -3.08 V, while O4 stays
  // at 11.55 V.
  expectOperatingPoint(u76test::settledCore(s), {{"B", -3.08, 0.005}, {"O4", 11.55, 0.005}});
}

TEST(OperatingPoint, VariableRatioMidway) {
  Setting s;
  s.ratio = 5;
  s.varRatio = 0.5;
  expectOperatingPoint(u76test::settledCore(s), {{"AC", -3.47, 0.005}, {"OUT", 13.85, 0.005}});
}

struct SettleCase {
  const char *name;
  void (*set)(Setting &);
};

// Each entry turns a default Setting into one case; its name becomes the suffix of the
// parameterised test.
const SettleCase SETTLE_CASES[] = {
    {"defaults", [](Setting &) {}},
    {"ratio8", [](Setting &s) { s.ratio = 1; }},
    {"ratio12", [](Setting &s) { s.ratio = 2; }},
    {"ratio20", [](Setting &s) { s.ratio = 3; }},
    {"allButtons", [](Setting &s) { s.ratio = 4; }},
    {"variableHalf",
     [](Setting &s) {
       s.ratio = 5;
       s.varRatio = 0.5;
     }},
    {"highPassOn", [](Setting &s) { s.hpfOn = true; }},
    {"taperLog10", [](Setting &s) { s.taper = 1; }},
    {"taperLinear", [](Setting &s) { s.taper = 2; }},
    {"attackOff", [](Setting &s) { s.attack = -1; }},
};

class SettleMethods : public ::testing::TestWithParam<SettleCase> {};

// The direct solve lands where stepping the circuit for seconds comes to rest,
// and stays there when the circuit is stepped on.
TEST_P(SettleMethods, DirectSolveAgreesWithStepping) {
  Setting s;
  GetParam().set(s);
  Core direct;
  direct.init(48000, u76::Parts(), s);
  // Copied before either settles, so both methods start from the same freshly initialised state.
  Core stepped = direct;
  direct.settleFast(nullptr);
  stepped.settleStepped(12, 0.3, nullptr);
  const std::map<std::string, double> a = direct.volts(), b = stepped.volts();
  for (const auto &[node, v] : a) EXPECT_NEAR(v, b.at(node), 0.5e-3) << node;

  // One more second of stepping after the direct solve must move no node by more than 1e-6 V, so
  // the solve found a point the stepper also holds.
  direct.rest(48000, nullptr);
  const std::map<std::string, double> later = direct.volts();
  for (const auto &[node, v] : a) EXPECT_NEAR(v, later.at(node), 1e-6) << node;
}

INSTANTIATE_TEST_SUITE_P(Settings, SettleMethods, ::testing::ValuesIn(SETTLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// From a circuit with every capacitor empty and every junction at 0 V, far
// from any working point, the solve still finds the same rest point.
TEST(Settle, DirectSolveFromNothingFindsTheSamePoint) {
  Core c;
  c.init(48000, u76::Parts(), Setting());
  // States and port voltages are zeroed after init, so the solve gets no head start from what init
  // left there.
  std::fill(c.runner.x.begin(), c.runner.x.end(), 0.0);
  std::fill(c.runner.v.begin(), c.runner.v.end(), 0.0);
  ASSERT_TRUE(c.solveRest());
  const std::map<std::string, double> a = c.volts(), b = u76test::settledAmp().cores[0].volts();
  for (const auto &[node, v] : a) EXPECT_NEAR(v, b.at(node), 1e-6) << node;
}

// Moving to the coarse rate must keep node voltages, not states: the same
// states would stand for eight times the voltages at a sixth of the rate.
TEST(Settle, CoarseRebuildKeepsNodeVoltages) {
  Core c = u76test::settledAmp().cores[0];
  const std::map<std::string, double> before = c.volts();
  // Shrinking the two output capacitors 50-fold changes how their states scale as well, so copying
  // x unchanged would fail this 0.1 mV check.
  u76::Parts coarse = c.parts;
  coarse.cOut /= 50;
  coarse.cPreOut /= 50;
  c.rebuildAt(6000, coarse);
  EXPECT_EQ(c.fs, 6000);
  const std::map<std::string, double> after = c.volts();
  ASSERT_EQ(before.size(), after.size());
  for (const auto &[name, v] : before) EXPECT_NEAR(after.at(name), v, 1e-4) << name;
}

TEST(Settle, CancelledRunsNoStepsButRestoresTheRealCircuit) {
  Core c;
  Setting s;
  s.release = 0.2;
  c.init(44100, u76::Parts(), s);
  std::atomic<bool> cancel{true};
  // A cancel that is already set means no steps are taken, yet fs, the output capacitors, the
  // setting and the solver's step must all come back as init left them.
  c.settleStepped(12, 0.3, &cancel);
  EXPECT_EQ(c.fs, 44100);
  EXPECT_EQ(c.parts.cOut, u76::Parts().cOut);
  EXPECT_EQ(c.parts.cPreOut, u76::Parts().cPreOut);
  EXPECT_EQ(c.setting.release, 0.2);
  EXPECT_DOUBLE_EQ(c.runner.T, 1 / 44100.0);
  // gC[0] must equal 2 × cIn × 44100, so the system was rebuilt at the real rate and not left at a
  // settling rate.
  EXPECT_EQ(c.runner.gC.at(0), 2 * c.parts.cIn * 44100);
}

TEST(Settle, PresetHoldsTheLineBelowTheBiasPoint) {
  std::map<std::string, double> m = {{"Q18", -2.0}, {"B", 5.0}};
  u76::presetLine(m, u76::Parts(), Setting());
  // rq = 270 kΩ ∥ 2.5 MΩ ≈ 243.7 kΩ. Passing 2e-10 A through 2.5 MΩ + rq gives about 0.55 mV below
  // Q18's -2 V for B and the other line nodes, while rw sits only rq × 2e-10 ≈ 49 µV below it. The
  // initial 5 V on B is overwritten.
  const double rq = 270e3 * 2.5e6 / (270e3 + 2.5e6);
  for (const char *node : {"B", "G1", "H", "a1", "K19"})
    EXPECT_NEAR(m.at(node), -2.0 - (2.5e6 + rq) * 2e-10, 1e-12) << node;
  EXPECT_NEAR(m.at("B") + 2.0, -0.55e-3, 0.01e-3);
  EXPECT_NEAR(m.at("rw"), -2.0 - rq * 2e-10, 1e-12);
}

// Settling is deterministic, so the second stage may be copied from the first.
TEST(Settle, SecondStageIsTheFirstOnesTwin) {
  const u76::Amp &a = u76test::settledAmp();
  const Core alone = u76test::settledCore(Setting());
  // Stages 1 and 3 must equal a separately settled stage bit for bit, which holds only because
  // settling is deterministic.
  EXPECT_EQ(a.cores[1].runner.x, alone.runner.x);
  EXPECT_EQ(a.cores[1].runner.v, alone.runner.v);
  EXPECT_EQ(a.cores[3].runner.x, alone.runner.x);
  EXPECT_EQ(a.restGain[1], a.restGain[0]);
  EXPECT_TRUE(a.ready);
}

TEST(Core, OneGroupPutsEveryDeviceInGroupZero) {
  u76::Parts p;
  p.oneGroup = true;
  Core c;
  c.init(48000, p, Setting());
  // With oneGroup set, each of the 17 devices must be placed in group 0.
  EXPECT_EQ(c.runner.groupOf, std::vector<int>(17, 0));
}

// A rebuild keeps the capacitor charges and port voltages, also when the
// variable ratio adds nodes.
TEST(Core, ApplyKeepsSolverState) {
  Core c = u76test::settledAmp().cores[0];
  const std::vector<double> x = c.runner.x, v = c.runner.v;
  Setting s = c.setting;
  s.ratio = 5;
  s.varRatio = 0.3;
  s.input = 0.8;
  // Moving to ratio 5 adds a TB node to the netlist, yet the states x and port voltages v must
  // come through unchanged.
  c.apply(s);
  EXPECT_EQ(c.runner.x, x);
  EXPECT_EQ(c.runner.v, v);
  EXPECT_EQ(c.setting.ratio, 5);
  EXPECT_TRUE(c.net.names.count("TB"));
}

// Settings a running stage is moved through, each reached by a glide of small
// steps: every continuous control, then every switch that changes the circuit,
// the variable ratio sliding across its segments on the way.
const Setting *inPlaceTargets(std::size_t &count) {
  // Built once, on the first call, by immediately invoked lambdas; each entry changes only the
  // fields it sets from the defaults.
  static const Setting targets[] = {
      [] {
        Setting s;
        s.input = 0.9;
        s.output = 0.2;
        s.attack = 0.9;
        s.release = 0.1;
        s.hpfPos = 0.7;
        return s;
      }(),
      [] {
        Setting s;
        s.taper = 2;
        s.ratio = 5;
        s.varRatio = 0.1;
        return s;
      }(),
      [] {
        Setting s;
        s.ratio = 5;
        s.varRatio = 0.95;
        s.hpfOn = true;
        return s;
      }(),
      [] {
        Setting s;
        s.ratio = 4;
        s.attack = -1;
        return s;
      }(),
      [] {
        Setting s;
        s.ratio = 1;
        s.attack = 0.3;
        s.input = 0.1;
        return s;
      }(),
  };
  count = std::size(targets);
  return targets;
}

// Compares element by element over the shorter storage. A shape mismatch is reported but does not
// stop the comparison, and scale collects the largest magnitude in b so that callers can make the
// bound relative.
double largestDifference(const dk::Mat &a, const dk::Mat &b, double &scale) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  double d = 0;
  for (std::size_t k = 0; k < std::min(a.a.size(), b.a.size()); ++k) {
    d = std::max(d, std::fabs(a.a[k] - b.a[k]));
    scale = std::max(scale, std::fabs(b.a[k]));
  }
  return d;
}

void expectSameNet(const dk::Net &a, const dk::Net &b) {
  EXPECT_EQ(a.names, b.names);
  EXPECT_EQ(a.nodes, b.nodes);
  // Resistors and capacitors are compared by both endpoints and by value, in order, so a reordered
  // list counts as a difference.
  auto same2 = [](const std::vector<dk::Net::R2> &x, const std::vector<dk::Net::R2> &y) {
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (x[k].a != y[k].a || x[k].b != y[k].b || x[k].val != y[k].val) return false;
    return true;
  };
  EXPECT_TRUE(same2(a.res, b.res));
  EXPECT_TRUE(same2(a.caps, b.caps));
  EXPECT_TRUE(dk::Compiler::sameTopo(a, b));
}

// A rebuild in place (resistor values rewritten, or the netlist rebuilt in its
// own storage, and compiled incrementally where it can be) gives the netlist of
// a build from scratch and its compiled system to rounding.
TEST(Core, ApplyInPlaceMatchesAFreshBuild) {
  Core c = u76test::settledAmp().cores[0];
  const std::vector<dk::Dev> devs = c.runner.devs;
  std::size_t count = 0;
  const Setting *targets = inPlaceTargets(count);
  int incremental = 0;
  for (std::size_t t = 0; t < count; ++t) {
    const Setting from = c.setting;
    const Setting &to = targets[t];
    // Each target is reached in 12 apply calls. The first 11 interpolate the continuous controls
    // linearly while switches jump at once, and the 12th applies the target exactly. Attack is
    // interpolated only when both ends are on or both are off, since a negative attack stands for
    // off.
    for (int k = 1; k <= 12; ++k) {
      const double f = k / 12.0;
      Setting s = to;
      if (k < 12) {
        s.input = from.input + (to.input - from.input) * f;
        s.output = from.output + (to.output - from.output) * f;
        s.release = from.release + (to.release - from.release) * f;
        s.varRatio = from.varRatio + (to.varRatio - from.varRatio) * f;
        s.hpfPos = from.hpfPos + (to.hpfPos - from.hpfPos) * f;
        if ((from.attack < 0) == (to.attack < 0))
          s.attack = from.attack + (to.attack - from.attack) * f;
      }
      c.apply(s);
      // Only some apply in the whole sequence needs to have compiled incrementally; the check
      // comes after all targets.
      if (c.compiler.updates > 0) ++incremental;
    }
    SCOPED_TRACE(t);
    Core fresh;
    // Built from scratch at the same rate and with the same parts, as the reference for both the
    // netlist and the compiled matrices.
    fresh.init(c.fs, c.parts, to);
    expectSameNet(c.net, fresh.net);
    EXPECT_EQ(c.fetPort, fresh.fetPort);
    ASSERT_EQ(c.runner.devs.size(), fresh.runner.devs.size());
    for (std::size_t k = 0; k < devs.size(); ++k) {
      EXPECT_EQ(c.runner.devs[k].kind, fresh.runner.devs[k].kind);
      EXPECT_EQ(c.runner.devs[k].port0, fresh.runner.devs[k].port0);
      EXPECT_EQ(c.runner.devs[k].par, devs[k].par);  // still the core's own records
    }
    const dk::Sys &a = c.runner;
    const dk::Sys &b = fresh.runner;
    // Loops over the nine system matrices through pointers to members; each must match the fresh
    // build within 1e-9 of its largest entry.
    for (const auto m : {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxi, &dk::Sys::Mpx, &dk::Sys::Mpu,
                         &dk::Sys::Mpi, &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myi}) {
      double scale = 0;
      const double d = largestDifference(a.*m, b.*m, scale);
      EXPECT_LE(d, 1e-9 * scale);
    }
    EXPECT_EQ(a.gC, b.gC);
  }
  EXPECT_GT(incremental, 0);
}

// A netlist built from other parts is not updated in place: apply builds anew.
TEST(Core, ApplyAfterThePartsChangedBuildsAnew) {
  Core c = u76test::settledAmp().cores[0];
  // The parts change without apply being told; apply must still build anew, picking up rFb in
  // devParts and cOut in the capacitor conductances.
  c.parts.rFb = 8200;
  c.parts.cOut = 1e-4;
  Setting s = c.setting;
  s.input = 0.6;
  c.apply(s);
  Core fresh;
  fresh.init(c.fs, c.parts, s);
  expectSameNet(c.net, fresh.net);
  EXPECT_EQ(c.devParts.rFb, 8200);
  EXPECT_EQ(c.runner.gC, fresh.runner.gC);
}

TEST(Core, CopyPointsIntoItselfAndRunsIndependently) {
  const Core &src = u76test::settledAmp().cores[0];
  Core copy = src;
  for (std::size_t k = 0; k < copy.runner.devs.size(); ++k) {
    const char *p = static_cast<const char *>(copy.runner.devs[k].par);
    // A negative offset marks a device that reads clampV; every other device reads devParts at
    // that byte offset within the copy.
    if (copy.paramOffsets[k] < 0)
      EXPECT_EQ(p, reinterpret_cast<const char *>(&copy.clampV));
    else
      EXPECT_EQ(p, reinterpret_cast<const char *>(&copy.devParts) + copy.paramOffsets[k]);
  }
  const std::vector<double> x = src.runner.x;
  const double u[4] = {1.0, 30.3, -10.0, 0.0};
  double y[4];
  // Stepping the copy 100 times must change its own states and leave the source's exactly as they
  // were.
  for (int k = 0; k < 100; ++k) copy.runner.step(u, y);
  EXPECT_EQ(src.runner.x, x);
  EXPECT_NE(copy.runner.x, x);
}

TEST(Core, RestConductanceIsJustAbovePinchOff) {
  const Core &c = u76test::settledAmp().cores[0];
  const double g = u76::fetConductance(c);
  EXPECT_GT(g, 0);
  // The bound works out to 2 × 0.004 / 4 × 0.01 = 2e-5; the conductance at rest must be positive
  // but below it.
  EXPECT_LT(g, 2 * 0.004 / 4 * 0.01);
}

}  // namespace
