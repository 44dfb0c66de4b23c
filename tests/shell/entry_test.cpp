// Entry, factory, descriptor, instance lifecycle, extensions and audio ports.

#include "fixture.h"

#include <clap/ext/latency.h>

#include "shell/clap12.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

// Shorthand for the plugin factory of the library the fixture loaded; tests call it each time
// rather than keeping the pointer.
const clap_plugin_factory_t *factory() { return library().factory(); }

TEST(Entry, ReportsClapVersion122) {
  // Checks that the library loaded before entry() is dereferenced, and prints the fixture's error
  // text if it did not; 1.2.2 is expected here and again in the descriptor.
  ASSERT_TRUE(library().ok()) << library().error();
  const clap_version_t v = library().entry()->clap_version;
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.revision, 2u);
}

TEST(Entry, OffersOnlyThePluginAndPresetDiscoveryFactories) {
  const clap_plugin_entry_t *e = library().entry();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_NE(e->get_factory("clap.preset-discovery-factory/2"), nullptr);
  // Near misses (trailing space, truncated, upper case, the other preset-discovery version, an
  // unoffered factory) must all give null, so the id is matched exactly.
  for (const char *id : {"", "clap.plugin-factory ", "clap.plugin-factor", "CLAP.PLUGIN-FACTORY",
                         "clap.preset-discovery-factory/1", "clap.preset-discovery-factory/2 ",
                         "clap.plugin-invalidation-factory/1"})
    EXPECT_EQ(e->get_factory(id), nullptr) << id;
  // A null id must be answered with null rather than read.
  EXPECT_EQ(e->get_factory(nullptr), nullptr);
}

TEST(Entry, ExportsClapEntryAlone) {
  // Lists the dynamic symbols the built plugin defines; the single quotes keep a path containing
  // spaces as one argument to the shell.
  const std::string cmd = std::string("nm -D --defined-only '") + U76_CLAP_PATH + "'";
  FILE *pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char addr[64], type[8], name[400];
    // Each nm line is address, type and name; the field widths 63, 7 and 399 leave room for the
    // terminator in each buffer, and lines that do not yield all three fields are skipped.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  // A nonzero exit from nm fails here, so a missing file or tool cannot pass as an empty symbol
  // set.
  ASSERT_EQ(pclose(pipe), 0);
  // The set must be exactly {"clap_entry"}, so any other exported symbol fails the test.
  EXPECT_EQ(names, std::set<std::string>{"clap_entry"});
}

TEST(Factory, DescribesOnePlugin) {
  const clap_plugin_factory_t *f = factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get_plugin_count(f), 1u);
  const clap_plugin_descriptor_t *d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, PLUGIN_ID);
  EXPECT_STREQ(d->name, "Orvane 76");
  EXPECT_STREQ(d->vendor, "Kelmor");
  // The links must be non-null before EXPECT_STREQ compares them with the empty string.
  ASSERT_NE(d->url, nullptr);
  ASSERT_NE(d->manual_url, nullptr);
  ASSERT_NE(d->support_url, nullptr);
  EXPECT_STREQ(d->url, "");
  EXPECT_STREQ(d->manual_url, "");
  EXPECT_STREQ(d->support_url, "");
  EXPECT_STREQ(d->version, "1.5");
  EXPECT_STREQ(d->description,
               "FET limiting amplifier modelled at transistor level (every transistor and the FET "
               "computed): input, output, attack, release, ratio 4/8/12/20 and all buttons; "
               "extensions: variable ratio, dry blend, sidechain high-pass, second stage, stereo "
               "link, 2x and 4x oversampling");
  std::vector<std::string> features;
  // The features array ends at a null pointer; comparing vectors makes order as well as content
  // matter.
  for (const char *const *f = d->features; *f; ++f) features.push_back(*f);
  EXPECT_EQ(features,
            (std::vector<std::string>{"audio-effect", "compressor", "limiter", "stereo"}));
}

TEST(Factory, PluginIdIsReverseDomain) {
  const std::string id = factory()->get_plugin_descriptor(factory(), 0)->id;
  // Lower-case labels of letters, digits and hyphens, at least three of them.
  int labels = 1;
  // A single pass counts labels as dots plus one, so "a.b.c" gives 3.
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c == '.') {
      // i > 0 rejects a leading dot, i + 1 < size a trailing one, and the next-character test an
      // empty label between two dots.
      EXPECT_TRUE(i > 0 && i + 1 < id.size() && id[i + 1] != '.') << id;
      ++labels;
    } else {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << id;
    }
  }
  EXPECT_GE(labels, 3) << id;
}

