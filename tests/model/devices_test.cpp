/*
 * Checks the device equations behind u76::devFn and the junction list from u76::junctions.
 * device() builds a dk::Dev for one kind and parameter block, and eval() calls devFn at given port
 * voltages. The Jacobian test compares every entry with a central difference of the currents. The
 * remaining tests pin exact values at chosen points for each kind: diode, BJT, FET and clamp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "circuit/dev.h"
#include "model/devices.h"
#include "model/parts.h"

namespace {

// CLAMP_V is passed by address as the clamp's parameter block, so it must outlive every Dev that
// points at it.
const u76::Parts PARTS;
const double CLAMP_V = 13.5;

dk::Dev device(int kind, const void *par) {
  dk::Dev d{};
  d.kind = kind;
  // Only BJT and FET have two ports; every other kind, unknown ones included, gets one port and a
  // single Jacobian entry.
  d.np = kind == u76::KIND_BJT || kind == u76::KIND_FET ? 2 : 1;
  d.par = par;
  d.aux = 1.0;
  return d;
}

struct Eval {
  double i[2] = {0, 0};
  // There is room for 16 entries, but only the first np*np, at most 4, are read; the rest stay
  // NaN.
  double J[16] = {};
};

Eval eval(const dk::Dev &d, const double *v) {
  Eval e;
  // Filling with NaN before the call means an entry devFn never writes fails the isfinite check in
  // the Jacobian test instead of passing as zero.
  std::fill(std::begin(e.J), std::end(e.J), std::nan(""));
  u76::devFn(d, v, e.i, e.J);
  return e;
}

struct JacCase {
  std::string name;
  int kind;
  const void *par;
  double v0;
  // For one-port devices v1 is ignored; it is only copied into the unused second voltage.
  double v1;
};

void PrintTo(const JacCase &c, std::ostream *os) { *os << c.name; }

class Jacobian : public testing::TestWithParam<JacCase> {};

// Every entry must match a central difference of the currents.
TEST_P(Jacobian, MatchesFiniteDifference) {
  const JacCase &c = GetParam();
  const dk::Dev d = device(c.kind, c.par);
  const int n = d.np;
  const double v[2] = {c.v0, c.v1};
  const Eval at = eval(d, v);
  // The largest magnitude sets the absolute part of the tolerance, so a near-zero entry beside a
  // large one is not held to a relative bound.
  double largest = 0;
  for (int k = 0; k < n * n; ++k) {
    ASSERT_TRUE(std::isfinite(at.J[k])) << "entry " << k << " not written";
    largest = std::max(largest, std::fabs(at.J[k]));
  }
  for (int col = 0; col < n; ++col) {
    // A central difference has error of order h²; 1e-7 V keeps that small without the cancellation
    // of a much smaller step.
    const double h = 1e-7;
    double up[2] = {v[0], v[1]};
    double down[2] = {v[0], v[1]};
    up[col] += h;
    down[col] -= h;
    const Eval a = eval(d, up);
    const Eval b = eval(d, down);
    for (int row = 0; row < n; ++row) {
      const double fd = (a.i[row] - b.i[row]) / (2 * h);
      // The Jacobian is row-major, J[row*n + col] = d i_row / d v_col; for two ports, J[1] is d
      // i0/d v1 and J[2] is d i1/d v0.
      const double exact = at.J[row * n + col];
      // The trailing 1e-20 lets entries that are exactly zero, together with their difference,
      // pass.
      EXPECT_NEAR(exact, fd, 1e-6 * std::fabs(exact) + 1e-9 * largest + 1e-20)
          << "d i" << row << " / d v" << col;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Jacobian,
    testing::Values(JacCase{"npn_forward", u76::KIND_BJT, &PARTS.qPre, 0.65, -5},
                    JacCase{"npn_reverse", u76::KIND_BJT, &PARTS.qPre, -5, 0.62},
                    JacCase{"npn_saturated", u76::KIND_BJT, &PARTS.qPre, 0.7, 0.6},
                    JacCase{"npn_cut_off", u76::KIND_BJT, &PARTS.qPre, -0.3, -12},
                    JacCase{"npn_beyond_limit", u76::KIND_BJT, &PARTS.qPwrN, 0.9, 0.85},
                    JacCase{"npn_at_zero", u76::KIND_BJT, &PARTS.qSc, 0, 0},
                    JacCase{"pnp_forward", u76::KIND_BJT, &PARTS.qDrvP, -0.62, 8},
                    JacCase{"pnp_saturated", u76::KIND_BJT, &PARTS.qPwrP, -0.7, -0.55},
                    JacCase{"pnp_beyond_limit", u76::KIND_BJT, &PARTS.qPwrP, -0.95, 1},
                    JacCase{"diode_forward", u76::KIND_DIODE, &PARTS.dBias, 1.5, 0},
                    JacCase{"diode_reverse", u76::KIND_DIODE, &PARTS.dDet, -0.2, 0},
                    JacCase{"diode_reverse_same_is", u76::KIND_DIODE, &PARTS.dBias, -0.2, 0},
                    JacCase{"diode_beyond_limit", u76::KIND_DIODE, &PARTS.dDet, 2.0, 0},
                    JacCase{"diode_small", u76::KIND_DIODE, &PARTS.dDet, 0.01, 0},
                    JacCase{"fet_triode", u76::KIND_FET, &PARTS.fetIdss, -1, 0.5},
                    JacCase{"fet_saturation", u76::KIND_FET, &PARTS.fetIdss, -1, 3},
                    JacCase{"fet_reverse_triode", u76::KIND_FET, &PARTS.fetIdss, -1, -0.5},
                    JacCase{"fet_reverse_saturation", u76::KIND_FET, &PARTS.fetIdss, -2.5, -1},
                    JacCase{"fet_off", u76::KIND_FET, &PARTS.fetIdss, -2.5, 1},
                    JacCase{"fet_gate_forward", u76::KIND_FET, &PARTS.fetIdss, 0.5, 0.2},
                    JacCase{"fet_gate_beyond_limit", u76::KIND_FET, &PARTS.fetIdss, 0.8, 4},
                    JacCase{"clamp_idle", u76::KIND_CLAMP, &CLAMP_V, 5, 0},
                    JacCase{"clamp_knee_high", u76::KIND_CLAMP, &CLAMP_V, 13.501, 0},
                    JacCase{"clamp_knee_low", u76::KIND_CLAMP, &CLAMP_V, -13.499, 0},
                    JacCase{"clamp_far_beyond", u76::KIND_CLAMP, &CLAMP_V, -20, 0}),
    [](const testing::TestParamInfo<JacCase> &info) { return info.param.name; });

TEST(Diode, ZeroVoltsAndReverseSaturation) {
  const dk::Dev d = device(u76::KIND_DIODE, &PARTS.dDet);
  const double zero[1] = {0};
  const Eval e0 = eval(d, zero);
  // At 0 V, e^0 − 1 is exactly zero, so the current must be exactly 0 while the slope is still
  // is/nVt.
  EXPECT_EQ(e0.i[0], 0);
  EXPECT_DOUBLE_EQ(e0.J[0], PARTS.dDet.is / PARTS.dDet.nVt);
  const double rev[1] = {-1};
  EXPECT_NEAR(eval(d, rev).i[0], -1e-10, 1e-18);
}

TEST(Diode, GrowsLinearlyPastTheExponentLimit) {
  const dk::Dev d = device(u76::KIND_DIODE, &PARTS.dBias);
  // 40·nVt and 50·nVt put the exponent at 40 and 50, past 30, where the exponential is continued
  // by its tangent at e^30.
  const double slope = PARTS.dBias.is * std::exp(30.0) / PARTS.dBias.nVt;
  const double a[1] = {40 * PARTS.dBias.nVt};
  const double b[1] = {50 * PARTS.dBias.nVt};
  const Eval ea = eval(d, a), eb = eval(d, b);
  EXPECT_TRUE(std::isfinite(eb.i[0]));
  EXPECT_NEAR((eb.i[0] - ea.i[0]) / (b[0] - a[0]), slope, slope * 1e-9);
  EXPECT_DOUBLE_EQ(eb.J[0], slope);
}

TEST(Bjt, PnpMirrorsNpn) {
  u76::Bjt npn = PARTS.qDrvP;
  // The copy differs only in polarity, so mirrored voltages must give negated currents and an
  // identical Jacobian.
  npn.polarity = 1;
  const dk::Dev p = device(u76::KIND_BJT, &PARTS.qDrvP);
  const dk::Dev n = device(u76::KIND_BJT, &npn);
  const double vp[2] = {-0.6, 5}, vn[2] = {0.6, -5};
  const Eval ep = eval(p, vp), en = eval(n, vn);
  EXPECT_NE(en.i[0], 0);
  for (int k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(ep.i[k], -en.i[k]);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(ep.J[k], en.J[k]);
  const double zero[2] = {0, 0};
  const Eval ez = eval(n, zero);
  EXPECT_EQ(ez.i[0], 0);
  EXPECT_EQ(ez.i[1], 0);
}

TEST(Fet, ChannelCurrents) {
  const dk::Dev d = device(u76::KIND_FET, &PARTS.fetIdss);
  // A gate at −2 V leaves the channel off, so the channel current and the Jacobian entries tested
  // here are exactly zero.
  const double off[2] = {-2, 5};
  const Eval eo = eval(d, off);
  EXPECT_EQ(eo.i[1], 0);
  EXPECT_EQ(eo.J[2], 0);
  EXPECT_EQ(eo.J[3], 0);
  EXPECT_EQ(eo.J[1], 0);
  const double sat[2] = {0, 10};
  // At gate 0 V and drain 10 V the expected current is 0.004·(1 + 0.02·10) = 0.0048 A.
  EXPECT_DOUBLE_EQ(eval(d, sat).i[1], 0.004 * (1 + 0.02 * 10));
  // Reversed drain and source: the gate-drain voltage takes over and the current flips.
  const double fwd[2] = {-0.5, 0.3}, rev[2] = {-0.8, -0.3};
  EXPECT_DOUBLE_EQ(eval(d, rev).i[1], -eval(d, fwd).i[1]);
  // Drain voltages of ±1e-12 V and 0 check that the current shrinks to zero from both sides of the
  // forward/reverse switch.
  const double tiny[2] = {-1, 1e-12}, tinyNeg[2] = {-1, -1e-12}, zero[2] = {-1, 0};
  EXPECT_EQ(eval(d, zero).i[1], 0);
  EXPECT_NEAR(eval(d, tiny).i[1], 0, 1e-14);
  EXPECT_NEAR(eval(d, tinyNeg).i[1], 0, 1e-14);
}

TEST(Clamp, SymmetricLimit) {
  const dk::Dev d = device(u76::KIND_CLAMP, &CLAMP_V);
  const double zero[1] = {0}, hi[1] = {13.5}, lo[1] = {-13.5}, idle[1] = {13.4};
  EXPECT_EQ(eval(d, zero).i[0], 0);
  // At ±13.5 V the soft-plus argument is 0, giving 20·log 2 with the other term negligible.
  EXPECT_NEAR(eval(d, hi).i[0], 20 * std::log(2.0), 1e-9);
  EXPECT_NEAR(eval(d, lo).i[0], -20 * std::log(2.0), 1e-9);
  EXPECT_LT(std::fabs(eval(d, idle).i[0]), 1e-9);
  // Unknown kinds are clamps too.
  dk::Dev other = d;
  // Kind 9 matches no named kind and takes the clamp path.
  other.kind = 9;
  EXPECT_EQ(eval(other, hi).i[0], eval(d, hi).i[0]);
}

// The solver limits steps on exactly the junctions: both of a transistor (in its
// own polarity), a diode, the FET's gate, not its channel nor the clamp.
TEST(Devices, JunctionsDescribeEveryPnJunction) {
  auto described = [](const dk::Dev &d) {
    dk::Junction j[2];
    u76::junctions(d, j);
    return std::vector<dk::Junction>(j, j + 2);
  };
  const auto pnp = described(device(u76::KIND_BJT, &PARTS.qDrvP));
  for (const dk::Junction &j : pnp) {
    EXPECT_DOUBLE_EQ(j.vt, 0.025852);
    EXPECT_EQ(j.sign, -1.0);
    // vcrit = vt·ln(vt/(√2·is)) with is = 1e-14 A.
    EXPECT_NEAR(j.vcrit, 0.025852 * std::log(0.025852 / (std::sqrt(2.0) * 1e-14)), 1e-12);
  }
  const auto diode = described(device(u76::KIND_DIODE, &PARTS.dBias));
  EXPECT_DOUBLE_EQ(diode[0].vt, PARTS.dBias.nVt);
  EXPECT_EQ(diode[0].sign, 1.0);
  // A vt of 0 marks the second slot as holding no junction.
  EXPECT_EQ(diode[1].vt, 0.0);
  const auto fet = described(device(u76::KIND_FET, &PARTS.fetIdss));
  EXPECT_DOUBLE_EQ(fet[0].vt, 0.03);
  EXPECT_EQ(fet[1].vt, 0.0);
  const auto clamp = described(device(u76::KIND_CLAMP, &CLAMP_V));
  EXPECT_EQ(clamp[0].vt, 0.0);
}

}  // namespace
