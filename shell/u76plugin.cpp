#include "shell/u76plugin.h"

#include "shell/gui_ext.h"
#include "shell/handoff.h"
#include "shell/identity.h"
#include "shell/process.h"
#include "params/laws.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The resampler's delay at the factor the active amplifiers run at; until the
// restart a change of "Oversampling" asks for, that stays the activation's.
uint32_t latencyNow(const Plugin &p) {
  const int factor = p.active ? p.activeFactor.load()
                              : law::oversamplingFactor(p.values[pid::OVERSAMPLING].load());
  return uint32_t(u76::Resampler::latencyOf(factor));
}

// Seconds of audio after which a restart still due is asked for again: a host
// may drop a request (one made from the audio thread, say) or never call back.
constexpr double RESTART_RETRY = 2;

// The last step of an activation, and only there: a host may restart the
// plug-in inside this call (deactivate, activate). The inner activation finds
// the latency told already and tells nothing, so the chain ends there.
void tellLatency(Plugin &p) {
  const uint32_t now = latencyNow(p);
  if (now == p.toldLatency || !p.host) return;
  p.toldLatency = now;
  auto latency =
      static_cast<const clap_host_latency_t *>(p.host->get_extension(p.host, CLAP_EXT_LATENCY));
  if (latency && latency->changed) latency->changed(p.host);
}

bool restartDue(const Plugin &p) {
  return p.active && law::oversamplingFactor(p.values[pid::OVERSAMPLING].load()) != p.activeFactor;
}

void requestRestart(const Plugin &p) {
  if (p.host && p.host->request_restart) p.host->request_restart(p.host);
}

}  // namespace

void askRestart(Plugin &p) {
  if (restartDue(p) && !p.restartAsked.exchange(true)) requestRestart(p);
}

void watchRestart(Plugin &p, int64_t n) {
  if (!restartDue(p)) {
    p.restartAge = 0;
    return;
  }
  if (!p.restartAsked) ask_main(p);
  p.restartAge += n;
  if (p.restartAge < int64_t(RESTART_RETRY * p.sampleRate)) return;
  // Not restarted yet: ask again, here and from the main thread.
  p.restartAge = 0;
  p.restartAsked = false;
  p.mainPending = false;
  requestRestart(p);
  ask_main(p);
}

const char PLUGIN_ID[] = "dev.orvane76.u76";

const char *FEATURES[] = {"audio-effect", "compressor", "limiter", "stereo", nullptr};

const clap_plugin_descriptor_t DESC = {
    {1, 2, 2}, PLUGIN_ID, identity::NAME,    identity::VENDOR,      "",
    "",        "",        identity::VERSION, identity::DESCRIPTION, FEATURES,
};

namespace {

bool CLAP_ABI pl_init(const clap_plugin_t *) { return true; }

bool CLAP_ABI pl_activate(const clap_plugin_t *plugin, double sample_rate, uint32_t,
                          uint32_t max_frames) {
  // Every rate-derived time and length needs a positive finite rate.
  if (!(sample_rate > 0) || !std::isfinite(sample_rate)) return false;
  Plugin &p = *self(plugin);
  p.joinWorker();
  p.sampleRate = sample_rate;
  freeAmps(p);
  try {
    p.bufL.assign(size_t(max_frames) + 16, 0.0f);
    p.bufR.assign(size_t(max_frames) + 16, 0.0f);
    p.keyL.assign(size_t(max_frames) + 16, 0.0f);
    p.keyR.assign(size_t(max_frames) + 16, 0.0f);
    p.inRefs.assign(size_t(max_frames) + 16 + heldReferences(), 1.0);
    // At rest for the instance's own settings, saved state included, so the
    // first sample already sounds as settled.
    ParamVals target;
    p.settledAmp = settledAt(p, sample_rate, target, nullptr);
    // A switch counts as moved against what the settled circuit was built for.
    p.pendingTarget = target;
    p.activeFactor = p.settledAmp->factor();
    p.restartAsked = false;
    p.restartAge = 0;
    p.settledAmp->capVolts(p.restFrom);
    p.ampL = new u76::Amp(*p.settledAmp);
    p.ampR = new u76::Amp(*p.settledAmp);
    // Room for the histories up front, so the audio thread never grows them.
    std::lock_guard<std::mutex> lock(p.histMutex);
    p.grHist1.reserve(HIST_CAPACITY);
    p.grHist2.reserve(HIST_CAPACITY);
  } catch (...) {
    // Out of memory: stay inactive rather than let the exception reach the host.
    freeAmps(p);
    p.active = false;
    return false;
  }
  p.dirty = true;
  p.rightCopies = true;
  p.rightStale = true;
  p.silentSamples = 0;
  p.idle = false;
  p.resetPending = true;
  p.lastProcessEnd = 0;
  try {
    p.startWorkerThread();
  } catch (...) {
    // Without its worker the instance could not settle a switch: stay inactive.
    freeAmps(p);
    p.active = false;
    return false;
  }
  p.active = true;
  keepTimer(p);
  tellLatency(p);
  return true;
}

void CLAP_ABI pl_deactivate(const clap_plugin_t *plugin) {
  Plugin &p = *self(plugin);
  p.active = false;
  p.joinWorker();
  freeAmps(p);
  keepTimer(p);
}

bool CLAP_ABI pl_start(const clap_plugin_t *plugin) {
  self(plugin)->resetPending = true;
  return true;
}

void CLAP_ABI pl_stop(const clap_plugin_t *) {}

void CLAP_ABI pl_reset(const clap_plugin_t *plugin) { self(plugin)->resetPending = true; }

void CLAP_ABI pl_destroy(const clap_plugin_t *plugin) {
  Plugin *p = self(plugin);
  p->joinWorker();
  if (p->timerId != CLAP_INVALID_ID && p->host) {
    auto timers = static_cast<const clap_host_timer_support_t *>(
        p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->unregister_timer) timers->unregister_timer(p->host, p->timerId);
    p->timerId = CLAP_INVALID_ID;
  }
  gui_teardown(*p);
  freeAmps(*p);
  delete p;
}

uint32_t CLAP_ABI g_latency(const clap_plugin_t *plugin) {
  Plugin &p = *self(plugin);
  p.toldLatency = latencyNow(p);
  return p.toldLatency.load();
}

const clap_plugin_latency_t EXT_LATENCY = {g_latency};

// Inputs: the main one and the sidechain, which has as many channels as the main one.
uint32_t CLAP_ABI ap_count(const clap_plugin_t *, bool is_input) { return is_input ? 2 : 1; }

bool CLAP_ABI ap_get(const clap_plugin_t *plugin, uint32_t index, bool is_input,
                     clap_audio_port_info_t *info) {
  if (!info || index >= ap_count(plugin, is_input)) return false;
  const Plugin &p = *self(plugin);
  const bool key = index == SIDECHAIN_PORT;
  std::memset(info, 0, sizeof *info);
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "%s",
                key        ? "Sidechain"
                : is_input ? "Input"
                           : "Output");
  info->flags = key ? 0 : CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = uint32_t(is_input ? p.inChannels.load() : p.outChannels.load());
  info->port_type = info->channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}