TEST(Factory, RefusesOtherDescriptorIndices) {
  // Only index 0 exists; every other index, up to UINT32_MAX, must give null.
  for (uint32_t i : {1u, 2u, 1000u, UINT32_MAX})
    EXPECT_EQ(factory()->get_plugin_descriptor(factory(), i), nullptr) << i;
}

TEST(Factory, RefusesForeignPluginIds) {
  clh::Host host;
  // Ids that differ by a missing or extra character, surrounding space or case, and an unrelated
  // id, must all be refused, as is a null id below.
  for (const char *id : {"", "dev.orvane76.u7", "dev.orvane76.u76 ", "dev.orvane76.u76x",
                         "DEV.ORVANE76.U76", " dev.orvane76.u76", "com.example.other"})
    EXPECT_EQ(factory()->create_plugin(factory(), host.clapHost(), id), nullptr)
        << '"' << id << '"';
  EXPECT_EQ(factory()->create_plugin(factory(), host.clapHost(), nullptr), nullptr);
}

TEST(Factory, CreatedPluginIsComplete) {
  clh::Host host;
  const clap_plugin_t *p = factory()->create_plugin(factory(), host.clapHost(), PLUGIN_ID);
  ASSERT_NE(p, nullptr);
  // Compared by address: the instance must point at the very descriptor the factory hands out.
  EXPECT_EQ(p->desc, factory()->get_plugin_descriptor(factory(), 0));
  EXPECT_NE(p->plugin_data, nullptr);
  // Every function pointer of clap_plugin_t must be set, since a host may call any of them.
  for (const void *fn :
       {(const void *)p->init, (const void *)p->destroy, (const void *)p->activate,
        (const void *)p->deactivate, (const void *)p->start_processing,
        (const void *)p->stop_processing, (const void *)p->reset, (const void *)p->process,
        (const void *)p->get_extension, (const void *)p->on_main_thread})
    EXPECT_NE(fn, nullptr);
  EXPECT_TRUE(p->init(p));
  // The raw plugin is not wrapped in clh::Instance, so the test destroys it itself, straight after
  // init without activation.
  p->destroy(p);
}

TEST(Factory, InstancesAreIndependent) {
  // Two instances from one library must not share parameter state.
  clh::Instance a(library(), PLUGIN_ID), b(library(), PLUGIN_ID);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.plugin(), b.plugin());
  auto params = a.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  clh::InputEvents in;
  clh::OutputEvents out;
  // Value 7 goes to instance a only; b must still report 2, the value parameter 0 has in a fresh
  // instance.
  in.paramValue(0, 7);
  ASSERT_TRUE(a.flush(in, out));
  double va = 0, vb = 0;
  params->get_value(a.plugin(), 0, &va);
  params->get_value(b.plugin(), 0, &vb);
  EXPECT_EQ(va, 7);
  EXPECT_EQ(vb, 2);
}

using Extensions = PluginTest;

TEST_F(Extensions, KnownIdsGiveTables) {
  for (const char *id :
       {CLAP_EXT_LATENCY, CLAP_EXT_PARAMS, CLAP_EXT_AUDIO_PORTS, "clap.configurable-audio-ports/1",
        "clap.configurable-audio-ports.draft1", CLAP_EXT_STATE})
    EXPECT_NE(inst.ext<void>(id), nullptr) << id;
  // Both ids of configurable audio ports must return the same table, compared by address.
  EXPECT_EQ(inst.ext<void>("clap.configurable-audio-ports/1"),
            inst.ext<void>("clap.configurable-audio-ports.draft1"));
}

TEST_F(Extensions, UnknownIdsGiveNull) {
  // Near misses and ids of extensions the plugin does not offer must give null.
  for (const char *id : {"", "clap.param", "clap.params ", "CLAP.PARAMS", "clap.note-ports",
                         "clap.state-context/2", "clap.audio-ports-config", "clap.render",
                         "clap.configurable-audio-ports/2", "clap.thread-check"})
    EXPECT_EQ(inst.ext<void>(id), nullptr) << id;
  EXPECT_EQ(inst.plugin()->get_extension(inst.plugin(), nullptr), nullptr);
}

