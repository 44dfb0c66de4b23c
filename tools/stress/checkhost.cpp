#include "tools/stress/checkhost.h"

#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace chk {

// ---- Host

Host::Host() : mainThread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "u76check";
  host_.vendor = "orvane76 tests";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = getExtension;
  host_.request_restart = requestRestart;
  host_.request_process = requestProcess;
  host_.request_callback = requestCallback;
}

Host &Host::of(const clap_host_t *h) { return *static_cast<Host *>(h->host_data); }

void Host::violation(const std::string &what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (violations_.size() < 100) violations_.push_back(what);
}

void Host::needMain(const char *call) {
  if (!isMainThread()) violation(std::string(call) + " called off the main thread");
}

std::vector<std::string> Host::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

int Host::timerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(timers_.size());
}

const void *CLAP_ABI Host::getExtension(const clap_host_t *h, const char *id) {
  static const clap_host_params_t params = {rescanParams, clearParams, requestFlush};
  static const clap_host_timer_support_t timers = {registerTimer, unregisterTimer};
  static const clap_host_thread_check_t threadCheck = {checkMain, checkAudio};
  if (!h || h->host_data == nullptr || !id) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threadCheck;
  return nullptr;
}

void CLAP_ABI Host::requestRestart(const clap_host_t *) {}
void CLAP_ABI Host::requestProcess(const clap_host_t *) {}

void CLAP_ABI Host::requestCallback(const clap_host_t *h) {
  ++of(h).callbackRequests_;
  of(h).callbackPending_ = true;
}

void CLAP_ABI Host::rescanParams(const clap_host_t *h, uint32_t) { of(h).needMain("params.rescan"); }

void CLAP_ABI Host::clearParams(const clap_host_t *h, clap_id, uint32_t) {
  of(h).needMain("params.clear");
}

void CLAP_ABI Host::requestFlush(const clap_host_t *h) {
  Host &self = of(h);
  if (self.isAudioThread()) self.violation("params.request_flush called on the audio thread");
  ++self.flushRequests_;
  self.flushPending_ = true;
}

bool CLAP_ABI Host::registerTimer(const clap_host_t *h, uint32_t periodMs, clap_id *id) {
  Host &self = of(h);
  self.needMain("timer_support.register_timer");
  if (!id) return false;
  std::lock_guard<std::mutex> lock(self.mutex_);
  *id = self.nextTimer_++;
  self.timers_[*id] = periodMs;
  return true;
}

bool CLAP_ABI Host::unregisterTimer(const clap_host_t *h, clap_id id) {
  Host &self = of(h);
  self.needMain("timer_support.unregister_timer");
  std::lock_guard<std::mutex> lock(self.mutex_);
  return self.timers_.erase(id) == 1;
}

bool CLAP_ABI Host::checkMain(const clap_host_t *h) { return of(h).isMainThread(); }
bool CLAP_ABI Host::checkAudio(const clap_host_t *h) { return of(h).isAudioThread(); }

bool Host::pump() {
  if (!isMainThread() || !plugin_ || !callbackPending_.exchange(false)) return false;
  plugin_->on_main_thread(plugin_);
  return true;
}

int Host::fireTimers() {
  if (!isMainThread() || !plugin_) return 0;
  auto ts = static_cast<const clap_plugin_timer_support_t *>(
      plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
  if (!ts) return 0;
  std::vector<clap_id> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &t : timers_) ids.push_back(t.first);
  }
  int fired = 0;
  for (clap_id id : ids) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!timers_.count(id)) continue;  // unregistered by an earlier on_timer
    }
    ts->on_timer(plugin_, id);
    ++fired;
  }
  return fired;
}

// ---- Streams

namespace {

size_t nextChunk(const std::vector<uint32_t> &chunks, size_t &next, uint64_t asked) {
  if (chunks.empty()) return size_t(asked);
  const uint64_t c = chunks[next++ % chunks.size()];
  return size_t(std::min(c, asked));
}

int64_t CLAP_ABI readChunk(const clap_istream_t *s, void *buf, uint64_t size) {
  auto &r = *static_cast<ChunkReader *>(s->ctx);
  if (r.pos >= r.failAt) return -1;
  size_t n = std::min(nextChunk(r.chunks, r.next, size), r.text.size() - r.pos);
  n = std::min(n, r.failAt - r.pos);
  std::memcpy(buf, r.text.data() + r.pos, n);
  r.pos += n;
  return int64_t(n);
}

int64_t CLAP_ABI writeChunk(const clap_ostream_t *s, const void *buf, uint64_t size) {
  auto &w = *static_cast<ChunkWriter *>(s->ctx);
  if (w.text.size() >= w.failAt) return 0;
  size_t n = std::min(nextChunk(w.chunks, w.next, size), w.failAt - w.text.size());
  w.text.append(static_cast<const char *>(buf), n);
  return int64_t(n);
}

}  // namespace

