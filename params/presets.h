#pragma once
// Factory presets: named starting points, each a saved-state text.

#include "params/table.h"

namespace preset {

struct Preset {
  const char *name;         // shown by hosts and the editor
  const char *key;          // load key hosts store in projects: never changes once shipped
  const char *description;  // one line: what it is for and what it does
  const char *features;     // ';'-separated tags for hosts' preset browsers
  // State text, one "id=value" line per parameter it sets; the others take
  // their defaults, as in any state load.
  const char *state;
};

constexpr int COUNT = 12;
extern const Preset ALL[COUNT];

// The value of every parameter after loading preset `index` (in range):
// the values its text names, the defaults for the rest. Reads numbers
// without the locale, so a host's decimal comma changes nothing.
void values(int index, double out[PARAM_COUNT]);

// Index of the preset whose values are exactly `v`, or -1.
int matching(const double v[PARAM_COUNT]);

// Index of the preset with this load key, or -1 (also for null).
int byKey(const char *key);

// Index of the preset whose name is `name`, or else the only one whose name
// starts with it (letter case ignored); -1 when none or several.
int byName(const char *name);

}  // namespace preset
