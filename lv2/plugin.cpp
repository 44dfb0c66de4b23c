// The LV2 face of the plug-in: ports, state and the host's worker translated
// into the format-free core. Two plug-ins, stereo and mono, share this code.

#include "lv2/ports.h"
#include "lv2/shell.h"
#include "shell/core.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <lv2/atom/atom.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// The largest channel count; the port array and the per-channel pointer arrays in run are sized
// for it, so the mono layout's fewer ports fit the same storage.
constexpr uint32_t MAX_CHANNELS = 2;
// Work buffers for blocks up to this long unless the host tells its own maximum.
constexpr uint32_t DEFAULT_MAX_BLOCK = 8192;
// The voltage that reads 0 dBu: run converts the core's output volts with 20·log10(volts / this),
// so 7.746 V reads 20 dBu and 0.07746 V reads -20 dBu.
constexpr double DBU_VOLTS = 0.7745966692;

// Per-instance state behind the LV2 handle: made by instantiate, freed by cleanup after the core
// is destroyed.
struct Lv2Plugin {
  core::Instance *core = nullptr;
  uint32_t channels = 2;
  double rate = 48000;
  uint32_t maxBlock = DEFAULT_MAX_BLOCK;
  // Host buffers by LV2 port index, null until connect_port gives one; a null entry makes the
  // reads and writes below skip that port.
  std::array<float *, lv2::portCount(MAX_CHANNELS)> ports{};
  // The value each parameter port held when last read: a port changes a
  // parameter only when the host moves it, so a state restored between runs holds.
  std::array<float, PARAM_COUNT> seen;
  // Scratch filled from the front by portChanges, which returns the count; core::set and
  // core::process read only that many entries.
  std::array<core::Change, PARAM_COUNT> changes{};
  const LV2_Worker_Schedule *schedule = nullptr;
  // Set by the core through wantIdle; run swaps it back to false when it schedules work, so
  // several requests between two runs become one work call.
  std::atomic<bool> idleWanted{false};
  // Stays 0 when the host offers no URID map; save and restore then answer
  // LV2_STATE_ERR_NO_FEATURE.
  LV2_URID stateKey = 0;
  LV2_URID atomString = 0;
};

Lv2Plugin &of(LV2_Handle h) { return *static_cast<Lv2Plugin *>(h); }

void wantIdle(void *ctx) { static_cast<Lv2Plugin *>(ctx)->idleWanted = true; }

// The host's maxBlockLength option when it is a positive 32-bit Int; the options array ends at the
// first entry whose key is 0. A value of 0 or -1, a missing option or a missing map all give 8192.
uint32_t hostMaxBlock(const LV2_Options_Option *options, const LV2_URID_Map *map) {
  if (!options || !map) return DEFAULT_MAX_BLOCK;
  const LV2_URID maxLen = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  for (const LV2_Options_Option *o = options; o->key; ++o)
    if (o->key == maxLen && o->type == intType && o->size == sizeof(int32_t) &&
        *static_cast<const int32_t *>(o->value) > 0)
      return uint32_t(*static_cast<const int32_t *>(o->value));
  return DEFAULT_MAX_BLOCK;
}

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *,
                       const LV2_Feature *const *features) {
  // Without a map (a bare host such as lv2apply) the plug-in runs, but keeps no state.
  auto map = static_cast<const LV2_URID_Map *>(lv2::feature(features, LV2_URID__map));
  // Allocation failure gives a null handle instead of an exception, which must not cross the C
  // interface.
  Lv2Plugin *p = new (std::nothrow) Lv2Plugin();
  if (!p) return nullptr;
  // NaN equals nothing, so the first portChanges takes every connected parameter port as moved.
  p->seen.fill(NAN);
  // Any URI but the mono one gets the stereo layout.
  p->channels = std::strcmp(descriptor->URI, lv2::URI_MONO) == 0 ? 1 : 2;
  p->rate = rate;
  p->maxBlock = hostMaxBlock(
      static_cast<const LV2_Options_Option *>(lv2::feature(features, LV2_OPTIONS__options)), map);
  p->schedule =
      static_cast<const LV2_Worker_Schedule *>(lv2::feature(features, LV2_WORKER__schedule));
  if (map) {
    p->stateKey = map->map(map->handle, lv2::URI_STATE_KEY);
    p->atomString = map->map(map->handle, LV2_ATOM__String);
  }
  // The core reaches this instance only through these callbacks, with p as their context.
  core::Services services;
  services.ctx = p;
  services.wantIdle = wantIdle;
  p->core = core::create(services);
  // Without a core the handle is useless, so it is freed and the host gets null.
  if (!p->core) {
    delete p;
    return nullptr;
  }
  return p;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
  Lv2Plugin &p = of(h);
  // Indexes past this layout's ports are dropped; mono has fewer ports than stereo, so a
  // stereo-only index never lands in the array.
  if (port < lv2::portCount(p.channels)) p.ports[port] = static_cast<float *>(data);
}