ChunkReader::ChunkReader(std::string t, std::vector<uint32_t> c) : text(std::move(t)), chunks(std::move(c)) {
  stream.ctx = this;
  stream.read = readChunk;
}

ChunkWriter::ChunkWriter(std::vector<uint32_t> c) : chunks(std::move(c)) {
  stream.ctx = this;
  stream.write = writeChunk;
}

// ---- Rig

Rig::Rig(const clh::Library &lib, const char *pluginId) : Rig(lib.factory(), pluginId) {}

Rig::Rig(const clap_plugin_factory_t *f, const char *pluginId) {
  if (!f) return;
  const clap_plugin_t *p = f->create_plugin(f, host_.clapHost(), pluginId);
  if (!p) return;
  host_.attach(p);
  if (!p->init(p)) {
    p->destroy(p);
    host_.attach(nullptr);
    return;
  }
  plugin_ = p;
  params_ = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
}

Rig::~Rig() {
  if (!plugin_) return;
  if (active_) deactivate();
  plugin_->destroy(plugin_);
}

bool Rig::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  if (active_) deactivate();
  active_ = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
  return active_;
}

void Rig::deactivate() {
  if (processing_) stopProcessing();
  if (active_) plugin_->deactivate(plugin_);
  active_ = false;
}

void Rig::pump() {
  host_.pump();
  if (!processing_ && host_.takeFlushRequest()) {
    clh::InputEvents none;
    clh::OutputEvents out;
    flush(none, out);
  }
}

bool Rig::flush(const clh::InputEvents &in, clh::OutputEvents &out) {
  if (!params_) return false;
  params_->flush(plugin_, in.list(), out.list());
  return true;
}

double Rig::value(clap_id id) const {
  double v = std::nan("");
  if (params_) params_->get_value(plugin_, id, &v);
  return v;
}

bool Rig::save(std::string &out) const {
  ChunkWriter w;
  const bool ok = saveTo(w);
  out = w.text;
  return ok;
}

bool Rig::load(const std::string &in) const {
  ChunkReader r(in);
  return loadFrom(r);
}

bool Rig::saveTo(ChunkWriter &w) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  return st && st->save(plugin_, &w.stream);
}

bool Rig::loadFrom(ChunkReader &r) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  return st && st->load(plugin_, &r.stream);
}

bool Rig::startProcessing() {
  host_.enterAudio();
  processing_ = plugin_->start_processing(plugin_);
  host_.leaveAudio();
  return processing_;
}

void Rig::stopProcessing() {
  host_.enterAudio();
  plugin_->stop_processing(plugin_);
  host_.leaveAudio();
  processing_ = false;
}

void Rig::reset() {
  host_.enterAudio();
  plugin_->reset(plugin_);
  host_.leaveAudio();
}

clap_process_status Rig::process(const clap_process_t &p) {
  host_.enterAudio();
  const clap_process_status s = plugin_->process(plugin_, &p);
  host_.leaveAudio();
  return s;
}

// ---- Buffers

namespace {

// Guard-zone contents: a value no plug-in would write by accident.
constexpr float GUARD32 = -7.3890561e23f;
constexpr double GUARD64 = -7.38905609893065e223;

template <class T>
std::string guardFaultOf(const std::vector<std::vector<T>> &chans, uint32_t frames, T guard) {
  const uint32_t g = Buffers::GUARD;
  for (size_t ch = 0; ch < chans.size(); ++ch)
    for (uint32_t i = 0; i < g; ++i) {
      if (std::memcmp(&chans[ch][i], &guard, sizeof guard) != 0)
        return "write before channel " + std::to_string(ch) + " at offset -" + std::to_string(g - i);
      if (std::memcmp(&chans[ch][g + frames + i], &guard, sizeof guard) != 0)
        return "write after channel " + std::to_string(ch) + " at offset +" + std::to_string(i);
    }
  return "";
}

std::string describe(const char *what, uint32_t ch, uint32_t i, double v) {
  std::ostringstream s;
  s << what << " output " << v << " at channel " << ch << " sample " << i;
  return s.str();
}

}  // namespace

