#pragma once
// Polyphase half-band filters that change a signal's rate by two, and the
// up/down chains that run the circuit at two or four times the host's rate.
// Fixed-size state: nothing is allocated, whatever the factor.

#include <array>
#include <cmath>

namespace u76 {

// A linear-phase half-band low-pass of 4·M − 1 taps, centred on tap D = 2·M − 1.
// Apart from the centre (1/2), only the taps at even positions are non-zero:
// branch[j] is tap 2·j, j = 0 .. 2·M − 1, symmetric, summing to 1/2.
template <int M>
struct HalfBand {
  static constexpr int TAPS = 4 * M - 1;
  static constexpr int CENTRE = 2 * M - 1;
  std::array<double, 2 * M> branch;
};

// Kaiser-windowed designs: the first stage (host rate ↔ twice it) passes
// 20 kHz at a 44.1 kHz host rate within 0.0001 dB and stops from 24.1 kHz
// (what would fold below 20 kHz) by 100 dB; the second stage (twice ↔ four
// times) keeps the first stage's band and stops its images by 107 dB.
constexpr int STEEP_M = 36;
constexpr int GENTLE_M = 10;
const HalfBand<STEEP_M> &steepHalfBand();
const HalfBand<GENTLE_M> &gentleHalfBand();

// Amplitude response (its linear phase aside) at f cycles per sample of the filter's own rate.
template <int M>
double amplitude(const HalfBand<M> &h, double f) {
  double a = 0.5;
  for (int j = 0; j < M; ++j)
    a += 2 * h.branch[j] * std::cos(2 * 3.141592653589793 * f * (2 * j - h.CENTRE));
  return a;
}

// The last 2·M samples of a stream, newest first, in one contiguous run.
template <int M>
struct History {
  static constexpr int N = 2 * M;
  double buf[2 * N] = {};
  int pos = 0;
  void push(double x) {
    pos = pos == 0 ? N - 1 : pos - 1;
    buf[pos] = x;
    buf[pos + N] = x;
  }
  const double *newest() const { return buf + pos; }
};

// Symmetric branch sum: Σ branch[j]·h[j] over j = 0 .. 2·M − 1.
template <int M>
inline double branchSum(const HalfBand<M> &f, const double *h) {
  double s = 0;
  for (int j = 0; j < M; ++j) s += f.branch[j] * (h[j] + h[2 * M - 1 - j]);
  return s;
}

// One input sample in, two out (the first is the even one).
template <int M>
struct Up2 {
  History<M> in;
  void run(const HalfBand<M> &f, double x, double &y0, double &y1) {
    in.push(x);
    const double *h = in.newest();
    y0 = 2 * branchSum(f, h);
    y1 = h[M - 1];  // the centre tap alone: a pure delay
  }
};

// Two input samples in (even, odd), one out.
template <int M>
struct Down2 {
  History<M> even;
  History<M> odd;
  double run(const HalfBand<M> &f, double z0, double z1) {
    even.push(z0);
    odd.push(z1);
    return branchSum(f, even.newest()) + 0.5 * odd.newest()[M];
  }
};

// Most circuit samples per host sample.
constexpr int MAX_FACTOR = 4;

// Host samples through a circuit running at `factor` (1, 2 or 4) times the
// host's rate: up(x) gives the circuit's input samples, down() takes its
// output samples back to one host sample.
struct Resampler {
  int factor = 1;
  Up2<STEEP_M> up1;
  Down2<STEEP_M> down1;
  Up2<GENTLE_M> up2;
  Down2<GENTLE_M> down2;
  double held = 0;  // one sample at twice the rate: aligns 4x to whole host samples
  // Zero inputs in a row, counted up to QUIET: 2·STEEP_M of them clear the
  // first stage's history and GENTLE_M more (two pushes each) the second's, so
  // from there on the up chain gives zeros until an input that is not zero
  // arrives, and is not run. An unconnected key is such a run.
  static constexpr int QUIET = 2 * STEEP_M + GENTLE_M;
  int zeros = 0;

  // Sets the factor (1, 2 or 4; anything else counts as 1) and clears the state.
  void setFactor(int k);
  // Round-trip delay in host samples, exact: the filters are linear-phase
  // and their delays add up to whole host samples.
  int latency() const { return latencyOf(factor); }
  static int latencyOf(int factor);
  // Gain of the round trip (up, then down) at f cycles per host sample, from the designs.
  static double gainOf(int factor, double f);

  // x → factor samples at the circuit's rate.
  void up(double x, double *y) {
    if (x == 0 && zeros >= QUIET) {
      for (int k = 0; k < factor; ++k) y[k] = 0;
      return;
    }
    zeros = x == 0 ? zeros + 1 : 0;
    if (factor == 2) {
      up1.run(steepHalfBand(), x, y[0], y[1]);
    } else {
      double a0, a1;
      up1.run(steepHalfBand(), x, a0, a1);
      up2.run(gentleHalfBand(), a0, y[0], y[1]);
      up2.run(gentleHalfBand(), a1, y[2], y[3]);
    }
  }
  // factor samples at the circuit's rate → one host sample.
  double down(const double *z) {
    if (factor == 2) return down1.run(steepHalfBand(), z[0], z[1]);
    const double d0 = down2.run(gentleHalfBand(), z[0], z[1]);
    const double d1 = down2.run(gentleHalfBand(), z[2], z[3]);
    const double e0 = held;
    held = d1;
    return down1.run(steepHalfBand(), e0, d0);
  }
};

}  // namespace u76
