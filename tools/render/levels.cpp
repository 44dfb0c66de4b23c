/*
 * Accumulates the squares and the peak of interleaved samples into windows of a fixed number of
 * frames. Each full window adds one mean square and one peak to the lists and folds into the
 * whole-signal totals. finish must be called after the last add, or a partial window's frames are
 * missing from peak, RMS and the lists. gainReduction then compares two such Levels window by
 * window.
 */
#include "tools/render/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

// 1e-10 is −200 dB, so the floor joins the curve without a step.
double toDb(double linear) { return linear > 1e-10 ? 20 * std::log10(linear) : SILENCE_DB; }

void Levels::add(const float *interleaved, int64_t frames, int channels) {
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const double x = interleaved[f * channels + c];
      if (!std::isfinite(x)) ++nonFinite;
      const double a = std::fabs(x);
      if (a > 1) ++overFullScale;
      // Comparisons with NaN are false, so NaN is taken explicitly; once the window peak is NaN,
      // it stays NaN for that window.
      if (a > accPeak_ || std::isnan(a)) accPeak_ = a;
      accSquares_ += x * x;
    }
    accSamples_ += channels;
    // finish resets accFrames_, which starts the next window.
    if (++accFrames_ == window) finish();
  }
}

void Levels::finish() {
  if (accFrames_ == 0) return;
  meanSquare.push_back(accSquares_ / double(accSamples_));
  peaks.push_back(accPeak_);
  if (accPeak_ > peak || std::isnan(accPeak_)) peak = accPeak_;
  sumSquares += accSquares_;
  samples += accSamples_;
  accSquares_ = 0;
  accPeak_ = 0;
  accSamples_ = 0;
  accFrames_ = 0;
}

double Levels::peakDb() const { return toDb(peak); }

double Levels::rmsDb() const {
  return samples ? toDb(std::sqrt(sumSquares / double(samples))) : SILENCE_DB;
}

std::vector<double> gainReduction(const Levels &in, const Levels &out, double smallSignalGainDb,
                                  int smoothing) {
  const size_t n = std::min(in.meanSquare.size(), out.meanSquare.size());
  std::vector<double> gr(n, std::numeric_limits<double>::quiet_NaN());
  const double floorDb = in.peakDb() - 50;
  const int half = smoothing / 2;
  for (size_t i = 0; i < n; ++i) {
    // Averages over a centred run of windows, clipped at both ends. With smoothing 5, window 0
    // uses windows 0–2 and window 10 uses windows 8–12.
    const size_t a = i >= size_t(half) ? i - half : 0;
    const size_t b = std::min(n, i + half + 1);
    double si = 0, so = 0;
    for (size_t k = a; k < b; ++k) {
      si += in.meanSquare[k];
      so += out.meanSquare[k];
    }
    // The 1e-30 floor keeps the logarithm finite for silent stretches.
    const double inDb = 10 * std::log10(std::max(si / double(b - a), 1e-30));
    const double outDb = 10 * std::log10(std::max(so / double(b - a), 1e-30));
    // Windows below the floor keep their NaN.
    if (inDb > floorDb && std::isfinite(outDb)) gr[i] = smallSignalGainDb - (outDb - inDb);
  }
  return gr;
}

}  // namespace render
