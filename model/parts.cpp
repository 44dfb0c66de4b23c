/*
 * Splits a potentiometer at its wiper and derives the sidechain high-pass resistance from a knob
 * position.
 */
#include "parts.h"

#include <algorithm>
#include <cmath>

namespace u76 {

PotHalves potHalves(double r, double t) {
  return {std::max(1.0, (1 - t) * r), std::max(1.0, t * r)};
}

double hpfResistance(const Parts &p, double pos) {
  const double u = pos > 0 ? std::min(pos, 1.0) : 0.0;
  // Sweeps the corner geometrically: pos 0.5 on 20..600 Hz gives 20·√30 ≈ 110 Hz.
  const double f = p.hpfFmin * std::pow(p.hpfFmax / p.hpfFmin, u);
  return 1 / (f * 6.283185307179586 * p.cHpf * 1.4142135623730951);
}

}  // namespace u76
