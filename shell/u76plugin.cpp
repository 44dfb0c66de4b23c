/*
 * Presents the core to CLAP hosts. The exported entry hands out the factory, whose create call
 * allocates a ClapPlugin, builds its core with callbacks bound to that record, and fills in the
 * clap_plugin_t the host keeps. Each plug-in callback recovers the record through plugin_data and
 * forwards lifecycle calls to the core. Main-port channel counts sit in atomics that the
 * configurable-ports extension changes only after a whole batch validates.
 */
#include "shell/u76plugin.h"

#include "shell/gui_ext.h"
#include "shell/identity.h"

#include <cstdio>
#include <cstring>
#include <new>

const char PLUGIN_ID[] = "dev.orvane76.u76";

const char *FEATURES[] = {"audio-effect", "compressor", "limiter", "stereo", nullptr};

// The braces hold the CLAP version; the three empty strings fill the URL, manual URL and support
// URL fields.
const clap_plugin_descriptor_t DESC = {
    {1, 2, 2}, PLUGIN_ID, identity::NAME,    identity::VENDOR,      "",
    "",        "",        identity::VERSION, identity::DESCRIPTION, FEATURES,
};

namespace {

bool CLAP_ABI pl_init(const clap_plugin_t *) { return true; }

bool CLAP_ABI pl_activate(const clap_plugin_t *plugin, double sample_rate, uint32_t,
                          uint32_t max_frames) {
  ClapPlugin &c = clapOf(plugin);
  // Looked up again on every activation and kept atomically, since runTasks reads it when the core
  // asks for tasks; null when the host has no pool.
  c.pool = hostExt<clap_host_thread_pool_t>(c, CLAP_EXT_THREAD_POOL);
  return core::activate(*c.core, sample_rate, max_frames);
}

void CLAP_ABI pl_deactivate(const clap_plugin_t *plugin) { core::deactivate(*self(plugin)); }

bool CLAP_ABI pl_start(const clap_plugin_t *plugin) {
  // Starting processing resets the core just as pl_reset does.
  core::reset(*self(plugin));
  return true;
}

void CLAP_ABI pl_stop(const clap_plugin_t *) {}

void CLAP_ABI pl_reset(const clap_plugin_t *plugin) { core::reset(*self(plugin)); }

void CLAP_ABI pl_main(const clap_plugin_t *plugin) { core::idle(*self(plugin)); }

void CLAP_ABI pl_destroy(const clap_plugin_t *plugin) {
  ClapPlugin *c = &clapOf(plugin);
  // The timer goes before the editor it ticks.
  if (c->timerId != CLAP_INVALID_ID && c->host) {
    auto timers = static_cast<const clap_host_timer_support_t *>(
        c->host->get_extension(c->host, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->unregister_timer) timers->unregister_timer(c->host, c->timerId);
    c->timerId = CLAP_INVALID_ID;
  }
  // The core goes before the record, whose address its callbacks take as ctx.
  core::destroy(c->core);
  delete c;
}

uint32_t CLAP_ABI g_latency(const clap_plugin_t *plugin) { return core::latency(*self(plugin)); }
const clap_plugin_latency_t EXT_LATENCY = {g_latency};

// Inputs: the main one and the sidechain, which has as many channels as the main one.
uint32_t CLAP_ABI ap_count(const clap_plugin_t *, bool is_input) { return is_input ? 2 : 1; }

bool CLAP_ABI ap_get(const clap_plugin_t *plugin, uint32_t index, bool is_input,
                     clap_audio_port_info_t *info) {
  // A null info or an index past ap_count fails: for example output index 1, since there is only
  // one output.
  if (!info || index >= ap_count(plugin, is_input)) return false;
  const ClapPlugin &c = clapOf(plugin);
  // Output index 1 was rejected above, so this is true only for the sidechain input.
  const bool key = index == SIDECHAIN_PORT;
  std::memset(info, 0, sizeof *info);
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "%s",
                key        ? "Sidechain"
                : is_input ? "Input"
                           : "Output");
  info->flags = key ? 0 : CLAP_AUDIO_PORT_IS_MAIN;
  // Both input ports read inChannels, so the sidechain always reports the main input's count.
  info->channel_count = uint32_t(is_input ? c.inChannels.load() : c.outChannels.load());
  info->port_type = info->channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}

const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};

