// Host event lists with arbitrary contents, through the process call of an
// active instance and through a flush. Every 24 bytes make one event: size,
// time, space, type, flags, parameter id, value and cookie all come from the
// input; an odd first byte after the last whole event makes the two input
// channels differ (else they carry the same signal, which the plug-in runs
// once). Outputs must stay clean and every value in range.
//
// Every input starts from the same place, so that a crash replays from its
// input alone: one instance, activated and settled at its default values
// before fuzzing, gets those values back, an idle worker and a reset after
// each input.

#include "fuzz/plugin.h"
#include "shell/probe.h"

#include <clap/ext/params.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t FRAMES = 8;
constexpr int ONE_SECOND = 48000 / int(FRAMES);
constexpr int SETTLE_BLOCKS = 600 * ONE_SECOND;

struct Target {
  Target() {
    if (!probe) fail("no probe");
    if (!plugin->activate(plugin, 48000, 1, FRAMES)) fail("activate");
    host.enterAudio();
    plugin->start_processing(plugin);
    host.leaveAudio();
    for (clap_id id = 0; id < params->count(plugin); ++id) {
      clap_param_info_t info{};
      if (!params->get_info(plugin, id, &info)) fail("param query");
      defaults.paramValue(id, info.default_value);
    }
    settleAtDefaults();
    settledAdoptions = rebuilds().adoptions;
  }

  // When the circuit settled at activation does not match the defaults, a
  // second of still controls brings a background rebuild for them; once it
  // has been adopted every reset is a plain copy.
  void settleAtDefaults() {
    for (int k = 0; k < ONE_SECOND || (rebuilds().requests > 0 && rebuilds().adoptions == 0); ++k) {
      if (k == SETTLE_BLOCKS) fail("no settled circuit for the defaults");
      chk::Call call(2, 2, FRAMES, false);
      process(call, true);
      host.pump();
    }
  }

  u76_probe_rebuilds_t rebuilds() {
    u76_probe_rebuilds_t r{};
    probe->rebuilds(plugin, &r);
    return r;
  }

  // One block of a fixed signal with the call's events; checks what came out.
  void process(chk::Call &call, bool channelsDiffer) {
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < FRAMES; ++i)
        call.in.set(ch, i, 0.7 * std::sin(0.05 * double(i) * (channelsDiffer ? ch + 1 : 1)));
    clap_process_t proc = call.process();
    host.enterAudio();
    const clap_process_status s = plugin->process(plugin, &proc);
    host.leaveAudio();
    if (s != CLAP_PROCESS_CONTINUE) fail("process answer");
    std::string f = call.in.guardFault();
    if (f.empty()) f = call.out.guardFault();
    if (f.empty()) f = call.out.sampleFault(FRAMES);
    if (!f.empty()) fail("process", f);
  }

  // Default values back, then a reset: the next block starts from the
  // settled circuit as if nothing had been played. A background build the
  // input asked for is for values that are gone: a block at the defaults
  // cancels it (another one takes what it delivered, if it got that far), and
  // the worker is let go idle, so that no build runs on into the next input.
  void restore() {
    clh::OutputEvents out;
    params->flush(plugin, defaults.list(), out.list());
    reset();
    u76_probe_rebuilds_t r = rebuilds();
    if (!r.pending) return;
    chk::Call call(2, 2, FRAMES, false);
    do {
      process(call, false);
      for (r = rebuilds(); r.pending && !r.delivered; r = rebuilds()) std::this_thread::yield();
    } while (r.pending);
    if (r.adoptions != settledAdoptions) fail("a circuit built for other values was adopted");
    reset();
  }

  void reset() {
    host.enterAudio();
    plugin->reset(plugin);
    host.leaveAudio();
  }

  chk::Host host;
  const clap_plugin_t *plugin = fuzzPlugin(host);
  const clap_plugin_params_t *params =
      static_cast<const clap_plugin_params_t *>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  const u76_plugin_probe_t *probe =
      static_cast<const u76_plugin_probe_t *>(plugin->get_extension(plugin, U76_EXT_PROBE));
  clh::InputEvents defaults;
  uint64_t settledAdoptions = 0;
};

template <class T>
T take(const uint8_t *&p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

Target *target = nullptr;

}  // namespace

// Activation and settling take a while under the sanitizers: done before
// fuzzing so that they do not count against the per-input timeout.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  target = new Target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Target &t = *target;
  chk::Call call(2, 2, FRAMES, false);
  const uint8_t *p = data;
  for (; p + 24 <= data + size;) {
    clap_event_param_value_t e{};
    const uint8_t sizeSel = take<uint8_t>(p);
    const uint8_t time = take<uint8_t>(p);
    const uint16_t space = take<uint16_t>(p);
    e.header.space_id = space % 4 == 0 ? CLAP_CORE_EVENT_SPACE_ID : space;
    e.header.type = take<uint16_t>(p) % 16;
    e.header.flags = take<uint16_t>(p);
    e.param_id = take<uint32_t>(p) % 32;
    e.value = take<double>(p);
    e.cookie = reinterpret_cast<void *>(uintptr_t(take<uint32_t>(p)) * 0x10001u);
    e.header.time = time % FRAMES;
    // The size a header claims; the event's memory always covers it.
    e.header.size = sizeSel % 4 == 0 ? uint32_t(sizeSel) : uint32_t(sizeof e);
    if (e.header.size > sizeof e) e.header.size = sizeof e;
    call.events.push(e.header);
  }
  t.process(call, p < data + size && *p % 2 == 1);
  checkValues(t.plugin, t.params);

  clh::OutputEvents out;
  t.params->flush(t.plugin, call.events.list(), out.list());
  checkValues(t.plugin, t.params);
  for (const std::string &v : t.host.violations()) fail("host call", v);
  t.restore();
  return 0;
}
