/*
 * Holds one port's channels as vectors with guard samples before and after the frames. Each vector
 * is sized once in the constructor, so the pointers into it that the CLAP buffer view uses stay
 * valid. processOf joins two ports and the event lists into one process call.
 */
#include "tools/host/port.h"

#include <algorithm>

namespace clh {

Port::Port(uint32_t channels, uint32_t frames, bool is64, uint32_t guard)
    : frames_(frames), guard_(guard), is64_(is64) {
  // For example, 64 frames with a guard of 8 gives 80 samples per channel, and the CLAP view
  // starts at index 8.
  const size_t len = size_t(frames) + 2 * size_t(guard);
  if (is64) {
    f64_.assign(channels, std::vector<double>(len, 0.0));
    for (auto &c : f64_) p64_.push_back(c.data() + guard);
    buf_.data64 = p64_.data();
  } else {
    f32_.assign(channels, std::vector<float>(len, 0.0f));
    for (auto &c : f32_) p32_.push_back(c.data() + guard);
    buf_.data32 = p32_.data();
  }
  buf_.channel_count = channels;
}

double Port::get(uint32_t ch, uint32_t i) const {
  return is64_ ? f64_[ch][guard_ + i] : f32_[ch][guard_ + i];
}

void Port::set(uint32_t ch, uint32_t i, double v) {
  if (is64_)
    f64_[ch][guard_ + i] = v;
  else
    f32_[ch][guard_ + i] = float(v);
}

void Port::fill(double v) {
  // Only the format in use has channels; the other vector is empty, so its loop does nothing.
  for (auto &c : f32_) std::fill(c.begin() + guard_, c.begin() + guard_ + frames_, float(v));
  for (auto &c : f64_) std::fill(c.begin() + guard_, c.begin() + guard_ + frames_, v);
}

clap_process_t processOf(Port &in, Port &out, const InputEvents &events,
                         const OutputEvents &outEvents, uint32_t frames, int64_t steadyTime) {
  clap_process_t p{};
  p.steady_time = steadyTime;
  p.frames_count = frames;
  p.audio_inputs = &in.buffer();
  p.audio_outputs = &out.buffer();
  // Exactly one input port is declared here; Block::call overrides this when it has a sidechain.
  p.audio_inputs_count = 1;
  p.audio_outputs_count = 1;
  p.in_events = events.list();
  p.out_events = outEvents.list();
  return p;
}

}  // namespace clh
