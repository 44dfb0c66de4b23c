#pragma once
// The clap_host given to one plug-in instance: main-thread callbacks, timers,
// thread roles, and a record of every host call the plug-in makes from a
// thread the CLAP rules forbid. Safe to call from several threads.

#include <clap/host.h>
#include <clap/plugin.h>

#include "shell/clap12.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clh {

class WorkerPool;

// What a host does where CLAP leaves it free; real hosts differ here. The
// defaults are ours: callbacks at the next pump, restart requests counted only.
struct Behaviour {
  // Requested main-thread callbacks run at pump(); false: never.
  bool callsBack = true;
  // Frames of processed audio a requested callback waits before pump() runs it.
  int64_t callbackDelay = 0;
  // What a restart request does: nothing but being counted, a restart at the
  // next pump, or a restart inside the request when made on the main thread
  // (made on the audio thread, it waits for the next pump).
  enum class Restart { COUNTED, AT_PUMP, INSIDE } restart = Restart::COUNTED;
  // Restart requests made on the audio thread are dropped.
  bool dropsAudioRestart = false;
  // latency.changed restarts the plug-in inside the call.
  bool restartsOnLatency = false;
};

// The thread that constructs a Host is the main thread; the thread between
// enterAudio and leaveAudio (or named by setAudioThread) is the audio thread.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  const clap_host_t *clapHost() const { return &host_; }
  void attach(const clap_plugin_t *plugin) { plugin_ = plugin; }

  Behaviour behaviour;
  // Deactivates and activates the plug-in again; set by its Instance.
  std::function<void()> restarter;

  // Host extensions offered to the plug-in; all on by default.
  bool offerParams = true;
  bool offerTimers = true;
  bool offerThreadCheck = true;
  bool offerPresetLoad = true;

  // clap.thread-pool: not offered (the default); the tasks run on worker
  // threads of the host's own; one after another inside the request, on the
  // audio thread; every request refused; or the first task run inside the
  // request and the rest refused.
  enum class Pool { NONE, THREADS, IN_REQUEST, REFUSES, PARTIAL };
  // Main thread, between blocks; the plug-in looks for the pool when it
  // activates. THREADS starts `threads` workers the first time, kept until
  // the host goes.
  void setPool(Pool mode, int threads = 2);
  int execRequests() const { return execRequests_; }
  // Tasks the pool ran on other threads than the audio thread, and on it.
  int tasksOffAudio() const { return tasksOffAudio_; }
  int tasksOnAudio() const { return tasksOnAudio_; }
  // Processor time of the slowest task of each request the workers ran,
  // summed: what the requests add to the audio thread's own time where every
  // worker has a core to itself. Audio thread.
  double slowestTasksSeconds() const { return slowestTasks_; }

  // Runs a requested main-thread callback (main thread only), if the
  // behaviour lets it run now. True when one ran.
  bool pump();
  // A restart asked for that waits for the next pump; consumes it.
  bool takeRestart() { return restartPending_.exchange(false); }
  // Frames the plug-in processed, for callbacks that wait for audio.
  void countFrames(int64_t n) { processed_ += n; }

  // Plug-in calls made on the main thread, for finding re-entry: a guard
  // around each call; the deepest nesting seen (0: no call inside another)
  // and every nested call as "outer > inner".
  class Call {
   public:
    Call(Host &host, const char *name);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

   private:
    Host &host_;
    bool counted_;
  };
  int maxNesting() const { return maxNesting_; }
  std::vector<std::string> nestedCalls() const;
  // The plug-in is inside activate (set by its Instance).
  void setActivating(bool on) { activating_ = on; }
  bool activating() const { return activating_; }
  int latencyChanges() const { return latencyChanges_; }
  // Calls on_timer for every registered timer (main thread only); returns how many fired.
  int fireTimers();

  int timerCount() const;
  int callbackRequests() const { return callbackRequests_; }
  int flushRequests() const { return flushRequests_; }
  int restartRequests() const { return restartRequests_; }
  int processRequests() const { return processRequests_; }
  int valueRescans() const { return valueRescans_; }
  // Load keys the plug-in reported through the host's preset-load extension.
  std::vector<std::string> presetsLoaded() const;
  std::vector<std::string> presetErrors() const;
  // Consumes a pending parameter flush request.
  bool takeFlushRequest() { return flushPending_.exchange(false); }
  // Host calls the plug-in made from a forbidden thread (the first 100).
  std::vector<std::string> violations() const;

  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
  bool isAudioThread() const { return std::this_thread::get_id() == audioThread_.load(); }
  void setAudioThread(std::thread::id id) { audioThread_ = id; }
  void enterAudio() { setAudioThread(std::this_thread::get_id()); }
  void leaveAudio() { setAudioThread(std::thread::id()); }
  // The plug-in is inside process (set by its Instance): the thread pool
  // serves requests only then.
  void setProcessing(bool on) { inProcess_ = on; }

 private:
  static Host &of(const clap_host_t *h) { return *static_cast<Host *>(h->host_data); }
  void violation(const std::string &what);
  // Records a violation unless the calling thread is the main thread; true on the main thread.
  bool needMain(const char *call);

  static const void *CLAP_ABI getExtension(const clap_host_t *h, const char *id);
  static void CLAP_ABI requestRestart(const clap_host_t *h);
  static void CLAP_ABI requestProcess(const clap_host_t *h);
  static void CLAP_ABI requestCallback(const clap_host_t *h);
  static void CLAP_ABI requestFlush(const clap_host_t *h);
  static void CLAP_ABI latencyChanged(const clap_host_t *h);
  static void CLAP_ABI rescanParams(const clap_host_t *h, uint32_t flags);
  static void CLAP_ABI clearParams(const clap_host_t *h, clap_id id, uint32_t flags);
  static bool CLAP_ABI registerTimer(const clap_host_t *h, uint32_t periodMs, clap_id *id);
  static bool CLAP_ABI unregisterTimer(const clap_host_t *h, clap_id id);
  static void CLAP_ABI presetError(const clap_host_t *h, uint32_t kind, const char *location,
                                   const char *key, int32_t osError, const char *msg);
  static void CLAP_ABI presetLoaded(const clap_host_t *h, uint32_t kind, const char *location,
                                    const char *key);
  static bool CLAP_ABI checkMain(const clap_host_t *h);
  static bool CLAP_ABI checkAudio(const clap_host_t *h);
  static bool CLAP_ABI requestExec(const clap_host_t *h, uint32_t numTasks);
  static void runTask(void *host, uint32_t index);

  clap_host_t host_{};
  const clap_plugin_t *plugin_ = nullptr;
  std::thread::id mainThread_;
  std::atomic<std::thread::id> audioThread_{};
  std::atomic<bool> callbackPending_{false};
  std::atomic<int64_t> callbackAsked_{0};  // processed_ when the callback was requested
  std::atomic<int64_t> processed_{0};
  std::atomic<bool> restartPending_{false};
  std::atomic<bool> activating_{false};
  std::atomic<int> latencyChanges_{0};
  std::vector<std::string> calls_;  // main thread: plug-in calls in progress
  int maxNesting_ = 0;
  std::vector<std::string> nested_;  // main thread
  std::atomic<bool> flushPending_{false};
  std::atomic<int> callbackRequests_{0};
  std::atomic<int> flushRequests_{0};
  std::atomic<int> restartRequests_{0};
  std::atomic<int> processRequests_{0};
  std::atomic<int> valueRescans_{0};
  std::atomic<Pool> pool_{Pool::NONE};
  std::unique_ptr<WorkerPool> workers_;
  // The plug-in's side of the pool, for the tasks of the current request.
  const clap_plugin_thread_pool_t *pluginPool_ = nullptr;
  // Processor time of each task of the current request (the first few).
  static constexpr uint32_t TIMED_TASKS = 16;
  double taskSeconds_[TIMED_TASKS] = {};
  double slowestTasks_ = 0;
  std::atomic<bool> inProcess_{false};
  std::atomic<int> execRequests_{0};
  std::atomic<int> tasksOffAudio_{0};
  std::atomic<int> tasksOnAudio_{0};
  mutable std::mutex mutex_;  // guards timers_, nextTimer_, violations_ and the preset records
  std::map<clap_id, uint32_t> timers_;  // id -> period in ms
  clap_id nextTimer_ = 0;
  std::vector<std::string> violations_;
  std::vector<std::string> presetsLoaded_;
  std::vector<std::string> presetErrors_;
};

}  // namespace clh
