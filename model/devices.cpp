#include "devices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "parts.h"
#include "tabexp.h"
#include "circuit/dev.h"
#include "circuit/simd.h"

namespace u76 {
namespace {

constexpr double VT = 0.025852;
constexpr double INV_VT = 1 / VT;
constexpr double JUNCTION_LIMIT = 30;
constexpr double EXP_JUNCTION_LIMIT = 10686474581524.463;
constexpr double GATE_IS = 1e-12;
constexpr double GATE_NVT = 0.03;
constexpr double GATE_LIMIT = 22;
constexpr double EXP_GATE_LIMIT = 3584912846.131592;
constexpr double CLAMP_WIDTH = 0.002;
constexpr double CLAMP_SCALE = 20;
constexpr double CLAMP_SLOPE = 1 / 1e-4;

// Exponential continued by its tangent beyond the limit, so currents stay finite.
struct LimExp {
  double e;
  double de;
};

// Below it the exponential is under 2e-22, and every current adds it, times at most
// 2.2·is, to a term of at least is/400 (the -1 of a junction's e^x - 1, over beta):
// under 1/300 of half a unit in that term's last place. It is taken as 0; the
// Jacobian entries then change by less than is·e^-50·2.2/vt, below 3e-29 S, where
// the circuit's smallest conductance is 1e-7 S.
constexpr double EXP_NEGLIGIBLE = -50;

inline __attribute__((always_inline)) LimExp limExp(double x, double limit, double expLimit) {
  if (x >= EXP_NEGLIGIBLE && x <= limit) {
    const double e = tabExpInRange(x);
    return {e, e};
  }
  if (x < EXP_NEGLIGIBLE) return {0, 0};
  return {expLimit * (x - limit + 1), expLimit};
}

// Divisions are slow and queue for one unit: each device divides once per
// parameter record at most and multiplies by reciprocals elsewhere.
inline __attribute__((always_inline)) void diode(const Diode &p, double v, double *i, double *J) {
  const double invNvt = 1 / p.nVt;
  const LimExp x = limExp(v * invNvt, JUNCTION_LIMIT, EXP_JUNCTION_LIMIT);
  const double is = (v < 0 && p.isRev >= 0) ? p.isRev : p.is;
  i[0] = is * (x.e - 1);
  J[0] = is * x.de * invNvt;
}

inline __attribute__((always_inline)) void bjt(const Bjt &p, const double *v, double *i,
                                               double *J) {
  const double pol = p.polarity;
  const double ube = pol * v[0];
  const double ubc = pol * v[1];
  const LimExp be = limExp(ube * INV_VT, JUNCTION_LIMIT, EXP_JUNCTION_LIMIT);
  const LimExp bc = limExp(ubc * INV_VT, JUNCTION_LIMIT, EXP_JUNCTION_LIMIT);
  const double invVa = 1 / p.va;
  const double invBetaF = 1 / p.betaF;
  const double invBetaR = 1 / p.betaR;
  const double q = 1 - ubc * invVa;
  const double spread = p.is * (be.e - bc.e);
  const double it = spread * q;
  const double ibc = p.is * invBetaR * (bc.e - 1);
  const double ibe = p.is * invBetaF * (be.e - 1);
  i[0] = pol * (ibe + it);
  i[1] = -pol * (it - ibc);
  const double gbe = p.is * be.de * INV_VT;
  const double gbc = p.is * bc.de * INV_VT;
  const double early = spread * invVa;
  J[0] = gbe * invBetaF + gbe * q;
  J[1] = -gbc * q - early;
  J[2] = -gbe * q;
  J[3] = gbc * q + early + gbc * invBetaR;
}

// Gate junction plus a Shichman-Hodges channel that works in both directions.
inline __attribute__((always_inline)) void fet(const double *p, const double *v, double *i,
                                               double *J) {
  const double idss = p[0], vto = p[1], lambda = p[2];
  J[1] = 0;
  J[2] = 0;
  J[3] = 0;
  const LimExp g = limExp(v[0] * (1 / GATE_NVT), GATE_LIMIT, EXP_GATE_LIMIT);
  i[0] = GATE_IS * (g.e - 1);
  J[0] = GATE_IS * g.de * (1 / GATE_NVT);

  const bool forward = v[1] >= 0;
  const double uds = forward ? v[1] : -v[1];
  const double ugs = forward ? v[0] : v[0] - v[1];
  const double w = ugs - vto;
  if (!(w > 0)) {
    i[1] = 0;
    return;
  }
  const double beta = idss / (vto * vto);
  const double m = 1 + lambda * uds;
  double cur, gm, gds;
  if (uds < w) {
    const double shape = 2 * w * uds - uds * uds;
    cur = beta * shape * m;
    gm = 2 * beta * uds * m;
    gds = 2 * beta * (w - uds) * m + lambda * beta * shape;
  } else {
    cur = beta * w * w * m;
    gm = 2 * beta * w * m;
    gds = lambda * beta * w * w;
  }
  if (forward) {
    i[1] = cur;
    J[2] = gm;
    J[3] = gds;
  } else {
    i[1] = -cur;
    J[2] = -gm;
    J[3] = gm + gds;
  }
}

struct SoftPlus {
  double s;  // log(1 + e^x)
  double g;  // its slope, the logistic
};

inline SoftPlus softPlus(double x) {
  if (x > 35) return {x, 1};
  if (x < -40) return {0, 0};
  const double e = tabExp(x);
  return {std::log1p(e), e / (1 + e)};
}

// Symmetric limit at +-vc with a smooth knee of a few millivolts. Out of line:
// its library call would otherwise make every device call set up a frame.
__attribute__((noinline)) void clamp(double vc, double v, double *i, double *J) {
  const SoftPlus a = softPlus((v - vc) * (1 / CLAMP_WIDTH));
  const SoftPlus b = softPlus((-v - vc) * (1 / CLAMP_WIDTH));
  i[0] = CLAMP_SCALE * (a.s - b.s);
  J[0] = (a.g + b.g) * CLAMP_SLOPE;
}

}  // namespace

DK_MULTIVERSION void devFn(const dk::Dev &d, const double *v, double *i, double *J) {
  // Most calls are transistors: tested first.
  if (d.kind == KIND_BJT) return bjt(*static_cast<const Bjt *>(d.par), v, i, J);
  switch (d.kind) {
    case KIND_DIODE: diode(*static_cast<const Diode *>(d.par), v[0], i, J); return;
    case KIND_FET: fet(static_cast<const double *>(d.par), v, i, J); return;
    default: clamp(*static_cast<const double *>(d.par), v[0], i, J); return;
  }
}

void junctions(const dk::Dev &d, dk::Junction *j) {
  // SPICE's critical voltage: where the exponential bends most sharply.
  auto junction = [](double vt, double is, double sign) {
    dk::Junction jn;
    jn.vt = vt;
    jn.vcrit = vt * std::log(vt / (std::sqrt(2.0) * is));
    jn.sign = sign;
    return jn;
  };
  switch (d.kind) {
    case KIND_BJT: {
      const Bjt &p = *static_cast<const Bjt *>(d.par);
      j[0] = j[1] = junction(VT, p.is, p.polarity);
      return;
    }
    case KIND_DIODE: {
      const Diode &p = *static_cast<const Diode *>(d.par);
      j[0] = junction(p.nVt, p.is, 1.0);
      return;
    }
    case KIND_FET: j[0] = junction(GATE_NVT, GATE_IS, 1.0); return;
    default: return;
  }
}

}  // namespace u76