TEST_F(Extensions, LatencyIsZero) {
  auto lat = inst.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  ASSERT_NE(lat, nullptr);
  EXPECT_EQ(lat->get(inst.plugin()), 0u);
  // Latency stays 0 after activation at 48 kHz too.
  ASSERT_TRUE(inst.activate(48000, 1, 512));
  EXPECT_EQ(lat->get(inst.plugin()), 0u);
}

// ---- Audio ports

class Ports : public PluginTest {
 protected:
  // Both port tables are fetched once; an ASSERT failing in SetUp stops the test before any use of
  // a null table.
  void SetUp() override {
    PluginTest::SetUp();
    ports = inst.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    cap = inst.ext<clap_plugin_configurable_audio_ports_t>("clap.configurable-audio-ports/1");
    ASSERT_NE(ports, nullptr);
    ASSERT_NE(cap, nullptr);
  }
  clap_audio_port_info_t info(bool isInput) {
    clap_audio_port_info_t i;
    // Filling with 0xAB makes any field the plugin leaves unwritten show as garbage rather than
    // zero, so a passing check shows the plugin wrote it.
    std::memset(&i, 0xAB, sizeof i);
    EXPECT_TRUE(ports->get(inst.plugin(), 0, isInput, &i));
    return i;
  }
  // Port 0 in each direction must report the expected channel count with the matching type: 1
  // channel is mono, otherwise stereo.
  void expectChannels(uint32_t in, uint32_t out) {
    const clap_audio_port_info_t i = info(true), o = info(false);
    EXPECT_EQ(i.channel_count, in);
    EXPECT_STREQ(i.port_type, in == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
    EXPECT_EQ(o.channel_count, out);
    EXPECT_STREQ(o.port_type, out == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
  }
  const clap_plugin_audio_ports_t *ports = nullptr;
  const clap_plugin_configurable_audio_ports_t *cap = nullptr;
};

TEST_F(Ports, OneStereoPortEachWayAndASidechain) {
  EXPECT_EQ(ports->count(inst.plugin(), true), 2u);
  EXPECT_EQ(ports->count(inst.plugin(), false), 1u);
  clap_audio_port_info_t key;
  // The same 0xAB fill applies to the sidechain query.
  std::memset(&key, 0xAB, sizeof key);
  ASSERT_TRUE(ports->get(inst.plugin(), 1, true, &key));
  EXPECT_EQ(key.id, 1u);
  EXPECT_STREQ(key.name, "Sidechain");
  EXPECT_EQ(key.flags, 0u) << "not the main input";
  EXPECT_EQ(key.channel_count, 2u);
  EXPECT_STREQ(key.port_type, CLAP_PORT_STEREO);
  EXPECT_EQ(key.in_place_pair, CLAP_INVALID_ID);
  for (bool isInput : {true, false}) {
    const clap_audio_port_info_t i = info(isInput);
    EXPECT_EQ(i.id, 0u);
    EXPECT_STREQ(i.name, isInput ? "Input" : "Output");
    EXPECT_EQ(i.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(i.channel_count, 2u);
    EXPECT_STREQ(i.port_type, CLAP_PORT_STEREO);
    EXPECT_EQ(i.in_place_pair, CLAP_INVALID_ID);
  }
}

TEST_F(Ports, RefusesOtherIndices) {
  clap_audio_port_info_t i{};
  // Input 1 is the sidechain.
  for (uint32_t index : {1u, 2u, UINT32_MAX})
    for (bool isInput : {true, false})
      if (!(isInput && index == 1)) {
        EXPECT_FALSE(ports->get(inst.plugin(), index, isInput, &i)) << index;
      }
  // A null info pointer must be refused rather than written.
  EXPECT_FALSE(ports->get(inst.plugin(), 0, true, nullptr));
}

// One row: the request list, whether both can_apply and apply accept it, and the main channel
// counts expected afterwards.
struct CapCase {
  const char *what;
  std::vector<clap_audio_port_configuration_request_t> requests;
  bool accepted;
  uint32_t in, out;  // channel counts after apply
};

// Port defaults to 0, the main port; the last field, port details, is always null here.
clap_audio_port_configuration_request_t req(bool isInput, uint32_t channels, const char *type,
                                            uint32_t port = 0) {
  return {isInput, port, channels, type, nullptr};
}

// The table shows the rules: counts 1 or 2 with a matching or null type; a later request for a
// port overrides an earlier one; any single bad request rejects the whole list and leaves 2 and 2,
// even after a valid one; port 1 exists only as an input, and its count must agree with the main
// input's count after the list.
const CapCase CAP_CASES[] = {
    {"empty list", {}, true, 2, 2},
    {"mono input, no type", {req(true, 1, nullptr)}, true, 1, 2},
    {"mono input, typed", {req(true, 1, "mono")}, true, 1, 2},
    {"stereo input, no type", {req(true, 2, nullptr)}, true, 2, 2},
    {"mono output", {req(false, 1, "mono")}, true, 2, 1},
    {"both mono", {req(true, 1, "mono"), req(false, 1, nullptr)}, true, 1, 1},
    {"last request wins", {req(true, 1, nullptr), req(true, 2, "stereo")}, true, 2, 2},
    {"one channel called stereo", {req(true, 1, "stereo")}, false, 2, 2},
    {"two channels called mono", {req(false, 2, "mono")}, false, 2, 2},
    {"unknown type", {req(true, 2, "surround")}, false, 2, 2},
    {"zero channels", {req(true, 0, nullptr)}, false, 2, 2},
    {"three channels", {req(false, 3, nullptr)}, false, 2, 2},
    {"sidechain as the main input", {req(true, 2, "stereo", 1)}, true, 2, 2},
    {"sidechain unlike the main input", {req(true, 1, "mono", 1)}, false, 2, 2},
    {"both inputs mono", {req(true, 1, nullptr, 1), req(true, 1, "mono")}, true, 1, 2},
    {"output port 1", {req(false, 1, "mono", 1)}, false, 2, 2},
    {"input port 2", {req(true, 2, nullptr, 2)}, false, 2, 2},
    {"valid then invalid", {req(true, 1, "mono"), req(false, 2, "mono")}, false, 2, 2},
    {"invalid then valid", {req(false, 5, nullptr), req(true, 1, nullptr)}, false, 2, 2},
};

// Each case uses a fresh instance so an earlier apply cannot leak into the next case.
TEST_F(Ports, ConfigurationRequests) {
  for (const CapCase &c : CAP_CASES) {
    SCOPED_TRACE(c.what);
    clh::Instance fresh(library(), PLUGIN_ID);
    auto fp = fresh.ext<clap_plugin_configurable_audio_ports_t>("clap.configurable-audio-ports/1");
    auto fports = fresh.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    // An empty list is passed as a null pointer with count 0.
    const auto *r = c.requests.empty() ? nullptr : c.requests.data();
    const uint32_t n = uint32_t(c.requests.size());
    EXPECT_EQ(fp->can_apply_configuration(fresh.plugin(), r, n), c.accepted);
    clap_audio_port_info_t i{}, o{};
    fports->get(fresh.plugin(), 0, true, &i);
    fports->get(fresh.plugin(), 0, false, &o);
    // can_apply must only judge the request; the ports must still read the default 2 and 2 before
    // apply.
    EXPECT_EQ(i.channel_count, 2u) << "can_apply changed the input";
    EXPECT_EQ(o.channel_count, 2u) << "can_apply changed the output";
    EXPECT_EQ(fp->apply_configuration(fresh.plugin(), r, n), c.accepted);
    fports->get(fresh.plugin(), 0, true, &i);
    fports->get(fresh.plugin(), 0, false, &o);
    EXPECT_EQ(i.channel_count, c.in);
    EXPECT_EQ(o.channel_count, c.out);
    EXPECT_STREQ(i.port_type, c.in == 1 ? "mono" : "stereo");
    EXPECT_STREQ(o.port_type, c.out == 1 ? "mono" : "stereo");
    clap_audio_port_info_t key{};
    fports->get(fresh.plugin(), 1, true, &key);
    // In every case the sidechain's channel count equals the main input's count.
    EXPECT_EQ(key.channel_count, c.in) << "the sidechain follows the main input";
  }
}

// A null array with a nonzero count is refused by both calls and leaves the default stereo ports.
TEST_F(Ports, NullRequestArrayWithCountIsRefused) {
  EXPECT_FALSE(cap->can_apply_configuration(inst.plugin(), nullptr, 1));
  EXPECT_FALSE(cap->apply_configuration(inst.plugin(), nullptr, 1));
  expectChannels(2, 2);
}

// A mono input applied before activation must survive deactivation and reactivation at another
// rate.
TEST_F(Ports, ChannelCountsSurviveReactivation) {
  const auto r = req(true, 1, "mono");
  ASSERT_TRUE(cap->apply_configuration(inst.plugin(), &r, 1));
  ASSERT_TRUE(inst.activate(44100, 1, 256));
  inst.deactivate();
  ASSERT_TRUE(inst.activate(96000, 1, 256));
  expectChannels(1, 2);
}

// ---- Lifecycle

using Lifecycle = PluginTest;

TEST_F(Lifecycle, ActivateAtChangingRatesAndBlockSizes) {
  // Rates from 8 kHz to 384 kHz, with 48 kHz repeated, times block sizes 1 to 4096; each pair runs
  // the full activate, start, process, reset, stop, deactivate sequence.
  for (double rate : {44100.0, 48000.0, 96000.0, 48000.0, 8000.0, 384000.0})
    for (uint32_t maxFrames : {1u, 64u, 4096u}) {
      ASSERT_TRUE(inst.activate(rate, 1, maxFrames)) << rate << " " << maxFrames;
      ASSERT_TRUE(inst.startProcessing());
      clh::Block b(2, 2, maxFrames);
      EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
      inst.reset();
      inst.stopProcessing();
      inst.deactivate();
    }
}

TEST_F(Lifecycle, RefusesUnusableActivations) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double rate : {0.0, -48000.0, inf, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(inst.activate(rate, 1, 256)) << rate;
  // After the refused activations the instance is still inactive, yet process must return CONTINUE
  // and write silence: output prefilled with 1 must read 0.
  clh::Block b(2, 2, 16);
  b.out.fill(1);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(b.out.get(0, 0), 0.0);
  // The refusals must leave the instance able to activate normally.
  EXPECT_TRUE(inst.activate(48000, 1, 256));
}

TEST_F(Lifecycle, ValuesSurviveReactivation) {
  set(3, 6.5);
  ASSERT_TRUE(inst.activate(48000, 1, 128));
  inst.deactivate();
  ASSERT_TRUE(inst.activate(44100, 1, 128));
  EXPECT_EQ(value(3), 6.5);
}

TEST_F(Lifecycle, RepeatedCallsAreHarmless) {
  const clap_plugin_t *p = inst.plugin();
  // Calls out of the usual order must succeed or do nothing: init again, then deactivate, stop and
  // reset with no activation.
  EXPECT_TRUE(p->init(p));
  p->deactivate(p);  // never activated
  p->stop_processing(p);
  p->reset(p);
  p->on_main_thread(p);
  ASSERT_TRUE(inst.activate(48000, 1, 64));
  // A second activation without deactivation must still succeed, and doubled start and stop calls
  // must be accepted.
  EXPECT_TRUE(p->activate(p, 48000, 1, 64));  // activation again without deactivation
  EXPECT_TRUE(p->start_processing(p));
  EXPECT_TRUE(p->start_processing(p));
  p->stop_processing(p);
  p->stop_processing(p);
}

TEST(LifecycleRaw, DestroyWhileActive) {
  clh::Host host;
  const clap_plugin_t *p = factory()->create_plugin(factory(), host.clapHost(), PLUGIN_ID);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 48000, 1, 256));
  ASSERT_TRUE(p->start_processing(p));
  // Destroy comes while the plugin is active and processing, with no stop or deactivate first.
  p->destroy(p);
}

TEST(LifecycleRaw, WorksWithAHostWithoutExtensions) {
  clh::Host host;
  // The host offers neither params, timers nor thread check; the plugin must still init, activate
  // and deactivate.
  host.offerParams = false;
  host.offerTimers = false;
  host.offerThreadCheck = false;
  const clap_plugin_t *p = factory()->create_plugin(factory(), host.clapHost(), PLUGIN_ID);
  ASSERT_NE(p, nullptr);
  host.attach(p);
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 48000, 1, 256));
  p->deactivate(p);
  // Pumping the host between deactivation and destroy must also work without those extensions.
  host.pump();
  p->destroy(p);
}

}  // namespace
