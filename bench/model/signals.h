// The test signals of u76signal_bench: tones, white noise, a drum loop, a sweep,
// silence and a full-scale burst after silence, each as a stereo pair whose
// channels differ the way real stereo material does.
#pragma once

#include <vector>

namespace sigbench {

constexpr int BLOCK = 256;
constexpr double WARMUP = 0.3;  // seconds of the signal before measuring

enum class Sig { Tone, Noise, Drums, Sweep, Silence, Burst };

// Which settings a signal class runs at.
enum class Use { Main, Hard, Quiet };

struct Signal {
  const char *name;
  Sig kind;
  double dbfs;  // peak level relative to the Input level
  Use use = Use::Main;
  double freq = 1000;  // of a tone
};

const std::vector<Signal> &signals();

// Samples measured after the warm-up: whole blocks, at least one.
long measuredSamples(double seconds, double fs);
long warmupSamples(double fs);

// n samples of one channel (0 left, 1 right; peak about 1, scaled to the
// class's level). The right channel comes 3.3 ms later (a different phase
// for every tone) and draws its own noise, at the same level, so full-scale
// classes stay full scale in both.
std::vector<float> render(const Signal &sig, double fs, long n, int channel);

}  // namespace sigbench
