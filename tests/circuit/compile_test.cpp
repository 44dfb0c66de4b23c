/*
 * Checks dk::Compiler and the Runner against independent references: trapezoidal recursions
 * derived by hand for an RC circuit and a coupled-inductor circuit, fresh compiles as the
 * reference for the incremental path, and case tables that fix which netlist changes force a full
 * inversion and which inputs must fail. baseNet is the shared three-stage common-emitter netlist
 * with a small resistor and an isolated node added. expectSameSystem compares the ten Sys matrices
 * by relative difference. The remaining tests pin the behaviour of invert, sameTopo, Csr::fin and
 * nodeVoltages.
 */
#include "circuit/dk.h"
#include "circuits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double FS = 48000.0;

// Returns 0 for an empty matrix.
double maxAbs(const dk::Mat &m) {
  double r = 0.0;
  for (double e : m.a) r = std::max(r, std::fabs(e));
  return r;
}

// Largest difference relative to the larger matrix's largest entry.
double relDiff(const dk::Mat &a, const dk::Mat &b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  // Arrays of different sizes give 1e300, so any tolerance fails; the two EXPECTs above report
  // which dimension differs.
  if (a.a.size() != b.a.size()) return 1e300;
  double d = 0.0;
  for (std::size_t k = 0; k < a.a.size(); ++k) d = std::max(d, std::fabs(a.a[k] - b.a[k]));
  // Example: a = {1, 2}, b = {1, 2.002} gives d = 0.002 and scale 2.002, about 1e-3. When both
  // matrices are all zero the scale is 0 and the absolute difference, 0, is returned.
  const double scale = std::max(maxAbs(a), maxAbs(b));
  return scale > 0 ? d / scale : d;
}

// A failed ASSERT here returns from this helper only; the calling test keeps running.
void expectSameSystem(const dk::Sys &a, const dk::Sys &b, double tol) {
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  // Only matrices listed in this array are compared.
  const dk::Mat dk::Sys::*mats[] = {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxi, &dk::Sys::Mpx,
                                    &dk::Sys::Mpu, &dk::Sys::Mpi, &dk::Sys::Myx, &dk::Sys::Myu,
                                    &dk::Sys::Myi, &dk::Sys::MpiT};
  for (auto m : mats) EXPECT_LT(relDiff(a.*m, b.*m), tol);
}

// Source u[0] through R into node o, C from o to ground; output v(o).
TEST(Compile, RcMatchesTrapezoidalRecursion) {
  const double R = 2.2e3, C = 47e-9;
  dk::Net net;
  net.srcs.push_back({net.n("o"), R, 0});
  net.c("o", "0", C);
  net.out("o", "0");
  dk::Compiler cc;
  const dk::Sys sys = cc.compile(net, FS);
  ASSERT_TRUE(sys.ok);
  // One state, the capacitor, and one input.
  EXPECT_EQ(sys.nS, 1);
  EXPECT_EQ(sys.nU, 1);
  dk::Runner run;
  run.set(sys);

  // Trapezoidal rule on RC y' = u - y multiplied by k = 2RC·fs gives y(k+1) = u + uPrev +
  // (k-1)yPrev. Here k = 2·2200·47e-9·48000, about 9.93.
  const double k = 2.0 * R * C * FS;
  double yPrev = 0.0, uPrev = 0.0;
  for (int n = 0; n < 500; ++n) {
    const double u = n < 200 ? 1.0 : std::sin(0.05 * n);
    double y = 0.0;
    run.step(&u, &y);
    const double want = (u + uPrev + (k - 1.0) * yPrev) / (k + 1.0);
    ASSERT_NEAR(y, want, 1e-12) << "sample " << n;
    // The recursion carries its own value, not the runner's, so errors in the runner cannot feed
    // back into the reference.
    yPrev = want;
    uPrev = u;
  }
}

// Solves the 3x3 system a * x = b by Cramer's rule.
void solve3(const double a[3][3], const double b[3], double x[3]) {
  // Determinant by cofactor expansion along row 0; each unknown is then det(a with column c
  // replaced by b) divided by det(a).
  auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 3; ++j) m[r][j] = j == c ? b[r] : a[r][j];
    x[c] = det(m) / d;
  }
}

