#pragma once
// The CLAP face of the plug-in: entry, factory, descriptor, and the record
// that joins a CLAP plug-in to its core instance.

#include "shell/instance.h"
#include "shell/params.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include "shell/clap12.h"
#include "shell/probe.h"

// Index of the sidechain among the input ports; the main input is 0.
constexpr uint32_t SIDECHAIN_PORT = 1;

extern const char PLUGIN_ID[];
extern const char *FEATURES[];
extern const clap_plugin_descriptor_t DESC;
extern const clap_plugin_factory_t FACTORY;

// One CLAP instance: the host holds it through `plugin`.
struct ClapPlugin {
  clap_plugin_t plugin{};
  const clap_host_t *host = nullptr;
  clap_id timerId = CLAP_INVALID_ID;
  // The main ports' channels as the host last configured them.
  std::atomic<int32_t> inChannels{2};
  std::atomic<int32_t> outChannels{2};
  // The host's thread pool, as activation found it; null when it offers none.
  std::atomic<const clap_host_thread_pool_t *> pool{nullptr};
  Plugin *core = nullptr;
};

inline ClapPlugin &clapOf(const clap_plugin_t *plugin) {
  return *static_cast<ClapPlugin *>(plugin->plugin_data);
}

inline Plugin *self(const clap_plugin_t *plugin) { return clapOf(plugin).core; }

// The host's extension `id`, or null when it offers none.
template <class T>
const T *hostExt(const ClapPlugin &c, const char *id) {
  if (!c.host || !c.host->get_extension) return nullptr;
  return static_cast<const T *>(c.host->get_extension(c.host, id));
}

clap_process_status CLAP_ABI pl_process(const clap_plugin_t *plugin, const clap_process_t *process);

extern const clap_plugin_state_t EXT_STATE;
extern const clap_plugin_preset_load_t EXT_PRESET_LOAD;
extern const clap_preset_discovery_factory_t PRESET_FACTORY;

// The CLAP shell's answer to core::Services::presetLoaded (ctx is the
// ClapPlugin): tells the host the values changed and which preset it loaded.
void presetLoaded(void *ctx, int index);

extern const u76_plugin_probe_t EXT_PROBE;
