/*
 * Maps raw parameter values to clamped indices, taper fractions, logarithmic knob shares and dBu
 * levels. The index helpers round to the nearest integer and clamp, and take their ranges from the
 * parameter table.
 */
#include "params/laws.h"

#include "params/table.h"

#include <algorithm>
#include <cmath>

namespace law {

int nearest(double v, int lo, int hi) {
  const double r = std::round(v);
  // Written as !(r >= lo) so that a NaN, for which every comparison is false, returns lo.
  if (!(r >= lo)) return lo;
  return r > hi ? hi : int(r);
}

bool fixedReference(double v) { return nearest(v, 0, 1) == 1; }

int ratioIndex(double v) { return nearest(v, 0, int(PD[pid::RATIO].max)); }

int taperIndex(double v) {
  const double r = std::round(v);
  if (r == TAPER_LOG10) return TAPER_LOG10;
  return r >= TAPER_LINEAR ? TAPER_LINEAR : TAPER_LOG15;
}

int oversamplingIndex(double v) { return nearest(v, 0, 2); }

int oversamplingFactor(double v) { return 1 << oversamplingIndex(v); }

double taper(double x, int kind) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  if (kind == TAPER_LINEAR) return x;
  // Base b puts half rotation at 1/(sqrt(b) + 1): 10 % for 81, 15 % for (1/0.15 - 1)^2.
  const double b = kind == TAPER_LOG10 ? 81.0 : 32.111111111111114;
  // At half rotation with b = 81: (9 - 1) / 80 = 0.1, the 10 % point.
  return (std::pow(b, x) - 1) / (b - 1);
}

double logShare(int id, double v) {
  const double lo = PD[id].min, hi = PD[id].max;
  return std::log(std::clamp(v, lo, hi) / lo) / std::log(hi / lo);
}

double logValue(int id, double share) {
  const double lo = PD[id].min, hi = PD[id].max;
  return std::pow(hi / lo, share) * lo;
}

double dbu(double mv) {
  // Floors the level at 1e-6 mV so the logarithm never sees zero or a negative value.
  const double v = mv > 1e-6 ? mv : 1e-6;
  return 20 * std::log10(v / 1000 / 1.4142135623730951 / 0.7745966692);
}

}  // namespace law
