#pragma once
// The parameters as the host sees them: the params extension and host events.

#include <clap/events.h>
#include <clap/ext/params.h>

#include "params/table.h"

#include <cstdint>

struct Plugin;

extern const clap_plugin_params_t EXT_PARAMS;

// Host parameter events as the core's changes; all take effect at once.
void apply_events(Plugin &p, const clap_input_events_t *in);
// Drains the editor queue into host events (or discards it when `out` is null).
void emit_gui(Plugin &p, const clap_output_events_t *out);
