#pragma once
// The 22 automatable parameters: ids, descriptor rows and what each one does.
// The shell, the editor and the tests know parameters only from here.

#include <cstdint>

constexpr int PARAM_COUNT = 22;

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
  OVERSAMPLING = 19,
  STEREO_LINK = 20,
  SIDECHAIN = 21,
};
}  // namespace pid
static_assert(pid::SIDECHAIN + 1 == PARAM_COUNT, "one id per row of PD");

// What a parameter does to the circuit. No role is 0: a row that leaves it out fails rowsHold().
enum class Role : int8_t {
  SWITCH = 1,  // changes the circuit's topology, so it changes behind a fade
  GLIDE,       // a circuit value the amplifier glides toward
  OUTSIDE,     // not part of a circuit build (meter, mixing, levels): never asks for a rebuild
  RATE,        // the circuit's rate: reaches the running circuit only with a rebuilt, settled one
};

// How the host is shown a value that has no value names (none is 0, as for Role).
enum class HostText : int8_t {
  PLAIN = 1,  // "%.1f"
  OFF,        // "Off" below 0.5, else plain
  RATIO,      // "%.1f:1"
  HZ,         // "%.0f Hz"
  MV,         // "%.0f mV"
  DB,         // "%+.1f dB"
};

// One parameter; its id is its row index in PD.
struct Param {
  const char *name;
  // The LV2 port symbol. Hosts save a port's value under it, so it must never
  // change: renaming a parameter leaves its symbol as it is.
  const char *symbol;
  double min;
  double max;
  double def;
  const char *const *names;  // value names, or null for a continuous parameter
  int32_t nameCount;
  Role role;
  HostText text;
};

inline constexpr const char *const N_RATIO[6] = {"4:1",  "8:1",         "12:1",
                                                 "20:1", "All buttons", "Variable"};
inline constexpr const char *const N_METER[4] = {"GR", "+8", "+4", "Off"};
inline constexpr const char *const N_ONOFF[2] = {"Off", "On"};
namespace kmin {
inline constexpr const char *const N_REF[2] = {"Peak (auto)", "0 dBFS (fixed)"};
}
constexpr int TAPER_COUNT = 3;
inline constexpr const char *const N_TAP[TAPER_COUNT] = {"Log 15 %", "Log 10 %", "Linear"};
// The same tapers as the editor's hover line and its lever switch spell them.
inline constexpr const char *const TAPER_HOVER[TAPER_COUNT] = {"log 15 %", "log 10 %", "linear"};
inline constexpr const char *const TAPER_LEVER[TAPER_COUNT] = {"LOG 15 %", "LOG 10 %", "LINEAR"};

constexpr int OVERSAMPLING_COUNT = 3;
inline constexpr const char *const N_OVER[OVERSAMPLING_COUNT] = {"Off", "2x", "4x"};
// The same as the editor's lever switch spells them.
inline constexpr const char *const OVER_LEVER[OVERSAMPLING_COUNT] = {"OFF", "2x", "4x"};

// What drives the detector: the stage's own signal, or the host's sidechain input.
inline constexpr const char *const N_SIDECHAIN[2] = {"Internal", "External"};

inline constexpr Param PD[PARAM_COUNT] = {
    {"Input", "input", 0, 10, 2, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Output", "output", 0, 10, 9, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Attack (7 fast)", "attack", 0, 7, 4, nullptr, 0, Role::GLIDE, HostText::OFF},
    {"Release (7 fast)", "release", 1, 7, 4, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Ratio", "ratio", 0, 5, 0, N_RATIO, 6, Role::SWITCH, HostText::PLAIN},
    {"Variable ratio", "variable_ratio", 4, 20, 8, nullptr, 0, Role::GLIDE, HostText::RATIO},
    {"Meter", "meter", 0, 3, 0, N_METER, 4, Role::OUTSIDE, HostText::PLAIN},
    {"Dry", "dry", 0, 10, 0, nullptr, 0, Role::OUTSIDE, HostText::PLAIN},
    {"Sidechain HPF", "sidechain_hpf", 0, 1, 0, N_ONOFF, 2, Role::SWITCH, HostText::PLAIN},
    {"HPF frequency", "hpf_frequency", 20, 600, 100, nullptr, 0, Role::GLIDE, HostText::HZ},
    {"Stack (stage 2)", "stack", 0, 1, 0, N_ONOFF, 2, Role::OUTSIDE, HostText::PLAIN},
    {"Thru (stage 2)", "thru", 0, 10, 5, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Attack 2", "attack_2", 0, 7, 4, nullptr, 0, Role::GLIDE, HostText::OFF},
    {"Release 2", "release_2", 1, 7, 4, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Output 2", "output_2", 0, 10, 5, nullptr, 0, Role::GLIDE, HostText::PLAIN},
    {"Input level", "input_level", 10, 10000, 3000, nullptr, 0, Role::OUTSIDE, HostText::MV},
    {"Input reference", "input_reference", 0, 1, 0, kmin::N_REF, 2, Role::OUTSIDE, HostText::PLAIN},
    {"Output level", "output_level", -36, 24, 0, nullptr, 0, Role::OUTSIDE, HostText::DB},
    {"Pot taper", "pot_taper", 0, 2, 0, N_TAP, TAPER_COUNT, Role::SWITCH, HostText::PLAIN},
    {"Oversampling", "oversampling", 0, 2, 0, N_OVER, OVERSAMPLING_COUNT, Role::RATE,
     HostText::PLAIN},
    {"Stereo link", "stereo_link", 0, 1, 1, N_ONOFF, 2, Role::SWITCH, HostText::PLAIN},
    {"Sidechain source", "sidechain_source", 0, 1, 0, N_SIDECHAIN, 2, Role::SWITCH,
     HostText::PLAIN},
};

// The value a saved state that predates a parameter stands for: such a state
// keeps sounding as it did when it was saved.
constexpr double valueWhenAbsent(int id) { return id == pid::STEREO_LINK ? 0.0 : PD[id].def; }

// Every row is filled in, holds its default, and a row with value names
// has exactly one name per whole value from 0 to its maximum. (Only numbers
// are compared: sanitizer builds cannot compare addresses at compile time.)
constexpr bool rowsHold() {
  for (const Param &d : PD) {
    if (d.role == Role{} || d.text == HostText{}) return false;
    if (!(d.min <= d.def && d.def <= d.max)) return false;
    if (d.nameCount != 0 && (d.min != 0 || d.max != d.nameCount - 1)) return false;
  }
  return true;
}
static_assert(rowsHold(), "a row of PD is missing or inconsistent");
