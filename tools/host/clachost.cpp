/*
 * Implements the host side of the plug-in ABI. Library opens a .clap with dlopen, checks its
 * clap_entry and runs init. Host fills a clap_host_t whose host_data points back at it, answers
 * extension queries from static tables and counts each request. Instance creates a plug-in through
 * the factory, attaches it to its Host and drives activate, start_processing, process and
 * teardown. Teardown runs in reverse order, stopping processing before deactivating and
 * deactivating before destroy. Block assembles a clap_process_t from one input port, one output
 * port and two event lists, and saveState and loadState move state through string-backed streams.
 */
#include "tools/host/clachost.h"

#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace clh {

Library::Library(const std::string &path) {
  // Never unmapped, so that sanitizer reports at exit can still name the
  // plug-in's code and that of the libraries it pulled in.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char *e = dlerror();
    error_ = e ? e : "dlopen failed";
    return;
  }
  // dlsym yields the address of the clap_entry object itself, not a function to call.
  auto entry = static_cast<const clap_plugin_entry_t *>(dlsym(handle_, "clap_entry"));
  if (!entry) {
    error_ = "no clap_entry symbol";
    return;
  }
  // The version is checked before init, so code built for an incompatible ABI is never run.
  if (!clap_version_is_compatible(entry->clap_version)) {
    error_ = "incompatible CLAP version";
    return;
  }
  if (!entry->init || !entry->init(path.c_str())) {
    error_ = "clap_entry.init failed";
    return;
  }
  // entry_ is set only after init succeeds, so the destructor calls deinit only for an entry that
  // was initialised.
  entry_ = entry;
}

Library::~Library() {
  // deinit runs before dlclose; with RTLD_NODELETE the code stays mapped after dlclose anyway.
  if (entry_ && entry_->deinit) entry_->deinit();
  if (handle_) dlclose(handle_);
}

const clap_plugin_factory_t *Library::factory() const {
  // Null when loading failed or the entry offers no get_factory.
  if (!entry_ || !entry_->get_factory) return nullptr;
  return static_cast<const clap_plugin_factory_t *>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// ---- Host

Host::Host() : mainThread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "clachost";
  host_.vendor = "orvane76 tests";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = getExtension;
  host_.request_restart = requestRestart;
  host_.request_process = requestProcess;
  host_.request_callback = requestCallback;
}

