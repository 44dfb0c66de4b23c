// The state through the LV2 state interface as lilv saves and restores it for
// hosts, and the factory presets as LV2 presets.

#include "lv2/ports.h"
#include "params/presets.h"
#include "tests/lv2/lilvhost.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;

const void *portValue(const char *symbol, void *user, uint32_t *size, uint32_t *type) {
  auto &inst = *static_cast<lvh::Instance *>(user);
  *size = sizeof(float);
  *type = inst.urids().map()->map(inst.urids().map()->handle, LV2_ATOM__Float);
  return &inst.control(symbol);
}

void setPortValue(const char *symbol, void *user, const void *value, uint32_t size, uint32_t) {
  if (size == sizeof(float))
    static_cast<lvh::Instance *>(user)->control(symbol) = *static_cast<const float *>(value);
}

// The value of `key` in a state text, NaN when it is missing.
double keyOf(const std::string &text, int key) {
  const std::string head = std::to_string(key) + "=";
  size_t at = text.rfind("\n" + head);
  at = text.compare(0, head.size(), head) == 0 ? 0 : at == std::string::npos ? at : at + 1;
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + head.size(), nullptr);
}

// An instance that has played a tone peaking at 0.4 with a few controls moved.
void play(lvh::Instance &a) {
  a.control(pid::RATIO) = 2;
  a.control(pid::INPUT) = 7;
  a.control(pid::HPF_FREQ) = 250;
  a.activate();
  for (int block = 0; block < 20; ++block) {
    for (uint32_t ch = 0; ch < a.channels(); ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i)
        a.in[ch][i] = float(0.4 * std::sin(2 * M_PI * 440 * (block * BLOCK + i) / RATE));
    a.run(BLOCK);
  }
}

// Saves through lilv into a string, as a host's session file holds it, and restores into `b`.
void roundTrip(lvh::Instance &a, lvh::Instance &b, bool withPorts) {
  LilvState *saved =
      lilv_state_new_from_instance(a.plugin(), a.lilv(), a.urids().map(), nullptr, nullptr, nullptr,
                                   nullptr, portValue, &a, 0, a.urids().features());
  ASSERT_NE(saved, nullptr);
  char *text = lilv_state_to_string(lvh::world(), a.urids().map(), a.urids().unmap(), saved,
                                    "urn:orvane76:test-state", nullptr);
  lilv_state_free(saved);
  ASSERT_NE(text, nullptr);
  LilvState *loaded = lilv_state_new_from_string(lvh::world(), b.urids().map(), text);
  lilv_free(text);
  ASSERT_NE(loaded, nullptr);
  lilv_state_restore(loaded, b.lilv(), withPorts ? setPortValue : nullptr, &b, 0,
                     b.urids().features());
  lilv_state_free(loaded);
}

// Whether the host restores the port values too (as lilv's hosts do) or the
// plug-in's state alone, and whether it restores before or after activation.
class StateRoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// The values and the learned peak come back, and hold through the next blocks.
TEST_P(StateRoundTrip, GivesTheSameValuesAndLearnedPeak) {
  const auto [withPorts, activeFirst] = GetParam();
  lvh::Instance a(lv2::URI_STEREO, RATE, BLOCK);
  ASSERT_TRUE(a.ok());
  play(a);
  const std::string before = a.stateText();
  EXPECT_NEAR(keyOf(before, 999), 0.4, 1e-3) << before;
  EXPECT_EQ(keyOf(before, pid::RATIO), 2) << before;
  EXPECT_EQ(keyOf(before, pid::HPF_FREQ), 250) << before;

  lvh::Instance b(lv2::URI_STEREO, RATE, BLOCK);
  ASSERT_TRUE(b.ok());
  if (activeFirst) {
    b.activate();
    b.run(BLOCK);
  }
  roundTrip(a, b, withPorts);
  EXPECT_EQ(b.stateText(), before);
  if (withPorts) {
    EXPECT_EQ(b.control(pid::RATIO), 2);
    EXPECT_EQ(b.control(pid::HPF_FREQ), 250);
  }
  if (!activeFirst) b.activate();
  for (uint32_t ch = 0; ch < b.channels(); ++ch) std::fill(b.in[ch].begin(), b.in[ch].end(), 0.0f);
  b.run(BLOCK);
  EXPECT_EQ(b.stateText(), before);
}

