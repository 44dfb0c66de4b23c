#include "circuit/dk.h"
#include "circuits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double FS = 48000.0;
constexpr double PI = 3.14159265358979323846;

// Gaussian elimination with partial pivoting for the reference solutions.
std::vector<double> solveDense(std::vector<std::vector<double>> a, std::vector<double> b) {
  const int n = int(b.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int r = k + 1; r < n; ++r)
      if (std::fabs(a[r][k]) > std::fabs(a[p][k])) p = r;
    std::swap(a[k], a[p]);
    std::swap(b[k], b[p]);
    for (int r = k + 1; r < n; ++r) {
      const double l = a[r][k] / a[k][k];
      for (int c = k; c < n; ++c) a[r][c] -= l * a[k][c];
      b[r] -= l * b[k];
    }
  }
  std::vector<double> x(n);
  for (int k = n - 1; k >= 0; --k) {
    double s = b[k];
    for (int c = k + 1; c < n; ++c) s -= a[k][c] * x[c];
    x[k] = s / a[k][k];
  }
  return x;
}

// Trapezoidal capacitor: current i_n = g (v_n - v_{n-1}) - i_{n-1}.
struct TrapCap {
  double g = 0.0, vPrev = 0.0, iPrev = 0.0;
  double current(double v) const { return g * (v - vPrev) - iPrev; }
  void accept(double v) {
    iPrev = current(v);
    vPrev = v;
  }
};

dk::Runner makeRunner(const dk::Net &net, const std::vector<dk::Dev> &devs,
                      const std::vector<int> &groups) {
  dk::Runner run;
  run.devs = devs;
  run.groupOf = groups;
  run.fn = dktest::devFn;
  dk::Compiler cc;
  run.set(cc.compile(net, FS));
  return run;
}

