#pragma once
// Audio tests: the built orvane76.clap driven block by block through our host.
// What the host interface cannot show (worker runs, idle, learned peak) is
// read through the plug-in's private probe extension.

#include "params/table.h"
#include "shell/probe.h"
#include "tools/host/clachost.h"

#include <clap/ext/latency.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace audio {

constexpr double PI = 3.141592653589793;

using namespace pid;

// Seconds of wall time after which a wait for the worker gives up: far beyond
// what any machine needs, sanitizers and load included; there only so that a
// broken build fails instead of hanging.
constexpr double WAIT_LIMIT = 600;

inline clh::Library &library() {
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

inline const char *pluginId() {
  const clap_plugin_factory_t *f = library().factory();
  return f ? f->get_plugin_descriptor(f, 0)->id : "";
}

// Input sample of channel ch at absolute sample index i.
using Signal = std::function<double(uint32_t ch, int64_t i)>;

// A 1 kHz-ish tone on the left and a different one on the right.
inline Signal tones(double amp, double fs) {
  return [amp, fs](uint32_t ch, int64_t i) {
    return amp * std::sin(2 * PI * (ch ? 1130.0 : 997.0) * double(i) / fs);
  };
}

inline Signal constant(double v) {
  return [v](uint32_t, int64_t) { return v; };
}

// A square wave of the given amplitude that starts at full height.
inline Signal square(double amp, int period) {
  return [amp, period](uint32_t, int64_t i) { return (i % period) < period / 2 ? amp : -amp; };
}

// Output channels of a run, one vector per channel.
using Out = std::vector<std::vector<double>>;

class Driven {
 public:
  Driven()
      : inst(library(), pluginId()),
        pr(inst.ok() ? inst.ext<u76_plugin_probe_t>(U76_EXT_PROBE) : nullptr) {}

  bool start(double rate, uint32_t maxFrames) {
    fs = rate;
    if (!inst.activate(rate, 1, maxFrames)) return false;
    return inst.startProcessing();
  }

  // The instance as the probe shows it.
  u76_probe_meters_t meters() { return seen<u76_probe_meters_t>(&u76_plugin_probe_t::meters); }
  u76_probe_history_t history() { return seen<u76_probe_history_t>(&u76_plugin_probe_t::history); }
  u76_probe_audio_t audio() { return seen<u76_probe_audio_t>(&u76_plugin_probe_t::audio); }
  u76_probe_rebuilds_t rebuilds() {
    return seen<u76_probe_rebuilds_t>(&u76_plugin_probe_t::rebuilds);
  }
  // Setting of one stage of an amplifier (U76_PROBE_TARGET, _RUNNING or _SETTLED);
  // false when that amplifier does not exist.
  bool setting(int32_t which, int32_t stage, u76_probe_setting_t &out) {
    return pr && pr->setting(inst.plugin(), which, stage, &out);
  }
  u76_probe_setting_t setting(int32_t which, int32_t stage) {
    u76_probe_setting_t s{};
    EXPECT_TRUE(setting(which, stage, s));
    return s;
  }
  u76_probe_mix_t mix() {
    u76_probe_mix_t m{};
    EXPECT_TRUE(pr && pr->mix(inst.plugin(), &m));
    return m;
  }

  // Parameter changes delivered with the next block.
  void set(clap_id id, double v) { pending.emplace_back(id, v); }

  // One block of `frames` through the plug-in; returns its output.
  Out block(uint32_t frames, const Signal &sig, uint32_t inCh = 2, uint32_t outCh = 2,
            bool is64 = false) {
    clh::Block b(inCh, outCh, frames, is64);
    for (uint32_t ch = 0; ch < inCh; ++ch)
      for (uint32_t i = 0; i < frames; ++i) b.in.set(ch, i, sig(ch, pos + i));
    b.out.fill(0.25);  // whatever is left here must be overwritten
    return play(b, b.call());
  }

  // Processes `call`, made from block b, with the pending changes in b's
  // events; returns b's output.
  Out play(clh::Block &b, const clap_process_t &call) {
    for (auto &pv : pending) b.events.paramValue(pv.first, pv.second);
    pending.clear();
    if (ignorePauses && pr) pr->forget_pause(inst.plugin());
    inst.process(call);
    pos += b.frames;
    const uint32_t outCh = b.out.channels();
    Out out(outCh, std::vector<double>(b.frames));
    for (uint32_t ch = 0; ch < outCh; ++ch)
      for (uint32_t i = 0; i < b.frames; ++i) out[ch][i] = b.out.get(ch, i);
    return out;
  }

  // Waits until a rebuild asked for has landed (or was dropped). In real time
  // a worker run (2 to 5 ms) ends within a block or two of audio; the tests
  // process blocks far faster, so they wait for it before the next block.
  void awaitRebuild() {
    const auto t0 = std::chrono::steady_clock::now();
    for (u76_probe_rebuilds_t r = rebuilds(); r.pending && !r.delivered; r = rebuilds()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                WAIT_LIMIT);
    }
  }

  // `total` frames in blocks of `frames`, outputs joined.
  Out run(int64_t total, uint32_t frames, const Signal &sig, uint32_t inCh = 2,
          uint32_t outCh = 2) {
    Out all(outCh);
    while (total > 0) {
      const uint32_t n = uint32_t(std::min<int64_t>(frames, total));
      Out o = block(n, sig, inCh, outCh);
      for (uint32_t ch = 0; ch < outCh; ++ch)
        all[ch].insert(all[ch].end(), o[ch].begin(), o[ch].end());
      total -= n;
    }
    return all;
  }

  clh::Instance inst;
  const u76_plugin_probe_t *pr;
  // The plug-in takes a long enough wait between two process calls for a
  // host pause and starts over from the settled circuit. A slow or busy
  // machine could pass for one, so pauses count only in the tests about them.
  bool ignorePauses = true;
  double fs = 48000;
  int64_t pos = 0;
  std::vector<std::pair<clap_id, double>> pending;

 private:
  template <class T>
  T seen(void (CLAP_ABI *u76_plugin_probe_t::*call)(const clap_plugin_t *, T *)) {
    T out{};
    if (pr)
      (pr->*call)(inst.plugin(), &out);
    else
      ADD_FAILURE() << "the plug-in offers no probe";
    return out;
  }
};

class AudioTest : public ::testing::Test, public Driven {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().ok()) << library().error();
    ASSERT_TRUE(inst.ok());
    ASSERT_NE(pr, nullptr);
  }
};

// Sets a value before activation, as a host restoring a session does.
inline void preset(Driven &d, clap_id id, double v) {
  clh::InputEvents in;
  clh::OutputEvents out;
  in.paramValue(id, v);
  ASSERT_TRUE(d.inst.flush(in, out));
}

// The latency the instance reports to the host.
inline uint32_t latencyOf(Driven &d) {
  const auto *lat = d.inst.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  return lat ? lat->get(d.inst.plugin()) : ~0u;
}

inline double peak(const std::vector<double> &x, size_t from = 0, size_t to = SIZE_MAX) {
  double m = 0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

}  // namespace audio
