// The LV2 plug-in against the CLAP plug-in in the same process: the same
// settings and the same blocks give the same samples and the same latency.

#include "lv2/ports.h"
#include "tests/lv2/lilvhost.h"
#include "tools/host/clachost.h"

#include <lv2/worker/worker.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>

#include "shell/clap12.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr const char *CLAP_ID = "dev.orvane76.u76";
constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;

clh::Library &clapLibrary() {
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

struct Set {
  int id;
  double value;
};

struct Case {
  const char *name;
  uint32_t channels;
  std::vector<Set> before;  // set before activation
  std::vector<Set> during;  // set at the start of block CHANGE_AT
  double seconds;
  bool keyed;  // a key on the sidechain input
};

// Test listings name the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr int CHANGE_AT = 60;

// A tone per channel (different on the right) that gets loud halfway.
float signal(uint32_t ch, int64_t i) {
  const double t = double(i) / RATE;
  const double level = t < 0.2 ? 0.05 : 0.6;
  return float(level * std::sin(2 * M_PI * (220 + 110 * ch) * t));
}

// A 300 Hz key, loud from 0.1 s on.
float keySignal(int64_t i) {
  const double t = double(i) / RATE;
  return t < 0.1 ? 0.0f : float(0.5 * std::sin(2 * M_PI * 300 * t));
}

using Channels = std::vector<std::vector<float>>;

Channels throughLv2(const Case &c) {
  lvh::Instance lv(c.channels == 1 ? lv2::URI_MONO : lv2::URI_STEREO, RATE, BLOCK);
  EXPECT_TRUE(lv.ok());
  Channels out(c.channels);
  if (!lv.ok()) return out;
  for (const Set &s : c.before) lv.control(uint32_t(s.id)) = float(s.value);
  if (c.keyed) lv.connectKey();
  lv.activate();
  const int64_t total = int64_t(c.seconds * RATE);
  for (int64_t done = 0, block = 0; done < total; done += BLOCK, ++block) {
    if (block == CHANGE_AT)
      for (const Set &s : c.during) lv.control(uint32_t(s.id)) = float(s.value);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) lv.in[ch][i] = signal(ch, done + i);
    for (auto &k : lv.key)
      for (uint32_t i = 0; i < BLOCK; ++i) k[i] = keySignal(done + i);
    lv.run(BLOCK);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      out[ch].insert(out[ch].end(), lv.out[ch].begin(), lv.out[ch].begin() + BLOCK);
  }
  lv.deactivate();
  return out;
}

void setClap(const std::vector<Set> &sets, clh::InputEvents &in) {
  for (const Set &s : sets) in.paramValue(clap_id(s.id), float(s.value));
}

Channels throughClap(const Case &c) {
  clh::Instance inst(clapLibrary(), CLAP_ID);
  EXPECT_TRUE(inst.ok());
  Channels out(c.channels);
  if (!inst.ok()) return out;
  auto cap = inst.ext<clap_plugin_configurable_audio_ports_t>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
  if (c.channels == 1) {
    const clap_audio_port_configuration_request_t mono[2] = {
        {true, 0, 1, CLAP_PORT_MONO, nullptr}, {false, 0, 1, CLAP_PORT_MONO, nullptr}};
    EXPECT_TRUE(cap && cap->apply_configuration(inst.plugin(), mono, 2));
  }
  clh::InputEvents before;
  clh::OutputEvents ignored;
  setClap(c.before, before);
  EXPECT_TRUE(inst.flush(before, ignored));
  EXPECT_TRUE(inst.activate(RATE, 1, BLOCK));
  EXPECT_TRUE(inst.startProcessing());
  clh::Block b(c.channels, c.channels, BLOCK);
  if (c.keyed) b.addKey(c.channels);
  const int64_t total = int64_t(c.seconds * RATE);
  for (int64_t done = 0, block = 0; done < total; done += BLOCK, ++block) {
    b.events.clear();
    if (block == CHANGE_AT) setClap(c.during, b.events);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) {
        b.in.set(ch, i, signal(ch, done + i));
        if (b.key) b.key->set(ch, i, keySignal(done + i));
      }
    inst.process(b);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) out[ch].push_back(float(b.out.get(ch, i)));
  }
  inst.stopProcessing();
  inst.deactivate();
  return out;
}

class SameAsClap : public ::testing::TestWithParam<Case> {};

