// Parameter values as the running amplifier receives them.

#include "audio.h"

#include <string>

namespace audio {
namespace {

// Sample rate for all three tests; at 8000 Hz a 64-frame block lasts 8 ms and FS / 4 is 2000
// samples.
constexpr double FS = 8000;
// Divisor for the corner position on a logarithmic scale: the default case expects ln 5 / ln 30,
// about 0.473.
const double LN_30 = std::log(30.0);

// What the left amplifier is given: its two stage targets and its mix.
struct Given {
  // Index 0 is read with stage 0 of the probe and index 1 with stage 1.
  u76_probe_setting_t targets[2];
  u76_probe_mix_t mix;
};

struct Expect {
  const char *what;
  // Parameter ids and values, set in order after the defaults; each id goes through clap_id, so
  // plain numbers serve as ids too.
  std::vector<std::pair<int, double>> values;
  int stage;
  // Reads one number from what was given; bool and int fields come back as doubles.
  std::function<double(const Given &)> field;
  double want;
};

// Some cases mark thresholds: attack 0.4 gives -1 and 0.5 gives 0, and taper 1.49 gives 1 while
// 1.5 gives 2.
const Expect CASES[] = {
    {"default input", {}, 0, [](const Given &a) { return a.targets[0].input; }, 0.2},
    {"default output", {}, 0, [](const Given &a) { return a.targets[0].output; }, 0.9},
    {"default attack", {}, 0, [](const Given &a) { return a.targets[0].attack; }, 0.5},
    {"default release", {}, 0, [](const Given &a) { return a.targets[0].release; }, 0.5},
    {"default ratio", {}, 0, [](const Given &a) { return a.targets[0].ratio; }, 0},
    {"default variable ratio",
     {},
     0,
     [](const Given &a) { return a.targets[0].varRatio; },
     1.0 / 3},
    {"default high-pass", {}, 0, [](const Given &a) { return a.targets[0].hpfOn; }, 0},
    {"default corner",
     {},
     0,
     [](const Given &a) { return a.targets[0].hpfPos; },
     std::log(5.0) / LN_30},
    {"default taper", {}, 0, [](const Given &a) { return a.targets[0].taper; }, 0},
    {"stage 2 input", {}, 1, [](const Given &a) { return a.targets[1].input; }, 0.5},
    {"stage 2 output", {}, 1, [](const Given &a) { return a.targets[1].output; }, 0.5},
    {"stage 2 attack", {{12, 7}}, 1, [](const Given &a) { return a.targets[1].attack; }, 1},
    {"stage 2 release", {{13, 1}}, 1, [](const Given &a) { return a.targets[1].release; }, 0},
    {"attack 0.4 is off",
     {{ATTACK, 0.4}},
     0,
     [](const Given &a) { return a.targets[0].attack; },
     -1},
    {"attack 0.5 is slowest",
     {{ATTACK, 0.5}},
     0,
     [](const Given &a) { return a.targets[0].attack; },
     0},
    {"attack 7", {{ATTACK, 7}}, 0, [](const Given &a) { return a.targets[0].attack; }, 1},
    {"ratio 4.6", {{RATIO, 4.6}}, 1, [](const Given &a) { return a.targets[1].ratio; }, 5},
    {"variable 12",
     {{VAR_RATIO, 12}},
     0,
     [](const Given &a) { return a.targets[0].varRatio; },
     2.0 / 3},
    {"variable 16",
     {{VAR_RATIO, 16}},
     0,
     [](const Given &a) { return a.targets[0].varRatio; },
     2.5 / 3},
    {"variable 20", {{VAR_RATIO, 20}}, 0, [](const Given &a) { return a.targets[0].varRatio; }, 1},
    {"variable 4", {{VAR_RATIO, 4}}, 0, [](const Given &a) { return a.targets[0].varRatio; }, 0},
    {"corner 600", {{HPF_FREQ, 600}}, 0, [](const Given &a) { return a.targets[0].hpfPos; }, 1},
    {"high-pass on", {{HPF_ON, 1}}, 1, [](const Given &a) { return a.targets[1].hpfOn; }, 1},
    {"taper 1.49", {{TAPER, 1.49}}, 0, [](const Given &a) { return a.targets[0].taper; }, 1},
    {"taper 1.5", {{TAPER, 1.5}}, 0, [](const Given &a) { return a.targets[0].taper; }, 2},
    {"input level", {{INPUT_LEVEL, 3000}}, 0, [](const Given &a) { return a.mix.inScale; }, 3},
    {"dry 5", {{DRY, 5}}, 0, [](const Given &a) { return a.mix.dryTarget; }, 0.15},
    {"dry 10", {{DRY, 10}}, 0, [](const Given &a) { return a.mix.dryTarget; }, 1},
    {"dry 0", {{DRY, 0}}, 0, [](const Given &a) { return a.mix.dryTarget; }, 0},
    {"stack", {{STACK, 1}}, 0, [](const Given &a) { return a.mix.stack; }, 1},
};

// One instance takes every case in turn, a block each; the values reach
// the left amplifier's targets in that block.
TEST_F(AudioTest, ParametersMapToCircuitSettings) {
  ASSERT_TRUE(start(FS, 64));
  const clap_plugin_params_t *params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  // Every case starts from the defaults each parameter's info reports, so a value left by an
  // earlier case cannot change this one.
  for (const Expect &c : CASES) {
    SCOPED_TRACE(c.what);
    for (uint32_t id = 0; id < uint32_t(PARAM_COUNT); ++id) {
      clap_param_info_t info{};
      ASSERT_TRUE(params->get_info(inst.plugin(), id, &info));
      set(id, info.default_value);
    }
    for (const auto &v : c.values) set(clap_id(v.first), v.second);
    // One block carries the queued changes into the instance; the targets are read only after it.
    block(64, tones(0.1, FS));
    const Given given{{setting(U76_PROBE_TARGET, 0), setting(U76_PROBE_TARGET, 1)}, mix()};
    // The 1e-12 tolerance leaves room only for floating-point rounding.
    EXPECT_NEAR(c.field(given), c.want, 1e-12);
  }
}

// A switch position the host's text names for a value, and the one the
// instance plays with: the same for every value, half way between two positions included.
struct Named {
  Id id;
  std::function<int(Driven &)> playing;
};

TEST_F(AudioTest, HostTextNamesTheSwitchPositionPlayed) {
  ASSERT_TRUE(start(FS, 64));
  const clap_plugin_params_t *params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  // Each reader returns the position the instance plays, used as an index into the parameter's
  // names.
  const Named cases[] = {
      {HPF_ON, [](Driven &d) { return int(d.setting(U76_PROBE_TARGET, 0).hpfOn); }},
      {STACK, [](Driven &d) { return int(d.mix().stack); }},
      {STEREO_LINK, [](Driven &d) { return int(d.audio().linked); }},
      {RATIO, [](Driven &d) { return d.setting(U76_PROBE_TARGET, 0).ratio; }},
      {TAPER, [](Driven &d) { return d.setting(U76_PROBE_TARGET, 0).taper; }},
  };
  for (const Named &c : cases) {
    // Steps of 0.25 are exact in binary floating point, so v reaches max exactly, and a value such
    // as 0.5 between positions 0 and 1 is also checked.
    for (double v = PD[c.id].min; v <= PD[c.id].max; v += 0.25) {
      SCOPED_TRACE(PD[c.id].name + std::string(" at ") + std::to_string(v));
      set(c.id, v);
      block(64, tones(0.1, FS));
      char text[64] = {};
      ASSERT_TRUE(params->value_to_text(inst.plugin(), c.id, v, text, sizeof text));
      // The host's text must be the name of the position actually played, not one rounded another
      // way.
      EXPECT_STREQ(PD[c.id].names[c.playing(*this)], text);
    }
  }
}

// A continuous control only moves the targets; the cores glide there later.
// A switch reaches the cores once its fade-out has ended.
TEST_F(AudioTest, ContinuousControlsGlideAndSwitchesApplyAtOnce) {
  ASSERT_TRUE(start(FS, 64));
  // A quarter second of tone first, so the running values have settled before the change.
  run(int64_t(FS / 4), 64, tones(0.3, FS), 1, 1);
  set(RELEASE, 7);
  // A one-frame block carries the change, leaving the glide almost no time to move.
  block(1, tones(0.3, FS), 1, 1);
  EXPECT_EQ(setting(U76_PROBE_TARGET, 0).release, 1);
  // The running release has not yet followed its target.
  EXPECT_NE(setting(U76_PROBE_RUNNING, 0).release, 1);
  run(int64_t(FS / 4), 64, tones(0.3, FS), 1, 1);
  // Another 2000 samples are enough for the glide to reach the target.
  EXPECT_EQ(setting(U76_PROBE_RUNNING, 0).release, 1);

  set(RATIO, 3);
  set(INPUT, 8);
  // Blocks of 32 put the check just past the fade-out, after the ratio switch but early in the
  // input glide.
  run(32, 32, tones(0.3, FS), 1, 1);  // past the 3 ms fade-out (24 samples)
  EXPECT_EQ(setting(U76_PROBE_RUNNING, 0).ratio, 3);
  // A switch reaches both stages' running settings, not only the first.
  EXPECT_EQ(setting(U76_PROBE_RUNNING, 1).ratio, 3);
  // Set in the same block as the ratio switch, the input value is still gliding when the switch
  // has already taken effect.
  EXPECT_NE(setting(U76_PROBE_RUNNING, 0).input, 0.8);
}

}  // namespace
}  // namespace audio
