#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "circuit/dev.h"
#include "model/devices.h"
#include "model/parts.h"

// The device equations take shortcuts: the table exponential, exponentials below
// e^-50 taken as 0, FMA where the processor has it. Each current and Jacobian
// entry must stay within a few roundings of the same equations evaluated in long
// double with the full exponential (ROUNDINGS units of rounding of the sum of its
// terms' magnitudes), plus what a device drops on purpose: the junctions' dropped
// exponentials change conductances by less than 3e-29 S; the clamp's knee ignores
// terms below e^-40 in its current and e^-35 in its slope.

namespace {

using LD = long double;

constexpr double ROUNDINGS = 6;
constexpr LD UNIT = 0x1p-53L;

constexpr LD VT = 0.025852L;
constexpr LD JUNCTION_LIMIT = 30;
constexpr LD GATE_IS = 1e-12L;
constexpr LD GATE_NVT = 0.03L;
constexpr LD GATE_LIMIT = 22;

const u76::Parts PARTS;
const double CLAMP_V = 13.5;

// A value and the sum of the magnitudes of the terms it was made of.
struct Term {
  LD v;
  LD scale;
};

struct Reference {
  Term i[2];
  Term J[4];
};

// The exponential continued by its tangent, its slope, and the scale of both's
// rounding: the argument's own rounding, relative to |x|, grows in the exponential.
struct Exp {
  LD e, de, eS, deS;
};

Exp limExp(LD x, LD limit) {
  const LD grow = 2 + std::fabs(x);
  const LD e = x <= limit ? std::exp(x) : std::exp(limit) * (x - limit + 1);
  const LD de = std::exp(std::min(x, limit));
  return {e, de, e * grow, de * grow};
}

Reference bjt(const u76::Bjt &p, const double *v) {
  const LD pol = p.polarity, is = p.is;
  const LD ube = pol * v[0], ubc = pol * v[1];
  const Exp be = limExp(ube / VT, JUNCTION_LIMIT), bc = limExp(ubc / VT, JUNCTION_LIMIT);
  const LD q = 1 - ubc / p.va, qa = std::fabs(q);
  const LD bf = 1 / LD(p.betaF), br = 1 / LD(p.betaR);
  const LD it = is * (be.e - bc.e) * q, itS = is * (be.eS + bc.eS) * qa;
  const LD ibe = is * bf * (be.e - 1), ibeS = is * bf * (be.eS + 1);
  const LD ibc = is * br * (bc.e - 1), ibcS = is * br * (bc.eS + 1);
  const LD gbe = is * be.de / VT, gbc = is * bc.de / VT;
  const LD gbeS = is * be.deS / VT, gbcS = is * bc.deS / VT;
  const LD early = is * (be.e - bc.e) / p.va, earlyS = is * (be.eS + bc.eS) / p.va;
  Reference r{};
  r.i[0] = {pol * (ibe + it), ibeS + itS};
  r.i[1] = {-pol * (it - ibc), itS + ibcS};
  r.J[0] = {gbe * (bf + q), gbeS * (bf + qa)};
  r.J[1] = {-gbc * q - early, gbcS * qa + earlyS};
  r.J[2] = {-gbe * q, gbeS * qa};
  r.J[3] = {gbc * (q + br) + early, gbcS * (qa + br) + earlyS};
  return r;
}

Reference diode(const u76::Diode &p, const double *v) {
  const LD is = (v[0] < 0 && p.isRev >= 0) ? p.isRev : p.is;
  const Exp x = limExp(v[0] / LD(p.nVt), JUNCTION_LIMIT);
  Reference r{};
  r.i[0] = {is * (x.e - 1), is * (x.eS + 1)};
  r.J[0] = {is * x.de / p.nVt, is * x.deS / p.nVt};
  return r;
}

Reference fet(const double *p, const double *v) {
  const LD idss = p[0], vto = p[1], lambda = p[2];
  const Exp g = limExp(v[0] / GATE_NVT, GATE_LIMIT);
  Reference r{};
  r.i[0] = {GATE_IS * (g.e - 1), GATE_IS * (g.eS + 1)};
  r.J[0] = {GATE_IS * g.de / GATE_NVT, GATE_IS * g.deS / GATE_NVT};
  const bool forward = v[1] >= 0;
  const LD uds = std::fabs(LD(v[1]));
  const LD w = (forward ? LD(v[0]) : LD(v[0]) - v[1]) - vto;
  // w carries the rounding of the gate voltage's terms.
  const LD wS = std::fabs(LD(v[0])) + (forward ? 0 : uds) + std::fabs(vto);
  if (!(w > 0)) return r;
  const LD beta = idss / (vto * vto), m = 1 + lambda * uds;
  const bool triode = uds < w;
  const LD shape = triode ? 2 * w * uds - uds * uds : w * w;
  const LD cur = beta * shape * m;
  const LD gm = 2 * beta * (triode ? uds : w) * m;
  const LD gds = (triode ? 2 * beta * (w - uds) * m : 0) + lambda * beta * shape;
  const LD shapeS = triode ? 2 * wS * uds + uds * uds : wS * wS;
  const LD curS = beta * shapeS * m;
  const LD gmS = 2 * beta * (triode ? uds : wS) * m;
  const LD gdsS = 2 * beta * (wS + uds) * m + lambda * beta * shapeS;
  r.i[1] = {forward ? cur : -cur, curS};
  r.J[2] = {forward ? gm : -gm, gmS};
  r.J[3] = {forward ? gds : gm + gds, forward ? gdsS : gmS + gdsS};
  return r;
}

Reference clamp(double vc, const double *v) {
  // log(1 + e^x) and the logistic, with their rounding scales as above.
  auto softPlus = [](LD x) {
    const LD s = x > 11000 ? x : std::log1p(std::exp(x)), g = 1 / (1 + std::exp(-x));
    return Exp{s, g, s + g * (2 + std::fabs(x)), g * (2 + std::fabs(x))};
  };
  const Exp a = softPlus((v[0] - vc) / 0.002L), b = softPlus((-v[0] - vc) / 0.002L);
  Reference r{};
  r.i[0] = {20 * (a.e - b.e), 20 * (a.eS + b.eS)};
  r.J[0] = {(a.de + b.de) * 1e4L, (a.deS + b.deS) * 1e4L};
  return r;
}

struct Case {
  std::string name;
  int kind;
  const void *par;
  double lo0, hi0, lo1, hi1;  // port voltage ranges
  LD iFloor, jFloor;          // dropped on purpose: amperes, siemens
};

const LD JUNCTION_I = 0, JUNCTION_J = 3e-29L;
const LD CLAMP_I = 20 * std::exp(-40.0L), CLAMP_J = 1e4L * std::exp(-35.0L);

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

Reference reference(const Case &c, const double *v) {
  switch (c.kind) {
    case u76::KIND_BJT: return bjt(*static_cast<const u76::Bjt *>(c.par), v);
    case u76::KIND_DIODE: return diode(*static_cast<const u76::Diode *>(c.par), v);
    case u76::KIND_FET: return fet(static_cast<const double *>(c.par), v);
    default: return clamp(*static_cast<const double *>(c.par), v);
  }
}

class DeviceAccuracy : public testing::TestWithParam<Case> {};

// Worst error over the ranges in units of the allowed rounding, so the failure
// message shows how close the equations come to the bound.
TEST_P(DeviceAccuracy, WithinRoundingOfTheExactEquations) {
  const Case &c = GetParam();
  dk::Dev d{};
  d.kind = c.kind;
  d.np = c.kind == u76::KIND_BJT || c.kind == u76::KIND_FET ? 2 : 1;
  d.par = c.par;
  d.aux = 1.0;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> v0(c.lo0, c.hi0), v1(c.lo1, c.hi1);
  double worstI = 0, worstJ = 0;
  for (int k = 0; k < 200000; ++k) {
    const double v[2] = {v0(gen), v1(gen)};
    double i[2] = {0, 0}, J[4] = {0, 0, 0, 0};
    u76::devFn(d, v, i, J);
    const Reference r = reference(c, v);
    for (int p = 0; p < d.np; ++p) {
      const LD allowed = ROUNDINGS * UNIT * r.i[p].scale + c.iFloor;
      const LD err = std::fabs(i[p] - r.i[p].v);
      if (err > 0) worstI = std::max(worstI, double(err / allowed));
    }
    for (int e = 0; e < d.np * d.np; ++e) {
      const LD allowed = ROUNDINGS * UNIT * r.J[e].scale + c.jFloor;
      const LD err = std::fabs(J[e] - r.J[e].v);
      if (err > 0) worstJ = std::max(worstJ, double(err / allowed));
    }
  }
  EXPECT_LE(worstI, 1.0) << "currents";
  EXPECT_LE(worstJ, 1.0) << "Jacobian";
}

// Reverse bias down to the supplies' span, forward bias past the limits where
// the exponential turns into its tangent, and the region around e^-50.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceAccuracy,
    testing::Values(
        Case{"npn_wide", u76::KIND_BJT, &PARTS.qPre, -45, 1.2, -45, 1.2, JUNCTION_I, JUNCTION_J},
        Case{"npn_near_cut", u76::KIND_BJT, &PARTS.qOutIn, -1.6, 0.8, -1.6, 0.8, JUNCTION_I,
             JUNCTION_J},
        Case{"npn_power", u76::KIND_BJT, &PARTS.qPwrN, -3, 1, -45, 1, JUNCTION_I, JUNCTION_J},
        Case{"pnp_wide", u76::KIND_BJT, &PARTS.qDrvP, -1.2, 45, -1.2, 45, JUNCTION_I, JUNCTION_J},
        Case{"pnp_near_cut", u76::KIND_BJT, &PARTS.qPwrP, -0.8, 1.6, -0.8, 1.6, JUNCTION_I,
             JUNCTION_J},
        Case{"diode_bias", u76::KIND_DIODE, &PARTS.dBias, -10, 5, 0, 0, JUNCTION_I, JUNCTION_J},
        Case{"diode_detector", u76::KIND_DIODE, &PARTS.dDet, -3, 2, 0, 0, JUNCTION_I, JUNCTION_J},
        Case{"fet_wide", u76::KIND_FET, &PARTS.fetIdss, -45, 1, -40, 40, JUNCTION_I, JUNCTION_J},
        Case{"fet_channel", u76::KIND_FET, &PARTS.fetIdss, -3, 0.8, -5, 5, JUNCTION_I, JUNCTION_J},
        Case{"clamp", u76::KIND_CLAMP, &CLAMP_V, -13.8, 13.8, 0, 0, CLAMP_I, CLAMP_J}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
