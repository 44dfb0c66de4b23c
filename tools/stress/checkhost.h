#pragma once
// The strict side of our host for conformance tests, the stress program and
// the fuzz targets: audio buffers between guard zones, and a process call that
// checks what the plug-in left behind. Thread rules are recorded by clh::Host.

#include "tools/host/clachost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace chk {

using Host = clh::Host;
using Rig = clh::Instance;
using ChunkReader = clh::ChunkReader;
using ChunkWriter = clh::ChunkWriter;

// Audio buffers of one port, each channel between guard zones.
class Buffers : public clh::Port {
 public:
  static constexpr uint32_t GUARD = 64;

  Buffers(uint32_t channels, uint32_t frames, bool is64);

  // The same sample storage seen through another buffer (in-place processing).
  void shareWith(Buffers &other);
  // A copy of every sample, to detect changes.
  std::vector<uint64_t> snapshot() const;
  // Empty when all is well, else the first fault: a write into a guard zone.
  std::string guardFault() const;
  // Empty when all is well, else the first non-finite or subnormal sample in
  // the first `frames` samples of every channel.
  std::string sampleFault(uint32_t frames) const;
};

// One process call: input and output buffers (or one buffer in place) and event lists.
struct Call {
  Call(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64, bool inPlace = false);
  Buffers in;
  Buffers out;
  clh::InputEvents events;
  clh::OutputEvents outEvents;
  uint32_t frames;
  bool inPlace;
  int64_t steadyTime = -1;

  // Where the plug-in's output lands: `in` itself when processing in place.
  Buffers &output() { return inPlace ? in : out; }

  clap_process_t process() {
    return clh::processOf(in, out, events, outEvents, frames, steadyTime);
  }
  // Runs the call and checks it: the answer, guard zones, output samples,
  // the input (out of place) and the output events. Empty when all is well.
  std::string run(Rig &rig);
  // Same, processing only the first n frames of the buffers.
  std::string run(Rig &rig, uint32_t n);
};

// Empty when every pushed output event is a well-formed core parameter event.
std::string outEventFault(const clh::OutputEvents &out);

}  // namespace chk
