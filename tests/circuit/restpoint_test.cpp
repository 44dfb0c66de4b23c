// The rest point: the fixed point of the state update under constant inputs.

#include "circuits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace dktest;

constexpr double FS = 48000;
constexpr double SUPPLY = 12;

double largestDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

struct Chain {
  DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  dk::Net net = ceChain(3, devs, groups, &par);
  dk::Runner runner;
  std::vector<double> u = {0.0, SUPPLY};

  Chain() {
    runner.devs = devs;
    runner.groupOf = groups;
    runner.fn = devFn;
    dk::Compiler compiler;
    runner.set(compiler.compile(net, FS));
  }

  dk::RestPath solve(const dk::RestPoint &guess, dk::RestPoint &out) const {
    return dk::restPoint(runner, runner.devs, runner.fn, u, guess, out);
  }

  std::vector<double> nodes(const dk::RestPoint &r) const {
    return dk::nodeVoltages(net, FS, r.x, u, r.i);
  }
};

// Loaded into the per-sample solver, the rest point stays where it is; and
// stepping from cold for long enough ends there too.
TEST(RestPoint, IsWhereSteppingEnds) {
  Chain c;
  dk::RestPoint rest;
  ASSERT_NE(c.solve(dk::RestPoint(), rest), dk::RestPath::Failed);
  EXPECT_LT(rest.residual, 1e-9);
  const std::vector<double> v = c.nodes(rest);
  EXPECT_GT(v[std::size_t(c.net.names.at("c2"))], 1.0);  // a transistor biased on, not cut off
  EXPECT_LT(v[std::size_t(c.net.names.at("c2"))], SUPPLY - 1.0);

  dk::Runner r = c.runner;
  r.x = rest.x;
  r.v = rest.v;
  r.vPrevS = rest.v;
  double y[1];
  for (int k = 0; k < 4800; ++k) r.step(c.u.data(), y);
  EXPECT_LT(largestDiff(r.v, rest.v), 1e-7);

  dk::Runner cold = c.runner;
  for (int k = 0; k < int(3 * FS); ++k) cold.step(c.u.data(), y);
  dk::RestPoint stepped{cold.x, cold.v, cold.i, 0, 0};
  EXPECT_LT(largestDiff(c.nodes(stepped), v), 1e-3);
}

// A guess far off every junction's working range still finds the same point.
TEST(RestPoint, FarGuessFindsTheSamePoint) {
  Chain c;
  dk::RestPoint near, far, guess;
  ASSERT_NE(c.solve(guess, near), dk::RestPath::Failed);
  guess.v.assign(c.runner.v.size(), 40.0);
  guess.x.assign(c.runner.x.size(), 1.0);
  ASSERT_NE(c.solve(guess, far), dk::RestPath::Failed);
  EXPECT_LT(largestDiff(c.nodes(far), c.nodes(near)), 1e-8);
}

// At rest an inductor is a short that carries the DC current, and a
// capacitor an open circuit that holds the voltage across it.
TEST(RestPoint, InductorShortsAndCapacitorHolds) {
  dk::Net net;
  net.srcs.push_back({net.n("a"), 1.0, 0});
  net.r("a", "b", 999.0);
  net.cpls.push_back({{{net.n("b"), 0}}, dk::Mat(1, 1)});
  net.cpls.back().ind(0, 0) = 0.01;
  net.c("a", "k", 1e-6);
  net.r("k", "0", 1e3);
  dk::Compiler compiler;
  const dk::Sys sys = compiler.compile(net, FS);
  ASSERT_TRUE(sys.ok);
  const std::vector<double> u = {10.0};
  dk::RestPoint rest;
  ASSERT_EQ(dk::restPoint(sys, {}, nullptr, u, dk::RestPoint(), rest), dk::RestPath::Direct);
  const std::vector<double> v = dk::nodeVoltages(net, FS, rest.x, u, rest.i);
  EXPECT_NEAR(v[std::size_t(net.names.at("a"))], 9.99, 1e-9);
  EXPECT_NEAR(v[std::size_t(net.names.at("b"))], 0.0, 1e-9);
  EXPECT_NEAR(v[std::size_t(net.names.at("k"))], 0.0, 1e-9);
  EXPECT_NEAR(rest.x[0], -sys.gC[0] * 9.99, 1e-9);
}

}  // namespace
