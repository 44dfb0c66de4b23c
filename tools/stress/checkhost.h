#pragma once
// A strict host for conformance tests and the stress program: it records every
// host call the plug-in makes from a thread the CLAP rules forbid, keeps its
// audio buffers between guard zones, and checks what a process call left behind.

#include "tools/host/clachost.h"

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chk {

// The clap_host of one instance. The constructing thread is the main thread;
// a thread between enterAudio and leaveAudio is the audio thread.
class Host {
 public:
  Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  const clap_host_t *clapHost() const { return &host_; }
  void attach(const clap_plugin_t *plugin) { plugin_ = plugin; }

  void enterAudio() { audioThread_ = std::this_thread::get_id(); }
  void leaveAudio() { audioThread_ = std::thread::id(); }
  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
  bool isAudioThread() const { return std::this_thread::get_id() == audioThread_.load(); }

  // Main thread: runs a requested on_main_thread; true when one ran.
  bool pump();
  // Main thread: calls on_timer for every registered timer; returns how many fired.
  int fireTimers();
  bool takeFlushRequest() { return flushPending_.exchange(false); }

  int callbackRequests() const { return callbackRequests_; }
  int flushRequests() const { return flushRequests_; }
  int timerCount() const;
  // Host calls made from a forbidden thread or with a foreign host pointer.
  std::vector<std::string> violations() const;

 private:
  static Host &of(const clap_host_t *h);
  void violation(const std::string &what);
  // Records a violation unless the calling thread is the main thread.
  void needMain(const char *call);

  static const void *CLAP_ABI getExtension(const clap_host_t *h, const char *id);
  static void CLAP_ABI requestRestart(const clap_host_t *h);
  static void CLAP_ABI requestProcess(const clap_host_t *h);
  static void CLAP_ABI requestCallback(const clap_host_t *h);
  static void CLAP_ABI rescanParams(const clap_host_t *h, uint32_t flags);
  static void CLAP_ABI clearParams(const clap_host_t *h, clap_id id, uint32_t flags);
  static void CLAP_ABI requestFlush(const clap_host_t *h);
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
  mutable std::mutex mutex_;  // guards timers_ and violations_
  std::map<clap_id, uint32_t> timers_;
  clap_id nextTimer_ = 0;
  std::vector<std::string> violations_;
};

// A byte stream for state loading that hands out at most the next of `chunks`
// bytes per read (cycling); an empty list gives whatever is asked. A read past
// `failAt` bytes answers -1.
struct ChunkReader {
  explicit ChunkReader(std::string text, std::vector<uint32_t> chunks = {});
  clap_istream_t stream{};
  std::string text;
  std::vector<uint32_t> chunks;
  size_t pos = 0;
  size_t next = 0;
  size_t failAt = SIZE_MAX;
};

// A byte sink for state saving that accepts at most the next of `chunks` bytes
// per write (cycling); after `failAt` bytes every write answers 0.
struct ChunkWriter {
  explicit ChunkWriter(std::vector<uint32_t> chunks = {});
  clap_ostream_t stream{};
  std::string text;
  std::vector<uint32_t> chunks;
  size_t next = 0;
  size_t failAt = SIZE_MAX;
};

// One plug-in instance created through a library's factory with a Host.
class Rig {
 public:
  Rig(const clh::Library &lib, const char *pluginId);
  Rig(const clap_plugin_factory_t *factory, const char *pluginId);
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  bool ok() const { return plugin_ != nullptr; }
  const clap_plugin_t *plugin() const { return plugin_; }
  Host &host() { return host_; }
  const clap_plugin_params_t *params() const { return params_; }

  template <class T>
  const T *ext(const char *id) const {
    return static_cast<const T *>(plugin_->get_extension(plugin_, id));
  }

  // Main thread.
  bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void deactivate();
  bool active() const { return active_; }
  // Runs a requested main-thread callback and, outside processing, a requested flush.
  void pump();
  bool flush(const clh::InputEvents &in, clh::OutputEvents &out);
  double value(clap_id id) const;
  // Whole state in one piece, or through the given streams.
  bool save(std::string &out) const;
  bool load(const std::string &in) const;
  bool saveTo(ChunkWriter &w) const;
  bool loadFrom(ChunkReader &r) const;

  // Audio thread: the calling thread is the audio thread for these calls.
  bool startProcessing();
  void stopProcessing();
  void reset();
  clap_process_status process(const clap_process_t &p);

 private:
  Host host_;
  const clap_plugin_t *plugin_ = nullptr;
  const clap_plugin_params_t *params_ = nullptr;
  bool active_ = false;
  std::atomic<bool> processing_{false};
};

// Audio buffers of one port, each channel between guard zones.
class Buffers {
 public:
  static constexpr uint32_t GUARD = 64;

  Buffers(uint32_t channels, uint32_t frames, bool is64);
  Buffers(const Buffers &) = delete;
  Buffers &operator=(const Buffers &) = delete;

  uint32_t channels() const { return channels_; }
  uint32_t frames() const { return frames_; }
  bool is64() const { return is64_; }
  double get(uint32_t ch, uint32_t i) const;
  void set(uint32_t ch, uint32_t i, double v);
  void fill(double v);
  // The CLAP view of these buffers; `frames` may be fewer than allocated.
  clap_audio_buffer_t &buffer() { return buf_; }
  // The same sample storage seen through another buffer (in-place processing).
  void shareWith(Buffers &other) const;

  // A copy of every sample, to detect changes.
  std::vector<uint64_t> snapshot() const;
  // Empty when all is well, else the first fault: a write into a guard zone.
  std::string guardFault() const;
  // Empty when all is well, else the first non-finite or subnormal sample in
  // the first `frames` samples of every channel.
  std::string sampleFault(uint32_t frames) const;

 private:
  uint32_t channels_, frames_;
  bool is64_;
  std::vector<std::vector<float>> f32_;
  std::vector<std::vector<double>> f64_;
  std::vector<float *> p32_;
  std::vector<double *> p64_;
  clap_audio_buffer_t buf_{};
};

// One process call: input and output buffers (or one buffer in place) and event lists.
struct Call {
  Call(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64, bool inPlace = false);
  Buffers in;
  Buffers out;
  clh::InputEvents events;
  clh::OutputEvents outEvents;
  uint32_t frames;
  bool inPlace;
  int64_t steadyTime = -1;

  // Where the plug-in's output lands: `in` itself when processing in place.
  Buffers &output() { return inPlace ? in : out; }

  clap_process_t process();
  // Runs the call and checks it: the answer, guard zones, output samples,
  // the input (out of place) and the output events. Empty when all is well.
  std::string run(Rig &rig);
  // Same, processing only the first n frames of the buffers.
  std::string run(Rig &rig, uint32_t n);
};

// Empty when every pushed output event is a well-formed core parameter event.
std::string outEventFault(const clh::OutputEvents &out);

}  // namespace chk
