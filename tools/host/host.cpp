/*
 * Answers a plug-in's calls to the host and records misuse instead of failing. Calls that belong
 * on the main thread go through needMain, which logs a violation when made elsewhere. Violations,
 * presets, nested calls and timers share mutex_, and the logged lists stop at 100 entries.
 * Behaviour chooses how restart requests, callbacks and latency changes are handled, and Call
 * objects track which plug-in calls are running so that nesting can be reported. Thread pool
 * requests run according to pool_: on worker threads, inline, only partly, or not at all.
 */
#include "tools/host/host.h"

#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include "shell/clap12.h"
#include "tools/host/cputime.h"
#include "tools/host/pool.h"

#include <algorithm>
#include <cstring>

namespace clh {

Host::~Host() = default;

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

void Host::violation(const std::string &what) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cap keeps memory bounded when a plug-in repeats the same violation in a loop.
  if (violations_.size() < 100) violations_.push_back(what);
}

bool Host::needMain(const char *call) {
  if (isMainThread()) return true;
  violation(std::string(call) + " called off the main thread");
  return false;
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
  static const clap_host_preset_load_t presetLoad = {presetError, presetLoaded};
  static const clap_host_latency_t latency = {latencyChanged};
  static const clap_host_thread_pool_t threadPool = {requestExec};
  // A null handle or null host_data is answered with null before the Host is reached. Latency is
  // always offered, and the thread pool is offered in every mode but NONE, including REFUSES.
  if (!h || !h->host_data || !id) return nullptr;
  const Host &self = of(h);
  if (self.offerParams && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (self.offerTimers && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
  if (self.offerThreadCheck && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threadCheck;
  if (self.offerPresetLoad && std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &presetLoad;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
  if (self.pool_ != Pool::NONE && std::strcmp(id, CLAP_EXT_THREAD_POOL) == 0) return &threadPool;
  return nullptr;
}

void CLAP_ABI Host::requestRestart(const clap_host_t *h) {
  Host &self = of(h);
  ++self.restartRequests_;
  const bool audio = self.isAudioThread();
  // Every request is counted. With dropsAudioRestart, one from the audio thread goes no further.
  if (audio && self.behaviour.dropsAudioRestart) return;
  switch (self.behaviour.restart) {
    case Behaviour::Restart::COUNTED: break;
    case Behaviour::Restart::AT_PUMP: self.restartPending_ = true; break;
    // Restarts at once only from the main thread, outside audio and with a restarter set.
    // Otherwise the request is left pending.
    case Behaviour::Restart::INSIDE:
      if (audio || !self.isMainThread() || !self.restarter)
        self.restartPending_ = true;
      else
        self.restarter();
      break;
  }
}

void CLAP_ABI Host::latencyChanged(const clap_host_t *h) {
  Host &self = of(h);
  if (!self.needMain("latency.changed")) return;
  // A call outside activate is recorded as a violation but still counted and may still restart.
  if (!self.activating_) self.violation("latency.changed called outside activate");
  ++self.latencyChanges_;
  if (self.behaviour.restartsOnLatency && self.restarter) self.restarter();
}

Host::Call::Call(Host &host, const char *name) : host_(host), counted_(host.isMainThread()) {
  if (!counted_) return;
  if (!host_.calls_.empty()) {
    // Depth is the number of calls already open. E.g. on_timer inside on_main_thread raises
    // maxNesting_ to 1 and logs "on_main_thread > on_timer". calls_ is touched only on the main
    // thread, so it is used without the lock.
    host_.maxNesting_ = std::max(host_.maxNesting_, int(host_.calls_.size()));
    std::lock_guard<std::mutex> lock(host_.mutex_);
    if (host_.nested_.size() < 100) host_.nested_.push_back(host_.calls_.back() + " > " + name);
  }
  host_.calls_.push_back(name);
}

Host::Call::~Call() {
  // Pops only if the constructor pushed, so the stack stays balanced.
  if (counted_) host_.calls_.pop_back();
}

std::vector<std::string> Host::nestedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nested_;
}
void CLAP_ABI Host::requestProcess(const clap_host_t *h) { ++of(h).processRequests_; }

void CLAP_ABI Host::requestCallback(const clap_host_t *h) {
  Host &self = of(h);
  ++self.callbackRequests_;
  // processed_ is recorded only for the first request while one is pending, so callbackDelay
  // counts from the earliest unanswered request.
  if (!self.callbackPending_.exchange(true)) self.callbackAsked_ = self.processed_.load();
}

void CLAP_ABI Host::requestFlush(const clap_host_t *h) {
  Host &self = of(h);
  // A flush request from the audio thread is logged but still counted and left pending.
  if (self.isAudioThread()) self.violation("params.request_flush called on the audio thread");
  ++self.flushRequests_;
  self.flushPending_ = true;
}

void CLAP_ABI Host::rescanParams(const clap_host_t *h, uint32_t flags) {
  // Only rescans with the values flag are counted, and only when made on the main thread.
  if (of(h).needMain("params.rescan") && (flags & CLAP_PARAM_RESCAN_VALUES)) ++of(h).valueRescans_;
}

std::vector<std::string> Host::presetsLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presetsLoaded_;
}

std::vector<std::string> Host::presetErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presetErrors_;
}

void CLAP_ABI Host::presetError(const clap_host_t *h, uint32_t, const char *, const char *key,
                                int32_t, const char *msg) {
  Host &self = of(h);
  if (!self.needMain("preset_load.on_error")) return;
  std::lock_guard<std::mutex> lock(self.mutex_);
  // A null key is logged as "(null)", and a null message as empty.
  self.presetErrors_.push_back(std::string(key ? key : "(null)") + ": " + (msg ? msg : ""));
}

void CLAP_ABI Host::presetLoaded(const clap_host_t *h, uint32_t, const char *, const char *key) {
  Host &self = of(h);
  if (!self.needMain("preset_load.loaded")) return;
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.presetsLoaded_.push_back(key ? key : "(null)");
}

void CLAP_ABI Host::clearParams(const clap_host_t *h, clap_id, uint32_t) {
  of(h).needMain("params.clear");
}

bool CLAP_ABI Host::registerTimer(const clap_host_t *h, uint32_t periodMs, clap_id *id) {
  Host &self = of(h);
  // needMain comes first, so a call off the main thread is logged even when id is null.
  if (!self.needMain("timer_support.register_timer") || !id) return false;
  std::lock_guard<std::mutex> lock(self.mutex_);
  *id = self.nextTimer_++;
  self.timers_[*id] = periodMs;
  return true;
}

bool CLAP_ABI Host::unregisterTimer(const clap_host_t *h, clap_id id) {
  Host &self = of(h);
  if (!self.needMain("timer_support.unregister_timer")) return false;
  std::lock_guard<std::mutex> lock(self.mutex_);
  return self.timers_.erase(id) == 1;
}

bool CLAP_ABI Host::checkMain(const clap_host_t *h) { return of(h).isMainThread(); }
bool CLAP_ABI Host::checkAudio(const clap_host_t *h) { return of(h).isAudioThread(); }

void Host::setPool(Pool mode, int threads) {
  // Workers are created once, the first time THREADS is chosen, with at least one thread. Later
  // calls keep that pool whatever thread count they pass.
  if (mode == Pool::THREADS && !workers_)
    workers_ = std::make_unique<WorkerPool>(std::max(threads, 1));
  pool_ = mode;
}

void Host::runTask(void *host, uint32_t index) {
  Host &self = *static_cast<Host *>(host);
  // Counts whether the task ran on the audio thread or elsewhere. Only the first TIMED_TASKS
  // indices are timed, in thread CPU seconds.
  ++(self.isAudioThread() ? self.tasksOnAudio_ : self.tasksOffAudio_);
  const double t0 = threadCpuSeconds();
  self.pluginPool_->exec(self.plugin_, index);
  if (index < TIMED_TASKS) self.taskSeconds_[index] = threadCpuSeconds() - t0;
}

bool CLAP_ABI Host::requestExec(const clap_host_t *h, uint32_t numTasks) {
  Host &self = of(h);
  ++self.execRequests_;
  // Accepted only on the audio thread while process is running; anything else is a logged
  // violation.
  if (!self.isAudioThread() || !self.inProcess_) {
    self.violation("thread_pool.request_exec called outside process");
    return false;
  }
  auto pool = self.plugin_ ? static_cast<const clap_plugin_thread_pool_t *>(
                                 self.plugin_->get_extension(self.plugin_, CLAP_EXT_THREAD_POOL))
                           : nullptr;
  if (!pool || !pool->exec) {
    self.violation("thread_pool.request_exec from a plug-in without exec");
    return false;
  }
  // Stored so that runTask, which receives only the Host, can reach the plug-in's exec.
  self.pluginPool_ = pool;
  switch (self.pool_.load()) {
    case Pool::THREADS: {
      self.workers_->runAll(numTasks, runTask, &self);
      const uint32_t timed = std::min(numTasks, TIMED_TASKS);
      // Adds the slowest timed task of this request, e.g. tasks taking 1, 4 and 2 ms add 4 ms.
      if (timed > 0)
        self.slowestTasks_ += *std::max_element(self.taskSeconds_, self.taskSeconds_ + timed);
      return true;
    }
    case Pool::IN_REQUEST:
      for (uint32_t k = 0; k < numTasks; ++k) runTask(&self, k);
      return true;
    case Pool::PARTIAL:
      // Runs only task 0 and reports failure, leaving the plug-in to do the rest itself.
      if (numTasks > 0) runTask(&self, 0);
      return false;
    case Pool::NONE:
    case Pool::REFUSES: break;
  }
  return false;
}

bool Host::pump() {
  if (!isMainThread() || !plugin_ || !behaviour.callsBack || !callbackPending_) return false;
  // Waits until callbackDelay blocks have been processed since the request, e.g. delay 2 asked at
  // block 5 runs once processed_ reaches 7. The flag is cleared before the call, so a request made
  // inside on_main_thread is kept.
  if (processed_ - callbackAsked_ < behaviour.callbackDelay) return false;
  callbackPending_ = false;
  Call call(*this, "on_main_thread");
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
    // The ids are copied under the lock, and the lock is released around on_timer. A plug-in that
    // registers or unregisters from inside on_timer therefore does not block on the non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &t : timers_) ids.push_back(t.first);
  }
  int fired = 0;
  for (clap_id id : ids) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!timers_.count(id)) continue;  // unregistered by an earlier on_timer
    }
    Call call(*this, "on_timer");
    ts->on_timer(plugin_, id);
    ++fired;
  }
  return fired;
}

}  // namespace clh
