// How exactly quiet signals come through: 1 kHz tones from -30 to -100 dBFS at
// Input 2 and Input 10 (1 V at full scale, Attack off, 48 kHz), each 4 s long,
// figures over the last second: gain against the -30 dBFS tone, the error floor
// (what is left above 200 Hz once the tone and its harmonics 2 to 10 are
// removed) and the THD. Then a drum loop at -40 dBFS peak and its 3 s decay into
// silence against a solution at tolerance 1e-9 that starts every sample from
// the previous one.
//
//   u76quiet_bench [--reference]
//
// --reference solves the tones that tightly as well: the circuit's own figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/model/quiet.h"

namespace {

using u76test::ANSWER_FS;

constexpr double TONE_SECONDS = 4;
constexpr int DRUM_SECONDS = 2;
constexpr int DECAY_SECONDS = 3;

struct Drive {
  const char *name;
  double input;
};

const Drive DRIVES[] = {{"Input 2", 0.2}, {"Input 10", 1.0}};

void tones(const u76::Amp &settled, bool reference) {
  const int n = static_cast<int>(TONE_SECONDS * ANSWER_FS), tail = static_cast<int>(ANSWER_FS);
  double gain30 = 0;
  std::printf("%6s %10s %11s %8s %9s\n", "dBFS", "gain dB", "floor dBFS", "THD dB", "evals");
  for (int level = -30; level >= -100; level -= 10) {
    u76::Amp a = settled;
    if (reference) u76test::makeReference(a);
    a.cores[0].runner.stats = dk::SolveStats();
    const double peak = std::pow(10.0, level / 20.0);
    std::vector<float> y = u76test::tone(peak, 1000, n);
    a.process(y.data(), n);
    const u76test::ToneFigures f = u76test::toneFigures(y.data() + (n - tail), tail, 1000);
    const double gain = 20 * std::log10(f.amplitude / peak);
    if (level == -30) gain30 = gain;
    const dk::SolveStats &st = a.cores[0].runner.stats;
    std::printf("%6d %+10.4f %11.1f %8.1f %9.2f\n", level, gain - gain30, f.floorDbfs, f.thdDb,
                double(st.evaluations) / double(std::max<std::int64_t>(st.samples, 1)));
  }
}

void drumDecay(const u76::Amp &settled) {
  const int loud = DRUM_SECONDS * static_cast<int>(ANSWER_FS);
  const int n = loud + DECAY_SECONDS * static_cast<int>(ANSWER_FS);
  std::vector<float> x = u76test::drums(loud);
  float peak = 0;
  for (float s : x) peak = std::max(peak, std::fabs(s));
  const float scale = static_cast<float>(std::pow(10.0, -40 / 20.0)) / peak;
  for (float &s : x) s *= scale;
  x.resize(static_cast<std::size_t>(n), 0.0f);
  u76::Amp a = settled, ref = settled;
  u76test::makeReference(ref);
  std::vector<float> y = x, yRef = x;
  a.process(y.data(), n);
  ref.process(yRef.data(), n);
  std::printf(
      "drums -40 dBFS peak: error %.1f dBFS rms while playing, %.1f dBFS rms in the decay\n",
      u76test::errorDbfs(y, yRef, 0, loud), u76test::errorDbfs(y, yRef, loud, n));
}

}  // namespace

int main(int argc, char **argv) {
  const bool reference = argc > 1 && std::strcmp(argv[1], "--reference") == 0;
  if (argc > 1 && !reference) {
    std::fprintf(stderr, "usage: %s [--reference]\n", argv[0]);
    return 2;
  }
  for (const Drive &d : DRIVES) {
    std::printf("%s%s\n", d.name, reference ? ", reference solution" : "");
    const u76::Amp settled = u76test::quietAmp(d.input);
    tones(settled, reference);
    drumDecay(settled);
  }
  return 0;
}
