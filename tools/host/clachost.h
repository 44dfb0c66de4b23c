#pragma once
// A small CLAP host: loads a .clap file, creates one plug-in instance, answers
// its host calls and runs process blocks. Used by the tests, tools and benchmarks.

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clh {

// A .clap file opened with dlopen; its entry is initialised while the object lives.
class Library {
 public:
  explicit Library(const std::string &path);
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool ok() const { return entry_ != nullptr; }
  const std::string &error() const { return error_; }
  const clap_plugin_entry_t *entry() const { return entry_; }
  // The plug-in factory, or null.
  const clap_plugin_factory_t *factory() const;

 private:
  void *handle_ = nullptr;
  const clap_plugin_entry_t *entry_ = nullptr;
  std::string error_;
};

// The clap_host given to one plug-in instance. The thread that constructs it
// is the main thread; the thread inside Instance::process is the audio thread.
class Host {
 public:
  Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  const clap_host_t *clapHost() const { return &host_; }
  void attach(const clap_plugin_t *plugin) { plugin_ = plugin; }

  // Host extensions offered to the plug-in; all on by default.
  bool offerParams = true;
  bool offerTimers = true;
  bool offerThreadCheck = true;

  // Runs a requested main-thread callback (main thread only). True when one ran.
  bool pump();
  // Calls on_timer for every registered timer (main thread only); returns how many fired.
  int fireTimers();

  int timerCount() const { return int(timers_.size()); }
  int callbackRequests() const { return callbackRequests_; }
  int flushRequests() const { return flushRequests_; }
  int restartRequests() const { return restartRequests_; }
  int processRequests() const { return processRequests_; }
  // Consumes a pending parameter flush request.
  bool takeFlushRequest() { return flushPending_.exchange(false); }

  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
  bool isAudioThread() const { return std::this_thread::get_id() == audioThread_.load(); }
  void setAudioThread(std::thread::id id) { audioThread_ = id; }

 private:
  static Host &of(const clap_host_t *h) { return *static_cast<Host *>(h->host_data); }
  static const void *CLAP_ABI getExtension(const clap_host_t *h, const char *id);
  static void CLAP_ABI requestRestart(const clap_host_t *h);
  static void CLAP_ABI requestProcess(const clap_host_t *h);
  static void CLAP_ABI requestCallback(const clap_host_t *h);
  static void CLAP_ABI requestFlush(const clap_host_t *h);
  static void CLAP_ABI rescanParams(const clap_host_t *h, uint32_t flags);
  static void CLAP_ABI clearParams(const clap_host_t *h, clap_id id, uint32_t flags);
  static bool CLAP_ABI registerTimer(const clap_host_t *h, uint32_t periodMs, clap_id *id);
  static bool CLAP_ABI unregisterTimer(const clap_host_t *h, clap_id id);
  static bool CLAP_ABI checkMain(const clap_host_t *h);
  static bool CLAP_ABI checkAudio(const clap_host_t *h);

  clap_host_t host_{};
  const clap_plugin_t *plugin_ = nullptr;
  std::thread::id mainThread_;
  std::atomic<std::thread::id> audioThread_{};
  std::atomic<bool> callbackPending_{false};
  std::atomic<bool> flushPending_{false};
  std::atomic<int> callbackRequests_{0};
  std::atomic<int> flushRequests_{0};
  std::atomic<int> restartRequests_{0};
  std::atomic<int> processRequests_{0};
  std::map<clap_id, uint32_t> timers_;  // id -> period in ms
  clap_id nextTimer_ = 0;
};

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

// The audio buffers of one port, in 32-bit or 64-bit floats.
class Port {
 public:
  Port(uint32_t channels, uint32_t frames, bool is64);
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;

  uint32_t channels() const { return buf_.channel_count; }
  uint32_t frames() const { return frames_; }
  bool is64() const { return is64_; }
  // Sample access in double precision regardless of the port's format.
  double get(uint32_t ch, uint32_t i) const;
  void set(uint32_t ch, uint32_t i, double v);
  void fill(double v);
  float *data32(uint32_t ch) { return p32_.empty() ? nullptr : p32_[ch]; }
  double *data64(uint32_t ch) { return p64_.empty() ? nullptr : p64_[ch]; }
  clap_audio_buffer_t &buffer() { return buf_; }

 private:
  uint32_t frames_;
  bool is64_;
  std::vector<std::vector<float>> f32_;
  std::vector<std::vector<double>> f64_;
  std::vector<float *> p32_;
  std::vector<double *> p64_;
  clap_audio_buffer_t buf_{};
};

// One process call's worth of buffers and event lists.
struct Block {
  Block(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64 = false)
      : in(inChannels, frames, is64), out(outChannels, frames, is64), frames(frames) {}
  Port in;
  Port out;
  InputEvents events;
  OutputEvents outEvents;
  uint32_t frames;
  int64_t steadyTime = -1;

  // The clap_process structure pointing at this block's buffers and lists.
  clap_process_t call();
};

// One plug-in instance created through a library's factory, with its own host.
class Instance {
 public:
  // Creates and initialises the plug-in; check ok().
  Instance(const Library &lib, const char *pluginId);
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  bool ok() const { return plugin_ != nullptr; }
  const clap_plugin_t *plugin() const { return plugin_; }
  Host &host() { return host_; }

  template <class T>
  const T *ext(const char *id) const {
    return static_cast<const T *>(plugin_->get_extension(plugin_, id));
  }

  bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void deactivate();
  bool startProcessing();
  void stopProcessing();
  void reset();
  bool active() const { return active_; }
  bool processing() const { return processing_; }

  // Runs one process call on the calling thread, which counts as the audio thread.
  clap_process_status process(Block &block);
  // Parameter flush outside processing.
  bool flush(const InputEvents &in, OutputEvents &out);

  // Main-thread housekeeping: a requested callback, then a requested flush
  // (its output events land in `flushed`) when not processing.
  void pump();
  OutputEvents flushed;

  // State through the plug-in's "clap.state" extension.
  bool saveState(std::string &out) const;
  bool loadState(const std::string &in) const;

 private:
  Host host_;
  const clap_plugin_t *plugin_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
};

}  // namespace clh