const void *CLAP_ABI Host::getExtension(const clap_host_t *h, const char *id) {
  // Function tables shared by every Host; each callback finds its Host through the clap_host_t it
  // receives. The offer flags are read on every query, so a test can hide an extension.
  static const clap_host_params_t params = {rescanParams, clearParams, requestFlush};
  static const clap_host_timer_support_t timers = {registerTimer, unregisterTimer};
  static const clap_host_thread_check_t threadCheck = {checkMain, checkAudio};
  const Host &self = of(h);
  if (!id) return nullptr;
  if (self.offerParams && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (self.offerTimers && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
  if (self.offerThreadCheck && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threadCheck;
  return nullptr;
}

void CLAP_ABI Host::requestRestart(const clap_host_t *h) { ++of(h).restartRequests_; }
void CLAP_ABI Host::requestProcess(const clap_host_t *h) { ++of(h).processRequests_; }

void CLAP_ABI Host::requestCallback(const clap_host_t *h) {
  ++of(h).callbackRequests_;
  // The flag makes the next pump run on_main_thread once, however many requests arrived.
  of(h).callbackPending_ = true;
}

void CLAP_ABI Host::requestFlush(const clap_host_t *h) {
  ++of(h).flushRequests_;
  of(h).flushPending_ = true;
}

void CLAP_ABI Host::rescanParams(const clap_host_t *, uint32_t) {}
void CLAP_ABI Host::clearParams(const clap_host_t *, clap_id, uint32_t) {}

bool CLAP_ABI Host::registerTimer(const clap_host_t *h, uint32_t periodMs, clap_id *id) {
  Host &self = of(h);
  // Ids come from an ever-increasing counter and are never reused. Registration is refused off the
  // main thread.
  if (!id || !self.isMainThread()) return false;
  *id = self.nextTimer_++;
  self.timers_[*id] = periodMs;
  return true;
}

bool CLAP_ABI Host::unregisterTimer(const clap_host_t *h, clap_id id) {
  Host &self = of(h);
  if (!self.isMainThread()) return false;
  // erase returns 1 only for a registered id, so unregistering an unknown id, or the same id
  // twice, returns false.
  return self.timers_.erase(id) == 1;
}

bool CLAP_ABI Host::checkMain(const clap_host_t *h) { return of(h).isMainThread(); }
bool CLAP_ABI Host::checkAudio(const clap_host_t *h) { return of(h).isAudioThread(); }

bool Host::pump() {
  // exchange reads and clears the flag in one step, before the call. A request made during
  // on_main_thread therefore stays pending for the next pump.
  if (!isMainThread() || !plugin_ || !callbackPending_.exchange(false)) return false;
  plugin_->on_main_thread(plugin_);
  return true;
}

int Host::fireTimers() {
  if (!isMainThread() || !plugin_) return 0;
  auto ts = static_cast<const clap_plugin_timer_support_t *>(
      plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
  if (!ts) return 0;
  // The plug-in may unregister timers from inside on_timer.
  std::vector<clap_id> ids;
  for (const auto &t : timers_) ids.push_back(t.first);
  int fired = 0;
  // Each registered timer fires once per call, whatever its period.
  for (clap_id id : ids) {
    if (!timers_.count(id)) continue;
    ts->on_timer(plugin_, id);
    ++fired;
  }
  return fired;
}

// ---- Event lists

namespace {
std::vector<uint64_t> copyEvent(const clap_event_header_t &e) {
  // Storage is rounded up to whole 8-byte words so the header read back is aligned, e.g. size 20
  // gives 3 words, 24 bytes. It is at least header-sized even when size is smaller.
  std::vector<uint64_t> store((std::max<size_t>(e.size, sizeof e) + 7) / 8);
  std::memcpy(store.data(), &e, e.size);
  return store;
}
}  // namespace

InputEvents::InputEvents() {
  list_.ctx = this;
  list_.size = sizeOf;
  list_.get = get;
}

void InputEvents::push(const clap_event_header_t &event) { events_.push_back(copyEvent(event)); }

void InputEvents::paramValue(clap_id param, double value, uint32_t time) {
  clap_event_param_value_t ev{};
  // The -1 fields are the wildcards, so the value applies to every note, port, channel and key.
  ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = param;
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = value;
  push(ev.header);
}

void InputEvents::clear() { events_.clear(); }

uint32_t CLAP_ABI InputEvents::sizeOf(const clap_input_events_t *l) {
  return static_cast<const InputEvents *>(l->ctx)->size();
}

const clap_event_header_t *CLAP_ABI InputEvents::get(const clap_input_events_t *l, uint32_t i) {
  auto self = static_cast<const InputEvents *>(l->ctx);
  // An index past the end yields null instead of reading outside the list.
  if (i >= self->events_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header_t *>(self->events_[i].data());
}

OutputEvents::OutputEvents() {
  list_.ctx = this;
  list_.try_push = tryPush;
}

bool CLAP_ABI OutputEvents::tryPush(const clap_output_events_t *l, const clap_event_header_t *e) {
  auto self = static_cast<OutputEvents *>(l->ctx);
  // Refuses a null event, an event smaller than its header, and any push once capacity events are
  // held, which lets a test simulate a full queue.
  if (!e || e->size < sizeof *e || self->events_.size() >= self->capacity) return false;
  self->events_.push_back(copyEvent(*e));
  return true;
}

// ---- Audio

Port::Port(uint32_t channels, uint32_t frames, bool is64) : frames_(frames), is64_(is64) {
  // Each channel owns its own vector, and buf_ points at an array of pointers into them. Only the
  // chosen width's pointer is set.
  if (is64) {
    f64_.assign(channels, std::vector<double>(frames, 0.0));
    for (auto &c : f64_) p64_.push_back(c.data());
    buf_.data64 = p64_.data();
  } else {
    f32_.assign(channels, std::vector<float>(frames, 0.0f));
    for (auto &c : f32_) p32_.push_back(c.data());
    buf_.data32 = p32_.data();
  }
  buf_.channel_count = channels;
}

// A float sample is widened to double on read and narrowed on write.
double Port::get(uint32_t ch, uint32_t i) const { return is64() ? f64_[ch][i] : f32_[ch][i]; }

void Port::set(uint32_t ch, uint32_t i, double v) {
  if (is64())
    f64_[ch][i] = v;
  else
    f32_[ch][i] = float(v);
}

void Port::fill(double v) {
  // One of the two sets is empty, so only the width in use is filled.
  for (auto &c : f32_) std::fill(c.begin(), c.end(), float(v));
  for (auto &c : f64_) std::fill(c.begin(), c.end(), v);
}

// ---- Instance

Instance::Instance(const Library &lib, const char *pluginId) {
  const clap_plugin_factory_t *f = lib.factory();
  if (!f) return;
  // The plug-in is attached to the host before init. If init fails, it is destroyed and detached,
  // and plugin_ stays null, so the destructor does nothing.
  const clap_plugin_t *p = f->create_plugin(f, host_.clapHost(), pluginId);
  if (!p) return;
  host_.attach(p);
  if (!p->init(p)) {
    p->destroy(p);
    host_.attach(nullptr);
    return;
  }
  plugin_ = p;
}

Instance::~Instance() {
  if (!plugin_) return;
  // deactivate stops processing first, so the plug-in is never destroyed while active or
  // processing.
  if (active_) deactivate();
  plugin_->destroy(plugin_);
}

bool Instance::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  // Activating again deactivates first, so a new sample rate or block size replaces the old one.
  if (active_) deactivate();
  active_ = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
  return active_;
}

void Instance::deactivate() {
  if (processing_) stopProcessing();
  // stop_processing has already run above, so the plug-in sees the calls in the order it requires.
  if (active_) plugin_->deactivate(plugin_);
  active_ = false;
}

bool Instance::startProcessing() {
  processing_ = plugin_->start_processing(plugin_);
  return processing_;
}

void Instance::stopProcessing() {
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

void Instance::reset() { plugin_->reset(plugin_); }

clap_process_t Block::call() {
  clap_process_t p{};
  p.steady_time = steadyTime;
  p.frames_count = frames;
  p.audio_inputs = &in.buffer();
  p.audio_outputs = &out.buffer();
  p.audio_inputs_count = 1;
  p.audio_outputs_count = 1;
  p.in_events = events.list();
  p.out_events = outEvents.list();
  return p;
}

clap_process_status Instance::process(Block &block) {
  const clap_process_t p = block.call();
  // The audio thread id is set only for the length of process. isAudioThread is true there and
  // reset to the empty id afterwards.
  host_.setAudioThread(std::this_thread::get_id());
  const clap_process_status s = plugin_->process(plugin_, &p);
  host_.setAudioThread(std::thread::id());
  return s;
}

bool Instance::flush(const InputEvents &in, OutputEvents &out) {
  auto params = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  if (!params) return false;
  // Flush goes through the params extension; without it nothing is flushed and false is returned.
  params->flush(plugin_, in.list(), out.list());
  return true;
}

void Instance::pump() {
  host_.pump();
  // Flush requests are honoured only while not processing, with an empty input list. Anything the
  // plug-in pushes collects in flushed.
  if (!processing_ && host_.takeFlushRequest()) {
    InputEvents none;
    flush(none, flushed);
  }
}

namespace {
// Holds a reference, so the string must outlive every read.
struct Reader {
  const std::string &text;
  size_t pos = 0;
};

int64_t CLAP_ABI readString(const clap_istream_t *s, void *buf, uint64_t size) {
  auto r = static_cast<Reader *>(s->ctx);
  // Serves what was asked or what remains, whichever is less; 0 at the end of the text.
  const size_t n = std::min<uint64_t>(size, r->text.size() - r->pos);
  std::memcpy(buf, r->text.data() + r->pos, n);
  r->pos += n;
  return int64_t(n);
}

int64_t CLAP_ABI writeString(const clap_ostream_t *s, const void *buf, uint64_t size) {
  // Accepts every byte in one call, so save never sees a short write here.
  static_cast<std::string *>(s->ctx)->append(static_cast<const char *>(buf), size);
  return int64_t(size);
}
}  // namespace

bool Instance::saveState(std::string &out) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  if (!st) return false;
  // Cleared first; a failed save can still leave partial text in out.
  out.clear();
  clap_ostream_t s{&out, writeString};
  return st->save(plugin_, &s);
}

bool Instance::loadState(const std::string &in) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  if (!st) return false;
  // Reading starts at byte 0 of in each time.
  Reader r{in};
  clap_istream_t s{&r, readString};
  return st->load(plugin_, &s);
}

}  // namespace clh