// u through 1 kOhm into node o; antiparallel diodes and 10 nF from o to ground.
TEST(Runner, DiodeClipperMatchesScalarNewton) {
  const double R = 1e3, C = 10e-9;
  const dktest::DevPar par;
  dk::Net net;
  net.srcs.push_back({net.n("o"), R, 0});
  net.c("o", "0", C);
  const int p = net.port("o", "0");
  net.out("o", "0");
  for (const double tol : {1e-5, 1e-11}) {
    SCOPED_TRACE(tol);
    dk::Runner run;
    run.devs = {dktest::makeDev(dktest::DIODE_PAIR, p, 1, &par)};
    run.fn = dktest::devFn;
    run.tol = tol;
    dk::Compiler cc;
    run.set(cc.compile(net, FS));

    TrapCap cap;
    cap.g = 2.0 * C * FS;
    double v = 0.0, worst = 0.0, peak = 0.0;
    for (int n = 0; n < 2000; ++n) {
      const double u = 4.0 * std::sin(2.0 * PI * 1000.0 * n / FS);
      for (int it = 0; it < 100; ++it) {
        double id[1], J[1];
        dk::Dev d = dktest::makeDev(dktest::DIODE_PAIR, 0, 1, &par);
        dktest::devFn(d, &v, id, J);
        const double f = (u - v) / R - cap.current(v) - id[0];
        const double df = -1.0 / R - cap.g - J[0];
        const double step = -f / df;
        v += std::max(-0.2, std::min(0.2, step));
        if (std::fabs(step) < 1e-14) break;
      }
      cap.accept(v);
      double y = 0.0;
      run.step(&u, &y);
      worst = std::max(worst, std::fabs(y - v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(worst, std::max(2.0 * tol, 1e-9));
    EXPECT_GT(peak, 0.5);  // the diodes did clip the 4 V drive
    EXPECT_LT(peak, 1.0);
  }
}

// Reference for one common-emitter stage of dktest::ceChain: nodal equations of its
// six nodes written out by hand, Newton with a finite-difference Jacobian.
struct StageReference {
  const dktest::DevPar *par;
  TrapCap cin, ce, cc;
  std::vector<double> v = std::vector<double>(6, 0.0);  // in, vcc, b, c, e, x
  double vc() const { return v[3]; }

  std::vector<double> residual(const std::vector<double> &n, double u0, double u1) const {
    const double in = n[0], vcc = n[1], b = n[2], c = n[3], e = n[4], x = n[5];
    double port[2] = {b - e, b - c}, i[2], J[4];
    dk::Dev d = dktest::makeDev(dktest::BJT_NPN, 0, 2, par);
    dktest::devFn(d, port, i, J);
    const double ib = i[0] + i[1], ic = -i[1];
    const double iCin = cin.current(in - b), iCe = ce.current(x), iCc = cc.current(c);
    return {(u0 - in) / 1e3 - iCin,
            (u1 - vcc) / 1.0 - (vcc - b) / 47e3 - (vcc - c) / 4.7e3,
            iCin + (vcc - b) / 47e3 - b / 10e3 - ib,
            (vcc - c) / 4.7e3 - ic - iCc,
            ib + ic - e / 1e3 - (e - x) / 220.0,
            (e - x) / 220.0 - iCe};
  }

  void step(double u0, double u1) {
    const int N = int(v.size());
    for (int it = 0; it < 200; ++it) {
      const std::vector<double> f = residual(v, u0, u1);
      std::vector<std::vector<double>> J(N, std::vector<double>(N));
      for (int c = 0; c < N; ++c) {
        std::vector<double> hi = v, lo = v;
        hi[c] += 1e-7;
        lo[c] -= 1e-7;
        const std::vector<double> fh = residual(hi, u0, u1), fl = residual(lo, u0, u1);
        for (int r = 0; r < N; ++r) J[r][c] = (fh[r] - fl[r]) / 2e-7;
      }
      std::vector<double> rhs(N);
      for (int r = 0; r < N; ++r) rhs[r] = -f[r];
      const std::vector<double> dx = solveDense(J, rhs);
      double big = 0.0;
      for (int k = 0; k < N; ++k) {
        v[k] += std::max(-0.1, std::min(0.1, dx[k]));
        big = std::max(big, std::fabs(dx[k]));
      }
      if (big < 1e-13) break;
    }
    cin.accept(v[0] - v[2]);
    ce.accept(v[5]);
    cc.accept(v[3]);
  }
};

struct Settings {
  const char *name;
  void (*apply)(dk::Runner &);
};

class TransistorStage : public ::testing::TestWithParam<Settings> {};

TEST_P(TransistorStage, MatchesNodalNewton) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(1, devs, groups, &par);
  // The default tolerance bounds the port residual; the stage's gain carries that
  // to the collector. The tight tolerance shows the equations agree.
  struct Tol {
    double tol, limit;
  };
  for (const Tol t : {Tol{1e-5, 5e-3}, Tol{1e-10, 1e-6}}) {
    SCOPED_TRACE(t.tol);
    dk::Runner run;
    run.devs = devs;
    run.groupOf = groups;
    run.fn = dktest::devFn;
    run.tol = t.tol;
    GetParam().apply(run);
    dk::Compiler cc;
    run.set(cc.compile(net, FS));

    StageReference ref{&par, {}, {}, {}};
    ref.cin.g = 2.0 * 1e-6 * FS;
    ref.ce.g = 2.0 * 10e-6 * FS;
    ref.cc.g = 2.0 * 1e-9 * FS;
    double worst = 0.0, lo = 1e9, hi = -1e9;
    for (int n = 0; n < 3000; ++n) {
      const double u1 = 9.0 * std::min(1.0, n / 200.0);
      const double u0 = n < 1000 ? 0.0 : 0.05 * std::sin(2.0 * PI * 700.0 * n / FS);
      ref.step(u0, u1);
      const double u[2] = {u0, u1};
      double y = 0.0;
      run.step(u, &y);
      worst = std::max(worst, std::fabs(y - ref.vc()));
      if (n > 2000) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    }
    EXPECT_LT(worst, t.limit);
    EXPECT_GT(hi - lo, 1.5);  // the stage amplifies the 0.1 V peak-to-peak input
  }
}

// A drive whose change per sample is far below the absolute tolerance is still
// solved to a small fraction of the swing it causes: neither the prediction nor
// the previous sample (prediction off) may be accepted as they stand.
TEST(Runner, TinyDriveIsSolvedToAFractionOfItsSwing) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(1, devs, groups, &par);
  for (const bool predict : {true, false}) {
    SCOPED_TRACE(predict);
    dk::Runner run = makeRunner(net, devs, groups);
    run.predict = predict;
    // The reference twice: driven, and undriven to tell the swing from the
    // slow settling of the coupling capacitors.
    StageReference ref{&par, {}, {}, {}};
    ref.cin.g = 2.0 * 1e-6 * FS;
    ref.ce.g = 2.0 * 10e-6 * FS;
    ref.cc.g = 2.0 * 1e-9 * FS;
    StageReference still = ref;
    double worst = 0.0, swing = 0.0;
    for (int n = 0; n < 3000; ++n) {
      const double u1 = 9.0 * std::min(1.0, n / 200.0);
      const double u0 = n < 1000 ? 0.0 : 1e-5 * std::sin(2.0 * PI * 700.0 * n / FS);
      ref.step(u0, u1);
      still.step(0.0, u1);
      const double u[2] = {u0, u1};
      double y = 0.0;
      run.step(u, &y);
      if (n > 2000) {
        worst = std::max(worst, std::fabs(y - ref.vc()));
        swing = std::max(swing, std::fabs(ref.vc() - still.vc()));
      }
    }
    ASSERT_GT(swing, 1e-5);  // the stage amplifies the drive
    EXPECT_LT(worst, 1e-3 * swing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TransistorStage,
    ::testing::Values(Settings{"default", [](dk::Runner &) {}},
                      Settings{"dampedWhole", [](dk::Runner &r) { r.dampWhole = true; }},
                      Settings{"chordAll", [](dk::Runner &r) { r.chordAll = true; }},
                      Settings{"chordStep",
                               [](dk::Runner &r) {
                                 r.chordStep = true;
                                 r.chordMin = 1;
                               }},
                      Settings{"sparseOnly", [](dk::Runner &r) { r.allowDense = false; }}),
    [](const ::testing::TestParamInfo<Settings> &info) { return std::string(info.param.name); });

// A port across 1 kOhm fed by a constant 0.1 A: Newton wants a 100 V step at once.
struct BigStep : ::testing::Test {
  dktest::DevPar par;
  dk::Runner run;
  void SetUp() override {
    par.is = 0.1;
    dk::Net net;
    net.r("a", "0", 1e3);
    const int p = net.port("a", "0");
    net.out("a", "0");
    run = makeRunner(net, {dktest::makeDev(dktest::CONST_CURRENT, p, 1, &par)}, {0});
  }
};

TEST_F(BigStep, NewtonStepLimitedToMaxStep) {
  run.evaluate(0);
  EXPECT_DOUBLE_EQ(run.q[0], 100.0);
  run.maxIter = 1;
  for (double limit : {30.0, 10.0}) {
    run.maxStep = limit;
    const double before = run.v[0];
    EXPECT_NEAR(run.solveGroup(0), 100.0 - before, 1e-9);
    EXPECT_NEAR(run.v[0], before + limit, 1e-9);
  }
}

TEST_F(BigStep, RescuePhaseReachesSolutionAndRestoresSettings) {
  run.maxIter = 1;
  run.maxSweeps = 1;
  run.maxWhole = 1;
  double y = 0.0;
  run.step(nullptr, &y);
  EXPECT_NEAR(y, 100.0, 1e-9);
  EXPECT_EQ(run.maxIter, 1);
  EXPECT_EQ(run.maxStep, 30.0);
  EXPECT_FALSE(run.damp);
}

TEST_F(BigStep, ConvergedGroupIsLeftAlone) {
  run.v[0] = 100.0 + 4e-6;
  run.evaluate(0);
  run.maxIter = 1;
  EXPECT_NEAR(run.solveGroup(0), 4e-6, 1e-12);
  EXPECT_EQ(run.v[0], 100.0 + 4e-6);
}

TEST_F(BigStep, DivergenceEndsTheCallAtOnce) {
  par.is = 1e30;
  run.evaluate(0);
  EXPECT_GE(run.solveGroup(0), 1e30);
  EXPECT_EQ(run.v[0], 0.0);
}

// A leaky diode pair started at 30 V carries about 1e14 A; the running sum in q must
// not keep the rounding of that swing once Newton has brought the port back.
TEST(Runner, PortTargetStaysExactAfterHugeCurrentSwing) {
  dktest::DevPar par;
  par.is = 1e-6;
  dk::Net net;
  net.srcs.push_back({net.n("a"), 1e3, 0});
  const int p = net.port("a", "0");
  net.out("a", "0");
  dk::Runner run = makeRunner(net, {dktest::makeDev(dktest::DIODE_PAIR, p, 1, &par)}, {0});
  run.p0[0] = 2.0;  // as if u[0] = 2 V
  run.q[0] = 2.0;
  run.v[0] = 30.0;
  run.evaluate(0);
  run.maxIter = 100;
  run.tol = 1e-12;
  run.solveGroup(0);
  EXPECT_NEAR(run.q[0], run.p0[0] + run.Mpi(0, 0) * run.i[0], 1e-12);
  EXPECT_NEAR(run.v[0], run.q[0], 1e-12);
  EXPECT_GT(run.v[0], 0.1);
  EXPECT_LT(run.v[0], 0.5);
}

TEST(Runner, OneGroupSlotsShareDevicesNotStorage) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(2, devs, groups, &par);
  dk::Runner run = makeRunner(net, devs, {});
  ASSERT_EQ(run.devsOf.size(), 2u);
  EXPECT_EQ(run.devsOf[0], run.devsOf[1]);
  EXPECT_EQ(run.portsOf[0], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(run.portsOf[0], run.portsOf[1]);
  EXPECT_NE(run.lu[0].data(), run.lu[1].data());
  EXPECT_EQ(run.lu[1].size(), 16u);

  dk::Runner split = makeRunner(net, devs, {1, 0});
  ASSERT_EQ(split.devsOf.size(), 3u);
  EXPECT_EQ(split.portsOf[0], (std::vector<int>{2, 3}));
  EXPECT_EQ(split.portsOf[1], (std::vector<int>{0, 1}));
  EXPECT_EQ(split.portsOf[2], (std::vector<int>{0, 1, 2, 3}));
}

// A six-stage transistor chain in slots of 6, 4 and 2 ports (and all 12), both
// junctions of every transistor described for the step limits.
void loadChain(dk::Runner &run, const dk::Net &net, const std::vector<dk::Dev> &devs, int sweeps,
               double rate) {
  run.devs = devs;
  run.groupOf = {0, 0, 0, 1, 1, 2};
  run.fn = dktest::devFn;
  run.junctionFn = [](const dk::Dev &, dk::Junction *j) {
    for (int k = 0; k < 2; ++k)
      j[k] = {dktest::VT, dktest::VT * std::log(dktest::VT / (std::sqrt(2.0) * 1e-14)), 1.0};
  };
  run.maxSweeps = sweeps;
  dk::Compiler cc;
  run.set(cc.compile(net, rate));
}

// The bookkeeping takes a slot whose ports are one consecutive run four ports at a
// time and any other slot port by port: both must take the same steps, to the bit,
// through junction limiting, the whole-system phase and its damped form.
TEST(Runner, PortRunsTakeTheStepsOfPortLists) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(6, devs, groups, &par);
  struct Mode {
    int sweeps;
    bool damped;
  };
  for (const Mode mode : {Mode{8, false}, Mode{1, false}, Mode{1, true}}) {
    SCOPED_TRACE(mode.sweeps + 10 * mode.damped);
    dk::Runner runs, lists;
    for (dk::Runner *run : {&runs, &lists}) {
      loadChain(*run, net, devs, mode.sweeps, FS);
      run->dampWhole = mode.damped;
    }
    ASSERT_EQ(runs.runFirst, (std::vector<int>{0, 6, 10, 0, 6}));
    std::fill(lists.runFirst.begin(), lists.runFirst.end(), -1);
    for (int n = 0; n < 2000; ++n) {
      // The supply comes up in a few samples and a 2 V square wave drives the
      // first base: Newton steps far into forward bias.
      const double u[2] = {(n / 40) % 2 ? 2.0 : -2.0, 9.0 * std::min(1.0, n / 5.0)};
      double y[2] = {0.0, 0.0};
      runs.step(u, &y[0]);
      lists.step(u, &y[1]);
      ASSERT_EQ(y[0], y[1]) << n;
      ASSERT_EQ(runs.v, lists.v) << n;
    }
    EXPECT_EQ(runs.stats.evaluations, lists.stats.evaluations);
    EXPECT_EQ(runs.stats.wholeSystem, lists.stats.wholeSystem);
    if (mode.sweeps == 1) {
      EXPECT_GT(runs.stats.wholeSystem, 0);
    }
  }
}

// Two runners stepped side by side take the steps each takes alone: the same
// outputs, voltages and work to the bit, also where one of them needs the
// whole-system phase or its drive differs from the other's.
TEST(Runner, PairTakesTheStepsOfEachAlone) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(6, devs, groups, &par);
  struct Mode {
    int sweeps;
    double rate1;  // the second runner's rate: at FS it holds the first one's system
  };
  for (const Mode mode : {Mode{8, FS}, Mode{1, FS}, Mode{8, 2 * FS}}) {
    SCOPED_TRACE(mode.sweeps + 10 * (mode.rate1 != FS));
    dk::Runner pair[2], alone[2];
    for (int k = 0; k < 4; ++k)
      loadChain(k < 2 ? pair[k] : alone[k - 2], net, devs, mode.sweeps, k % 2 ? mode.rate1 : FS);
    for (int n = 0; n < 2000; ++n) {
      // A 2 V square wave on one, a slower sine on the other; the supply comes up
      // in a few samples.
      const double supply = 9.0 * std::min(1.0, n / 5.0);
      const double u[2][2] = {{(n / 40) % 2 ? 2.0 : -2.0, supply},
                              {0.3 * std::sin(0.01 * n), supply}};
      double yp[2][2] = {}, ya[2][2] = {};
      dk::stepPair(pair[0], u[0], yp[0], pair[1], u[1], yp[1]);
      for (int c = 0; c < 2; ++c) alone[c].step(u[c], ya[c]);
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(yp[c][0], ya[c][0]) << n << " " << c;
        ASSERT_EQ(pair[c].v, alone[c].v) << n << " " << c;
        ASSERT_EQ(pair[c].x, alone[c].x) << n << " " << c;
      }
    }
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(pair[c].stats.evaluations, alone[c].stats.evaluations);
      EXPECT_EQ(pair[c].stats.wholeSystem, alone[c].stats.wholeSystem);
      EXPECT_EQ(pair[c].looseAt, alone[c].looseAt);
    }
    if (mode.sweeps == 1) {
      EXPECT_GT(alone[0].stats.wholeSystem, 0);
    }
    EXPECT_EQ(pair[0].twinSame, mode.rate1 == FS);
  }
}

