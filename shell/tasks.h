#pragma once
// One channel's share of a block as a task for a host's worker thread. The
// audio thread arms it before asking the host to run it; whichever thread
// claims it first runs it, so it runs once, and the audio thread runs what
// the host left.

#include <atomic>

namespace u76 {
struct Amp;
}

struct ChannelTask {
  u76::Amp *amp = nullptr;
  float *buf = nullptr;
  const float *key = nullptr;
  int frames = 0;
  std::atomic<bool> armed{false};

  // Audio thread.
  void arm(u76::Amp &a, float *b, const float *k, int n);
  // True when the caller took the armed task: it is then the caller's to run.
  bool claim() { return armed.exchange(false); }
  // Runs the task when it is still armed; any thread. Sets flush-to-zero for
  // the run and never throws: a failed run leaves its channel silent.
  void runIfArmed();
};