// The parameters whose ports the host has moved since they were last read.
uint32_t portChanges(Lv2Plugin &p) {
  uint32_t n = 0;
  for (int id = 0; id < PARAM_COUNT; ++id) {
    const float *port = p.ports[uint32_t(id)];
    // A port equal to its last reading is no change; seen is updated even for non-finite values,
    // but only finite ones reach the core, and a NaN never equals its stored self, so it is looked
    // at again each run and skipped each time.
    if (!port || *port == p.seen[id]) continue;
    p.seen[id] = *port;
    if (std::isfinite(*port)) p.changes[n++] = {id, *port};
  }
  return n;
}

// The circuit is settled at activation for the values the host has put on
// the ports by then.
void activate(LV2_Handle h) {
  Lv2Plugin &p = of(h);
  // The port values go in before activation so that the circuit is settled for them and not for
  // the previous ones.
  core::set(*p.core, p.changes.data(), portChanges(p));
  core::activate(*p.core, p.rate, p.maxBlock);
}

void writePort(const Lv2Plugin &p, uint32_t port, double v) {
  if (p.ports[port]) *p.ports[port] = float(v);
}

void run(LV2_Handle h, uint32_t frames) {
  Lv2Plugin &p = of(h);
  // Parameter changes are read first; the checks below may still leave the block without
  // processing.
  const uint32_t n = portChanges(p);
  const float *in[MAX_CHANNELS] = {};
  float *out[MAX_CHANNELS] = {};
  const float *key[MAX_CHANNELS] = {};
  // The sidechain is used only when every channel's key port is connected; otherwise the block
  // gets no key at all.
  bool keyed = true;
  for (uint32_t ch = 0; ch < p.channels; ++ch) {
    in[ch] = p.ports[lv2::audioIn(ch)];
    out[ch] = p.ports[lv2::audioOut(p.channels, ch)];
    // A block without all audio inputs and outputs connected is not processed, and the meters stay
    // as they were.
    if (!in[ch] || !out[ch]) return;
    key[ch] = p.ports[lv2::keyIn(p.channels, ch)];
    keyed = keyed && key[ch];
  }
  const bool offline = p.ports[lv2::FREEWHEEL] && *p.ports[lv2::FREEWHEEL] > 0.5f;
  core::Block block;
  block.in = {in, nullptr, p.channels};
  block.out = {out, nullptr, p.channels};
  block.key = {keyed ? key : nullptr, nullptr, p.channels};
  block.frames = frames;
  block.changes = p.changes.data();
  block.changeCount = n;
  block.offline = offline;
  core::process(*p.core, block);
  // No LV2 port carries the editor's gestures: the UI tells the host of the values.
  core::takeEditorEvents(*p.core, nullptr, nullptr);
  const core::Meters m = core::meters(*p.core);
  writePort(p, lv2::GR1, m.gr1Db);
  writePort(p, lv2::GR2, m.gr2Db);
  // Zero or negative volts give minus infinity, which fmax lifts to the -80 dBu floor, the reading
  // for silence.
  const double dbu = m.outVolts > 0 ? 20 * std::log10(m.outVolts / DBU_VOLTS) : -INFINITY;
  writePort(p, lv2::OUT_LEVEL, std::fmax(dbu, lv2::LEVEL_FLOOR_DBU));
  writePort(p, lv2::LATENCY, core::latency(*p.core));
  // exchange reads and clears in one step, so a request made while this runs is not lost. Without
  // the host's schedule feature the flag stays set and the worker is never woken; the single byte
  // sent carries nothing.
  if (p.schedule && p.idleWanted.exchange(false)) {
    const char wake = 0;
    p.schedule->schedule_work(p.schedule->handle, sizeof wake, &wake);
  }
}

