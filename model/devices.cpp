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
// below 0.6, and e^y below 1.65.
constexpr double MOVE_LIMIT = 0.5;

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

// Whether an exponent x moved by dx stays where the bounds hold: below the
// limit where the device continues the exponential by its tangent, and within
// MOVE_LIMIT.
inline bool coverable(double x, double dx, double limit) {
  return std::fabs(dx) <= MOVE_LIMIT && std::max(x, x + dx) <= limit;
}

// The remainder of is·e^x over a move dx, e0 = is·e^x where it starts, with the
// rounding of the function's results at both ends and of the linear term;
// below e^-50 the function takes the exponential as 0, which moves the current
// by far less than REL · is.
inline double junctionRemainder(double e0, double dx, double is) {
  const double y = std::fabs(dx);
  return e0 * 0.6 * y * y + REL * (e0 * (3 + y) + 2 * is);
}

// The junction's is·e^x from the Jacobian entry g = is·e^x / nVt it came with.
inline double fromSlope(double g, double nVt) { return std::fabs(g) * nVt * (1 + 4 * EPS); }

double diodeRemainder(const Diode &p, double v, const double *J, double dv) {
  const double invNvt = 1 / p.nVt;
  // The saturation current switches at 0 V.
  const bool switches = p.isRev >= 0 && (v < 0) != (v + dv < 0);
  if (switches || !coverable(v * invNvt, dv * invNvt, JUNCTION_LIMIT)) return HUGE_VAL;
  return junctionRemainder(fromSlope(J[0], p.nVt), dv * invNvt, std::max(p.is, p.isRev));
}

// Transport current (a - c) q with a, c the junctions' exponentials times is and
// q = 1 - ubc / va: besides each exponential's own remainder, the cross term of
// their change with q's. The Jacobian gives a and c without an exponential:
// J0 + J2 = a / (vt betaF), J1 + J3 = c / (vt betaR).
double bjtRemainder(const Bjt &p, const double *v, const double *J, const double *dv) {
  const double pol = p.polarity;
  const double xe = pol * v[0] * INV_VT, xc = pol * v[1] * INV_VT;
  const double de = pol * dv[0] * INV_VT, dc = pol * dv[1] * INV_VT;
  if (!coverable(xe, de, JUNCTION_LIMIT) || !coverable(xc, dc, JUNCTION_LIMIT)) return HUGE_VAL;
  const double a =
      (std::fabs(J[0] + J[2]) + 4 * EPS * (std::fabs(J[0]) + std::fabs(J[2]))) * p.betaF * VT;
  const double c =
      (std::fabs(J[1] + J[3]) + 4 * EPS * (std::fabs(J[1]) + std::fabs(J[3]))) * p.betaR * VT;
  const double ye = std::fabs(de), yc = std::fabs(dc);
  const double ce = 0.6 * ye * ye, cc = 0.6 * yc * yc;
  const double round = REL * (a * (3 + ye + ce) + c * (3 + yc + cc));
  const double ra = a * ce, rc = c * cc;
  const double invVa = 1 / p.va;
  const double q = std::fabs(1 - xc * VT * invVa);
  const double moved = a * (ye + ce) + c * (yc + cc) + round;
  const double transport = (ra + rc) * q + round * (1 + q) + moved * yc * VT * invVa;
  return (ra + round) / p.betaF + (rc + round) / p.betaR + 2 * transport + 2 * REL * p.is;
}

// The channel's operating point in the coordinates of its equations.
struct Channel {
  bool forward;
  double u;    // |drain-source voltage|
  double w;    // gate drive above the threshold
  int region;  // 0 off, 1 triode, 2 saturated
};

Channel channelAt(double vto, double vgs, double vds) {
  const bool forward = vds >= 0;
  const double u = forward ? vds : -vds;
  const double w = (forward ? vgs : vgs - vds) - vto;
  return {forward, u, w, !(w > 0) ? 0 : u < w ? 1 : 2};
}

// beta shape(w, u) m(u) is a polynomial within a region, so its remainder is
// exact there up to rounding; a move that changes region or direction is refused.
double channelRemainder(const double *p, const double *v, const double *dv) {
  const double idss = p[0], vto = p[1], lambda = p[2];
  const Channel c0 = channelAt(vto, v[0], v[1]);
  const Channel c1 = channelAt(vto, v[0] + dv[0], v[1] + dv[1]);
  if (c0.forward != c1.forward || c0.region != c1.region) return HUGE_VAL;
  if (c0.region == 0) return 0;
  const double beta = idss / (vto * vto);
  const double a = c1.w - c0.w;
  const double s = c1.u - c0.u;
  const double m0 = 1 + lambda * c0.u;
  const double m1 = 1 + lambda * c1.u;
  double rem;
  if (c0.region == 1) {
    // shape = 2 w u - u²: its first- and second-order changes.
    const double linear = 2 * (c0.w * s + a * c0.u - c0.u * s);
    const double square = 2 * a * s - s * s;
    rem = std::fabs(square * m1) + std::fabs(linear * lambda * s);
  } else {
    rem = std::fabs(a * a * m1) + std::fabs(2 * c0.w * a * lambda * s);
  }
  const double size = (c0.w * c0.w + c1.w * c1.w + c0.w * (std::fabs(a) + std::fabs(s))) *
                      (std::fabs(m0) + std::fabs(m1));
  return beta * (rem + REL * size);
}

double fetRemainder(const double *p, const double *v, const double *J, const double *dv) {
  const double x = v[0] * (1 / GATE_NVT);
  const double dx = dv[0] * (1 / GATE_NVT);
  if (!coverable(x, dx, GATE_LIMIT)) return HUGE_VAL;
  return junctionRemainder(fromSlope(J[0], GATE_NVT), dx, GATE_IS) + channelRemainder(p, v, dv);
}

// One softplus log(1 + e^x) over a step dx: its second derivative is
// s(1 - s) <= min(1/4, e^-|x|) (s the logistic), largest where |x| is smallest.
double softPlusRemainder(double x, double dx) {
  const double x1 = x + dx;
  if (x < -40 && x1 < -40) return 0;  // exactly zero value and slope at both ends
  const double nearest = (x > 0) != (x1 > 0) ? 0 : std::min(std::fabs(x), std::fabs(x1));
  const double curve = std::min(0.25, expAbove(-nearest));
  return 0.5 * dx * dx * curve + REL * (std::max(std::max(x, x1), 0.0) + 2 + std::fabs(dx)) +
         SOFTPLUS_CUT;
}

double clampRemainder(double vc, double v, double dv) {
  const double dx = dv * (1 / CLAMP_WIDTH);
  return CLAMP_SCALE * (softPlusRemainder((v - vc) * (1 / CLAMP_WIDTH), dx) +
                        softPlusRemainder((-v - vc) * (1 / CLAMP_WIDTH), -dx));
}

}  // namespace

double remainder(const dk::Dev &d, const double *v, const double *J, const double *dv) {
  switch (d.kind) {
    case KIND_BJT: return bjtRemainder(*static_cast<const Bjt *>(d.par), v, J, dv);
    case KIND_DIODE: return diodeRemainder(*static_cast<const Diode *>(d.par), v[0], J, dv[0]);
    case KIND_FET: return fetRemainder(static_cast<const double *>(d.par), v, J, dv);
    default: return clampRemainder(*static_cast<const double *>(d.par), v[0], dv[0]);
  }
}

}  // namespace u76
