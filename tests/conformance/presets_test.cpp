// Factory presets as a host meets them: indexed through the preset-discovery
// factory, loaded through the preset-load extension or as a state, and a
// preset the host names wrongly refused without harm.

#include "rig.h"

#include "params/presets.h"

#include <random>
#include <set>

namespace {

const char *const PLUGIN_AS_ID = "clap:dev.orvane76.u76";

clh::PresetIndex indexed() { return clh::indexPresets(clh::presetFactory(library())); }

class Presets : public Conformance {
 protected:
  // Every parameter away from its default, so that a load must set it.
  void scramble(uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (clap_id id = 0; id < PARAM_COUNT; ++id) {
      const clap_param_info_t pi = info(id);
      double v = std::uniform_real_distribution<double>(pi.min_value, pi.max_value)(rng);
      if (pi.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
      set(id, v);
    }
  }

  // The instance's values equal what preset k names, defaults elsewhere.
  void expectValuesOf(int k) {
    double want[PARAM_COUNT];
    preset::values(k, want);
    for (clap_id id = 0; id < PARAM_COUNT; ++id)
      EXPECT_EQ(rig.value(id), want[id]) << preset::ALL[k].key << ", parameter " << id;
  }

  std::string saved() const {
    std::string s;
    EXPECT_TRUE(rig.saveState(s));
    return s;
  }
};

TEST_F(Presets, FactoryAnswersItsIdAndTheDraftId) {
  const clap_plugin_entry_t *e = library().entry();
  const void *current = e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), current);
  const void *load = rig.plugin()->get_extension(rig.plugin(), CLAP_EXT_PRESET_LOAD);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(rig.plugin()->get_extension(rig.plugin(), CLAP_EXT_PRESET_LOAD_COMPAT), load);
}

TEST_F(Presets, DiscoveryDescribesEveryPresetCompletely) {
  const clh::PresetIndex index = indexed();
  EXPECT_TRUE(index.errors.empty()) << index.errors.front();
  ASSERT_EQ(index.providerIds.size(), 1u);
  ASSERT_EQ(index.locations.size(), 1u);
  const clh::PresetLocation &where = index.locations[0];
  EXPECT_EQ(where.kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
  EXPECT_TRUE(where.locationNull) << "a location inside the plug-in must be null";
  EXPECT_EQ(where.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
  EXPECT_FALSE(where.name.empty());

  ASSERT_EQ(index.presets.size(), size_t(preset::COUNT));
  std::set<std::string> names, keys;
  for (const clh::PresetInfo &p : index.presets) {
    EXPECT_TRUE(names.insert(p.name).second) << "two presets named " << p.name;
    EXPECT_TRUE(keys.insert(p.loadKey).second) << "two presets with key " << p.loadKey;
    EXPECT_GE(preset::byKey(p.loadKey.c_str()), 0) << p.loadKey;
    EXPECT_GE(p.description.size(), 20u) << p.name;
    EXPECT_EQ(p.pluginIds, std::vector<std::string>{PLUGIN_AS_ID}) << p.name;
    EXPECT_TRUE(p.flagsSet && p.flags == CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) << p.name;
    EXPECT_EQ(p.creators.size(), 1u) << p.name;
    ASSERT_GE(p.features.size(), 2u) << p.name;
    EXPECT_EQ(p.features[0], "audio-effect") << p.name;
  }
}

TEST_F(Presets, ProviderRefusesLocationsItDidNotDeclare) {
  const clap_preset_discovery_factory_t *f = clh::presetFactory(library());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
  clap_preset_discovery_indexer_t ix{};
  EXPECT_EQ(f->create(f, &ix, "no.such.provider"), nullptr);
  EXPECT_EQ(f->create(f, &ix, nullptr), nullptr);
  const clap_preset_discovery_provider_t *p = f->create(f, &ix, f->get_descriptor(f, 0)->id);
  ASSERT_NE(p, nullptr);
  clap_preset_discovery_metadata_receiver_t r{};
  EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, &r));
  EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/tmp", &r));
  EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr));
  p->destroy(p);
}

// Through preset-load, as the host names the preset from discovery.
TEST_F(Presets, EveryPresetLoadsThroughPresetLoadAndSetsExactlyItsValues) {
  const clh::PresetIndex index = indexed();
  ASSERT_EQ(index.presets.size(), size_t(preset::COUNT));
  for (const clh::PresetInfo &p : index.presets) {
    scramble(std::hash<std::string>()(p.loadKey));
    const int rescans = rig.host().valueRescans();
    ASSERT_TRUE(clh::loadPreset(rig, p.locationKind, p.locationNull ? nullptr : p.location.c_str(),
                                p.loadKey.c_str()))
        << p.name;
    expectValuesOf(preset::byKey(p.loadKey.c_str()));
    EXPECT_GT(rig.host().valueRescans(), rescans) << p.name << ": the host was not told";
    EXPECT_EQ(rig.host().presetsLoaded().back(), p.loadKey);
  }
  EXPECT_TRUE(rig.host().presetErrors().empty());
}

