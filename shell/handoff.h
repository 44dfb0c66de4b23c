#pragma once
// Settled amplifiers: the per-rate cache, the background rebuild and the
// hand-over between worker, audio thread and main thread.

#include "model/amp.h"
#include "shell/instance.h"

#include <atomic>
#include <cstdint>

// Carries one settled amplifier from the worker to the audio thread, and the
// one it replaced back to the main thread, which frees it.
struct Handoff {
  u76::Amp *amp = nullptr;
  Handoff *next = nullptr;
  ParamVals target{};
  ~Handoff() { delete amp; }
};

// A caller-owned amplifier settled at the default settings for the rate, or
// null when `cancel` was raised while the circuit was being built.
u76::Amp *newAmp(double sampleRate, const std::atomic<bool> *cancel);

// A caller-owned amplifier at rest at the instance's circuit values, which are
// stored in `target`; null when `cancel` was raised. Main or worker thread.
u76::Amp *settledAt(Plugin &p, double sampleRate, ParamVals &target,
                    const std::atomic<bool> *cancel);

// Audio thread, once per block of n frames: adopts a delivered amplifier, or
// asks for a rebuild once the circuit controls have been still long enough,
// or cancels the one under way when the controls have moved on from its values.
void handOver(Plugin &p, int64_t n);

// Frees the records the audio thread retired (main or worker thread).
void freeRetired(Plugin &p);