INSTANTIATE_TEST_SUITE_P(PortsAndOrder, StateRoundTrip,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

LV2_State_Status storeNothing(LV2_State_Handle, uint32_t, const void *, size_t, uint32_t,
                              uint32_t) {
  return LV2_STATE_SUCCESS;
}

// A host with no features at all (lv2apply) runs the plug-in; the state,
// whose key needs a URID, is refused there rather than saved under a bad key.
TEST(State, NeedsAUridMapButProcessingDoesNot) {
  LilvInstance *bare = lilv_plugin_instantiate(lvh::plugin(lv2::URI_MONO), RATE, nullptr);
  ASSERT_NE(bare, nullptr);
  float controls[lv2::AUDIO] = {};
  for (uint32_t i = 0; i < lv2::AUDIO; ++i) {
    controls[i] = i < uint32_t(PARAM_COUNT) ? float(PD[i].def) : 0.0f;
    lilv_instance_connect_port(bare, i, &controls[i]);
  }
  float in[BLOCK], out[BLOCK];
  for (uint32_t i = 0; i < BLOCK; ++i) in[i] = float(0.5 * std::sin(0.05 * i));
  lilv_instance_connect_port(bare, lv2::audioIn(0), in);
  lilv_instance_connect_port(bare, lv2::audioOut(1, 0), out);
  lilv_instance_activate(bare);
  lilv_instance_run(bare, BLOCK);
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f);
  auto state = static_cast<const LV2_State_Interface *>(
      lilv_instance_get_extension_data(bare, LV2_STATE__interface));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->save(lilv_instance_get_handle(bare), storeNothing, nullptr, 0, nullptr),
            LV2_STATE_ERR_NO_FEATURE);
  lilv_instance_deactivate(bare);
  lilv_instance_free(bare);
}

TEST(Presets, EveryFactoryPresetSetsItsValues) {
  LilvNode *presetClass = lilv_new_uri(lvh::world(), "http://lv2plug.in/ns/ext/presets#Preset");
  LilvNodes *found = lilv_plugin_get_related(lvh::plugin(lv2::URI_STEREO), presetClass);
  EXPECT_EQ(lilv_nodes_size(found), unsigned(preset::COUNT));
  lilv_nodes_free(found);
  lilv_node_free(presetClass);
  for (int i = 0; i < preset::COUNT; ++i) {
    SCOPED_TRACE(preset::ALL[i].name);
    lvh::Instance inst(lv2::URI_MONO, RATE, BLOCK);
    ASSERT_TRUE(inst.ok());
    LilvNode *uri =
        lilv_new_uri(lvh::world(), (std::string(lv2::URI_PRESETS) + preset::ALL[i].key).c_str());
    lilv_world_load_resource(lvh::world(), uri);
    LilvState *state = lilv_state_new_from_world(lvh::world(), inst.urids().map(), uri);
    lilv_node_free(uri);
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(lilv_state_get_label(state), preset::ALL[i].name);
    lilv_state_restore(state, inst.lilv(), setPortValue, &inst, 0, inst.urids().features());
    lilv_state_free(state);
    double values[PARAM_COUNT];
    preset::values(i, values);
    for (int id = 0; id < PARAM_COUNT; ++id)
      EXPECT_EQ(inst.control(uint32_t(id)), float(values[id])) << PD[id].name;
    inst.activate();
    inst.run(BLOCK);
    const std::string text = inst.stateText();
    for (int id = 0; id < PARAM_COUNT; ++id)
      EXPECT_EQ(float(keyOf(text, id)), float(values[id])) << PD[id].name;
  }
}

}  // namespace