// Both plug-ins run the very same circuits, so the outputs agree sample for
// sample. A rebuilt circuit lands whenever each plug-in's own worker has it
// ready, so the switch mid-run is one that leaves the rest point where it was:
// its rebuilt circuit changes nothing that plays.
TEST_P(SameAsClap, SampleForSample) {
  const Case &c = GetParam();
  const Channels lv = throughLv2(c);
  const Channels cl = throughClap(c);
  ASSERT_EQ(lv.size(), cl.size());
  for (size_t ch = 0; ch < lv.size(); ++ch) {
    ASSERT_EQ(lv[ch].size(), cl[ch].size());
    double peak = 0;
    for (float x : cl[ch]) peak = std::max(peak, double(std::fabs(x)));
    EXPECT_GT(peak, 0.01) << "the plug-in is silent";
    for (size_t i = 0; i < lv[ch].size(); ++i)
      ASSERT_EQ(lv[ch][i], cl[ch][i]) << "channel " << ch << " sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SameAsClap,
    ::testing::Values(Case{"defaults_stereo", 2, {}, {}, 0.5, false},
                      Case{"hpf_switch_2x",
                           2,
                           {{pid::RATIO, 3}, {pid::INPUT, 7}, {pid::OVERSAMPLING, 1}},
                           {{pid::HPF_ON, 1}, {pid::OUTPUT_LEVEL, -6}},
                           0.5,
                           false},
                      Case{"mono_stacked_all_buttons",
                           1,
                           {{pid::STACK, 1}, {pid::RATIO, 4}, {pid::DRY, 3}},
                           {{pid::ATTACK, 7}},
                           0.5,
                           false},
                      Case{
                          "stereo_keyed", 2, {{pid::SIDECHAIN, 1}, {pid::INPUT, 6}}, {}, 0.5, true},
                      Case{"mono_key_fed_but_internal", 1, {{pid::INPUT, 6}}, {}, 0.5, true}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

uint32_t clapLatency(double oversampling) {
  clh::Instance inst(clapLibrary(), CLAP_ID);
  clh::InputEvents in;
  clh::OutputEvents ignored;
  in.paramValue(pid::OVERSAMPLING, oversampling);
  EXPECT_TRUE(inst.flush(in, ignored));
  EXPECT_TRUE(inst.activate(RATE, 1, BLOCK));
  auto latency = inst.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  return latency ? latency->get(inst.plugin()) : ~0u;
}

TEST(Latency, PortEqualsTheClapLatencyAtEveryFactor) {
  std::vector<uint32_t> seen;
  for (double oversampling : {0.0, 1.0, 2.0}) {
    lvh::Instance lv(lv2::URI_STEREO, RATE, BLOCK);
    ASSERT_TRUE(lv.ok());
    lv.control(pid::OVERSAMPLING) = float(oversampling);
    lv.control(lv2::LATENCY) = -1;
    lv.activate();
    lv.run(BLOCK);
    const uint32_t clap = clapLatency(oversampling);
    EXPECT_EQ(lv.control(lv2::LATENCY), float(clap)) << "Oversampling " << oversampling;
    seen.push_back(clap);
    lv.deactivate();
  }
  EXPECT_EQ(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
  EXPECT_GT(seen[2], seen[1]);
}

// Output of the stereo plug-in over 40 blocks, with a pause of 0.3 s before
// block 20 when `pause`, and the freewheel port at `freewheel` throughout.
Channels withPause(bool pause, float freewheel) {
  lvh::Instance lv(lv2::URI_STEREO, RATE, BLOCK);
  EXPECT_TRUE(lv.ok());
  Channels out(2);
  if (!lv.ok()) return out;
  lv.control(lv2::FREEWHEEL) = freewheel;
  lv.activate();
  for (int64_t block = 0; block < 40; ++block) {
    if (pause && block == 20) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) lv.in[ch][i] = signal(ch, block * BLOCK + i);
    lv.run(BLOCK);
    for (uint32_t ch = 0; ch < 2; ++ch)
      out[ch].insert(out[ch].end(), lv.out[ch].begin(), lv.out[ch].begin() + BLOCK);
  }
  lv.deactivate();
  return out;
}

// A pause between blocks restarts the circuit from rest, as after a host's
// stop; while the host freewheels (an export), a stall is no such pause.
TEST(Freewheel, AStallWhileFreewheelingIsNoPause) {
  const Channels steady = withPause(false, 0);
  EXPECT_NE(withPause(true, 0), steady) << "the pause restarts the circuit";
  EXPECT_EQ(withPause(true, 1), steady);
}

// A host worker that only counts the requests; the test runs the work itself.
struct Worker {
  int requests = 0;
  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t, const void *) {
    ++static_cast<Worker *>(h)->requests;
    return LV2_WORKER_SUCCESS;
  }
};

// The plug-in rebuilds the circuit after a switch on its own thread, and frees
// the one it replaced there too: nothing is asked of the host's worker.
TEST(HostWorker, IsNotNeededForARebuild) {
  Worker worker;
  LV2_Worker_Schedule schedule{&worker, Worker::schedule};
  const LV2_Feature feature{LV2_WORKER__schedule, &schedule};
  lvh::Instance lv(lv2::URI_STEREO, RATE, BLOCK, &feature);
  ASSERT_TRUE(lv.ok());
  auto work = static_cast<const LV2_Worker_Interface *>(
      lilv_instance_get_extension_data(lv.lilv(), LV2_WORKER__interface));
  ASSERT_NE(work, nullptr);
  lv.activate();
  int64_t done = 0;
  auto block = [&] {
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) lv.in[ch][i] = signal(ch, done + i);
    lv.run(BLOCK);
    done += BLOCK;
  };
  for (int i = 0; i < 40; ++i) block();
  EXPECT_EQ(worker.requests, 0) << "nothing to rebuild at the activation's settings";
  lv.control(pid::RATIO) = 3;
  for (int i = 0; i < 40; ++i) block();
  EXPECT_EQ(worker.requests, 0);
  lv.deactivate();
}

}  // namespace