// A request for the sidechain is valid when it asks for what the main input
// will have: the sidechain follows it.
bool validRequest(const clap_audio_port_configuration_request_t &r, uint32_t mainIn) {
  const bool key = r.is_input && r.port_index == SIDECHAIN_PORT;
  // Only index 0 of either direction and the sidechain input are configurable.
  if (r.port_index != 0 && !key) return false;
  if (r.channel_count != 1 && r.channel_count != 2) return false;
  if (key && r.channel_count != mainIn) return false;
  if (!r.port_type) return true;
  return std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO) == 0;
}

bool validRequests(const ClapPlugin &c, const clap_audio_port_configuration_request_t *requests,
                   uint32_t count) {
  // A nonzero count with no array fails instead of being read.
  if (count > 0 && !requests) return false;
  // A main-input request in the batch replaces the current count, the last one winning: with
  // inChannels 2, a batch asking a mono main input and a mono sidechain passes, while a mono
  // sidechain alone fails.
  uint32_t mainIn = uint32_t(c.inChannels.load());
  for (uint32_t i = 0; i < count; ++i)
    if (requests[i].is_input && requests[i].port_index == 0) mainIn = requests[i].channel_count;
  for (uint32_t i = 0; i < count; ++i)
    if (!validRequest(requests[i], mainIn)) return false;
  return true;
}

bool CLAP_ABI cap_can(const clap_plugin_t *plugin,
                      const clap_audio_port_configuration_request_t *requests, uint32_t count) {
  return validRequests(clapOf(plugin), requests, count);
}

bool CLAP_ABI cap_apply(const clap_plugin_t *plugin,
                        const clap_audio_port_configuration_request_t *requests, uint32_t count) {
  ClapPlugin &c = clapOf(plugin);
  if (!validRequests(c, requests, count)) return false;
  // Only port 0 entries are stored; a sidechain request is validated but has no count of its own.
  for (uint32_t i = 0; i < count; ++i)
    if (requests[i].port_index == 0)
      (requests[i].is_input ? c.inChannels : c.outChannels) = int32_t(requests[i].channel_count);
  return true;
}

const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};

void CLAP_ABI tp_exec(const clap_plugin_t *plugin, uint32_t task_index) {
  // The host calls this from its pool threads, once for each index below the count runTasks
  // requested.
  core::runTask(*self(plugin), task_index);
}