TEST(Runner, OnlyConsecutivePortsMakeARun) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(3, devs, groups, &par);
  dk::Runner run = makeRunner(net, devs, {1, 0, 1});
  ASSERT_EQ(run.portsOf[1], (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(run.runFirst, (std::vector<int>{2, -1, 0}));
}

TEST(Runner, MalformedDevicesAreLeftOut) {
  const dktest::DevPar par;
  dk::Net net;
  net.r("a", "0", 1e3);
  net.port("a", "0");
  net.out("a", "0");
  dk::Runner run = makeRunner(
      net,
      {dktest::makeDev(dktest::OPEN, 0, 0, &par), dktest::makeDev(dktest::OPEN, 0, 2, &par),
       dktest::makeDev(dktest::OPEN, -1, 1, &par)},
      {0, -3, 5});
  EXPECT_EQ(run.devsOf.back().size(), 0u);
  double y = 1.0;
  run.step(nullptr, &y);
  EXPECT_EQ(y, 0.0);
}

TEST(Runner, SetKeepsStateWhenShapeUnchanged) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  dk::Net net = dktest::ceChain(1, devs, groups, &par);
  dk::Compiler cc;
  dk::Runner run;
  run.devs = devs;
  run.groupOf = groups;
  run.fn = dktest::devFn;
  run.set(cc.compile(net, FS));
  const double u[2] = {0.0, 9.0};
  double y;
  for (int n = 0; n < 100; ++n) run.step(u, &y);
  const std::vector<double> x = run.x, v = run.v, i = run.i;

  net.res[0].val *= 1.1;
  run.set(cc.compile(net, FS));
  EXPECT_EQ(run.x, x);
  EXPECT_EQ(run.v, v);
  EXPECT_EQ(run.i, i);
  EXPECT_EQ(run.vPrevS, v);

  net.c("c0", "0", 1e-9);  // one more state, same ports
  run.set(cc.compile(net, FS));
  EXPECT_EQ(run.x, std::vector<double>(x.size() + 1, 0.0));
  EXPECT_EQ(run.v, v);

  net.port("c0", "0");  // one more port
  run.set(cc.compile(net, FS));
  EXPECT_EQ(run.v, std::vector<double>(3, 0.0));
  EXPECT_EQ(run.i, std::vector<double>(3, 0.0));
}

