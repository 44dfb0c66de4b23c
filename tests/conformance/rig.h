#pragma once
// The built orvane76.clap in our strict host: one instance per test, thread
// rules checked at the end of every test, and a reproducible test signal.

#include "tools/stress/checkhost.h"

#include <clap/ext/params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline clh::Library &library() {
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

// The id of the factory's only plug-in.
inline const char *pluginId() {
  const clap_plugin_factory_t *f = library().factory();
  const clap_plugin_descriptor_t *d = f ? f->get_plugin_descriptor(f, 0) : nullptr;
  return d && d->id ? d->id : "";
}

// A signal with transients, two tones and noise; channel 1 differs from channel 0.
inline double signalAt(uint32_t ch, uint64_t i, double rate) {
  const double t = double(i) / rate;
  const double env = 0.2 + 0.8 * std::fabs(std::sin(3.1 * t));
  uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull ^ (ch + 1) * 0xD1B54A32D192ED03ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  const double noise = double(h >> 11) / double(1ull << 53) - 0.5;
  return env * (0.6 * std::sin(2 * M_PI * (ch ? 220.0 : 330.0) * t) +
                0.25 * std::sin(2 * M_PI * 2500.0 * t)) +
         0.02 * noise;
}

// Writes the signal from sample `start` on into every input channel.
inline void fillSignal(chk::Buffers &b, uint64_t start, double rate, double gain = 1.0) {
  for (uint32_t ch = 0; ch < b.channels(); ++ch)
    for (uint32_t i = 0; i < b.frames(); ++i) b.set(ch, i, gain * signalAt(ch, start + i, rate));
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().ok()) << library().error();
    ASSERT_TRUE(rig.ok());
    ASSERT_NE(rig.params(), nullptr);
  }

  void TearDown() override {
    for (const std::string &v : rig.host().violations()) ADD_FAILURE() << "host call: " << v;
  }

  // Range of one parameter from its info.
  clap_param_info_t info(clap_id id) const {
    clap_param_info_t i{};
    EXPECT_TRUE(rig.params()->get_info(rig.plugin(), id, &i));
    return i;
  }

  void set(clap_id id, double v) {
    clh::InputEvents in;
    clh::OutputEvents out;
    in.paramValue(id, v);
    ASSERT_TRUE(rig.flush(in, out));
  }

  chk::Rig rig{library(), pluginId()};
};

// Processes `total` samples of the test signal in blocks of the given sizes
// (cycled), stereo, checking every block; returns the output of channel 0 and 1.
inline std::vector<float> runSignal(chk::Rig &rig, double rate, const std::vector<uint32_t> &sizes,
                                    uint32_t total) {
  std::vector<float> outL, outR;
  uint64_t pos = 0;
  for (size_t k = 0; pos < total; ++k) {
    const uint32_t n = std::min<uint32_t>(sizes[k % sizes.size()], uint32_t(total - pos));
    chk::Call c(2, 2, n, false);
    fillSignal(c.in, pos, rate);
    const std::string fault = c.run(rig);
    EXPECT_EQ(fault, "") << "block at sample " << pos << " of " << n;
    if (!fault.empty()) break;
    for (uint32_t i = 0; i < n; ++i) {
      outL.push_back(float(c.out.get(0, i)));
      outR.push_back(float(c.out.get(1, i)));
    }
    pos += n;
  }
  outL.insert(outL.end(), outR.begin(), outR.end());
  return outL;
}
