#pragma once
// Level of a signal over time: peak and mean square per short window, and
// the peak and RMS of the whole.

#include <cstdint>
#include <vector>

namespace render {

struct Levels {
  explicit Levels(int windowFrames = 480) : window(windowFrames) {}

  int window;                      // frames per window
  std::vector<double> meanSquare;  // per window, over all channels
  std::vector<double> peaks;       // per window
  double peak = 0;
  double sumSquares = 0;
  int64_t samples = 0;
  int64_t nonFinite = 0;      // samples that are infinite or not a number
  int64_t overFullScale = 0;  // samples beyond ±1, which integer formats clip

  void add(const float *interleaved, int64_t frames, int channels);
  // Closes the last, partial window.
  void finish();

  double peakDb() const;
  double rmsDb() const;

 private:
  double accSquares_ = 0;
  double accPeak_ = 0;
  int64_t accSamples_ = 0;
  int accFrames_ = 0;
};

// Gain reduction per window, in dB: the small-signal gain minus the gain
// the signal got (output level over input level, both as RMS over
// `smoothing` windows). Not a number where the input is more than 50 dB
// below its peak, since the ratio of two near-silent levels says nothing.
std::vector<double> gainReduction(const Levels &in, const Levels &out, double smallSignalGainDb,
                                  int smoothing);

// 20·log10 of a linear level, with a floor for silence.
double toDb(double linear);
constexpr double SILENCE_DB = -200;

}  // namespace render
