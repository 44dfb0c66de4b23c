#pragma once

// Figures of the circuit that must not depend on how the solver reaches its
// answer: node voltages at rest and 1 kHz output levels. Header-only, so that the
// same code can measure any build of the solver.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/amp.h"

namespace u76test {

constexpr double ANSWER_FS = 48000;

// Deterministic white noise in -1 .. 1.
struct Noise {
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  double next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

inline std::vector<float> noise(int n) {
  Noise rng;
  std::vector<float> x(static_cast<std::size_t>(n));
  for (float &s : x) s = static_cast<float>(rng.next());
  return x;
}

// Kicks with a falling pitch and noise bursts, at 240 bpm to fit many in.
inline std::vector<float> drums(int n) {
  Noise rng;
  std::vector<float> x(static_cast<std::size_t>(n));
  const int beat = static_cast<int>(0.25 * ANSWER_FS);
  for (int k = 0; k < n; ++k) {
    const double t = (k % beat) / ANSWER_FS;
    double s = 0.7 * std::exp(-t / 0.06) *
               std::sin(2 * 3.141592653589793 * (50 * t + 3 * (1 - std::exp(-t / 0.03))));
    if ((k / beat) % 2 == 1) s += 0.5 * std::exp(-t / 0.03) * rng.next();
    x[static_cast<std::size_t>(k)] = static_cast<float>(std::clamp(s, -1.0, 1.0));
  }
  return x;
}

// Nodes whose rest voltages are compared, across the unit from input to output.
inline const std::vector<std::string> &answerNodes() {
  static const std::vector<std::string> nodes = {"B2",  "C3", "E5", "E9",  "OUT",
                                                 "Q18", "B",  "G1", "K14", "E15"};
  return nodes;
}

// Rest voltages of a stage settled at the given ratio, by stepping: the figure
// measures where the per-sample solver comes to rest.
inline std::vector<double> restVolts(int ratio) {
  u76::Setting s;
  s.ratio = ratio;
  u76::Core c;
  c.init(ANSWER_FS, u76::Parts(), s);
  c.settleStepped(12, 0.3, nullptr);
  const std::map<std::string, double> m = c.volts();
  std::vector<double> out;
  for (const std::string &n : answerNodes()) out.push_back(m.at(n));
  return out;
}

// Peak volts of the 1 kHz tones whose output levels are compared: below, near and
// well above the threshold.
inline const std::vector<double> &answerPeaks() {
  static const std::vector<double> peaks = {0.05, 0.4, 0.8, 3.2};
  return peaks;
}

// Output rms in dB over the last 100 ms of 0.6 s of a 1 kHz tone, one per peak, on
// an amplifier whose stage 0 was settled at the given ratio.
inline std::vector<double> toneLevels(int ratio) {
  u76::Setting s;
  s.ratio = ratio;
  u76::Amp settled;
  u76::settleAmp(settled, ANSWER_FS, nullptr);
  settled.targets[0] = s;
  settled.cores[0].init(ANSWER_FS, u76::Parts(), s);
  settled.cores[0].settleStepped(12, 0.3, nullptr);
  settled.finishStage(0);
  std::vector<double> out;
  const int n = static_cast<int>(0.6 * ANSWER_FS), tail = static_cast<int>(0.1 * ANSWER_FS);
  for (double peak : answerPeaks()) {
    u76::Amp a = settled;
    std::vector<float> buf(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      buf[k] = static_cast<float>(peak * std::sin(2 * 3.141592653589793 * 1000 * k / ANSWER_FS));
    a.process(buf.data(), n);
    double sum = 0;
    for (int k = n - tail; k < n; ++k) sum += double(buf[k]) * buf[k];
    out.push_back(10 * std::log10(sum / tail));
  }
  return out;
}

}  // namespace u76test
