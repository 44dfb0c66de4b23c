/*
 * Checks that the simulator's repeated operations leave the g_allocs counter unchanged:
 * Runner::step over 2000 samples under four solver settings, compileInto called again into one
 * Sys, and a Net cleared and rebuilt in place. Each test does its sizing work first (reserve
 * calls, set, or one warm-up step) and reads the counter only around the repeated calls. Mode
 * pairs a test-name suffix with a function that adjusts a Runner before set() is called.
 */
#include "circuit/dk.h"
#include "circuits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "tests/alloc_count.h"

namespace {

// The name becomes the test-name suffix through the instantiation's name generator, so each entry
// needs a distinct name made of valid identifier characters.
struct Mode {
  const char *name;
  void (*apply)(dk::Runner &);
};

class StepAllocation : public ::testing::TestWithParam<Mode> {};

TEST_P(StepAllocation, StepAllocatesNothing) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  dk::Net net = dktest::ceChain(3, devs, groups, &par);
  // Only device 1 gets these settings, so the measured steps also cover one device configured
  // differently from the other two.
  devs[1].integ = true;
  devs[1].nAcc = 2;
  devs[1].lim[0] = devs[1].lim[1] = 1e-3;
  dk::Runner run;
  run.devs = devs;
  run.groupOf = groups;
  run.fn = dktest::devFn;
  run.probe = {0, 2};
  // The mode's settings are applied before set(), so the compiled system is installed into an
  // already configured runner.
  GetParam().apply(run);
  dk::Compiler cc;
  run.set(cc.compile(net, 48000.0));
  // u[1] = 9.0 is the supply input that ceChain feeds through 1 ohm; u[0] is the signal.
  double u[2] = {0.0, 9.0}, y = 0.0;
  run.step(u, &y);  // the probe list was set before set(): sizes probeI once

  // The counter is read only after the warm-up step, so sizing done on the first step is not
  // counted.
  const long before = g_allocs.load();
  for (int n = 0; n < 2000; ++n) {
    u[0] = 0.3 * std::sin(0.01 * n);
    run.step(u, &y);
  }
  EXPECT_EQ(g_allocs.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StepAllocation,
    ::testing::Values(Mode{"default", [](dk::Runner &) {}},
                      Mode{"rescue",
                           [](dk::Runner &r) {
                             // Setting every iteration limit to one is what this test calls the
                             // rescue mode.
                             r.maxIter = 1;
                             r.maxSweeps = 1;
                             r.maxWhole = 1;
                           }},
                      Mode{"chordAll", [](dk::Runner &r) { r.chordAll = true; }},
                      Mode{"chordStepDamped",
                           [](dk::Runner &r) {
                             r.chordStep = true;
                             r.chordMin = 2;
                             r.dampWhole = true;
                           }}),
    [](const ::testing::TestParamInfo<Mode> &info) { return std::string(info.param.name); });

// Compiling again into the same system reuses its storage, on the incremental
// path and on a full inversion alike, once the compiler is sized for the netlist.
TEST(CompileAllocation, RecompilingIntoTheSameSystemAllocatesNothing) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  dk::Net net = dktest::ceChain(3, devs, groups, &par);
  dk::Compiler cc;
  // Reserves for the node count and for resistors plus capacitors before the first compile, so
  // later compiles can reuse that storage.
  cc.reserve(net.nodes, net.res.size() + net.caps.size());
  dk::Sys sys;
  ASSERT_TRUE(cc.compileInto(net, 48000.0, sys));
  // Sizes the system's own storage after the first compile has fixed its shapes.
  sys.reserve();
  const long before = g_allocs.load();
  for (int k = 0; k < 40; ++k) {
    // Only one resistor value changes, stepping from 4700 to 5090 ohm over the loop.
    net.res[2].val = 4700.0 + 10.0 * k;
    ASSERT_TRUE(cc.compileInto(net, 48000.0, sys));
  }
  ASSERT_TRUE(cc.compileInto(net, 44100.0, sys));  // another rate: a full inversion
  EXPECT_EQ(g_allocs.load() - before, 0);
  // updates is zero after the rate change, which shows the last compile inverted afresh.
  EXPECT_EQ(cc.updates, 0);
}

// A netlist rebuilt in place from its own storage and spare name nodes
// allocates nothing and numbers its nodes as a fresh build does.
TEST(NetAllocation, RebuildInPlaceAllocatesNothing) {
  // With extra set, every resistor runs to "tap" and not to ground. Name nodes are drawn from
  // spare, so a rebuild reuses them.
  auto build = [](dk::Net &net, dk::Net::NameNodes &spare, bool extra) {
    for (const char *n : {"in", "mid", "out"}) {
      const int a = net.n(n, spare);
      net.r(a, net.n(extra ? "tap" : "0", spare), 1000.0);
    }
    net.c(net.n("out", spare), 0, 1e-6);
  };
  dk::Net::NameNodes spare;
  dk::Net net, copy;
  net.reserve(8, 8, spare);
  copy.reserve(8, 8, spare);
  const long before = g_allocs.load();
  // The last pass uses extra = true, so the final net must match the "tap" netlist built in fresh
  // below.
  for (bool extra : {true, false, true}) {
    // clear hands the net's name nodes back to spare for the next build.
    net.clear(spare);
    build(net, spare, extra);
  }
  copy.assign(net, spare);
  EXPECT_EQ(g_allocs.load() - before, 0);

  dk::Net fresh;
  // fresh uses the string overloads with no reserved storage, so it numbers nodes the plain way.
  for (const char *n : {"in", "mid", "out"}) fresh.r(n, "tap", 1000.0);
  fresh.c("out", "0", 1e-6);
  EXPECT_EQ(net.names, fresh.names);
  EXPECT_EQ(copy.names, fresh.names);
  EXPECT_EQ(net.nodes, fresh.nodes);
  EXPECT_TRUE(dk::Compiler::sameTopo(net, fresh));
}

}  // namespace
