// The half-band filters that run the circuit at two and four times the host's
// rate: their design, and the round trip through both directions.
#include "model/halfband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double PI = 3.141592653589793;
using u76::amplitude;

struct Band {
  double worstPassDb;  // largest |gain| deviation in the passband, dB
  double stopDb;       // least attenuation in the stopband, dB (positive)
};

// Scans a half-band running at `rate`: passband 0..pass Hz, stopband stop..rate/2.
template <int M>
Band scan(const u76::HalfBand<M> &h, double rate, double pass, double stop) {
  Band b{0, HUGE_VAL};
  for (int i = 0; i <= 4000; ++i) {
    const double p = amplitude(h, pass * i / 4000 / rate);
    b.worstPassDb = std::max(b.worstPassDb, std::fabs(20 * std::log10(p)));
    const double s = amplitude(h, (stop + (rate / 2 - stop) * i / 4000) / rate);
    b.stopDb = std::min(b.stopDb, -20 * std::log10(std::fabs(s) + 1e-300));
  }
  return b;
}

template <int M>
void print(const char *name, const u76::HalfBand<M> &h) {
  std::printf("%s half-band, %d taps (centre 0.5, even offsets 0), branch taps:\n", name, h.TAPS);
  for (int j = 0; j < M; ++j) std::printf("  h[±%d] = %.12e\n", h.CENTRE - 2 * j, h.branch[j]);
}

// Both designs: symmetric branches that pass DC exactly; the steep stage keeps
// 20 kHz at a 44.1 kHz host rate flat and stops everything that would fold
// back below 20 kHz; the gentle stage keeps the steep one's band and stops its images.
TEST(HalfBand, DesignsMeetTheirBands) {
  const auto &steep = u76::steepHalfBand();
  const auto &gentle = u76::gentleHalfBand();
  print("steep", steep);
  print("gentle", gentle);
  double sum = 0;
  for (int j = 0; j < 2 * u76::STEEP_M; ++j) {
    EXPECT_EQ(steep.branch[j], steep.branch[2 * u76::STEEP_M - 1 - j]) << j;
    sum += steep.branch[j];
  }
  EXPECT_NEAR(sum, 0.5, 1e-15);
  EXPECT_NEAR(amplitude(steep, 0), 1, 1e-15);
  EXPECT_NEAR(amplitude(steep, 0.25), 0.5, 1e-12) << "half gain at a quarter of its rate";

  for (double host : {44100.0, 48000.0}) {
    SCOPED_TRACE(host);
    // What lies above host − 20 kHz folds below 20 kHz when the rate is halved.
    const Band s = scan(steep, 2 * host, 20000, host - 20000);
    std::printf(
        "steep at %.0f Hz: passband to 20 kHz within %.6f dB, stopband from %.0f Hz %.1f dB\n",
        host, s.worstPassDb, host - 20000, s.stopDb);
    EXPECT_LE(s.worstPassDb, 0.001);
    EXPECT_GE(s.stopDb, 99);
    const double band = host - 20000;  // the steep stage's band edge
    const Band g = scan(gentle, 4 * host, band, 2 * host - band);
    std::printf(
        "gentle at %.0f Hz: passband to %.0f Hz within %.6f dB, stopband from %.0f Hz %.1f dB\n",
        host, band, g.worstPassDb, 2 * host - band, g.stopDb);
    EXPECT_LE(g.worstPassDb, 0.001);
    EXPECT_GE(g.stopDb, 99);
  }
}

// Host samples up and straight back down, as the amplifier does around its circuit.
std::vector<double> roundTrip(int factor, const std::vector<double> &x) {
  u76::Resampler rs;
  rs.setFactor(factor);
  std::vector<double> y(x.size());
  double z[4];
  for (std::size_t i = 0; i < x.size(); ++i) {
    rs.up(x[i], z);
    y[i] = rs.down(z);
  }
  return y;
}

// The round trip is a whole number of host samples late, symmetric around that
// delay (linear phase), and passes 20 Hz to 20 kHz within 0.05 dB at 44.1 and 48 kHz.
TEST(HalfBand, RoundTripIsAWholeSampleDelayAndFlat) {
  EXPECT_EQ(u76::Resampler::latencyOf(1), 0);
  for (int factor : {2, 4}) {
    SCOPED_TRACE(factor);
    const int lat = u76::Resampler::latencyOf(factor);
    std::vector<double> imp(4 * lat + 8, 0.0);
    imp[0] = 1;
    const std::vector<double> h = roundTrip(factor, imp);
    const auto peak = std::max_element(h.begin(), h.end()) - h.begin();
    EXPECT_EQ(peak, lat);
    double dc = 0;
    for (int k = 0; k < int(h.size()); ++k) dc += h[k];
    EXPECT_NEAR(dc, 1, 1e-12);
    for (int k = 1; k <= lat; ++k) EXPECT_NEAR(h[lat - k], h[lat + k], 1e-15) << k;

    for (double host : {44100.0, 48000.0}) {
      double worst = 0;
      for (double f : {20.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
        // Gain from the transfer function of the impulse response.
        double re = 0, im = 0;
        for (int k = 0; k < int(h.size()); ++k) {
          re += h[k] * std::cos(2 * PI * f / host * k);
          im -= h[k] * std::sin(2 * PI * f / host * k);
        }
        worst = std::max(worst, std::fabs(10 * std::log10(re * re + im * im)));
      }
      std::printf("round trip %dx at %.0f Hz: %d samples late, 20 Hz to 20 kHz within %.6f dB\n",
                  factor, host, lat, worst);
      EXPECT_LE(worst, 0.05) << host;
    }
  }
}

// The up chain built from its stages directly, without the resampler's
// shortcut over runs of zeros.
struct PlainUp {
  int factor;
  u76::Up2<u76::STEEP_M> first;
  u76::Up2<u76::GENTLE_M> second;
  void run(double x, double *y) {
    double a[2];
    first.run(u76::steepHalfBand(), x, a[0], a[1]);
    if (factor == 2) {
      y[0] = a[0];
      y[1] = a[1];
      return;
    }
    second.run(u76::gentleHalfBand(), a[0], y[0], y[1]);
    second.run(u76::gentleHalfBand(), a[1], y[2], y[3]);
  }
};

// Runs of zeros of every length around the point where the histories hold
// zeros only, each between bursts of noise: the resampler gives what its
// stages give, so it leaves a run's tail and the next onset as they were.
TEST(HalfBand, RunsOfZerosGiveWhatTheFiltersGive) {
  for (int factor : {2, 4}) {
    SCOPED_TRACE(factor);
    u76::Resampler rs;
    rs.setFactor(factor);
    PlainUp plain{factor, {}, {}};
    unsigned seed = 12345;
    auto noise = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / double(1 << 24) - 0.5;
    };
    long n = 0;
    for (int zeros = u76::Resampler::QUIET - 12; zeros <= u76::Resampler::QUIET + 12; ++zeros) {
      for (int k = 0; k < 40 + zeros; ++k, ++n) {
        const double x = k < 40 ? noise() : 0.0;
        double a[4], b[4];
        rs.up(x, a);
        plain.run(x, b);
        for (int i = 0; i < factor; ++i)
          ASSERT_EQ(a[i], b[i]) << "sample " << n << ", run " << zeros;
      }
    }
  }
}

}  // namespace
