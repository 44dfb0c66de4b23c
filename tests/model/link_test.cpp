// Two amplifiers with their gain-reduction lines joined, against one netlist
// that holds both units with the line "B" as one node, solved far tighter.

#include "circuit/compile.h"
#include "model/amp.h"
#include "model/devices.h"
#include "model/netlist.h"
#include "settled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double FS = 48000;
constexpr double PI = 3.141592653589793;

// Both units of one setting in one netlist: the right unit's nodes follow the
// left's, except ground and "B", which they share; its audio input is input 3.
struct JoinedUnits {
  u76::Built left, right;
  dk::Runner runner;

  JoinedUnits(const u76::Core &settled) {
    u76::buildInto(left, settled.parts, settled.setting);
    u76::buildInto(right, settled.parts, settled.setting);
    dk::Net net = left.net;
    const int lineL = left.net.names.at("B"), lineR = right.net.names.at("B");
    std::vector<int> map(static_cast<std::size_t>(right.net.nodes) + 1, 0);
    int next = net.nodes;
    for (int k = 1; k <= right.net.nodes; ++k) map[k] = k == lineR ? lineL : ++next;
    net.nodes = next;
    for (const dk::Net::R2 &r : right.net.res) net.r(map[r.a], map[r.b], r.val);
    for (const dk::Net::R2 &c : right.net.caps) net.c(map[c.a], map[c.b], c.val);
    for (const dk::Net::Src &s : right.net.srcs)
      net.srcs.push_back({map[s.node], s.rs, s.in == 0 ? 3 : s.in});
    for (const dk::Net::VC &g : right.net.vcs)
      net.vccs(map[g.a], map[g.b], map[g.c], map[g.d], g.g);
    const int portsL = static_cast<int>(net.ports.size());
    for (const dk::Net::Port &p : right.net.ports) net.port(map[p.a], map[p.b]);
    for (const dk::Net::Out &o : right.net.outs) net.out(map[o.a], map[o.b]);

    runner.devs = left.devs;
    for (dk::Dev d : right.devs) {
      d.port0 += portsL;
      runner.devs.push_back(d);
    }
    runner.groupOf = left.groups;
    runner.groupOf.insert(runner.groupOf.end(), right.groups.begin(), right.groups.end());
    runner.fn = u76::devFn;
    runner.junctionFn = u76::junctions;
    runner.dampWhole = true;
    runner.tol = 1e-9;
    runner.maxIter = 50;
    dk::Compiler compiler;
    dk::Sys sys;
    EXPECT_TRUE(compiler.compileInto(net, FS, sys));
    static_cast<dk::Sys &>(runner) = sys;
    runner.set(runner);
    // Both halves start from the settled unit's state.
    const dk::Runner &one = settled.runner;
    const auto twice = [](const std::vector<double> &a) {
      std::vector<double> b = a;
      b.insert(b.end(), a.begin(), a.end());
      return b;
    };
    runner.x = twice(one.x);
    runner.v = twice(one.v);
    runner.i = twice(one.i);
    runner.vPrevS = runner.v;
  }

  void step(double l, double r, double &outL, double &outR) {
    const double u[4] = {l, settledParts().vPos, settledParts().vNeg, r};
    double y[8];
    runner.step(u, y);
    outL = y[0];
    outR = y[4];
  }
  const u76::Parts &settledParts() const { return left.parts; }
};

double levelDb(const std::vector<double> &x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
  return 10 * std::log10(s / double(to - from) + 1e-30);
}

struct LinkCase {
  const char *what;
  double attack;  // stage setting, 0..1
};

