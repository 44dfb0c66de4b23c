/*
 * Peak-amplitude spectra of real blocks: amplitudes runs a recursive mixed-radix FFT and scales
 * each bin to a sine's peak, while amplitudeAt correlates at one frequency, which need not fall on
 * a bin.
 */
#include "spectrum.h"

#include <cmath>
#include <complex>

namespace u76q {
namespace {

using C = std::complex<double>;
constexpr double PI = 3.141592653589793;

// Mixed-radix Cooley-Tukey on the smallest prime factor at each level.
void fft(std::vector<C> &a) {
  const std::size_t n = a.size();
  if (n <= 1) return;
  std::size_t p = 2;
  while (n % p != 0 && p * p <= n) ++p;
  // With no factor up to the square root, n is prime, so this level becomes a direct DFT over all
  // n points.
  if (n % p != 0) p = n;
  const std::size_t m = n / p;
  std::vector<std::vector<C>> part(p, std::vector<C>(m));
  for (std::size_t r = 0; r < p; ++r)
    for (std::size_t k = 0; k < m; ++k) part[r][k] = a[k * p + r];
  if (m > 1)
    for (auto &v : part) fft(v);
  for (std::size_t k = 0; k < n; ++k) {
    C s = 0;
    for (std::size_t r = 0; r < p; ++r)
      s += part[r][k % m] * std::polar(1.0, -2 * PI * double(r * k % n) / double(n));
    a[k] = s;
  }
}

}  // namespace

std::vector<double> amplitudes(const std::vector<double> &x) {
  std::vector<C> a(x.begin(), x.end());
  fft(a);
  std::vector<double> out(x.size() / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = std::abs(a[k]) * (k == 0 ? 1.0 : 2.0) / double(x.size());
  return out;
}

double amplitudeAt(const std::vector<double> &x, double cycles) {
  C s = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    s += x[i] * std::polar(1.0, -2 * PI * cycles * double(i) / double(x.size()));
  return 2 * std::abs(s) / double(x.size());
}

}  // namespace u76q