const clap_plugin_thread_pool_t EXT_THREAD_POOL = {tp_exec};

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Extensions with a compatibility id answer both ids with the same table; unknown or null ids give
// null.
const void *CLAP_ABI pl_ext(const clap_plugin_t *, const char *id) {
  if (!id) return nullptr;
  if (same(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
  if (same(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
  if (same(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
  if (same(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) ||
      same(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT))
    return &EXT_CAP;
  if (same(id, CLAP_EXT_STATE)) return &EXT_STATE;
  if (same(id, CLAP_EXT_PRESET_LOAD) || same(id, CLAP_EXT_PRESET_LOAD_COMPAT))
    return &EXT_PRESET_LOAD;
  if (same(id, CLAP_EXT_GUI)) return &EXT_GUI;
  if (same(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
  if (same(id, CLAP_EXT_THREAD_POOL)) return &EXT_THREAD_POOL;
  if (same(id, U76_EXT_PROBE)) return &EXT_PROBE;
  return nullptr;
}

ClapPlugin &ofCtx(void *ctx) { return *static_cast<ClapPlugin *>(ctx); }

void wantIdle(void *ctx) {
  const clap_host_t *host = ofCtx(ctx).host;
  // The host answers by calling on_main_thread, which pl_main passes to core::idle.
  if (host && host->request_callback) host->request_callback(host);
}

void wantRestart(void *ctx) {
  const clap_host_t *host = ofCtx(ctx).host;
  if (host && host->request_restart) host->request_restart(host);
}

void activeChanged(void *ctx) { keepTimer(ofCtx(ctx)); }

void latencyChanged(void *ctx) {
  auto latency = hostExt<clap_host_latency_t>(ofCtx(ctx), CLAP_EXT_LATENCY);
  if (latency && latency->changed) latency->changed(ofCtx(ctx).host);
}

void runTasks(void *ctx, uint32_t count) {
  const clap_host_thread_pool_t *pool = ofCtx(ctx).pool;
  if (pool && pool->request_exec) pool->request_exec(ofCtx(ctx).host, count);
}

void editorEvents(void *ctx) {
  auto params = hostExt<clap_host_params_t>(ofCtx(ctx), CLAP_EXT_PARAMS);
  if (params && params->request_flush) params->request_flush(ofCtx(ctx).host);
}

// The core's requests as calls to the CLAP host; ctx is the ClapPlugin.
core::Services services() {
  core::Services s;
  s.wantIdle = wantIdle;
  s.wantRestart = wantRestart;
  s.activeChanged = activeChanged;
  s.latencyChanged = latencyChanged;
  s.presetLoaded = presetLoaded;
  s.editorEvents = editorEvents;
  s.runTasks = runTasks;
  return s;
}

const clap_plugin_t *CLAP_ABI fac_create(const clap_plugin_factory_t *, const clap_host_t *host,
                                         const char *plugin_id) {
  // Only this plug-in's id is created; any other, or null, gives null.
  if (!plugin_id || std::strcmp(plugin_id, PLUGIN_ID) != 0) return nullptr;
  // Out of memory: no exception may cross into the host.
  ClapPlugin *c = new (std::nothrow) ClapPlugin();
  if (!c) return nullptr;
  core::Services s = services();
  s.ctx = c;
  // The host is stored only afterwards, so wantIdle, wantRestart, latencyChanged and editorEvents
  // called during creation find no host and return.
  c->core = core::create(s);
  if (!c->core) {
    // The record is freed when the core cannot be built, and the host gets null.
    delete c;
    return nullptr;
  }
  c->host = host;
  c->plugin.desc = &DESC;
  // plugin_data lets clapOf and self find this record from the pointer the host passes back.
  c->plugin.plugin_data = c;
  c->plugin.init = pl_init;
  c->plugin.destroy = pl_destroy;
  c->plugin.activate = pl_activate;
  c->plugin.deactivate = pl_deactivate;
  c->plugin.start_processing = pl_start;
  c->plugin.stop_processing = pl_stop;
  c->plugin.reset = pl_reset;
  c->plugin.process = pl_process;
  c->plugin.get_extension = pl_ext;
  c->plugin.on_main_thread = pl_main;
  return &c->plugin;
}

uint32_t CLAP_ABI fac_count(const clap_plugin_factory_t *) { return 1; }

const clap_plugin_descriptor_t *CLAP_ABI fac_desc(const clap_plugin_factory_t *, uint32_t index) {
  return index == 0 ? &DESC : nullptr;
}

bool CLAP_ABI entry_init(const char *) { return true; }

void CLAP_ABI entry_deinit() {}

const void *CLAP_ABI entry_factory(const char *id) {
  // The plain factory and both ids of preset discovery are served; other ids give null.
  if (!id) return nullptr;
  if (same(id, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
  if (same(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) ||
      same(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT))
    return &PRESET_FACTORY;
  return nullptr;
}

}  // namespace

// Kept outside the anonymous namespace because the header declares it extern.
const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, fac_create};

// Exported with C linkage so the host finds clap_entry by name; init and deinit do no work.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    {1, 2, 2},
    entry_init,
    entry_deinit,
    entry_factory,
};
