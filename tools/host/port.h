#pragma once
// Audio buffers for process calls: one port's channels, and one call's worth
// of buffers and event lists.

#include "tools/host/events.h"

#include <clap/process.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace clh {

// The audio buffers of one port, in 32-bit or 64-bit floats. Every channel may
// sit between `guard` spare samples on either side, which the CLAP view leaves out.
class Port {
 public:
  Port(uint32_t channels, uint32_t frames, bool is64, uint32_t guard = 0);
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;

  uint32_t channels() const { return uint32_t(is64_ ? f64_.size() : f32_.size()); }
  uint32_t frames() const { return frames_; }
  bool is64() const { return is64_; }
  // Sample access in double precision regardless of the port's format.
  double get(uint32_t ch, uint32_t i) const;
  void set(uint32_t ch, uint32_t i, double v);
  void fill(double v);
  float *data32(uint32_t ch) { return p32_.empty() ? nullptr : p32_[ch]; }
  double *data64(uint32_t ch) { return p64_.empty() ? nullptr : p64_[ch]; }
  clap_audio_buffer_t &buffer() { return buf_; }

 protected:
  uint32_t frames_;
  uint32_t guard_;
  bool is64_;
  // Per channel: guard, frames, guard samples.
  std::vector<std::vector<float>> f32_;
  std::vector<std::vector<double>> f64_;

 private:
  std::vector<float *> p32_;
  std::vector<double *> p64_;
  clap_audio_buffer_t buf_{};
};

// The clap_process structure for one input and one output port.
clap_process_t processOf(Port &in, Port &out, const InputEvents &events,
                         const OutputEvents &outEvents, uint32_t frames, int64_t steadyTime);

// One process call's worth of buffers and event lists, with a second input
// port (a sidechain) once addKey has made one.
struct Block {
  Block(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64 = false)
      : in(inChannels, frames, is64), out(outChannels, frames, is64), frames(frames) {}
  Port in;
  Port out;
  std::unique_ptr<Port> key;
  InputEvents events;
  OutputEvents outEvents;
  uint32_t frames;
  int64_t steadyTime = -1;

  // Gives the block a sidechain port of `channels` zeroed channels.
  void addKey(uint32_t channels) { key = std::make_unique<Port>(channels, in.frames(), in.is64()); }
  // The clap_process structure pointing at this block's buffers and lists.
  clap_process_t call() {
    clap_process_t p = processOf(in, out, events, outEvents, frames, steadyTime);
    if (key) {
      inputs[0] = in.buffer();
      inputs[1] = key->buffer();
      p.audio_inputs = inputs;
      p.audio_inputs_count = 2;
    }
    return p;
  }

 private:
  clap_audio_buffer_t inputs[2]{};
};

}  // namespace clh
