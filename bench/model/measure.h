// Runs one case of u76signal_bench and measures the solver's work and time.
#pragma once

#include <cstdint>

#include "bench/model/cases.h"

namespace sigbench {

struct Result {
  double evalsPerSample = 0;  // device evaluations per sample, stage and channel
  double wholePerMille = 0;   // samples per thousand that needed the whole-system phase
  double rescuePerMille = 0;
  std::int64_t unconverged = 0;
  double usPerSample = 0;         // per stage and channel, fastest repeat
  double stereoLoad = 0;          // stereo instance: processing time over real time
  double worstBlock = 0;          // stereo instance, worst 256-sample block over its real time
  double worstEvals = 0;          // evaluations per sample, stage and channel in that block
  double grDb = 0;                // left channel, first stage
  std::int64_t stageSamples = 0;  // host samples × stages × channels measured in one repeat
};

// Times every block of `seconds` of the signal after the warm-up, `repeats`
// times; each block's time is its fastest repeat. A mono case stands for a
// stereo instance as twice its time (both channels equally loaded); a pair
// is timed as it runs.
Result run(const Case &c, double seconds, int repeats);

}  // namespace sigbench
