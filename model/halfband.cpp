#include "halfband.h"

#include <cmath>

namespace u76 {
namespace {

constexpr double PI = 3.141592653589793;

// Modified Bessel function of the first kind, order 0 (its power series).
double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The ideal half-band low-pass, sin(πn/2)/(πn), under a Kaiser window for
// a stopband attenuation in dB; the branch is scaled to sum to exactly 1/2, so that both
// polyphase branches pass DC with gain 1.
template <int M>
HalfBand<M> design(double stopbandDb) {
  const double beta = 0.1102 * (stopbandDb - 8.7);
  const double d = HalfBand<M>::CENTRE;
  HalfBand<M> f{};
  double sum = 0;
  for (int j = 0; j < 2 * M; ++j) {
    const double n = 2 * j - d;  // odd
    const double r = n / d;
    const double w = besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
    f.branch[j] = std::sin(PI * n / 2) / (PI * n) * w;
    sum += f.branch[j];
  }
  for (double &t : f.branch) t *= 0.5 / sum;
  return f;
}

}  // namespace

const HalfBand<STEEP_M> &steepHalfBand() {
  static const HalfBand<STEEP_M> f = design<STEEP_M>(100);
  return f;
}

const HalfBand<GENTLE_M> &gentleHalfBand() {
  static const HalfBand<GENTLE_M> f = design<GENTLE_M>(110);
  return f;
}

void Resampler::setFactor(int k) {
  *this = Resampler();
  factor = k == 2 || k == 4 ? k : 1;
}

double Resampler::gainOf(int factor, double f) {
  if (factor != 2 && factor != 4) return 1;
  const double a = amplitude(steepHalfBand(), f / 2);
  const double b = factor == 4 ? amplitude(gentleHalfBand(), f / 4) : 1.0;
  return a * a * b * b;
}

int Resampler::latencyOf(int factor) {
  // Each stage's centre delay D is odd, at its own rate: up and down together
  // delay by D samples of the rate below. Four times adds the second stage's
  // D plus the one held sample, both at twice the host's rate.
  const int first = HalfBand<STEEP_M>::CENTRE;
  const int second = (HalfBand<GENTLE_M>::CENTRE + 1) / 2;
  if (factor == 2) return first;
  if (factor == 4) return first + second;
  return 0;
}

}  // namespace u76