// Port fed straight from u[0]; the device draws no current.
TEST(Runner, ClampedIntegrators) {
  const dktest::DevPar par;
  dk::Net net;
  net.srcs.push_back({net.n("a"), 1.0, 0});
  const int p = net.port("a", "0");
  dk::Dev d = dktest::makeDev(dktest::OPEN, p, 1, &par);
  d.integ = true;
  d.nAcc = 1;
  d.lim[0] = 0.001;
  dk::Runner run;
  run.devs = {d};
  run.fn = dktest::devFn;
  dk::Compiler cc;
  run.set(cc.compile(net, 1000.0));
  EXPECT_EQ(run.integList, std::vector<int>{0});
  EXPECT_DOUBLE_EQ(run.devs[0].halfT, 0.0005);
  const double u = 1.0;
  run.step(&u, nullptr);
  EXPECT_NEAR(run.devs[0].acc[0], 0.0005, 1e-15);
  for (int n = 2; n <= 5; ++n) {
    run.step(&u, nullptr);
    EXPECT_DOUBLE_EQ(run.devs[0].acc[0], 0.001);
    EXPECT_NEAR(run.devs[0].sum, 0.0005 + 0.001 * (n - 1), 1e-15);
    EXPECT_EQ(run.devs[0].vPrev, 1.0);
  }
}

