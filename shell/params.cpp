/*
 * Connects the host's CLAP parameter interface to the core. Incoming param-value events are turned
 * into batched core::set calls, and emit_gui drains the editor's queue into outgoing value and
 * gesture events. EXT_PARAMS answers the host's count, info, value and text queries from the PD
 * table, and its flush runs the same two steps the process block runs. Parameter ids are PD
 * indices, and each is checked against PARAM_COUNT before any lookup.
 */
#include "shell/params.h"

#include "shell/u76plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

void apply_events(Plugin &p, const clap_input_events_t *in) {
  // With no list, or a list lacking its callbacks, no change is applied.
  if (!in || !in->size || !in->get) return;
  // A batch at a time: however many events come, nothing is allocated.
  core::Change batch[64];
  // k counts the changes waiting in batch.
  uint32_t k = 0;
  const uint32_t n = in->size(in);
  for (uint32_t i = 0; i < n; ++i) {
    const clap_event_header_t *h = in->get(in, i);
    // Skips events outside the core space, events that are not param values, and headers too short
    // for a clap_event_param_value_t, so the cast below reads only bytes the host supplied.
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
        h->size < sizeof(clap_event_param_value_t))
      continue;
    auto ev = reinterpret_cast<const clap_event_param_value_t *>(h);
    // Ids beyond the table are dropped here, so the core only receives indices it has.
    if (ev->param_id >= uint32_t(PARAM_COUNT)) continue;
    batch[k++] = {int32_t(ev->param_id), ev->value};
    // A full batch goes out at once; for example, 150 events become sets of 64 and 64, and the
    // last 22 go out at the end.
    if (k == std::size(batch)) {
      core::set(p, batch, k);
      k = 0;
    }
  }
  // Sends the remainder; k can be 0 here, for example after exactly 128 events or when nothing
  // matched.
  core::set(p, batch, k);
}

namespace {

void pushEvent(void *ctx, const core::EditorEvent &r) {
  // ctx is the output list that emit_gui passes along with this callback.
  auto out = static_cast<const clap_output_events_t *>(ctx);
  if (r.kind == core::EditorEventKind::VALUE) {
    clap_event_param_value_t ev{};
    // Time 0 places the event at the start of the block; flags are 0.
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = clap_id(r.id);
    ev.cookie = nullptr;
    // The -1 fields mark a change that belongs to no note, port, channel or key.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = r.value;
    out->try_push(out, &ev.header);
  } else {
    clap_event_param_gesture_t ev{};
    // Any kind other than VALUE and BEGIN becomes a gesture end.
    const uint16_t type = r.kind == core::EditorEventKind::BEGIN ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                 : CLAP_EVENT_PARAM_GESTURE_END;
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    ev.param_id = clap_id(r.id);
    out->try_push(out, &ev.header);
  }
}

}  // namespace

void emit_gui(Plugin &p, const clap_output_events_t *out) {
  if (!out || !out->try_push)
    core::takeEditorEvents(p, nullptr, nullptr);
  else
    core::takeEditorEvents(p, pushEvent, const_cast<clap_output_events_t *>(out));
}

