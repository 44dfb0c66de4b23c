#include "devices.h"

#include <cmath>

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