// A loud tone on the left only, stepped on and off, against a quiet one on
// the right: the right side's level follows the joined line as the exact
// circuit has it, during the attack, the hold and the release.
TEST(Link, JoinedLinesFollowTheExactJoinedCircuit) {
  for (const LinkCase &c : {LinkCase{"attack 4", 0.5}, LinkCase{"attack 7 (fastest)", 1.0}}) {
    SCOPED_TRACE(c.what);
    u76::Amp left = u76test::settledAmp();
    left.targets[0].attack = c.attack;
    left.cores[0].apply(left.targets[0]);
    u76::Amp right = left;
    JoinedUnits exact(left.cores[0]);

    const int n = static_cast<int>(0.6 * FS);
    std::vector<double> splitL, splitR, exactL, exactR;
    for (int k = 0; k < n; ++k) {
      const double t = k / FS;
      const double loud = t > 0.05 && t < 0.3 ? 1.5 : 0.02;
      float l = static_cast<float>(loud * std::sin(2 * PI * 1000 * t));
      float r = static_cast<float>(0.1 * std::sin(2 * PI * 700 * t));
      double el, er;
      exact.step(l, r, el, er);
      u76::processLinked(left, right, &l, &r, 1);
      splitL.push_back(l);
      splitR.push_back(r);
      exactL.push_back(el);
      exactR.push_back(er);
    }
    // 10 ms windows: the right side's level changes by about 10 dB at each step.
    const std::size_t w = static_cast<std::size_t>(0.01 * FS);
    double worstL = 0, worstR = 0, swing = 0;
    const double restR = levelDb(exactR, w, 2 * w);
    for (std::size_t k = w; k + w <= splitL.size(); k += w) {
      worstL = std::max(worstL, std::fabs(levelDb(splitL, k, k + w) - levelDb(exactL, k, k + w)));
      worstR = std::max(worstR, std::fabs(levelDb(splitR, k, k + w) - levelDb(exactR, k, k + w)));
      swing = std::max(swing, restR - levelDb(exactR, k, k + w));
    }
    EXPECT_EQ(exact.runner.stats.unconverged, 0);
    EXPECT_GT(swing, 6) << "the quiet side is pulled down by the loud one";
    EXPECT_LT(worstL, 0.2);
    EXPECT_LT(worstR, 0.2);
    std::printf(
        "%s: right side pulled down %.2f dB; worst 10 ms difference left %.3f dB, right %.3f dB\n",
        c.what, swing, worstL, worstR);
  }
}

// Equal channels keep equal lines: the joined pair plays exactly what one
// amplifier alone plays.
TEST(Link, EqualChannelsPlayAsOneAmplifier) {
  u76::Amp alone = u76test::settledAmp();
  u76::Amp left = alone, right = alone;
  std::vector<float> a(4800), l, r;
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = float(1.2 * std::sin(2 * PI * 1000 * k / FS));
  l = a;
  r = a;
  alone.process(a.data(), int(a.size()));
  u76::processLinked(left, right, l.data(), r.data(), int(l.size()));
  EXPECT_EQ(a, l);
  EXPECT_EQ(a, r);
}

}  // namespace

namespace {

struct PairCase {
  const char *what;
  bool stackL, stackR;
  bool keyed;
};

}  // namespace

// The linked pair steps both channels' circuits side by side. With the join
// taken away (no line capacitor on one side) each channel must come out to the
// bit as it does alone: its own input, key and second stage, whichever side has
// Stack on.
TEST(Link, ChannelsSideBySideGiveEachChannelAlone) {
  for (const PairCase &c : {PairCase{"no stack", false, false, false},
                            PairCase{"stack on the left only", true, false, false},
                            PairCase{"stack on both, keyed", true, true, true}}) {
    SCOPED_TRACE(c.what);
    u76::Amp left = u76test::settledAmpKeyed(c.keyed);
    u76::Amp right = left;
    for (u76::Core &core : right.cores) core.lineCap = -1;
    left.stack = c.stackL;
    right.stack = c.stackR;
    u76::Amp aloneL = left, aloneR = right;
    const int n = static_cast<int>(0.05 * FS);
    std::vector<float> l(static_cast<std::size_t>(n)), r = l, kl = l, kr = l;
    for (int k = 0; k < n; ++k) {
      const double t = k / FS;
      l[static_cast<std::size_t>(k)] = static_cast<float>(0.8 * std::sin(2 * PI * 1000 * t));
      r[static_cast<std::size_t>(k)] = static_cast<float>(0.3 * std::sin(2 * PI * 310 * t));
      kl[static_cast<std::size_t>(k)] = static_cast<float>(0.5 * std::sin(2 * PI * 90 * t));
      kr[static_cast<std::size_t>(k)] = static_cast<float>(0.9 * std::sin(2 * PI * 60 * t));
    }
    std::vector<float> pl = l, pr = r;
    const float *keyL = c.keyed ? kl.data() : nullptr;
    const float *keyR = c.keyed ? kr.data() : nullptr;
    u76::processLinked(left, right, pl.data(), pr.data(), keyL, keyR, n);
    aloneL.process(l.data(), keyL, n);
    aloneR.process(r.data(), keyR, n);
    EXPECT_EQ(pl, l);
    EXPECT_EQ(pr, r);
    EXPECT_EQ(left.cores[1].runner.x, aloneL.cores[1].runner.x);
    EXPECT_EQ(right.cores[0].runner.stats.evaluations, aloneR.cores[0].runner.stats.evaluations);
  }
}
