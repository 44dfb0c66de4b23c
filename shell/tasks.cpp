/*
 * Arming records one channel's work; a run proceeds only for the thread whose atomic claim cleared
 * the flag.
 */
#include "shell/tasks.h"

#include "model/amp.h"
#include "shell/fpmode.h"

#include <algorithm>

void ChannelTask::arm(u76::Amp &a, float *b, const float *k, int n) {
  amp = &a;
  buf = b;
  key = k;
  frames = n;
  armed = true;
}

void ChannelTask::runIfArmed() {
  if (!claim()) return;
  FtzScope fp;
  try {
    amp->process(buf, key, frames);
  } catch (...) {
    std::fill(buf, buf + frames, 0.0f);
  }
}
