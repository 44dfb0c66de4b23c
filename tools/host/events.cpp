/*
 * Builds core parameter value events and event lists that own copies of their events. InputEvents
 * exposes a clap_input_events_t whose ctx points at the object, so the plug-in reads the stored
 * copies through sizeOf and get. OutputEvents keeps each event the plug-in pushes, up to capacity.
 * Both lists forbid copying, since the list's ctx must keep pointing at the object that holds the
 * events.
 */
#include "tools/host/events.h"

#include <algorithm>
#include <cstring>

namespace clh {

namespace {
std::vector<uint64_t> copyEvent(const clap_event_header_t &e) {
  // Rounded up to whole uint64_t words so a header cast from the front is 8-byte aligned, e.g.
  // size 20 gives 3 words. The buffer is never smaller than a header.
  std::vector<uint64_t> store((std::max<size_t>(e.size, sizeof e) + 7) / 8);
  std::memcpy(store.data(), &e, e.size);
  return store;
}
}  // namespace

clap_event_param_value_t paramValueEvent(clap_id param, double value, uint32_t time) {
  clap_event_param_value_t ev{};
  // The -1 fields make the event apply to every note, port, channel and key.
  ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = param;
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = value;
  return ev;
}

InputEvents::InputEvents() {
  list_.ctx = this;
  list_.size = sizeOf;
  list_.get = get;
}

void InputEvents::push(const clap_event_header_t &event) { events_.push_back(copyEvent(event)); }

void InputEvents::paramValue(clap_id param, double value, uint32_t time) {
  push(paramValueEvent(param, value, time).header);
}

void InputEvents::clear() { events_.clear(); }

uint32_t CLAP_ABI InputEvents::sizeOf(const clap_input_events_t *l) {
  return static_cast<const InputEvents *>(l->ctx)->size();
}

const clap_event_header_t *CLAP_ABI InputEvents::get(const clap_input_events_t *l, uint32_t i) {
  auto self = static_cast<const InputEvents *>(l->ctx);
  // An index past the end yields null.
  if (i >= self->events_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header_t *>(self->events_[i].data());
}

OutputEvents::OutputEvents() {
  list_.ctx = this;
  list_.try_push = tryPush;
}

bool CLAP_ABI OutputEvents::tryPush(const clap_output_events_t *l, const clap_event_header_t *e) {
  auto self = static_cast<OutputEvents *>(l->ctx);
  // A null event, an event smaller than its header, or a list already holding capacity events is
  // refused, so a test can simulate a full queue.
  if (!e || e->size < sizeof *e || self->events_.size() >= self->capacity) return false;
  self->events_.push_back(copyEvent(*e));
  return true;
}

}  // namespace clh