TEST(Runner, ProbesRecordCapacitorCurrent) {
  const double R = 1e3;
  dk::Net net;
  net.srcs.push_back({net.n("o"), R, 0});
  net.c("o", "0", 1e-6);
  net.c("o", "0", 2e-6);
  net.out("o", "0");
  dk::Runner run;
  run.probe = {1, 0};
  dk::Compiler cc;
  run.set(cc.compile(net, FS));
  for (int n = 0; n < 50; ++n) {
    const double u = 1.0;
    double y = 0.0;
    run.step(&u, &y);
    ASSERT_EQ(run.probeI.size(), 2u);
    EXPECT_NEAR(run.probeI[0] + run.probeI[1], (u - y) / R, 1e-12);
    EXPECT_NEAR(run.probeI[0], 2.0 * run.probeI[1], 1e-12);
  }
}

TEST(Runner, FailedCompileIsNotLoaded) {
  dk::Net net;
  net.srcs.push_back({net.n("o"), 1e3, 0});
  net.c("o", "0", 1e-6);
  net.out("o", "0");
  dk::Runner run;
  dk::Compiler cc;
  run.set(cc.compile(net, FS));
  dk::Net bad;
  bad.r("a", "b", 1.0);
  bad.port("a", "b");
  run.set(cc.compile(bad, FS));
  EXPECT_EQ(run.nS, 1);
  EXPECT_EQ(run.nP, 0);
  const double u = 1.0;
  double y = 0.0;
  run.step(&u, &y);
  EXPECT_GT(y, 0.0);
}