// Primary: u through R1 into node a, L1 from a to ground. Secondary: L2 from b to
// ground, coupled to L1, loaded by R2 and C. Reference: the trapezoidal rule on the
// state equations z = (i1, i2, vC).
TEST(Compile, CoupledInductorsMatchTrapezoidalRecursion) {
  // M is 0.9 times sqrt(L1·L2), a coupling coefficient of 0.9.
  const double R1 = 100, R2 = 2e3, C = 100e-9, L1 = 10e-3, L2 = 40e-3, M = 0.9 * std::sqrt(L1 * L2);
  dk::Net net;
  net.srcs.push_back({net.n("a"), R1, 0});
  dk::Net::Cpl cpl;
  cpl.br = {{net.n("a"), 0}, {net.n("b"), 0}};
  cpl.ind = dk::Mat(2, 2);
  cpl.ind.a = {L1, M, M, L2};
  net.cpls.push_back(cpl);
  net.r("b", "0", R2);
  net.c("b", "0", C);
  net.out("b", "0");
  net.out("a", "0");
  dk::Compiler cc;
  const dk::Sys sys = cc.compile(net, FS);
  ASSERT_TRUE(sys.ok);
  // Three states: the two inductor currents and the capacitor voltage.
  EXPECT_EQ(sys.nS, 3);
  EXPECT_EQ(sys.nC, 1);
  ASSERT_EQ(sys.lFirst.size(), 1u);
  EXPECT_EQ(sys.lFirst[0], 1);
  dk::Runner run;
  run.set(sys);

  // z' = A z + B u with Linv = L^-1.
  const double det = L1 * L2 - M * M;
  // Closed-form inverse of the 2x2 inductance matrix.
  const double li[2][2] = {{L2 / det, -M / det}, {-M / det, L1 / det}};
  // Rows: L·di/dt = (v_a, v_b) with v_a = u - R1·i1 and v_b = vC; C·dvC/dt = -i2 - vC/R2.
  const double A[3][3] = {{-li[0][0] * R1, 0.0, li[0][1]},
                          {-li[1][0] * R1, 0.0, li[1][1]},
                          {0.0, -1.0 / C, -1.0 / (R2 * C)}};
  const double B[3] = {li[0][0], li[1][0], 0.0};
  // h is half the sample period, so each step solves (I - hA)z = (I + hA)zPrev + hB(u + uPrev).
  const double h = 0.5 / FS;
  double lhs[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) lhs[r][c] = (r == c ? 1.0 : 0.0) - h * A[r][c];

  double z[3] = {0, 0, 0};
  double uPrev = 0.0;
  for (int n = 0; n < 2000; ++n) {
    const double u = n < 300 ? 1.0 : 0.7 * std::sin(0.031 * n);
    double rhs[3];
    for (int r = 0; r < 3; ++r) {
      rhs[r] = z[r] + h * B[r] * (u + uPrev);
      for (int c = 0; c < 3; ++c) rhs[r] += h * A[r][c] * z[c];
    }
    solve3(lhs, rhs, z);
    uPrev = u;
    double y[2];
    run.step(&u, y);
    // Outputs come in the order of the out() calls: y[0] = v(b) = vC and y[1] = v(a) = u - R1·i1.
    ASSERT_NEAR(y[0], z[2], 1e-9) << "sample " << n;
    ASSERT_NEAR(y[1], u - R1 * z[0], 1e-9) << "sample " << n;
  }
}

dk::Net baseNet() {
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  static const dktest::DevPar par;
  dk::Net net = dktest::ceChain(3, devs, groups, &par);
  net.r("vcc", "low", 5.0);  // a small resistor for the below-10-ohm rule
  net.r("low", "0", 1e3);
  net.r("iso", "0", 10.0);  // the only conductance of node iso
  return net;
}

// The first compile inverts fully (updates 0); changing three resistor values while everything
// else stays the same gives one incremental update, whose result must match a fresh compile to
// 1e-10.
TEST(Compiler, IncrementalEqualsFresh) {
  dk::Net net = baseNet();
  dk::Compiler inc;
  ASSERT_TRUE(inc.compile(net, FS).ok);
  EXPECT_EQ(inc.updates, 0);
  net.res[0].val = 2 * net.res[0].val;
  net.res[3].val = 1e3 + 0.5 * net.res[3].val;
  net.res[7].val = 12.0;
  const dk::Sys a = inc.compile(net, FS);
  EXPECT_EQ(inc.updates, 1);
  dk::Compiler fresh;
  const dk::Sys b = fresh.compile(net, FS);
  expectSameSystem(a, b, 1e-10);
  // last holds the compiler's copy of the netlist it compiled, which has the new value.
  EXPECT_EQ(inc.last.res[7].val, 12.0);
}

