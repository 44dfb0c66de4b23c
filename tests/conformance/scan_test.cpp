// What a host does while it scans its plug-in folders: load with every symbol
// resolved, read the factory and descriptors, create and drop an instance.

#include "rig.h"
#include "shell/probe.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <set>

namespace {

// Counts the process's threads by listing the entries of /proc/self/task and skipping "." and
// "..". If the directory cannot be opened it returns 0, so the before and after counts then match
// trivially.
int threadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A scan must not build the circuit: that is activation's work, and a host
// scanning many plug-ins expects each to load and answer at once.
TEST(Scan, LoadsWithEverySymbolResolvedAndAnswersWithoutBuilding) {
  // Taken before the library is opened, so a thread started by loading, init, create or destroy
  // and still alive after deinit shows up as a difference at the end.
  const int threadsBefore = threadCount();
  // Kept mapped after dlclose so that sanitizers can still
  // read the library's thread-local data and name its code at exit.
  void *h = dlopen(U76_CLAP_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // RTLD_NOW makes dlopen fail here if any undefined symbol cannot be resolved at load time, which
  // is the "every symbol resolved" half of this test.
  ASSERT_NE(h, nullptr) << dlerror();
  auto entry = static_cast<const clap_plugin_entry_t *>(dlsym(h, "clap_entry"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(clap_version_is_compatible(entry->clap_version));
  // The entry must be initialised with the plug-in's path before get_factory is called, and deinit
  // must come after the last instance is destroyed, which is the order kept below.
  ASSERT_TRUE(entry->init(U76_CLAP_PATH));
  auto f = static_cast<const clap_plugin_factory_t *>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->get_plugin_count(f), 1u);
  const clap_plugin_descriptor_t *d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  chk::Host host;
  const clap_plugin_t *p = f->create_plugin(f, host.clapHost(), d->id);
  ASSERT_NE(p, nullptr);
  host.attach(p);
  // The instance is initialised before any extension is asked for; get_extension is only queried
  // after init succeeds.
  ASSERT_TRUE(p->init(p));
  for (const char *id : {CLAP_EXT_PARAMS, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_STATE, CLAP_EXT_GUI})
    EXPECT_NE(p->get_extension(p, id), nullptr) << id;
  auto probe = static_cast<const u76_plugin_probe_t *>(p->get_extension(p, U76_EXT_PROBE));
  ASSERT_NE(probe, nullptr);
  u76_probe_setting_t settled{};
  // The probe's setting call answering false for U76_PROBE_SETTLED is what this test reads as "no
  // circuit built yet".
  EXPECT_FALSE(probe->setting(p, U76_PROBE_SETTLED, 0, &settled)) << "a circuit was built";
  p->destroy(p);
  entry->deinit();
  EXPECT_EQ(threadCount(), threadsBefore) << "a thread outlived the scan";
  EXPECT_TRUE(host.violations().empty());
  // dlclose returns 0 on success; with RTLD_NODELETE the image stays mapped even after it returns.
  EXPECT_EQ(dlclose(h), 0);
}

// Two Library objects open the same path, so the second open gets the same module and runs a
// second init. Both must return the same factory pointer.
TEST(Scan, EntryCanBeInitialisedRepeatedly) {
  clh::Library first(U76_CLAP_PATH);
  ASSERT_TRUE(first.ok());
  clh::Library second(U76_CLAP_PATH);  // same module, a second init and deinit
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.factory(), second.factory());
}

// Each string is the factory id with one character appended, dropped or case-changed, or is empty.
// Only an exact, case-sensitive comparison refuses all of them.
TEST(Scan, FactoryIdWithAnythingAppendedIsRefused) {
  ASSERT_TRUE(library().ok());
  const clap_plugin_entry_t *e = library().entry();
  for (const char *id : {"clap.plugin-factory ", "clap.plugin-factoryx", "clap.plugin-factor", "",
                         "CLAP.PLUGIN-FACTORY", "clap.plugin-factory\n"})
    EXPECT_EQ(e->get_factory(id), nullptr) << "\"" << id << "\"";
}

// The bad ids cover a trailing space, letter, newline and dot, the id minus its last character, a
// leading space, the empty string and a 1000-character string. A null id and descriptor indices
// past the single plug-in, up to UINT32_MAX, must also answer null.
TEST(Scan, PluginIdWithTrailingGarbageIsRefused) {
  ASSERT_TRUE(library().ok());
  const clap_plugin_factory_t *f = library().factory();
  const std::string id = pluginId();
  ASSERT_FALSE(id.empty());
  chk::Host host;
  const std::string bad[] = {id + " ",
                             id + "x",
                             id + "\n",
                             id + ".",
                             id.substr(0, id.size() - 1),
                             " " + id,
                             "",
                             std::string(1000, 'a')};
  for (const std::string &b : bad)
    EXPECT_EQ(f->create_plugin(f, host.clapHost(), b.c_str()), nullptr) << "\"" << b << "\"";
  EXPECT_EQ(f->create_plugin(f, host.clapHost(), nullptr), nullptr);
  EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
  EXPECT_EQ(f->get_plugin_descriptor(f, UINT32_MAX), nullptr);
}

// Whether a feature string is one of this fixed set of CLAP feature names. Any feature outside the
// set fails DescriptorIsCompleteAndConsistent.
bool knownFeature(const std::string &f) {
  static const std::set<std::string> KNOWN = {
      "instrument", "audio-effect", "note-effect", "note-detector", "analyzer",
      "compressor", "limiter",      "expander",    "gate",          "transient-shaper",
      "distortion", "equalizer",    "filter",      "mono",          "stereo",
      "surround",   "ambisonic",    "mastering",   "mixing",        "utility"};
  return KNOWN.count(f) == 1;
}

TEST(Scan, DescriptorIsCompleteAndConsistent) {
  ASSERT_TRUE(library().ok());
  const clap_plugin_factory_t *f = library().factory();
  const clap_plugin_descriptor_t *d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
  // The id, name, vendor, version and description must be non-null and non-empty. The three URLs
  // below may be empty, but must not be null.
  for (const char *s : {d->id, d->name, d->vendor, d->version, d->description})
    ASSERT_TRUE(s && *s);
  for (const char *s : {d->url, d->manual_url, d->support_url}) EXPECT_NE(s, nullptr);
  const std::string id = d->id;
  // At least two dots are required: "a.b.c" passes and "a.b" fails.
  EXPECT_EQ(std::count(id.begin(), id.end(), '.') >= 2, true) << "not a reverse-domain id: " << id;
  EXPECT_EQ(id.find(' '), std::string::npos);

  ASSERT_NE(d->features, nullptr);
  std::vector<std::string> feats;
  for (const char *const *p = d->features; *p; ++p) feats.emplace_back(*p);
  ASSERT_FALSE(feats.empty());
  EXPECT_EQ(feats.front(), "audio-effect") << "the main category comes first";
  for (const std::string &ft : feats) EXPECT_TRUE(knownFeature(ft)) << ft;
  EXPECT_EQ(std::set<std::string>(feats.begin(), feats.end()).size(), feats.size())
      << "repeated feature";

  chk::Rig rig(library(), d->id);
  ASSERT_TRUE(rig.ok());
  // The comparison is of pointers: the instance must point at the factory's own descriptor object,
  // and an equal copy would fail.
  EXPECT_EQ(rig.plugin()->desc, d) << "the instance reports the factory's descriptor";
}

TEST(Scan, ExtensionTablesAreCompleteAndUnknownIdsAnswerNull) {
  ASSERT_TRUE(library().ok());
  chk::Rig rig(library(), pluginId());
  ASSERT_TRUE(rig.ok());
  const clap_plugin_t *p = rig.plugin();
  // Every callback in clap_plugin_t must be set, so a host can call any of them without a null
  // check.
  for (auto fn : {(void *)p->init, (void *)p->destroy, (void *)p->activate, (void *)p->deactivate,
                  (void *)p->start_processing, (void *)p->stop_processing, (void *)p->reset,
                  (void *)p->process, (void *)p->get_extension, (void *)p->on_main_thread})
    EXPECT_NE(fn, nullptr);

  auto params = rig.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  for (auto fn :
       {(void *)params->count, (void *)params->get_info, (void *)params->get_value,
        (void *)params->value_to_text, (void *)params->text_to_value, (void *)params->flush})
    EXPECT_NE(fn, nullptr);
  auto ports = rig.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  EXPECT_NE(ports->count, nullptr);
  EXPECT_NE(ports->get, nullptr);
  auto state = rig.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  ASSERT_NE(state, nullptr);
  EXPECT_NE(state->save, nullptr);
  EXPECT_NE(state->load, nullptr);
  auto latency = rig.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  // Zero samples of latency are reported.
  EXPECT_EQ(latency->get(p), 0u);
  auto gui = rig.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
  ASSERT_NE(gui, nullptr);
  // Both checks are for embedded (non-floating) windows: X11 must be accepted and Win32 refused.
  EXPECT_TRUE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui->is_api_supported(p, CLAP_WINDOW_API_WIN32, false));

  // Our own probe answers only to its exact id.
  for (const char *id : {"", "clap.params ", "clap.param", "clap.state.x", "CLAP.PARAMS",
                         "clap.note-ports", "clap.render", "dev.orvane76.u76",
                         "dev.orvane76.u76.test-probe", "dev.orvane76.u76.test-probe/2"})
    EXPECT_EQ(p->get_extension(p, id), nullptr) << "\"" << id << "\"";
  // A null id must answer null rather than be dereferenced as a string.
  EXPECT_EQ(p->get_extension(p, nullptr), nullptr);
}

// A main pair, and a sidechain input that is not main and has as many channels
// as the main input.
TEST(Scan, AudioPortsAreOneMainPairAndAgree) {
  ASSERT_TRUE(library().ok());
  chk::Rig rig(library(), pluginId());
  ASSERT_TRUE(rig.ok());
  auto ports = rig.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  // Two inputs are expected: index 0 is the main input and index 1 the sidechain ("key"). Index 2
  // must then be refused.
  ASSERT_EQ(ports->count(rig.plugin(), true), 2u);
  clap_audio_port_info_t main{}, key{};
  ASSERT_TRUE(ports->get(rig.plugin(), 0, true, &main));
  ASSERT_TRUE(ports->get(rig.plugin(), 1, true, &key));
  EXPECT_NE(key.id, main.id);
  EXPECT_EQ(key.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
  EXPECT_EQ(key.channel_count, main.channel_count);
  EXPECT_STREQ(key.port_type, main.port_type);
  EXPECT_FALSE(ports->get(rig.plugin(), 2, true, &key));
  std::set<clap_id> ids[2];
  for (bool input : {true, false}) {
    ASSERT_EQ(ports->count(rig.plugin(), input), input ? 2u : 1u);
    clap_audio_port_info_t info;
    // Filling with 0xAB means any field the plug-in leaves unwritten holds garbage. An
    // unterminated name or an unset port_type is then caught by the checks below.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(ports->get(rig.plugin(), 0, input, &info));
    EXPECT_NE(info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    EXPECT_TRUE(info.channel_count == 1 || info.channel_count == 2);
    ASSERT_NE(info.port_type, nullptr);
    EXPECT_STREQ(info.port_type, info.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
    EXPECT_NE(std::memchr(info.name, 0, sizeof info.name), nullptr) << "name not terminated";
    // in_place_pair must be either no pair at all or the port's own id.
    EXPECT_TRUE(info.in_place_pair == CLAP_INVALID_ID || info.in_place_pair == info.id);
    if (!input) {
      // The output side has a single port, so index 1 must be refused there.
      EXPECT_FALSE(ports->get(rig.plugin(), 1, input, &info));
    }
  }
}

}  // namespace
