#include "bench/model/signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/model/answer.h"

namespace sigbench {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double RIGHT_DELAY = 0.0033;  // seconds

double drumSample(long k, double fs, u76test::Noise &rng) {
  // 120 bpm: a kick on every beat (pitch falling from 150 to 50 Hz), a noise
  // burst (snare) on beats 2 and 4 and short hi-hat ticks on every eighth.
  const long beat = static_cast<long>(0.5 * fs);
  const long b = k / beat, t = k % beat;
  const double ts = t / fs;
  double s = 0.7 * std::exp(-ts / 0.12) *
             std::sin(2 * PI * (50 * ts + 100 * 0.03 * (1 - std::exp(-ts / 0.03))));
  const double noise = rng.next();
  if (b % 2 == 1) s += 0.5 * std::exp(-ts / 0.05) * noise;
  const double th = (t % (beat / 2)) / fs;
  s += 0.25 * std::exp(-th / 0.01) * noise;
  return std::clamp(s, -1.0, 1.0);
}

}  // namespace

const std::vector<Signal> &signals() {
  // Tone levels chosen for about 0, 10 and 25 dB of gain reduction at the defaults.
  static const std::vector<Signal> all = {
      {"tone0", Sig::Tone, -40},
      {"tone10", Sig::Tone, -17.5},
      {"tone25", Sig::Tone, -4},
      {"noise-20", Sig::Noise, -20},
      {"noise-6", Sig::Noise, -6},
      {"noise0", Sig::Noise, 0},
      {"drums", Sig::Drums, 0},
      {"sweep", Sig::Sweep, -6},
      {"silence", Sig::Silence, 0},
      {"burst", Sig::Burst, 0},
      {"sine12k", Sig::Tone, 0, Use::Hard, 12000},
      {"tone-50", Sig::Tone, -50, Use::Quiet},
      {"tone-80", Sig::Tone, -80, Use::Quiet},
      {"tone-100", Sig::Tone, -100, Use::Quiet},
      {"drums-40", Sig::Drums, -40, Use::Quiet},
  };
  return all;
}

long measuredSamples(double seconds, double fs) {
  return std::max<long>(BLOCK, static_cast<long>(seconds * fs) / BLOCK * BLOCK);
}

long warmupSamples(double fs) { return static_cast<long>(WARMUP * fs) / BLOCK * BLOCK; }

std::vector<float> render(const Signal &sig, double fs, long n, int channel) {
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  const double gain = std::pow(10.0, sig.dbfs / 20);
  u76test::Noise rng{channel == 0 ? 0x9E3779B97F4A7C15ull : 0xD1B54A32D192ED03ull};
  const long delay = channel == 0 ? 0 : static_cast<long>(RIGHT_DELAY * fs);
  const long warm = warmupSamples(fs);
  for (long k = 0; k < n; ++k) {
    const long at = k - delay;  // the generators' own time; before 0 they play their start
    double s = 0;
    switch (sig.kind) {
      case Sig::Tone: s = std::sin(2 * PI * sig.freq * at / fs); break;
      case Sig::Noise: s = rng.next(); break;
      case Sig::Drums: s = drumSample(std::max<long>(at, 0), fs, rng); break;
      case Sig::Sweep: {
        // Logarithmic, 20 Hz to 20 kHz over the measured samples; the warm-up
        // before them plays the 20 Hz start.
        const double len = (n - warm) / fs, ratio = std::log(1000.0);
        const double t = (at - warm) / fs;
        const double phase = t < 0 ? 20 * t : 20 * len / ratio * (std::exp(t / len * ratio) - 1);
        s = std::sin(2 * PI * phase);
        break;
      }
      case Sig::Silence: break;
      case Sig::Burst: {
        // Silence through the warm-up and the first half of the measured
        // samples, then full-scale noise from a block's start in both channels.
        const long loud = warm + (n - warm) / 2 / BLOCK * BLOCK;
        const double noise = rng.next();
        s = k >= loud ? noise : 0;
        break;
      }
    }
    x[static_cast<std::size_t>(k)] = static_cast<float>(gain * s);
  }
  return x;
}

}  // namespace sigbench
