#include "shell/core.h"

#include "editor/gui.h"
#include "shell/gui_ext.h"
#include "shell/params.h"
#include "shell/u76plugin.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace core {

// The instance record and the host table it is given: a host that offers no
// extension, never restarts the plug-in, and passes main-thread requests on.
struct Instance {
  Services services;
  clap_host_t host{};
  const clap_plugin_t *plugin = nullptr;
  Plugin *p = nullptr;
  // The block's changes as host events, built one at a time as they are read.
  const Change *changes = nullptr;
  uint32_t changeCount = 0;
  clap_event_param_value_t event{};
};

namespace {

const void *CLAP_ABI noExtension(const clap_host_t *, const char *) { return nullptr; }
void CLAP_ABI noRequest(const clap_host_t *) {}
void CLAP_ABI requestCallback(const clap_host_t *h) {
  const Instance &inst = *static_cast<const Instance *>(h->host_data);
  if (inst.services.wantIdle) inst.services.wantIdle(inst.services.ctx);
}

uint32_t CLAP_ABI changeCount(const clap_input_events_t *list) {
  return static_cast<const Instance *>(list->ctx)->changeCount;
}

const clap_event_header_t *CLAP_ABI changeAt(const clap_input_events_t *list, uint32_t index) {
  Instance &inst = *static_cast<Instance *>(list->ctx);
  if (index >= inst.changeCount) return nullptr;
  clap_event_param_value_t &ev = inst.event;
  ev = clap_event_param_value_t{};
  ev.header.size = sizeof ev;
  ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  ev.header.type = CLAP_EVENT_PARAM_VALUE;
  ev.param_id = clap_id(inst.changes[index].id);
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = inst.changes[index].value;
  return &ev.header;
}

bool CLAP_ABI dropEvent(const clap_output_events_t *, const clap_event_header_t *) { return true; }

int64_t CLAP_ABI writeText(const clap_ostream_t *stream, const void *buffer, uint64_t size) {
  static_cast<std::string *>(stream->ctx)->append(static_cast<const char *>(buffer), size_t(size));
  return int64_t(size);
}

struct TextIn {
  const std::string &text;
  size_t at;
};

int64_t CLAP_ABI readText(const clap_istream_t *stream, void *buffer, uint64_t size) {
  TextIn &in = *static_cast<TextIn *>(stream->ctx);
  const size_t n = std::min(size_t(size), in.text.size() - in.at);
  std::memcpy(buffer, in.text.data() + in.at, n);
  in.at += n;
  return int64_t(n);
}

}  // namespace

Instance *create(const Services &services) {
  Instance *inst = new (std::nothrow) Instance();
  if (!inst) return nullptr;
  inst->services = services;
  inst->host.clap_version = CLAP_VERSION;
  inst->host.host_data = inst;
  inst->host.name = "";
  inst->host.vendor = "";
  inst->host.url = "";
  inst->host.version = "";
  inst->host.get_extension = noExtension;
  inst->host.request_restart = noRequest;
  inst->host.request_process = noRequest;
  inst->host.request_callback = requestCallback;
  inst->plugin = FACTORY.create_plugin(&FACTORY, &inst->host, PLUGIN_ID);
  if (!inst->plugin) {
    delete inst;
    return nullptr;
  }
  inst->p = self(inst->plugin);
  return inst;
}

void destroy(Instance *inst) {
  if (!inst) return;
  inst->plugin->destroy(inst->plugin);
  delete inst;
}

bool activate(Instance &inst, double sampleRate, uint32_t maxFrames) {
  return inst.plugin->activate(inst.plugin, sampleRate, 1, maxFrames);
}

void deactivate(Instance &inst) { inst.plugin->deactivate(inst.plugin); }

void reset(Instance &inst) { inst.plugin->reset(inst.plugin); }

void process(Instance &inst, const Block &block) {
  inst.changes = block.changes;
  inst.changeCount = block.changes ? block.changeCount : 0;
  const clap_input_events_t events{&inst, changeCount, changeAt};
  const clap_output_events_t sink{&inst, dropEvent};
  clap_audio_buffer_t in[2]{};
  in[0].data32 = const_cast<float **>(block.in);
  in[0].channel_count = block.inChannels;
  in[1].data32 = const_cast<float **>(block.key);
  in[1].channel_count = block.key ? block.keyChannels : 0;
  clap_audio_buffer_t out{};
  out.data32 = const_cast<float **>(block.out);
  out.channel_count = block.outChannels;
  clap_process_t proc{};
  proc.steady_time = -1;
  proc.frames_count = block.frames;
  proc.audio_inputs = in;
  proc.audio_outputs = &out;
  proc.audio_inputs_count = block.in ? (block.key ? 2 : 1) : 0;
  proc.audio_outputs_count = block.out ? 1 : 0;
  proc.in_events = &events;
  proc.out_events = &sink;
  if (block.offline) inst.p->lastProcessEnd = 0;
  inst.plugin->process(inst.plugin, &proc);
  inst.changeCount = 0;
}

void idle(Instance &inst) { inst.plugin->on_main_thread(inst.plugin); }

void set(Instance &inst, const Change *changes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (changes[i].id < 0 || changes[i].id >= PARAM_COUNT) continue;
    inst.p->values[changes[i].id] = clampParam(changes[i].id, changes[i].value);
    inst.p->dirty = true;
  }
}

double value(const Instance &inst, int id) {
  return id >= 0 && id < PARAM_COUNT ? inst.p->values[id].load() : 0.0;
}

uint32_t latency(const Instance &inst) {
  auto ext = static_cast<const clap_plugin_latency_t *>(
      inst.plugin->get_extension(inst.plugin, CLAP_EXT_LATENCY));
  return ext && ext->get ? ext->get(inst.plugin) : 0;
}

Meters meters(const Instance &inst) {
  return {inst.p->grMeter1.load(), inst.p->grMeter2.load(), inst.p->outLevel.load()};
}

std::string saveText(const Instance &inst) {
  std::string text;
  const clap_ostream_t out{&text, writeText};
  EXT_STATE.save(inst.plugin, &out);
  return text;
}

bool loadText(Instance &inst, const std::string &text) {
  TextIn reader{text, 0};
  const clap_istream_t in{&reader, readText};
  return EXT_STATE.load(inst.plugin, &in);
}

double learnedPeak(const Instance &inst) { return inst.p->inPeak.load(); }

bool loadPreset(Instance &inst, int index) { return ::loadPreset(*inst.p, index); }

uintptr_t openEditor(Instance &inst, uintptr_t parent, uint32_t &width, uint32_t &height) {
  if (!EXT_GUI.create(inst.plugin, CLAP_WINDOW_API_X11, false)) return 0;
  EXT_GUI.get_size(inst.plugin, &width, &height);
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = parent;
  if (!EXT_GUI.set_parent(inst.plugin, &window)) {
    EXT_GUI.destroy(inst.plugin);
    return 0;
  }
  EXT_GUI.show(inst.plugin);
  std::lock_guard<std::recursive_mutex> lock(inst.p->guiMutex);
  return inst.p->gui ? uintptr_t(inst.p->gui->win) : 0;
}

void editorIdle(Instance &inst) { EXT_TIMER.on_timer(inst.plugin, 0); }

void closeEditor(Instance &inst) { EXT_GUI.destroy(inst.plugin); }

}  // namespace core
