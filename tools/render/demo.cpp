/*
 * Synthesizes the --demo test signal one stereo frame at a time. Each frame sums a kick and snare
 * pattern, a differenced-noise hat, a filtered sawtooth bass and a harmonic voice, then scales the
 * sum by the current section gain. A final pass normalizes the whole buffer to its peak. Only the
 * noise generator, the two oscillator phases, the bass filter and the previous noise value carry
 * over between frames; everything else is recomputed from the frame time t.
 */
#include "tools/render/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

namespace {

constexpr double BEAT = 0.5;  // 120 beats per minute

// Section gains over time: normal, quiet, loud, normal.
struct Section {
  double start;
  double gain;
};
constexpr Section SECTIONS[] = {{0.0, 0.3}, {2.0, 0.03}, {3.5, 1.0}, {6.0, 0.3}};

// Starts at the first gain and adds each later step as a ramp from its start time, so the ramps
// stack. At t = 2.02 the second ramp is half done, giving 0.3 + 0.5·(0.03 − 0.3) = 0.165; after
// 3.54 s the value is 0.3 − 0.27 + 0.97 = 1.0.
double sectionGain(double t) {
  // 40 ms crossfades between sections.
  double g = SECTIONS[0].gain;
  for (size_t i = 1; i < std::size(SECTIONS); ++i) {
    const double x = std::clamp((t - SECTIONS[i].start) / 0.04, 0.0, 1.0);
    g += x * (SECTIONS[i].gain - SECTIONS[i - 1].gain);
  }
  return g;
}

struct Noise {
  uint32_t state = 0x12345678u;
  double next() {
    // Unsigned arithmetic wraps modulo 2^32, so this is a linear congruential step from a fixed
    // starting state, and every run yields the same signal.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits give 0 to 2^24−1; dividing by 2^23 and subtracting 1 maps them into [−1, 1).
    return double(state >> 8) / double(1u << 23) - 1.0;
  }
};

double kick(double t) {
  // Pitch falls from 150 Hz to 50 Hz; phase is the integral of the frequency.
  const double phase = 2 * M_PI * (50 * t + 100 * 0.03 * (1 - std::exp(-t / 0.03)));
  // The phase's derivative is 50 + 100·e^(−t/0.03) Hz, so the pitch settles with a 30 ms time
  // constant while the amplitude decays with 250 ms.
  return std::sin(phase) * std::exp(-t / 0.25);
}

constexpr double BASS_NOTES[] = {41.2, 41.2, 49.0, 55.0, 41.2, 61.7, 55.0, 49.0};
constexpr double VOICE_NOTES[] = {220.0, 261.6, 329.6, 293.7, 246.9, 220.0, 329.6};

}  // namespace

std::vector<float> demoSignal() {
  const int64_t frames = int64_t(DEMO_SECONDS * DEMO_RATE);
  std::vector<float> out(size_t(frames) * 2);
  Noise noise;
  double bassPhase = 0, bassLow = 0, voicePhase = 0, lastNoise = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / DEMO_RATE;
    // A bar is 4 beats, or 2 s. inEighth restarts every 0.25 s and retriggers the hat and bass
    // envelopes.
    const double inBar = std::fmod(t, 4 * BEAT);
    const double inEighth = std::fmod(t, BEAT / 2);
    const double n = noise.next();

    double drums = 0;
    for (double at : {0.0, 1.5 * BEAT, 2.0 * BEAT})
      if (inBar >= at) drums += 0.9 * kick(inBar - at) * (inBar - at < 0.6);
    for (double at : {BEAT, 3 * BEAT})
      if (inBar >= at && inBar - at < 0.4)
        drums += (0.45 * n + 0.3 * std::sin(2 * M_PI * 190 * (inBar - at))) *
                 std::exp(-(inBar - at) / 0.1);
    // Differencing successive noise samples tilts the noise toward high frequencies.
    const double hat = 0.25 * (n - lastNoise) * std::exp(-inEighth / 0.02);
    lastNoise = n;

    // int(t / 0.25) counts eighth notes, so the 8 entries cover one bar. At t = 1.3 the count is
    // 5, selecting BASS_NOTES[5].
    const int bassStep = int(t / (BEAT / 2)) % int(std::size(BASS_NOTES));
    // The phase is kept in cycles and accumulated rather than computed from t, so a note change
    // does not make the waveform jump.
    bassPhase += BASS_NOTES[bassStep] / DEMO_RATE;
    const double saw = 2 * (bassPhase - std::floor(bassPhase)) - 1;
    bassLow += 0.02 * (saw - bassLow);
    // The 5 ms ramp keeps each retrigger from clicking.
    const double bass = 0.8 * bassLow * std::min(1.0, inEighth / 0.005) * std::exp(-inEighth / 0.3);

    const double note = VOICE_NOTES[int(t) % int(std::size(VOICE_NOTES))];
    const double vibrato =
        1 + 0.015 * std::sin(2 * M_PI * 5.5 * t) * std::min(1.0, std::fmod(t, 1.0) / 0.3);
    voicePhase += note * vibrato / DEMO_RATE;
    double voice = 0;
    const double partials[] = {1.0, 0.6, 0.45, 0.25, 0.15, 0.1};
    for (size_t k = 0; k < std::size(partials); ++k)
      voice += partials[k] * std::sin(2 * M_PI * double(k + 1) * voicePhase);
    // sin(π·frac) rises from 0 to 1 and back within each second, so the voice swells from 0.6 to 1
    // and back.
    voice *= 0.18 * (0.6 + 0.4 * std::sin(M_PI * std::fmod(t, 1.0)));

    const double g = sectionGain(t);
    out[size_t(2 * i)] = float(g * (drums + bass + 0.7 * voice + hat));
    // The two channels weight voice and hat differently, so the stereo channels are not identical.
    out[size_t(2 * i + 1)] = float(g * (drums + bass + 1.0 * voice + 0.5 * hat));
  }
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  // An all-zero buffer keeps scale 1 and avoids dividing by zero.
  const float scale = peak > 0 ? 0.891f / peak : 1.0f;  // -1 dBFS
  for (float &x : out) x *= scale;
  return out;
}

}  // namespace render