namespace u76 {
namespace {

// Relative error allowed for the device functions' rounded results: tabExp is
// within 0.51 units in the last place and every current takes a few roundings
// more, about 1e-15 in all; the margin keeps the bounds safe.
constexpr double REL = 1e-14;
constexpr double EPS = 2.3e-16;  // a little over a unit in the last place
// The softplus cut-offs at 35 and -40 move its value by less than this.
constexpr double SOFTPLUS_CUT = 1e-15;
// Moves of at most half an exponent's unit: there (e^y - 1 - y) / y² stays
// below 0.6 and e^y below 1.65.
constexpr double EXP_REACH = 0.5;
// The FET channel's bound holds for moves up to this, within one region.
constexpr double CHANNEL_REACH = 0.5;
// The clamp's bound holds for moves up to this many knee widths.
constexpr double CLAMP_REACH = 10;

// An upper bound on e^x within 0.4 % (x <= 700): e^x = 2^k e^g with |g| <= ln2/2,
// and e^g <= 1 + g + 0.6 g² there; the factor covers the rounding of g.
inline double expAbove(double x) {
  if (x < -700) return 1e-304;
  constexpr double LOG2E = 1.4426950408889634;
  constexpr double LN2 = 0.6931471805599453;
  constexpr double ROUND = 0x1.8p52;  // adding it rounds to an integer
  const double k = (x * LOG2E + ROUND) - ROUND;
  const double g = x - k * LN2;
  std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale * (1 + g + 0.6 * g * g) * (1 + 1e-12);
}

// How far (in volts) a junction's voltage may move from x = v / nVt: half an
// exponent's unit, and not past the limit where the device continues the
// exponential by its tangent.
inline double junctionReach(double x, double nVt, double limit) {
  return std::max(0.0, std::min(EXP_REACH, limit - x)) * nVt;
}

// The junction's is·e^x from the Jacobian entry g = is·e^x / nVt it came with.
inline double fromSlope(double g, double nVt) { return std::fabs(g) * nVt * (1 + 4 * EPS); }

// is·(e^x - 1) over moves of up to EXP_REACH in x, e0 = is·e^x where they start:
// e0 (e^y - 1 - y) <= 0.6 e0 y², with the rounding of the function's results at
// both ends and of the linear term. Below e^-50 the function takes the
// exponential as 0, which moves the current by far less than REL · is.
inline dk::Remainder junction(double e0, double nVt, double is, double limit, double x) {
  return {0.6 * e0 / (nVt * nVt), REL * (3.5 * e0 + 2 * is), junctionReach(x, nVt, limit)};
}

dk::Remainder diodeRemainder(const Diode &p, double v, const double *J) {
  dk::Remainder r =
      junction(fromSlope(J[0], p.nVt), p.nVt, std::max(p.is, p.isRev), JUNCTION_LIMIT, v / p.nVt);
  // The saturation current switches at 0 V.
  if (p.isRev >= 0) r.reach = std::min(r.reach, std::fabs(v));
  return r;
}

// Transport current (a - c) q with a, c the junctions' exponentials times is and
// q = 1 - ubc / va: besides each exponential's own remainder, the cross term of
// their change with q's. The Jacobian gives a and c without an exponential:
// J0 + J2 = a / (vt betaF), J1 + J3 = c / (vt betaR). In units of vt, moves
// y <= 1/2 change an exponential by at most 1.3 y of itself.
dk::Remainder bjtRemainder(const Bjt &p, const double *v, const double *J) {
  const double pol = p.polarity;
  const double xe = pol * v[0] * INV_VT, xc = pol * v[1] * INV_VT;
  const double a =
      (std::fabs(J[0] + J[2]) + 4 * EPS * (std::fabs(J[0]) + std::fabs(J[2]))) * p.betaF * VT;
  const double c =
      (std::fabs(J[1] + J[3]) + 4 * EPS * (std::fabs(J[1]) + std::fabs(J[3]))) * p.betaR * VT;
  const double invBf = 1 / p.betaF, invBr = 1 / p.betaR, early = VT / p.va;
  const double q = std::fabs(1 - xc * early);
  const double round = REL * 3.65 * (a + c);
  const double perY2 = 0.6 * (a * invBf + c * invBr) + 2 * (a + c) * (0.6 * q + 1.3 * early);
  return {perY2 * INV_VT * INV_VT,
          round * (invBf + invBr + 2 * (1 + q + 0.5 * early)) + 2 * REL * p.is,
          std::min(junctionReach(xe, VT, JUNCTION_LIMIT), junctionReach(xc, VT, JUNCTION_LIMIT))};
}

// beta shape(w, u) m(u) with shape = 2 w u - u² (triode) or w² (saturated), u
// the drain-source voltage's magnitude, w the gate drive above the threshold:
// a polynomial within a region, whose second-order terms over a move of d
// change w by at most 2d and u by at most d. Moves stay a quarter of the way
// to the nearest edge of the region or of the direction.
dk::Remainder channelRemainder(const double *p, const double *v) {
  const double idss = p[0], vto = p[1], lambda = p[2];
  const bool forward = v[1] >= 0;
  const double u = forward ? v[1] : -v[1];
  const double w = (forward ? v[0] : v[0] - v[1]) - vto;
  double reach = std::min(CHANNEL_REACH, std::fabs(v[1]) / 4);
  if (!(w > 0)) return {0, 0, std::min(reach, -w / 8)};
  reach = std::min({reach, w / 8, std::fabs(u - w) / 12});
  const double beta = idss / (vto * vto);
  const double m = 1 + lambda * u + lambda * CHANNEL_REACH;
  const double curve = u < w ? 5 * m + 2 * lambda * (w + 3 * u) : 4 * m + 4 * lambda * w;
  const double size = (2 * w * w + 3 * w + 1) * 2 * m;
  return {beta * curve, beta * REL * size, reach};
}

dk::Remainder fetRemainder(const double *p, const double *v, const double *J) {
  const dk::Remainder gate =
      junction(fromSlope(J[0], GATE_NVT), GATE_NVT, GATE_IS, GATE_LIMIT, v[0] / GATE_NVT);
  const dk::Remainder channel = channelRemainder(p, v);
  return {gate.curve + channel.curve, gate.floor + channel.floor,
          std::min(gate.reach, channel.reach)};
}

// One softplus log(1 + e^x) over moves of up to CLAMP_REACH in x, added to
// r: its second derivative is s(1 - s) <= min(1/4, e^-|x|) (s the logistic).
// Far below the knee the function gives exactly zero value and slope.
void softPlus(double x, dk::Remainder &r) {
  if (x < -40 - CLAMP_REACH) return;
  const double nearest = std::max(0.0, std::fabs(x) - CLAMP_REACH);
  const double curve = std::min(0.25, expAbove(-nearest));
  constexpr double SCALE = CLAMP_SCALE / (CLAMP_WIDTH * CLAMP_WIDTH);
  r.curve += SCALE * 0.5 * curve;
  r.floor += CLAMP_SCALE * (REL * (std::max(x, 0.0) + 2 + 2 * CLAMP_REACH) + SOFTPLUS_CUT);
}

dk::Remainder clampRemainder(double vc, double v) {
  dk::Remainder r = {0, 0, CLAMP_REACH * CLAMP_WIDTH};
  softPlus((v - vc) * (1 / CLAMP_WIDTH), r);
  softPlus((-v - vc) * (1 / CLAMP_WIDTH), r);
  return r;
}

}  // namespace

dk::Remainder remainder(const dk::Dev &d, const double *v, const double *J) {
  switch (d.kind) {
    case KIND_BJT: return bjtRemainder(*static_cast<const Bjt *>(d.par), v, J);
    case KIND_DIODE: return diodeRemainder(*static_cast<const Diode *>(d.par), v[0], J);
    case KIND_FET: return fetRemainder(static_cast<const double *>(d.par), v, J);
    default: return clampRemainder(*static_cast<const double *>(d.par), v[0]);
  }
}

}  // namespace u76