TEST(Runner, DevicesWithoutFunctionAreLeftOut) {
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(1, devs, groups, &par);
  dk::Runner run;
  run.devs = devs;
  dk::Compiler cc;
  run.set(cc.compile(net, FS));
  EXPECT_TRUE(run.devsOf.back().empty());
  const double u[2] = {0.0, 9.0};
  double y = 0.0;
  run.step(u, &y);
  EXPECT_TRUE(std::isfinite(y));
}

TEST(Runner, EmptyRunnerStepsQuietly) {
  dk::Runner run;
  run.step(nullptr, nullptr);
  run.set(dk::Sys{});
  run.step(nullptr, nullptr);
  EXPECT_TRUE(run.x.empty());
}

}  // namespace

// Diode pair fed with 10 V through 1 kOhm: the first Newton step from 0 V asks for
// about 10 V across the junction. A described junction cuts it to the junction's
// logarithmic scale, and the solution is the same as without the description.
struct JunctionLimit : ::testing::Test {
  dktest::DevPar par;
  static void describe(const dk::Dev &, dk::Junction *j) {
    j[0].vt = dktest::VT;
    j[0].vcrit = dktest::VT * std::log(dktest::VT / (std::sqrt(2.0) * 1e-14));
    j[0].sign = 1.0;
  }
  dk::Runner build(bool limited) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1e3, 0});
    const int p = net.port("a", "0");
    net.out("a", "0");
    dk::Runner run;
    run.devs = {dktest::makeDev(dktest::DIODE_PAIR, p, 1, &par)};
    run.fn = dktest::devFn;
    run.junctionFn = limited ? describe : nullptr;
    dk::Compiler cc;
    run.set(cc.compile(net, FS));
    run.p0[0] = 10.0;
    run.refreshQ();
    return run;
  }
};

