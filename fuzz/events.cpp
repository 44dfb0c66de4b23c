// Host event lists with arbitrary contents, through the process call of an
// active instance and through a flush. Every 24 bytes make one event: size,
// time, space, type, flags, parameter id, value and cookie all come from the
// input. Outputs must stay clean and every value in range.

#include "fuzz/plugin.h"

#include <clap/ext/params.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t FRAMES = 64;

struct Target {
  Target() {
    if (!plugin->activate(plugin, 48000, 1, FRAMES)) fail("activate");
    host.enterAudio();
    plugin->start_processing(plugin);
    host.leaveAudio();
  }
  chk::Host host;
  const clap_plugin_t *plugin = fuzzPlugin(host);
  const clap_plugin_params_t *params =
      static_cast<const clap_plugin_params_t *>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  uint64_t pos = 0;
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

// Activation settles the circuit, which takes a while under the sanitizers:
// done before fuzzing so that it does not count against the per-input timeout.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  target = new Target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Target &t = *target;
  chk::Call call(2, 2, FRAMES, false);
  for (const uint8_t *p = data; p + 24 <= data + size;) {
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
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < FRAMES; ++i)
      call.in.set(ch, i, 0.7 * std::sin(0.05 * double(t.pos + i) * (ch + 1)));
  t.pos += FRAMES;

  clap_process_t proc = call.process();
  t.host.enterAudio();
  const clap_process_status s = t.plugin->process(t.plugin, &proc);
  t.host.leaveAudio();
  if (s != CLAP_PROCESS_CONTINUE) fail("process answer");
  std::string f = call.in.guardFault();
  if (f.empty()) f = call.out.guardFault();
  if (f.empty()) f = call.out.sampleFault(FRAMES);
  if (!f.empty()) fail("process", f);
  checkValues(t.plugin, t.params);

  clh::OutputEvents out;
  t.params->flush(t.plugin, call.events.list(), out.list());
  checkValues(t.plugin, t.params);
  for (const std::string &v : t.host.violations()) fail("host call", v);
  return 0;
}
