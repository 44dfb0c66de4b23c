#pragma once
// The built-in test signal of --demo: a short piece of program-like audio.

#include <vector>

namespace render {

constexpr int DEMO_RATE = 48000;
constexpr double DEMO_SECONDS = 7.0;

// Interleaved stereo frames at DEMO_RATE: drum-like transients, a bass line
// and a sung-range tone with vibrato, through a normal, a quiet, a loud and
// again a normal passage; peaks at -1 dBFS.
std::vector<float> demoSignal();

}  // namespace render
