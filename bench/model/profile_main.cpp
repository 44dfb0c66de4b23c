// Runs the amplifier on the benchmark's tone with callgrind's instrumentation
// switched on only for the measured samples, so a profile (and its call counts)
// shows the per-sample path without the settling that precedes it:
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no
//            u76model_profile [samples] [stack] [out.f32]
// Prints a checksum of the output and optionally writes the raw samples, so two
// builds can be compared for equal results, and the fastest and the median time
// per sample over the blocks, which shrug off a loaded machine better than a mean.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "callgrind.h"

#include "model/amp.h"

namespace {

constexpr double FS = 48000;
constexpr int BLOCK = 512;
constexpr double TONE_PEAK = 0.4;  // about 10 dB of gain reduction at the defaults

void fill(std::vector<float> &buf, long &phase) {
  for (float &s : buf)
    s = static_cast<float>(TONE_PEAK * std::sin(2 * 3.141592653589793 * (phase++ % 48) / 48));
}

}  // namespace

int main(int argc, char **argv) {
  const long samples = argc > 1 ? std::atol(argv[1]) : 4800;
  const bool stack = argc > 2 && std::atoi(argv[2]) != 0;
  u76::Amp amp;
  u76::settleAmp(amp, FS, nullptr);
  amp.stack = stack;
  amp.stackMix = stack ? 1 : 0;
  std::vector<float> buf(BLOCK);
  long phase = 0;
  for (int k = 0; k < static_cast<int>(0.5 * FS) / BLOCK; ++k) {  // into steady gain reduction
    fill(buf, phase);
    amp.process(buf.data(), BLOCK);
  }
  std::FILE *dump = argc > 3 ? std::fopen(argv[3], "wb") : nullptr;
  double sum = 0, sumSq = 0;
  std::vector<double> blockNs;
  CALLGRIND_START_INSTRUMENTATION;
  for (long done = 0; done < samples; done += BLOCK) {
    fill(buf, phase);
    CALLGRIND_TOGGLE_COLLECT;
    const auto t0 = std::chrono::steady_clock::now();
    amp.process(buf.data(), BLOCK);
    const auto t1 = std::chrono::steady_clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    blockNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / BLOCK);
    if (dump) std::fwrite(buf.data(), sizeof(float), buf.size(), dump);
    for (float s : buf) {
      sum += s;
      sumSq += double(s) * s;
    }
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  if (dump) std::fclose(dump);
  std::sort(blockNs.begin(), blockNs.end());
  std::printf("samples %ld stack %d sum %.17g sumsq %.17g ns/sample min %.0f median %.0f\n",
              (samples + BLOCK - 1) / BLOCK * BLOCK, stack ? 1 : 0, sum, sumSq, blockNs.front(),
              blockNs[blockNs.size() / 2]);
  return 0;
}
