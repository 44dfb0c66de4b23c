#pragma once
// The 19 automatable parameters: descriptor table, value texts, host events.

#include <clap/events.h>
#include <clap/ext/params.h>

#include <cstdint>

struct Plugin;

constexpr int PARAM_COUNT = 19;

// Parameter ids by name (rows of PD).
namespace pid {
enum Id : int {
  INPUT = 0,
  OUTPUT = 1,
  ATTACK = 2,
  RELEASE = 3,
  RATIO = 4,
  VAR_RATIO = 5,
  METER = 6,
  DRY = 7,
  HPF_ON = 8,
  HPF_FREQ = 9,
  STACK = 10,
  THRU = 11,
  ATTACK2 = 12,
  RELEASE2 = 13,
  OUTPUT2 = 14,
  INPUT_LEVEL = 15,
  INPUT_REF = 16,
  OUTPUT_LEVEL = 17,
  TAPER = 18,
};
}  // namespace pid

// One parameter; its id is its row index in PD.
struct Param {
  const char *name;
  double min;
  double max;
  double def;
  const char *const *names;  // value names, or null for a continuous parameter
  int32_t nameCount;
};

extern const char *const N_RATIO[6];
extern const char *const N_METER[4];
extern const char *const N_ONOFF[2];
namespace kmin {
extern const char *const N_REF[2];
}
extern const char *const N_TAP[3];

extern const Param PD[PARAM_COUNT];

extern const clap_plugin_params_t EXT_PARAMS;

// Clamps to the row's range; a value that is not a number becomes the maximum,
// subnormals and -0 become +0.
double clampParam(int id, double v);

// Host parameter events into `values`; all take effect at once.
void apply_events(Plugin &p, const clap_input_events_t *in);
// Drains the editor queue into host events (or discards it when `out` is null).
void emit_gui(Plugin &p, const clap_output_events_t *out);
