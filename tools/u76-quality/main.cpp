// Measures what oversampling changes: the small-signal response relative to
// 1 kHz, the resampler's passband ripple, the aliasing of full-scale sines
// driven hard, and the 1 kHz levels of the tone cases the answer tests use,
// for the circuit at one, two and four times the host's rate.
//
//   u76-quality [response|ripple|aliasing|levels]...   (all four without arguments)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/amp.h"
#include "spectrum.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr int FACTORS[] = {1, 2, 4};
constexpr double RATES[] = {44100, 48000};

const char *factorName(int k) { return k == 4 ? "4x" : k == 2 ? "2x" : "Off"; }

// An amplifier at rest at setting s for a host rate, its circuit at factor × that rate.
u76::Amp settled(double host, int factor, const u76::Setting &s, double inScale) {
  u76::Amp a;
  u76::settleAmp(a, host * factor, nullptr);
  a.oversample(factor);
  a.inScale = inScale;
  for (int k = 0; k < 2; ++k) {
    a.targets[k] = s;
    a.cores[k].apply(s);
    a.cores[k].settleFast(nullptr);
    a.finishStage(k);
  }
  return a;
}

// The last `keep` seconds of the output for a sine of `peak` at f Hz played
// for `seconds`, as circuit volts at the amplifier's output.
std::vector<double> sineOut(u76::Amp a, double host, double f, double peak, double seconds,
                            double keep) {
  const int n = int(seconds * host), tail = int(keep * host);
  std::vector<float> buf(std::size_t(n), 0.0f);
  for (int i = 0; i < n; ++i) buf[std::size_t(i)] = float(peak * std::sin(2 * PI * f * i / host));
  a.process(buf.data(), n);
  std::vector<double> out(buf.end() - tail, buf.end());
  for (double &v : out) v *= a.inScale;
  return out;
}

double db(double x) { return 20 * std::log10(x); }

void response() {
  const double freqs[] = {20, 100, 5000, 10000, 15000, 18000, 20000};
  std::printf("Small-signal response relative to 1 kHz, dB (20 mV peak, default controls)\n");
  std::printf("%-8s %-4s", "rate", "mode");
  for (double f : freqs) std::printf(" %8.0f", f);
  std::printf(" %9s\n", "worst");
  for (double host : RATES) {
    for (int k : FACTORS) {
      const u76::Amp a = settled(host, k, u76::Setting(), 1.0);
      const auto level = [&](double f) {
        return u76q::amplitudeAt(sineOut(a, host, f, 0.02, 2.0, 1.0), f);
      };
      const double ref = level(1000);
      std::printf("%-8.0f %-4s", host, factorName(k));
      double worst = 0;
      for (double f : freqs) {
        const double d = db(level(f) / ref);
        worst = std::max(worst, std::fabs(d));
        std::printf(" %8.3f", d);
      }
      std::printf(" %9.3f\n", worst);
      std::fflush(stdout);
    }
  }
}

void ripple() {
  std::printf("Resampler round trip (up, then down) from 20 Hz to 20 kHz: ripple, dB; latency\n");
  for (double host : RATES)
    for (int k : {2, 4}) {
      double lo = 0, hi = 0;
      for (double f = 20; f <= 20000; f += 10) {
        const double g = db(u76::Resampler::gainOf(k, f / host));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
      }
      std::printf("%-8.0f %-3s  %+.6f .. %+.6f dB  latency %d samples\n", host, factorName(k), lo,
                  hi, u76::Resampler::latencyOf(k));
    }
}

// Largest component that is not a harmonic (farther than 50 Hz from every
// multiple of f, DC included): its level relative to the fundamental, dB, and
// its frequency, Hz.
struct Spur {
  double db;
  double hz;
};

Spur nonHarmonic(const std::vector<double> &y, double f) {
  const std::vector<double> a = u76q::amplitudes(y);
  Spur worst{-HUGE_VAL, 0};
  for (std::size_t bin = 0; bin < a.size(); ++bin) {
    const double hz = double(bin);  // one second: 1 Hz bins
    const double h = std::round(hz / f) * f;
    if (std::fabs(hz - h) <= 50) continue;  // the skirt of a level still settling
    const double d = db(a[bin] / a[std::size_t(f)]);
    if (d > worst.db) worst = {d, hz};
  }
  return worst;
}

void aliasing() {
  std::printf(
      "Aliasing: full-scale sines at Input 10, Input level 10000 mV; largest non-harmonic "
      "component relative to the fundamental, dB\n");
  std::printf("%-8s %-12s %-4s %16s %16s %16s\n", "rate", "ratio", "mode", "3 kHz (at Hz)",
              "7 kHz (at Hz)", "10 kHz (at Hz)");
  for (double host : RATES)
    for (int ratio : {0, 4})
      for (int k : FACTORS) {
        u76::Setting s;
        s.input = 1.0;
        s.ratio = ratio;
        const u76::Amp a = settled(host, k, s, 10.0);
        std::printf("%-8.0f %-12s %-4s", host, ratio == 0 ? "4:1" : "All buttons", factorName(k));
        for (double f : {3000.0, 7000.0, 10000.0}) {
          const Spur w = nonHarmonic(sineOut(a, host, f, 1.0, 3.0, 1.0), f);
          std::printf(" %7.1f (%6.0f)", w.db, w.hz);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
}

void levels() {
  const double peaks[] = {0.05, 0.4, 0.8, 3.2};
  std::printf("1 kHz output level, dB rms over the last 100 ms of 0.6 s, 48 kHz\n");
  std::printf("%-6s %-8s", "ratio", "peak V");
  for (int k : FACTORS) std::printf(" %10s", factorName(k));
  std::printf(" %12s %12s\n", "2x - Off", "4x - Off");
  for (int ratio : {0, 3})
    for (double peak : peaks) {
      u76::Setting s;
      s.ratio = ratio;
      double level[3];
      for (int i = 0; i < 3; ++i) {
        const std::vector<double> y =
            sineOut(settled(48000, FACTORS[i], s, 1.0), 48000, 1000, peak, 0.6, 0.1);
        double sum = 0;
        for (double v : y) sum += v * v;
        level[i] = 10 * std::log10(sum / double(y.size()));
      }
      std::printf("%-6s %-8.2f %10.4f %10.4f %10.4f %12.4f %12.4f\n", ratio ? "20:1" : "4:1", peak,
                  level[0], level[1], level[2], level[1] - level[0], level[2] - level[0]);
      std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty()) parts = {"ripple", "response", "aliasing", "levels"};
  for (const std::string &p : parts) {
    if (p == "response")
      response();
    else if (p == "ripple")
      ripple();
    else if (p == "aliasing")
      aliasing();
    else if (p == "levels")
      levels();
    else {
      std::fprintf(stderr, "usage: u76-quality [response|ripple|aliasing|levels]...\n");
      return 2;
    }
    std::printf("\n");
  }
  return 0;
}