Buffers::Buffers(uint32_t channels, uint32_t frames, bool is64)
    : channels_(channels), frames_(frames), is64_(is64) {
  const size_t len = size_t(frames) + 2 * GUARD;
  if (is64) {
    f64_.assign(channels, std::vector<double>(len, GUARD64));
    for (auto &c : f64_) {
      std::fill(c.begin() + GUARD, c.begin() + GUARD + frames, 0.0);
      p64_.push_back(c.data() + GUARD);
    }
    buf_.data64 = p64_.data();
  } else {
    f32_.assign(channels, std::vector<float>(len, GUARD32));
    for (auto &c : f32_) {
      std::fill(c.begin() + GUARD, c.begin() + GUARD + frames, 0.0f);
      p32_.push_back(c.data() + GUARD);
    }
    buf_.data32 = p32_.data();
  }
  buf_.channel_count = channels;
}

double Buffers::get(uint32_t ch, uint32_t i) const {
  return is64_ ? f64_[ch][GUARD + i] : f32_[ch][GUARD + i];
}

void Buffers::set(uint32_t ch, uint32_t i, double v) {
  if (is64_)
    f64_[ch][GUARD + i] = v;
  else
    f32_[ch][GUARD + i] = float(v);
}

void Buffers::fill(double v) {
  for (uint32_t ch = 0; ch < channels_; ++ch)
    for (uint32_t i = 0; i < frames_; ++i) set(ch, i, v);
}

void Buffers::shareWith(Buffers &other) const {
  other.buf_ = buf_;
  other.buf_.channel_count = std::min(buf_.channel_count, other.channels_);
}

std::vector<uint64_t> Buffers::snapshot() const {
  std::vector<uint64_t> s;
  for (uint32_t ch = 0; ch < channels_; ++ch)
    for (uint32_t i = 0; i < frames_; ++i) {
      uint64_t bits = 0;
      if (is64_)
        std::memcpy(&bits, &f64_[ch][GUARD + i], sizeof(double));
      else
        std::memcpy(&bits, &f32_[ch][GUARD + i], sizeof(float));
      s.push_back(bits);
    }
  return s;
}

std::string Buffers::guardFault() const {
  return is64_ ? guardFaultOf(f64_, frames_, GUARD64) : guardFaultOf(f32_, frames_, GUARD32);
}

std::string Buffers::sampleFault(uint32_t frames) const {
  for (uint32_t ch = 0; ch < channels_; ++ch)
    for (uint32_t i = 0; i < frames && i < frames_; ++i) {
      const double v = get(ch, i);
      if (!std::isfinite(v)) return describe("non-finite", ch, i, v);
      const bool subnormal = is64_ ? std::fpclassify(v) == FP_SUBNORMAL
                                   : std::fpclassify(f32_[ch][GUARD + i]) == FP_SUBNORMAL;
      if (subnormal) return describe("subnormal", ch, i, v);
    }
  return "";
}

// ---- Call

Call::Call(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool is64, bool inPlace)
    : in(inChannels, frames, is64), out(outChannels, frames, is64), frames(frames), inPlace(inPlace) {
  if (inPlace) in.shareWith(out);
}

clap_process_t Call::process() {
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

std::string Call::run(Rig &rig) { return run(rig, frames); }

std::string Call::run(Rig &rig, uint32_t n) {
  const std::vector<uint64_t> before = inPlace ? std::vector<uint64_t>() : in.snapshot();
  clap_process_t p = process();
  p.frames_count = n;
  const clap_process_status s = rig.process(p);
  if (s != CLAP_PROCESS_CONTINUE && s != CLAP_PROCESS_CONTINUE_IF_NOT_QUIET &&
      s != CLAP_PROCESS_TAIL && s != CLAP_PROCESS_SLEEP)
    return "process answered " + std::to_string(s);
  std::string f = in.guardFault();
  if (f.empty()) f = out.guardFault();
  if (f.empty() && !inPlace && in.snapshot() != before) f = "input buffer changed";
  if (f.empty()) f = output().sampleFault(n);
  if (f.empty()) f = outEventFault(outEvents);
  return f;
}

std::string outEventFault(const clh::OutputEvents &out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const clap_event_header_t &h = out.at(i);
    const std::string at = "output event " + std::to_string(i) + ": ";
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) return at + "foreign event space";
    if (h.type == CLAP_EVENT_PARAM_VALUE) {
      if (h.size != sizeof(clap_event_param_value_t)) return at + "wrong size";
      auto &e = reinterpret_cast<const clap_event_param_value_t &>(h);
      if (!std::isfinite(e.value)) return at + "non-finite value";
    } else if (h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h.type == CLAP_EVENT_PARAM_GESTURE_END) {
      if (h.size != sizeof(clap_event_param_gesture_t)) return at + "wrong size";
    } else {
      return at + "unexpected type " + std::to_string(h.type);
    }
  }
  return "";
}

}  // namespace chk