// As a saved state: the preset's text is one, and loads the same values.
TEST_F(Presets, EveryPresetLoadsAsAStateWithTheSameValues) {
  for (int k = 0; k < preset::COUNT; ++k) {
    scramble(uint64_t(k) + 100);
    ASSERT_TRUE(rig.loadState(std::string(preset::ALL[k].state))) << preset::ALL[k].key;
    expectValuesOf(k);
  }
}

struct WrongName {
  uint32_t kind;
  const char *location;
  const char *key;
};

TEST_F(Presets, APresetNamedWronglyIsRefusedAndChangesNothing) {
  scramble(7);
  const std::string before = saved();
  const WrongName wrong[] = {
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, "lead-vocal"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/lead-vocal", "lead-vocal"},
      {7, nullptr, "lead-vocal"},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset"},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Lead vocal"},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
  };
  for (const WrongName &w : wrong) {
    EXPECT_FALSE(clh::loadPreset(rig, w.kind, w.location, w.key))
        << "kind " << w.kind << ", key " << (w.key ? w.key : "(null)");
    EXPECT_EQ(saved(), before) << "a refused preset changed the instance";
  }
  EXPECT_EQ(rig.host().presetErrors().size(), std::size(wrong)) << "the host was not told why";
  EXPECT_TRUE(rig.host().presetsLoaded().empty());
}

// A preset is a state load that keeps what the instance learned of the
// input's level: the peak saved afterwards is the one learned before.
TEST_F(Presets, LoadingAPresetKeepsTheLearnedInputPeak) {
  ASSERT_TRUE(rig.activate(48000, 1, 512));
  ASSERT_TRUE(rig.startProcessing());
  chk::Call c(2, 2, 512, false);
  fillSignal(c.in, 0, 48000, 0.5);
  ASSERT_EQ(c.run(rig), "");
  const std::string peakLine = saved().substr(saved().find("\n999="));
  ASSERT_TRUE(clh::loadPreset(rig, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "mix-glue"));
  EXPECT_EQ(saved().substr(saved().find("\n999=")), peakLine);
  rig.stopProcessing();
}

// Largest step between neighbouring samples of channel 0 over samples
// [from, to), against the largest sample there: a click shows as a step near
// the signal's own size, a tone through the circuit as a small fraction.
double stepShare(const std::vector<float> &y, size_t from, size_t to) {
  double step = 0, peak = 0;
  for (size_t i = from + 1; i < to; ++i) {
    step = std::max(step, double(std::fabs(y[i] - y[i - 1])));
    peak = std::max(peak, double(std::fabs(y[i])));
  }
  return peak > 0 ? step / peak : 0;
}

// Presets that switch the circuit (ratio, sidechain filter, stack) change
// while a tone plays as smoothly as it sounds once they have settled.
TEST_F(Presets, LoadingWhileProcessingMakesNoClick) {
  const double rate = 48000;
  const uint32_t block = 256;
  ASSERT_TRUE(rig.activate(rate, 1, block));
  ASSERT_TRUE(rig.startProcessing());
  const size_t segment = size_t(0.4 * rate);
  const char *const order[] = {"lead-vocal", "room-all-buttons", "drums-sidechain-hpf",
                               "stack-vocal", "peak-catcher"};
  std::vector<float> y;
  uint64_t pos = 0;
  for (const char *key : order) {
    ASSERT_TRUE(clh::loadPreset(rig, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key));
    for (size_t done = 0; done < segment; done += block) {
      chk::Call c(2, 2, block, false);
      for (uint32_t i = 0; i < block; ++i) {
        const double x = 0.5 * std::sin(2 * M_PI * 220 * double(pos + i) / rate);
        c.in.set(0, i, x);
        c.in.set(1, i, x);
      }
      ASSERT_EQ(c.run(rig), "") << key;
      for (uint32_t i = 0; i < block; ++i) y.push_back(float(c.out.get(0, i)));
      pos += block;
      rig.pump();
    }
  }
  // Settled, the tone moves by about 3 % of its peak per sample; the fades
  // around a switch may double that for a moment; a click is a step of
  // about the signal's own size.
  const size_t window = size_t(0.05 * rate);
  for (size_t k = 1; k < std::size(order); ++k) {
    const size_t at = k * segment;
    const double change = stepShare(y, at - window, at + window);
    const double settled = stepShare(y, (k + 1) * segment - window, (k + 1) * segment);
    EXPECT_LT(change, 0.25) << "loading " << order[k] << ": steps of " << change << " beside "
                            << settled << " settled";
  }
  rig.stopProcessing();
}

}  // namespace
