#pragma once
// The LV2 plug-ins' URIs and port layout, shared by the bundle's generator,
// the LV2 shell and the tests. Every parameter is the control port whose
// index is its id, so a new row of the parameter table is a new port.

#include "params/table.h"

#include <cstdint>

namespace lv2 {

inline constexpr char URI_STEREO[] = "http://orvane76.dev/lv2/u76";
inline constexpr char URI_MONO[] = "http://orvane76.dev/lv2/u76-mono";
// The editor, embedded by the host as an X11 window; both plug-ins use it.
inline constexpr char URI_UI[] = "http://orvane76.dev/lv2/u76#ui";
// Prefix of the factory presets' URIs; each ends in the preset's load key.
inline constexpr char URI_PRESETS[] = "http://orvane76.dev/lv2/u76/preset/";
// Key of the state text in a saved LV2 state.
inline constexpr char URI_STATE_KEY[] = "http://orvane76.dev/lv2/u76#state";

inline constexpr char BINARY[] = "orvane76_lv2.so";

// Control outputs after the parameters.
constexpr uint32_t GR1 = PARAM_COUNT;
constexpr uint32_t GR2 = PARAM_COUNT + 1;
constexpr uint32_t OUT_LEVEL = PARAM_COUNT + 2;
constexpr uint32_t LATENCY = PARAM_COUNT + 3;
// Control input: 1 while the host renders faster than real time.
constexpr uint32_t FREEWHEEL = PARAM_COUNT + 4;
// Audio inputs, audio outputs, then the sidechain key's inputs (which the
// host may leave unconnected), one port per channel.
constexpr uint32_t AUDIO = PARAM_COUNT + 5;
constexpr uint32_t audioIn(uint32_t ch) { return AUDIO + ch; }
constexpr uint32_t audioOut(uint32_t channels, uint32_t ch) { return AUDIO + channels + ch; }
constexpr uint32_t keyIn(uint32_t channels, uint32_t ch) { return AUDIO + 2 * channels + ch; }
constexpr uint32_t portCount(uint32_t channels) { return AUDIO + 3 * channels; }

// The output level port's floor, in dBu: what silence reads.
constexpr double LEVEL_FLOOR_DBU = -80;

// A port symbol is a C identifier: a letter or underscore, then letters,
// digits and underscores.
constexpr bool validSymbol(const char *s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(*s)) return false;
  for (++s; *s; ++s)
    if (!letter(*s) && !(*s >= '0' && *s <= '9')) return false;
  return true;
}

constexpr bool sameText(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Symbols are a port's identity in hosts' sessions: each must be valid and distinct.
constexpr bool symbolsHold() {
  for (int id = 0; id < PARAM_COUNT; ++id) {
    if (!validSymbol(PD[id].symbol)) return false;
    for (int other = 0; other < id; ++other)
      if (sameText(PD[id].symbol, PD[other].symbol)) return false;
  }
  return true;
}
static_assert(symbolsHold(), "a parameter's LV2 symbol is invalid or used twice");

}  // namespace lv2