const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};

// A request for the sidechain is valid when it asks for what the main input
// will have: the sidechain follows it.
bool validRequest(const clap_audio_port_configuration_request_t &r, uint32_t mainIn) {
  const bool key = r.is_input && r.port_index == SIDECHAIN_PORT;
  if (r.port_index != 0 && !key) return false;
  if (r.channel_count != 1 && r.channel_count != 2) return false;
  if (key && r.channel_count != mainIn) return false;
  if (!r.port_type) return true;
  return std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO) == 0;
}

bool validRequests(const Plugin &p, const clap_audio_port_configuration_request_t *requests,
                   uint32_t count) {
  if (count > 0 && !requests) return false;
  uint32_t mainIn = uint32_t(p.inChannels.load());
  for (uint32_t i = 0; i < count; ++i)
    if (requests[i].is_input && requests[i].port_index == 0) mainIn = requests[i].channel_count;
  for (uint32_t i = 0; i < count; ++i)
    if (!validRequest(requests[i], mainIn)) return false;
  return true;
}

bool CLAP_ABI cap_can(const clap_plugin_t *plugin,
                      const clap_audio_port_configuration_request_t *requests, uint32_t count) {
  return validRequests(*self(plugin), requests, count);
}

bool CLAP_ABI cap_apply(const clap_plugin_t *plugin,
                        const clap_audio_port_configuration_request_t *requests, uint32_t count) {
  Plugin &p = *self(plugin);
  if (!validRequests(p, requests, count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (requests[i].port_index == 0)
      (requests[i].is_input ? p.inChannels : p.outChannels) = int32_t(requests[i].channel_count);
  return true;
}

const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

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
  if (same(id, U76_EXT_PROBE)) return &EXT_PROBE;
  return nullptr;
}

const clap_plugin_t *CLAP_ABI fac_create(const clap_plugin_factory_t *, const clap_host_t *host,
                                         const char *plugin_id) {
  if (!plugin_id || std::strcmp(plugin_id, PLUGIN_ID) != 0) return nullptr;
  Plugin *p = nullptr;
  try {
    p = new Plugin();
  } catch (...) {
    // Out of memory: no exception may cross into the host.
    return nullptr;
  }
  p->host = host;
  for (int i = 0; i < PARAM_COUNT; ++i) p->values[i] = PD[i].def;
  p->clapPlugin.desc = &DESC;
  p->clapPlugin.plugin_data = p;
  p->clapPlugin.init = pl_init;
  p->clapPlugin.destroy = pl_destroy;
  p->clapPlugin.activate = pl_activate;
  p->clapPlugin.deactivate = pl_deactivate;
  p->clapPlugin.start_processing = pl_start;
  p->clapPlugin.stop_processing = pl_stop;
  p->clapPlugin.reset = pl_reset;
  p->clapPlugin.process = pl_process;
  p->clapPlugin.get_extension = pl_ext;
  p->clapPlugin.on_main_thread = pl_main;
  return &p->clapPlugin;
}

uint32_t CLAP_ABI fac_count(const clap_plugin_factory_t *) { return 1; }

const clap_plugin_descriptor_t *CLAP_ABI fac_desc(const clap_plugin_factory_t *, uint32_t index) {
  return index == 0 ? &DESC : nullptr;
}

bool CLAP_ABI entry_init(const char *) { return true; }

void CLAP_ABI entry_deinit() {}

const void *CLAP_ABI entry_factory(const char *id) {
  if (!id) return nullptr;
  if (same(id, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
  if (same(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) ||
      same(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT))
    return &PRESET_FACTORY;
  return nullptr;
}

}  // namespace

const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, fac_create};

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    {1, 2, 2},
    entry_init,
    entry_deinit,
    entry_factory,
};
