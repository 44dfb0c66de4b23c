#pragma once
// One plug-in instance of the stress run with its own audio thread. The audio
// thread processes random blocks with random automation; the main thread may
// pause it to deactivate, reconfigure and re-activate the instance.

#include "shell/probe.h"
#include "tools/stress/checkhost.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace stress {

// Faults from every thread, kept for the report.
class Faults {
 public:
  void add(const std::string &what);
  std::vector<std::string> list() const;
  size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
  size_t count_ = 0;
};

class Lane {
 public:
  Lane(const clap_plugin_factory_t *factory, int index, uint64_t seed, Faults &faults);
  ~Lane();
  Lane(const Lane &) = delete;
  Lane &operator=(const Lane &) = delete;

  // Main thread: activates at `rate` with the given channel count and starts the audio thread.
  bool start(double rate, uint32_t channels);
  // Main thread: pauses the audio thread, re-activates (new rate and channels), resumes.
  bool reconfigure(double rate, uint32_t channels);
  // Main thread: stops the audio thread for good and deactivates.
  void finish();

  chk::Rig &rig() { return rig_; }
  double rate() const { return rate_; }
  // Seconds since the audio thread last finished a block (0 when paused).
  double stalledFor() const;

  int index;
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint64_t> samples{0};
  std::atomic<uint64_t> rebuildRequests{0};
  std::atomic<uint64_t> adoptions{0};
  std::atomic<uint64_t> nonFinite{0};
  std::atomic<double> longestBlock{0};  // seconds
  std::string longestBlockInfo;         // written by the audio thread; read after finish()
  int activations = 0;

 private:
  enum class Want { Run, Pause, Quit };
  void audioLoop();
  // Returns false when the lane is to quit.
  bool honourPause();
  void processOne();
  void addAutomation(chk::Call &c, uint32_t n);
  void fillInput(chk::Call &c, uint32_t n);
  // Adds the rebuilds requested and adopted since the last look.
  void countRebuilds();

  chk::Rig rig_;
  Faults &faults_;
  std::mt19937_64 rng_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Want want_ = Want::Run;
  bool paused_ = false;
  bool processing_ = false;
  std::atomic<int64_t> lastBlockEnd_{0};
  double rate_ = 48000;
  uint32_t channels_ = 2;
  uint64_t pos_ = 0;
  // Automation runs in phases: moving for a while, then still long enough
  // (in processed audio) for a background rebuild to be requested.
  int64_t phaseLeft_ = 0;
  bool moving_ = false;
  int signalKind_ =
      0;  // 0 tones, 1 one tone in both channels, 2 silence, 3 noise, 4 subnormal dust
  double gain_ = 1;
  // Rebuild counts of the instance when last looked at, through the plug-in's probe.
  const u76_plugin_probe_t *probe_;
  u76_probe_rebuilds_t seen_{};
};

}  // namespace stress