// Every case starts from a compiler that has already done one incremental compile (updates 1). It
// applies one change and expects updates 2 for another incremental step or 0 for a full inversion.
// Whenever the result is ok, it must match a fresh compile. The table fixes that crossing the
// 10-ohm bound in either direction, more than 12 changed resistors, a near-singular update, and
// any change other than resistor values force the full path, while a NaN value fails outright.
TEST(Compiler, FullPathConditions) {
  struct Case {
    const char *name;
    std::function<void(dk::Net &, double &)> change;
    bool incremental;
    bool ok = true;
  };
  // Returns the first resistor with exactly these endpoints in this order, and throws if there is
  // none.
  auto resistor = [](dk::Net &n, int a, int b) -> double & {
    for (auto &r : n.res)
      if (r.a == a && r.b == b) return r.val;
    throw std::runtime_error("no such resistor");
  };
  const Case cases[] = {
      {"one resistor 1k to 2k", [&](dk::Net &n, double &) { resistor(n, n.n("e0"), 0) = 2e3; },
       true},
      {"nothing changed", [](dk::Net &, double &) {}, true},
      {"to 9.9 ohm", [&](dk::Net &n, double &) { resistor(n, n.n("e0"), 0) = 9.9; }, false},
      {"from 5 ohm", [&](dk::Net &n, double &) { resistor(n, n.n("vcc"), n.n("low")) = 20.0; },
       false},
      {"12 changed",
       [](dk::Net &n, double &) {
         for (int k = 0; k < 12; ++k) n.res[k].val *= 1.5;
       },
       true},
      {"13 changed",
       [](dk::Net &n, double &) {
         for (int k = 0; k < 13; ++k) n.res[k].val *= 1.5;
       },
       false},
      {"near-singular update", [&](dk::Net &n, double &) { resistor(n, n.n("iso"), 0) = 1e11; },
       false},
      {"NaN resistor",
       [](dk::Net &n, double &) { n.res[1].val = std::numeric_limits<double>::quiet_NaN(); }, false,
       false},
      {"other rate", [](dk::Net &, double &fs) { fs = 44100.0; }, false},
      {"capacitor value", [](dk::Net &n, double &) { n.caps[0].val *= 2; }, false},
      {"new node",
       [](dk::Net &n, double &) {
         // Adding and then removing a resistor leaves the resistor list as it was but registers
         // the new node "extra", so only the node count changes.
         n.r("iso", "extra", 1e3);
         n.res.pop_back();
       },
       false},
      {"resistor nodes", [](dk::Net &n, double &) { n.res[2].b = n.n("iso"); }, false},
      {"extra output", [](dk::Net &n, double &) { n.out("b0", "0"); }, false},
      {"source resistance", [](dk::Net &n, double &) { n.srcs[0].rs = 2e3; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dk::Net net = baseNet();
    dk::Compiler cc;
    ASSERT_TRUE(cc.compile(net, FS).ok);
    // Compiling the unchanged netlist again counts as one incremental update.
    ASSERT_TRUE(cc.compile(net, FS).ok);  // one incremental compile first
    ASSERT_EQ(cc.updates, 1);
    double fs = FS;
    c.change(net, fs);
    const dk::Sys sys = cc.compile(net, fs);
    EXPECT_EQ(sys.ok, c.ok);
    EXPECT_EQ(cc.valid, c.ok);
    if (c.ok) {
      EXPECT_EQ(cc.updates, c.incremental ? 2 : 0);
    }
    if (sys.ok) {
      dk::Compiler fresh;
      expectSameSystem(sys, fresh.compile(net, fs), 1e-10);
    }
  }
}

// Sixteen incremental updates in a row are accepted; the seventeenth change resets updates to 0
// through a fresh inversion, and the result must still match a fresh compile.
TEST(Compiler, InvertsAfreshAfterMaxUpdates) {
  dk::Net net = baseNet();
  dk::Compiler cc;
  cc.compile(net, FS);
  for (int k = 1; k <= 16; ++k) {
    net.res[0].val += 100.0;
    cc.compile(net, FS);
    EXPECT_EQ(cc.updates, k);
  }
  net.res[0].val += 100.0;
  const dk::Sys sys = cc.compile(net, FS);
  EXPECT_EQ(cc.updates, 0);
  dk::Compiler fresh;
  expectSameSystem(sys, fresh.compile(net, FS), 1e-10);
}

TEST(Compiler, SingularMatrixGivesNoSystem) {
  dk::Net bad;
  bad.r("a", "b", 1.0);  // a floating pair
  bad.port("a", "b");
  bad.out("a", "0");
  dk::Compiler cc;
  // A good compile first, so the test also shows that a failure clears the earlier valid state.
  ASSERT_TRUE(cc.compile(baseNet(), FS).ok);
  const dk::Sys sys = cc.compile(bad, FS);
  EXPECT_FALSE(sys.ok);
  EXPECT_FALSE(cc.valid);
  // A failed system still reports its node and port counts but leaves Mpi and the sY pattern
  // empty.
  EXPECT_EQ(sys.nN, 2);
  EXPECT_EQ(sys.nP, 1);
  EXPECT_TRUE(sys.Mpi.a.empty());
  EXPECT_TRUE(sys.sY.rowPtr.empty());
  // The next compile starts afresh.
  EXPECT_TRUE(cc.compile(baseNet(), FS).ok);
  EXPECT_EQ(cc.updates, 0);
  EXPECT_TRUE(cc.valid);
}

// Each case breaks one index or size in baseNet. compile must return a system that is not ok, and
// nodeVoltages must return all zeros with nodes + 1 entries (one entry when the node count is
// negative).
TEST(Compiler, MalformedNetlistsFailQuietly) {
  struct Case {
    const char *name;
    void (*spoil)(dk::Net &);
  } cases[] = {
      {"resistor node", [](dk::Net &n) { n.res[0].b = n.nodes + 1; }},
      {"port node", [](dk::Net &n) { n.ports[0].a = -1; }},
      {"output node", [](dk::Net &n) { n.outs[0].a = 99; }},
      {"input index", [](dk::Net &n) { n.srcs[0].in = -2; }},
      {"transconductance node",
       [](dk::Net &n) {
         n.vccs("b0", "0", "c0", "0", 1e-3);
         // Node index 1000 is far past the net's node count.
         n.vcs[0].d = 1000;
       }},
      {"current source",
       [](dk::Net &n) {
         n.isrcs.push_back({1, 0, -1, 1.0});
       }},
      {"inductor matrix size",
       [](dk::Net &n) {
         n.cpls.push_back({{{1, 0}, {2, 0}}, dk::Mat(1, 1)});
       }},
      {"empty inductor group",
       [](dk::Net &n) {
         n.cpls.push_back({{}, dk::Mat()});
       }},
      {"negative node count",
       [](dk::Net &n) {
         n = dk::Net();
         n.nodes = -3;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dk::Net net = baseNet();
    c.spoil(net);
    dk::Compiler cc;
    const dk::Sys sys = cc.compile(net, FS);
    EXPECT_FALSE(sys.ok);
    EXPECT_FALSE(cc.valid);
    const std::vector<double> v = dk::nodeVoltages(net, FS, {}, {}, {});
    // std::max clamps the negative node count of the last case, so the expected vector holds just
    // the ground entry.
    EXPECT_EQ(v, std::vector<double>(std::size_t(std::max(net.nodes, 0)) + 1, 0.0));
  }
}

TEST(Compiler, UnusableRateFailsQuietly) {
  // Zero, negative, NaN and infinite rates must each be rejected.
  for (double fs : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity()}) {
    dk::Compiler cc;
    EXPECT_FALSE(cc.compile(baseNet(), fs).ok) << fs;
    EXPECT_FALSE(cc.valid);
  }
}

// A 2x3 matrix is refused; an empty matrix inverts trivially and stays 0x0.
TEST(Compile, InvertRejectsNonSquare) {
  dk::Mat m(2, 3);
  EXPECT_FALSE(dk::invert(m));
  dk::Mat empty;
  EXPECT_TRUE(dk::invert(empty));
  EXPECT_EQ(empty.rows, 0);
}

TEST(Compile, IsolatedNodesAndInputCount) {
  dk::Net net;
  // Input index 2 with no sources on 0 and 1 still gives three inputs, so nU is the highest index
  // plus one.
  net.srcs.push_back({net.n("s"), 100.0, 2});
  net.c("s", "capOnly", 1e-6);
  net.port("portOnly", "0");
  net.out("capOnly", "0");
  dk::Compiler cc;
  const dk::Sys sys = cc.compile(net, FS);
  ASSERT_TRUE(sys.ok);
  EXPECT_EQ(sys.nU, 3);
  EXPECT_EQ(sys.Mxu.cols, 3);
  EXPECT_EQ(sys.Myu(0, 0), 0.0);
  EXPECT_EQ(sys.Myu(0, 1), 0.0);
  EXPECT_NEAR(sys.Myu(0, 2), 1.0, 1e-12);  // the floating capacitor follows its source node
  // The port-only node leaks to ground through 1e-12 S.
  EXPECT_NEAR(sys.Mpi(0, 0), -1e12, 1.0);
}

// Changing a resistor value keeps the topology equal. A NaN capacitor value makes b differ even
// from itself, which shows capacitor values are compared with ==.
TEST(Compile, SameTopoComparesEverythingButResistorValues) {
  const dk::Net a = baseNet();
  dk::Net b = a;
  b.res[4].val = 123.0;
  EXPECT_TRUE(dk::Compiler::sameTopo(a, b));
  b.caps[1].val = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(dk::Compiler::sameTopo(a, b));
  EXPECT_FALSE(dk::Compiler::sameTopo(b, b));
}

TEST(Csr, DenseCopyRule) {
  struct Case {
    int cols, nonZero;
    bool dense;
  } cases[] = {{8, 5, true}, {8, 4, false}, {10, 6, true}, {10, 5, false}, {7, 7, false}};
  for (const Case &c : cases) {
    dk::Sys::Csr s;
    s.rowPtr = {0, c.nonZero};
    std::vector<double> x(c.cols);
    double want = 0.0;
    for (int k = 0; k < c.nonZero; ++k) {
      s.col.push_back(k);
      s.val.push_back(1.0 + k);
    }
    for (int k = 0; k < c.cols; ++k) {
      x[k] = 0.5 * k - 1.0;
      if (k < c.nonZero) want += (1.0 + k) * x[k];
    }
    // fin is called after the entries are filled; apply must give the same dot product on either
    // path.
    s.fin(c.cols, true);
    EXPECT_EQ(s.dense, c.dense) << c.cols << " " << c.nonZero;
    EXPECT_EQ(s.full.size(), c.dense ? std::size_t(4 * c.cols) : 0u);  // one row padded to four
    double y = 0.0;
    s.apply(x.data(), &y);
    EXPECT_DOUBLE_EQ(y, want);
    // With false as the second argument, no dense copy is kept.
    s.fin(c.cols, false);
    EXPECT_FALSE(s.dense);
  }
}

TEST(NodeVoltages, EmptyNetIsGroundOnly) {
  const std::vector<double> v = dk::nodeVoltages(dk::Net(), FS, {}, {}, {});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], 0.0);
}

// 1 V through 1k + 1k + 2k gives 0.25 mA, so top = 1 - 0.25 = 0.75 V and mid = 0.5 V. The circuit
// is linear, so doubling the input doubles every node.
TEST(NodeVoltages, ResistiveDividerScalesWithInput) {
  dk::Net net;
  net.srcs.push_back({net.n("top"), 1e3, 0});
  net.r("top", "mid", 1e3);
  net.r("mid", "0", 2e3);
  net.out("mid", "0");
  const std::vector<double> one = dk::nodeVoltages(net, FS, {}, {1.0}, {});
  const std::vector<double> two = dk::nodeVoltages(net, FS, {}, {2.0}, {});
  // Node 0 is ground, so two named nodes give three entries.
  ASSERT_EQ(one.size(), 3u);
  EXPECT_NEAR(one[net.names.at("top")], 0.75, 1e-12);
  EXPECT_NEAR(one[net.names.at("mid")], 0.5, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(two[k], 2.0 * one[k], 1e-12);
  EXPECT_EQ(net.outs.size(), 1u);
}

// nodeVoltages, given the state from before a step, that step's inputs and the runner's device
// currents afterwards, must reproduce both outputs. This is checked on every 50th sample.
TEST(NodeVoltages, AgreeWithRunnerOutputs) {
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dktest::DevPar par;
  dk::Net net = dktest::ceChain(2, devs, groups, &par);
  // The second output is the base-emitter voltage of stage 1, next to the chain's own output at
  // collector c1.
  net.out("b1", "e1");
  dk::Compiler cc;
  dk::Runner run;
  run.devs = devs;
  run.groupOf = groups;
  run.fn = dktest::devFn;
  run.set(cc.compile(net, FS));
  for (int n = 0; n < 300; ++n) {
    const std::vector<double> xBefore = run.x;
    const std::vector<double> u = {0.01 * std::sin(0.1 * n), 9.0};
    double y[2];
    run.step(u.data(), y);
    if (n % 50 != 49) continue;
    const std::vector<double> v = dk::nodeVoltages(net, FS, xBefore, u, run.i);
    ASSERT_EQ(v.size(), std::size_t(net.nodes) + 1);
    EXPECT_NEAR(v[net.names.at("c1")], y[0], 1e-9);
    EXPECT_NEAR(v[net.names.at("b1")] - v[net.names.at("e1")], y[1], 1e-9);
  }
}

}  // namespace