TEST_F(JunctionLimit, NewtonStepIntoForwardBiasIsCut) {
  dk::Runner free = build(false), cut = build(true);
  EXPECT_EQ(cut.junction[0].vt, dktest::VT);
  free.maxIter = cut.maxIter = 1;
  free.solveGroup(0);
  cut.solveGroup(0);
  EXPECT_GT(free.v[0], 5.0);
  // From reverse bias the step lands where the junction current is about the
  // one the step asked for at the old slope: vt log(v / vt).
  EXPECT_NEAR(cut.v[0], dktest::VT * std::log(free.v[0] / dktest::VT), 1e-12);
  // From forward bias it moves by vt log(1 + step / vt).
  const double from = cut.v[0];
  free.v[0] = from;
  free.evaluate(0);
  free.solveGroup(0);
  cut.solveGroup(0);
  EXPECT_NEAR(cut.v[0], from + dktest::VT * std::log(1 + (free.v[0] - from) / dktest::VT), 1e-12);
}

TEST_F(JunctionLimit, SolutionIsUnchanged) {
  dk::Runner free = build(false), cut = build(true);
  for (dk::Runner *run : {&free, &cut}) {
    run->tol = 1e-12;
    run->maxIter = 200;
    run->solveGroup(0);
  }
  EXPECT_NEAR(cut.v[0], free.v[0], 1e-11);
  EXPECT_GT(cut.v[0], 0.5);
  EXPECT_LT(cut.v[0], 1.0);
}

// A port that follows the input: the prediction factor fitted to its changes is 1
// on a ramp (the prediction continues it exactly) and below 0 (used as 0: keep the
// last value) when the changes alternate.
TEST(Runner, PredictionFactorFitsTheChanges) {
  const dktest::DevPar par;
  dk::Net net;
  net.srcs.push_back({net.n("a"), 1.0, 0});
  const int p = net.port("a", "0");
  net.out("a", "0");
  for (bool ramp : {true, false}) {
    dk::Runner run = makeRunner(net, {dktest::makeDev(dktest::OPEN, p, 1, &par)}, {0});
    double y = 0.0;
    for (int n = 0; n < 40; ++n) {
      const double u = ramp ? 0.01 * n : (n % 2 ? 1.0 : -1.0);
      run.step(&u, &y);
    }
    const double a = run.arXY[0] / run.arXX[0];
    if (ramp)
      EXPECT_NEAR(a, 1.0, 1e-9);
    else
      EXPECT_LT(a, 0.0);
  }
}

