#include "parts.h"

#include <algorithm>
#include <cmath>

namespace u76 {

double taper(double x, int law) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  if (law == 2) return x;
  // Base b puts half rotation at 1/(sqrt(b) + 1): 10 % for 81, 15 % for (1/0.15 - 1)^2.
  const double b = law == 1 ? 81.0 : 32.111111111111114;
  return (std::pow(b, x) - 1) / (b - 1);
}

PotHalves potHalves(double r, double t) {
  return {std::max(1.0, (1 - t) * r), std::max(1.0, t * r)};
}

double hpfResistance(const Parts& p, double pos) {
  const double u = pos > 0 ? std::min(pos, 1.0) : 0.0;
  const double f = p.hpfFmin * std::pow(p.hpfFmax / p.hpfFmin, u);
  return 1 / (f * 6.283185307179586 * p.cHpf * 1.4142135623730951);
}

}  // namespace u76
