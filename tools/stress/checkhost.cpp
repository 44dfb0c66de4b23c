/*
 * Checks one process call of a plug-in for memory and output faults. Buffers surrounds each
 * channel of a Port with GUARD samples before and after the audio, filled with a fixed 32- or
 * 64-bit value, so guardFault finds writes outside the frames and snapshot compares samples bit
 * for bit. Call owns an input and an output Buffers, shares the input's buffer with the output for
 * in-place runs, and run makes one process call, then checks in turn the status, the guard zones,
 * an unchanged input, finite and normal output samples and the output events. The first fault is
 * returned as text, empty when none.
 */
#include "tools/stress/checkhost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace chk {

// ---- Buffers

namespace {

// Guard-zone contents: a value no plug-in would write by accident.
constexpr float GUARD32 = -7.3890561e23f;
constexpr double GUARD64 = -7.38905609893065e223;

template <class T>
std::string guardFaultOf(const std::vector<std::vector<T>> &chans, uint32_t frames, T guard) {
  const uint32_t g = Buffers::GUARD;
  for (size_t ch = 0; ch < chans.size(); ++ch)
    for (uint32_t i = 0; i < g; ++i) {
      // Each channel holds the front guard, the frames, then the back guard; bytes are compared so
      // only the exact guard pattern passes. A write just before the first frame reports offset
      // -1, just after the last +0.
      if (std::memcmp(&chans[ch][i], &guard, sizeof guard) != 0)
        return "write before channel " + std::to_string(ch) + " at offset -" +
               std::to_string(g - i);
      if (std::memcmp(&chans[ch][g + frames + i], &guard, sizeof guard) != 0)
        return "write after channel " + std::to_string(ch) + " at offset +" + std::to_string(i);
    }
  return "";
}

std::string describe(const char *what, uint32_t ch, uint32_t i, double v) {
  std::ostringstream s;
  s << what << " output " << v << " at channel " << ch << " sample " << i;
  return s.str();
}

}  // namespace

Buffers::Buffers(uint32_t channels, uint32_t frames, bool is64)
    : Port(channels, frames, is64, GUARD) {
  // Both guard zones of each channel are filled at construction.
  for (auto &c : f32_) {
    std::fill(c.begin(), c.begin() + GUARD, GUARD32);
    std::fill(c.end() - GUARD, c.end(), GUARD32);
  }
  for (auto &c : f64_) {
    std::fill(c.begin(), c.begin() + GUARD, GUARD64);
    std::fill(c.end() - GUARD, c.end(), GUARD64);
  }
}

void Buffers::shareWith(Buffers &other) {
  // The other buffer's channels become this one's, limited to the smaller channel count.
  other.buffer() = buffer();
  other.buffer().channel_count = std::min(channels(), other.channels());
}

std::vector<uint64_t> Buffers::snapshot() const {
  std::vector<uint64_t> s;
  for (uint32_t ch = 0; ch < channels(); ++ch)
    for (uint32_t i = 0; i < frames_; ++i) {
      // Bit patterns make NaN and -0 compare exactly.
      uint64_t bits = 0;
      if (is64_)
        std::memcpy(&bits, &f64_[ch][GUARD + i], sizeof(double));
      else
        std::memcpy(&bits, &f32_[ch][GUARD + i], sizeof(float));
      s.push_back(bits);
    }
  return s;
}

std::string Buffers::guardFault() const {
  return is64_ ? guardFaultOf(f64_, frames_, GUARD64) : guardFaultOf(f32_, frames_, GUARD32);
}

std::string Buffers::sampleFault(uint32_t frames) const {
  for (uint32_t ch = 0; ch < channels(); ++ch)
    for (uint32_t i = 0; i < frames && i < frames_; ++i) {
      const double v = get(ch, i);
      if (!std::isfinite(v)) return describe("non-finite", ch, i, v);
      const bool subnormal = is64_ ? std::fpclassify(v) == FP_SUBNORMAL
                                   : std::fpclassify(f32_[ch][GUARD + i]) == FP_SUBNORMAL;
      if (subnormal) return describe("subnormal", ch, i, v);
    }
  return "";
}

// ---- Call

Call::Call(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64, bool inPlace)
    : in(inChannels, frames, is64),
      out(outChannels, frames, is64),
      frames(frames),
      inPlace(inPlace) {
  // In place, the output points at the input's channels.
  if (inPlace) in.shareWith(out);
}

std::string Call::run(Rig &rig) { return run(rig, frames); }

std::string Call::run(Rig &rig, uint32_t n) {
  // No snapshot in place, where the input is overwritten by design.
  const std::vector<uint64_t> before = inPlace ? std::vector<uint64_t>() : in.snapshot();
  clap_process_t p = process();
  // n can be shorter than the allocated frames.
  p.frames_count = n;
  const clap_process_status s = rig.process(p);
  // Any other status, such as an error, is a fault.
  if (s != CLAP_PROCESS_CONTINUE && s != CLAP_PROCESS_CONTINUE_IF_NOT_QUIET &&
      s != CLAP_PROCESS_TAIL && s != CLAP_PROCESS_SLEEP)
    return "process answered " + std::to_string(s);
  std::string f = in.guardFault();
  if (f.empty()) f = out.guardFault();
  if (f.empty() && !inPlace && in.snapshot() != before) f = "input buffer changed";
  if (f.empty()) f = output().sampleFault(n);
  if (f.empty()) f = outEventFault(outEvents);
  return f;
}

std::string outEventFault(const clh::OutputEvents &out) {
  // Only core parameter value events with exact size and finite value and gesture begin or end
  // events pass.
  for (size_t i = 0; i < out.size(); ++i) {
    const clap_event_header_t &h = out.at(i);
    const std::string at = "output event " + std::to_string(i) + ": ";
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) return at + "foreign event space";
    if (h.type == CLAP_EVENT_PARAM_VALUE) {
      if (h.size != sizeof(clap_event_param_value_t)) return at + "wrong size";
      auto &e = reinterpret_cast<const clap_event_param_value_t &>(h);
      if (!std::isfinite(e.value)) return at + "non-finite value";
    } else if (h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h.type == CLAP_EVENT_PARAM_GESTURE_END) {
      if (h.size != sizeof(clap_event_param_gesture_t)) return at + "wrong size";
    } else {
      return at + "unexpected type " + std::to_string(h.type);
    }
  }
  return "";
}

}  // namespace chk
