#pragma once
// CLAP 1.2 interfaces that the installed 1.1 headers lack: configurable audio
// ports and the enum parameter flag.

#include <clap/plugin.h>

#include <cstdint>

static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";

// Parameter flag: the stepped values are named choices, not numbers.
static constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

extern "C" {

typedef struct clap_audio_port_configuration_request {
  bool is_input;
  uint32_t port_index;
  uint32_t channel_count;
  const char *port_type;
  const void *port_details;
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
  bool(CLAP_ABI *can_apply_configuration)(const clap_plugin_t *plugin,
                                          const clap_audio_port_configuration_request_t *requests,
                                          uint32_t request_count);
  bool(CLAP_ABI *apply_configuration)(const clap_plugin_t *plugin,
                                      const clap_audio_port_configuration_request_t *requests,
                                      uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;
}