namespace {

bool validId(clap_id id) { return id < clap_id(PARAM_COUNT); }

uint32_t CLAP_ABI par_count(const clap_plugin_t *) { return PARAM_COUNT; }

bool CLAP_ABI par_info(const clap_plugin_t *, uint32_t index, clap_param_info_t *info) {
  // The index doubles as the parameter id, so it is checked with the same bound.
  if (!validId(index) || !info) return false;
  const Param &d = PD[index];
  std::memset(info, 0, sizeof *info);
  info->id = index;
  // Parameters with value names are reported as stepped enums, so the host offers their choices;
  // all others are continuous.
  info->flags = d.names ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM
                        : uint32_t(CLAP_PARAM_IS_AUTOMATABLE);
  info->cookie = nullptr;
  // snprintf cuts the name to the fixed buffer and always terminates it.
  std::snprintf(info->name, sizeof info->name, "%s", d.name);
  std::snprintf(info->module, sizeof info->module, "%s", "Orvane 76");
  info->min_value = d.min;
  info->max_value = d.max;
  info->default_value = d.def;
  return true;
}

bool CLAP_ABI par_value(const clap_plugin_t *plugin, clap_id id, double *out) {
  if (!validId(id) || !out) return false;
  *out = core::value(*self(plugin), int(id));
  return true;
}

// Nearest value name; a value that is not a number shows the first name.
const char *valueName(const Param &d, double value) {
  double i = std::round(value);
  // !(i >= 0) catches negatives and NaN alike. For example, -0.7 rounds to -1 and becomes 0, and
  // 3.6 with three names rounds to 4 and is clamped to 2.
  if (!(i >= 0)) i = 0;
  if (i > d.nameCount - 1) i = d.nameCount - 1;
  return d.names[int(i)];
}

bool CLAP_ABI par_v2t(const clap_plugin_t *, clap_id id, double value, char *buf, uint32_t size) {
  if (!validId(id) || !buf) return false;
  const Param &d = PD[id];
  if (d.names) {
    std::snprintf(buf, size, "%s", valueName(d, value));
    return true;
  }
  switch (d.text) {
    case HostText::DB: std::snprintf(buf, size, "%+.1f dB", value); break;
    case HostText::MV: std::snprintf(buf, size, "%.0f mV", value); break;
    case HostText::RATIO: std::snprintf(buf, size, "%.1f:1", value); break;
    case HostText::HZ: std::snprintf(buf, size, "%.0f Hz", value); break;
    case HostText::OFF:
      // Below 0.5 shows "Off"; otherwise it falls through to the plain number, so 0.3 shows "Off"
      // and 2.0 shows "2.0".
      if (value < 0.5) {
        std::snprintf(buf, size, "Off");
        break;
      }
      [[fallthrough]];
    case HostText::PLAIN: std::snprintf(buf, size, "%.1f", value); break;
  }
  return true;
}

bool CLAP_ABI par_t2v(const clap_plugin_t *, clap_id id, const char *text, double *out) {
  if (!validId(id) || !text || !out) return false;
  const Param &d = PD[id];
  for (int i = 0; i < d.nameCount; ++i) {
    // Only the name's own length is compared, so a text that starts with a name matches the first
    // such name in table order.
    if (std::strncmp(text, d.names[i], std::strlen(d.names[i])) == 0) {
      *out = i;
      return true;
    }
  }
  // A name's part before its parenthesis names it too, so the longer texts
  // earlier versions showed ("Peak of your playing (auto)") still read.
  for (int i = 0; i < d.nameCount; ++i) {
    const char *paren = std::strstr(d.names[i], " (");
    if (!paren) continue;
    const size_t n = size_t(paren - d.names[i]);
    // A text matches when it holds the part of the name before " (" and then either ends or
    // continues with a space. For a name "Fast (x)", n is 4, so "Fast" and "Fast y" match while
    // "Faster" does not.
    if (std::strncmp(text, d.names[i], n) == 0 && (text[n] == 0 || text[n] == ' ')) {
      *out = i;
      return true;
    }
  }
  *out = std::strtod(text, nullptr);
  return true;
}

void CLAP_ABI par_flush(const clap_plugin_t *plugin, const clap_input_events_t *in,
                        const clap_output_events_t *out) {
  Plugin &p = *self(plugin);
  // Exceptions are caught here so that none escapes through the C callback.
  try {
    apply_events(p, in);
    emit_gui(p, out);
  } catch (...) {
    // A failed lock drops this flush; the next one or the next block drains the queue.
  }
}

}  // namespace

// The order follows the fields of clap_plugin_params_t.
const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value,
                                         par_v2t,   par_t2v,  par_flush};
