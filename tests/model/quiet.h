#pragma once

// Quiet signals through the amplifier: 1 V at full scale, Attack off (nothing
// compresses), and what the output holds besides a tone. Header-only, shared by
// the tests and the quiet-signal benchmark.

#include <cmath>
#include <vector>

#include "answer.h"
#include "model/amp.h"

namespace u76test {

// An amplifier settled at the given Input (0 .. 1) with Attack off, one volt per
// unit sample.
inline u76::Amp quietAmp(double input) {
  u76::Setting s;
  s.input = input;
  s.attack = -1;
  u76::Amp a;
  u76::settleAmp(a, ANSWER_FS, nullptr);
  a.inScale = 1.0;
  for (int k = 0; k < 2; ++k) {
    a.targets[k] = s;
    a.cores[k].apply(s);
  }
  a.cores[0].settleFast(nullptr);
  a.finishStage(0);
  a.cores[1] = a.cores[0];
  a.finishStage(1);
  return a;
}

// Solves far tighter than the product, every sample from the previous one:
// the circuit's own answer.
inline void makeReference(u76::Amp &a) {
  for (int k = 0; k < 2; ++k) {
    a.cores[k].runner.tol = 1e-9;
    a.cores[k].runner.predict = false;
  }
}

inline std::vector<float> tone(double peak, double freq, int n) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    x[static_cast<std::size_t>(k)] =
        static_cast<float>(peak * std::sin(2 * 3.141592653589793 * freq * k / ANSWER_FS));
  return x;
}

struct ToneFigures {
  double amplitude = 0;  // of the fundamental
  double thdDb = 0;      // harmonics 2 to 10 against the fundamental
  double floorDbfs = 0;  // rms of the rest above 200 Hz
};

// Figures of a tone over y[0 .. n-1], which must hold whole periods of it and of
// the 1 Hz .. 200 Hz bins: one second of a 1 kHz tone, for instance.
inline ToneFigures toneFigures(const float *y, int n, double freq) {
  constexpr double PI = 3.141592653589793;
  constexpr int HARMONICS = 10;
  std::vector<double> c(static_cast<std::size_t>(n)), s(c.size()), rest(c.size());
  for (int m = 0; m < n; ++m) {
    c[static_cast<std::size_t>(m)] = std::cos(2 * PI * m / n);
    s[static_cast<std::size_t>(m)] = std::sin(2 * PI * m / n);
  }
  // Bin b of a signal: its cosine and sine amplitudes.
  auto bin = [&](const std::vector<double> &x, long b, double &a, double &bs) {
    a = bs = 0;
    for (long k = 0; k < n; ++k) {
      const std::size_t m = static_cast<std::size_t>(b * k % n);
      a += x[static_cast<std::size_t>(k)] * c[m];
      bs += x[static_cast<std::size_t>(k)] * s[m];
    }
    a *= 2.0 / n;
    bs *= 2.0 / n;
  };
  double mean = 0;
  for (int k = 0; k < n; ++k) mean += y[k];
  mean /= n;
  for (int k = 0; k < n; ++k) rest[static_cast<std::size_t>(k)] = y[k] - mean;
  const long base = std::lround(freq * n / ANSWER_FS);
  ToneFigures f;
  double harm = 0;
  for (int h = 1; h <= HARMONICS; ++h) {
    double a, b;
    bin(rest, h * base, a, b);
    const double amp2 = a * a + b * b;
    if (h == 1)
      f.amplitude = std::sqrt(amp2);
    else
      harm += amp2;
    for (long k = 0; k < n; ++k) {
      const std::size_t m = static_cast<std::size_t>(h * base * k % n);
      rest[static_cast<std::size_t>(k)] -= a * c[m] + b * s[m];
    }
  }
  double power = 0;
  for (double r : rest) power += r * r;
  power /= n;
  const long low = std::lround(200.0 * n / ANSWER_FS);
  for (long b = 1; b <= low; ++b) {
    double a, bs;
    bin(rest, b, a, bs);
    power -= 0.5 * (a * a + bs * bs);
  }
  f.thdDb = 10 * std::log10(harm / (f.amplitude * f.amplitude) + 1e-300);
  f.floorDbfs = 10 * std::log10(std::fmax(power, 1e-300));
  return f;
}

// rms of a - b over [from, to), dBFS.
inline double errorDbfs(const std::vector<float> &a, const std::vector<float> &b, int from,
                        int to) {
  double sum = 0;
  for (int k = from; k < to; ++k) {
    const double d = double(a[static_cast<std::size_t>(k)]) - b[static_cast<std::size_t>(k)];
    sum += d * d;
  }
  return 10 * std::log10(std::fmax(sum / (to - from), 1e-300));
}

}  // namespace u76test