void deactivate(LV2_Handle h) { core::deactivate(*of(h).core); }

// The core goes first, while the Lv2Plugin it was given as context still exists.
void cleanup(LV2_Handle h) {
  core::destroy(of(h).core);
  delete &of(h);
}

// Runs on the host's worker thread; the payload is ignored and the call only lets the core do its
// idle work.
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                       uint32_t, const void *) {
  core::idle(*of(h).core);
  return LV2_WORKER_SUCCESS;
}

// work sends no response, so there is nothing to handle here.
LV2_Worker_Status work_response(LV2_Handle, uint32_t, const void *) { return LV2_WORKER_SUCCESS; }

const LV2_Worker_Interface WORKER = {work, work_response, nullptr};

// The state text is stored with its terminating null (size + 1) as an atom String; any exception
// from building it becomes an error status instead of crossing the C interface.
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                      uint32_t, const LV2_Feature *const *) {
  const Lv2Plugin &p = of(h);
  if (!p.stateKey) return LV2_STATE_ERR_NO_FEATURE;
  try {
    const std::string text = core::saveText(*p.core);
    return store(handle, p.stateKey, text.c_str(), text.size() + 1, p.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle handle, uint32_t, const LV2_Feature *const *) {
  Lv2Plugin &p = of(h);
  if (!p.stateKey) return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const void *data = retrieve(handle, p.stateKey, &size, &type, &flags);
  // A state without the key, or one of another type, is refused before any value is touched.
  if (!data) return LV2_STATE_ERR_NO_PROPERTY;
  if (type != p.atomString) return LV2_STATE_ERR_BAD_TYPE;
  // The restored values hold until the host moves a port.
  for (int id = 0; id < PARAM_COUNT; ++id)
    if (p.ports[uint32_t(id)]) p.seen[id] = *p.ports[uint32_t(id)];
  // strnlen keeps the read within size even if the stored text lacks its null, and the text ends
  // at the first null it has.
  try {
    const char *text = static_cast<const char *>(data);
    return core::loadText(*p.core, std::string(text, strnlen(text, size))) ? LV2_STATE_SUCCESS
                                                                           : LV2_STATE_ERR_UNKNOWN;
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

const LV2_State_Interface STATE = {save, restore};

// Only the state and worker interfaces are offered; any other URI gets null.
const void *extension_data(const char *uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &STATE;
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &WORKER;
  return nullptr;
}

// The two descriptors share every callback; only the URI differs, and instantiate picks the
// channel count from it.
const LV2_Descriptor STEREO = {lv2::URI_STEREO, instantiate, connect_port,  activate, run,
                               deactivate,      cleanup,     extension_data};
const LV2_Descriptor MONO = {lv2::URI_MONO, instantiate, connect_port, activate,
                             run,           deactivate,  cleanup,      extension_data};

}  // namespace

// The handle is the one instantiate returned, so its core is reached directly.
core::Instance &lv2::coreOf(LV2_Handle instance) { return *of(instance).core; }

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  // Index 0 is stereo, 1 mono; null for any other index ends the host's scan of the binary.
  switch (index) {
    case 0: return &STEREO;
    case 1: return &MONO;
    default: return nullptr;
  }
}