// A port that follows a sampled sine: its changes obey c[n] = 2 cos(w) c[n-1] -
// c[n-2], so once the two-change fit has learned them the prediction lands on the
// solution and most samples need no Newton step (only when the errors that the
// accepted samples carry within the tolerance have added up). A one-factor
// continuation would miss by about w^2 times the amplitude, far above the
// tolerance, and need a step in every sample.
TEST(Runner, TwoChangeFitPredictsASine) {
  const dktest::DevPar par;
  dk::Net net;
  net.srcs.push_back({net.n("a"), 1.0, 0});
  const int p = net.port("a", "0");
  net.out("a", "0");
  dk::Runner run = makeRunner(net, {dktest::makeDev(dktest::OPEN, p, 1, &par)}, {0});
  const double w = 0.05;
  double y = 0.0;
  int n = 0;
  // Long enough for the sums to forget the start from rest (0.9^300 ~ 2e-14).
  for (; n < 300; ++n) {
    const double u = std::sin(w * n);
    run.step(&u, &y);
  }
  run.stats = dk::SolveStats();
  for (; n < 500; ++n) {
    const double u = std::sin(w * n);
    run.step(&u, &y);
  }
  // One evaluation at the prediction per sample, and one more per Newton step.
  EXPECT_LT(run.stats.evaluations, run.stats.samples * 3 / 2);
  EXPECT_GT(w * w, 100 * run.tol);
}

// Two diode pairs in groups of their own, one behind the other: when both
// conduct, each group's move shifts the other's residual. Loud noise teaches the first
// sweep to stop such groups short of the tolerance (the next sweep steps them
// again anyway); every accepted sample must still be converged, and the
// outputs must follow a solution at a tight tolerance.
TEST(Runner, FirstSweepStoppedShortStillConverges) {
  const dktest::DevPar par;
  dk::Net net;
  net.srcs.push_back({net.n("in"), 1.0, 0});
  net.r("in", "a", 1e3);
  net.r("a", "b", 1e3);
  net.c("b", "0", 100e-9);
  const int p1 = net.port("a", "0");
  const int p2 = net.port("b", "0");
  net.out("a", "0");
  net.out("b", "0");
  const std::vector<dk::Dev> devs = {dktest::makeDev(dktest::DIODE_PAIR, p1, 1, &par),
                                     dktest::makeDev(dktest::DIODE_PAIR, p2, 1, &par)};
  dk::Runner run = makeRunner(net, devs, {0, 1});
  run.dampWhole = true;
  run.check = true;
  dk::Runner tight = makeRunner(net, devs, {0, 1});
  tight.tol = 1e-11;
  tight.predict = false;
  std::uint64_t seed = 12345;
  double worst = 0.0, loosest = 0.0;
  for (int n = 0; n < 4000; ++n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double u = 4.0 * (double(seed >> 11) / 9007199254740992.0 - 0.5);
    double y[2], ref[2];
    run.step(&u, y);
    tight.step(&u, ref);
    for (int k = 0; k < 2; ++k) worst = std::max(worst, std::fabs(y[k] - ref[k]));
    for (double l : run.looseAt) loosest = std::max(loosest, l);
  }
  EXPECT_GT(loosest, 10 * run.tol);  // the first sweep did stop groups short
  EXPECT_EQ(run.stats.aboveTol, 0);
  EXPECT_LT(run.stats.worstResidual, run.tol);
  EXPECT_EQ(run.stats.wholeSystem, 0);
  EXPECT_EQ(tight.stats.unconverged, 0);
  EXPECT_LT(worst, 1e-4);
}
