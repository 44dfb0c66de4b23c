#pragma once
// Event lists for process and flush calls that own copies of their events.

#include <clap/events.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace clh {

// A core parameter value event for every note, port, channel and key.
clap_event_param_value_t paramValueEvent(clap_id param, double value, uint32_t time = 0);

// An input event list that owns copies of the events pushed into it.
class InputEvents {
 public:
  InputEvents();
  InputEvents(const InputEvents &) = delete;
  InputEvents &operator=(const InputEvents &) = delete;

  void push(const clap_event_header_t &event);
  void paramValue(clap_id param, double value, uint32_t time = 0);
  void clear();
  uint32_t size() const { return uint32_t(events_.size()); }
  const clap_input_events_t *list() const { return &list_; }

 private:
  static uint32_t CLAP_ABI sizeOf(const clap_input_events_t *l);
  static const clap_event_header_t *CLAP_ABI get(const clap_input_events_t *l, uint32_t i);
  clap_input_events_t list_{};
  std::vector<std::vector<uint64_t>> events_;  // 8-byte aligned storage
};

// An output event list that keeps what the plug-in pushes, up to `capacity` events.
class OutputEvents {
 public:
  OutputEvents();
  OutputEvents(const OutputEvents &) = delete;
  OutputEvents &operator=(const OutputEvents &) = delete;

  size_t capacity = SIZE_MAX;
  void clear() { events_.clear(); }
  size_t size() const { return events_.size(); }
  const clap_event_header_t &at(size_t i) const {
    return *reinterpret_cast<const clap_event_header_t *>(events_[i].data());
  }
  const clap_output_events_t *list() const { return &list_; }

 private:
  static bool CLAP_ABI tryPush(const clap_output_events_t *l, const clap_event_header_t *e);
  clap_output_events_t list_{};
  std::vector<std::vector<uint64_t>> events_;
};

}  // namespace clh
