#pragma once
// The instance record the core works on, and the steps its files share.

#include "params/table.h"
#include "shell/core.h"
#include "shell/tasks.h"
#include "shell/wakeup.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace u76 {
struct Amp;
struct Setting;
}  // namespace u76
namespace u76gui {
struct Gui;
}
struct Handoff;

using ParamVals = std::array<double, PARAM_COUNT>;

// One plug-in instance, as the core keeps it. Fields that several threads
// touch are sequentially consistent atomics.
struct Plugin {
  std::atomic<double> inPeak{0.0};
  std::atomic<bool> inPeakReset{false};
  // Input samples beyond law::PLAUSIBLE_PEAK were clamped since the peak learning last restarted.
  std::atomic<bool> inClamped{false};
  std::atomic<Handoff *> retired{nullptr};
  int32_t fadeLen = 0;
  int32_t fadePos = 0;
  int32_t fadeDir = 0;
  ParamVals applied{};
  bool switchFade = false;
  ParamVals pendingTarget{};
  int64_t pendingAge = 0;
  std::atomic<bool> startWorker{false};
  std::atomic<bool> rebuildPending{false};
  std::atomic<Handoff *> handoff{nullptr};
  // What the shell that made the instance does for it.
  core::Services services;
  double sampleRate = 48000;
  u76::Amp *ampL = nullptr;
  u76::Amp *ampR = nullptr;
  std::atomic<double> values[PARAM_COUNT]{};
  std::atomic<bool> dirty{true};
  std::atomic<double> cpuLoad{0.0};
  std::atomic<double> grMeter1{0.0};
  std::atomic<double> grMeter2{0.0};
  std::atomic<double> outLevel{0.0};
  int32_t meterSamples = 0;
  std::vector<float> bufL;
  std::vector<float> bufR;
  // The key from the sidechain port, per channel (audio thread; sized at activation).
  std::vector<float> keyL;
  std::vector<float> keyR;
  // The host fed the sidechain port in the latest block (written by the audio thread).
  std::atomic<bool> keyPort{false};
  // Unlinked stereo's channels, left and right, as tasks for the host's threads.
  ChannelTask tasks[2];
  // The input reference each sample of the block was normalised by, after
  // those of the samples before it that the amplifiers' filters may still
  // hold: the output scales every sample back by its own input's.
  std::vector<double> inRefs;
  double outGainTarget = 1.0;
  double outGain = -1.0;
  bool rightCopies = true;
  bool rightStale = true;
  int64_t silentSamples = 0;
  std::atomic<bool> idle{false};
  std::mutex histMutex;
  std::vector<double> grHist1;
  std::vector<double> grHist2;
  // The instance's own worker, there while it is active: it sleeps on `wake`,
  // which the audio thread posts when it asks for a rebuild or retires a record.
  std::thread worker;
  Wakeup wake;
  std::atomic<bool> workerQuit{false};
  std::mutex workerMutex;
  std::atomic<bool> workerBusy{false};
  std::atomic<bool> mainPending{false};
  std::atomic<bool> active{false};
  std::atomic<bool> resetPending{true};
  int64_t lastProcessEnd = 0;
  u76::Amp *settledAmp = nullptr;
  u76gui::Gui *gui = nullptr;
  Display *display = nullptr;
  std::mutex evMutex;
  std::recursive_mutex guiMutex;
  std::deque<core::EditorEvent> guiEvents;
  int32_t gestureParam = -1;
  double guiW = 1200;
  double guiH = 0;
  double guiScale = 0;    // the host's scale factor; 0 until it gives one
  bool guiSized = false;  // the host has set a size: no scale changes it
  std::string statusKey;
  int32_t statusTick = 0;
  std::string status;
  std::atomic<bool> cancelBuild{false};
  // Capacitor voltages of the rest state the running amplifiers last started
  // from (main thread while inactive, else audio thread).
  std::vector<double> restFrom;
  // The running amplifiers move onto settledAmp's rest state behind a fade (audio thread).
  bool moveToRest = false;
  // Background rebuilds asked for, started and adopted, for our own probe.
  std::atomic<uint64_t> rebuildRequests{0};
  std::atomic<uint64_t> rebuildStarts{0};
  std::atomic<uint64_t> adoptions{0};
  // Oversampling factor of the amplifiers activation built, whose delay the
  // latency reports; whether the main thread has asked the host to restart
  // for another factor; samples processed at another factor since the last ask
  // (audio thread).
  std::atomic<int32_t> activeFactor{1};
  std::atomic<bool> restartAsked{false};
  int64_t restartAge = 0;
  // Samples the fade-in after a switch holds the output silent (audio thread).
  int32_t fadeHold = 0;
  // The latency the host was last told of or read (main thread).
  std::atomic<uint32_t> toldLatency{0};

  // Starts the worker thread (main thread, activation); throws when it cannot.
  void startWorkerThread();
  // Stops and joins the worker and frees every record in flight (main thread).
  void joinWorker();

  // Parameter-to-circuit mapping; reads `values` and `keyPort` only.
  u76::Setting setting(int stage) const;
  ParamVals circuitVals() const;
  bool sameTarget(const u76::Amp *amp) const;
  void applyTo(u76::Amp *amp, bool immediate) const;
};

// Deletes ampL, ampR and settledAmp and clears the pointers.
void freeAmps(Plugin &p);

// Asks the shell for one call of core::idle unless one is already pending.
void ask_main(Plugin &p);

// Main thread, from the plug-in's own callbacks only: an active instance
// whose "Oversampling" no longer matches its latency asks the shell, once, to
// restart. Call it last: a host may restart the plug-in inside the request.
void askRestart(Plugin &p);
// Audio thread, once per block of n frames: while a restart is due, asks for
// a main-thread callback, and asks the host again every few seconds of audio
// until the restart comes.
void watchRestart(Plugin &p, int64_t n);

// What a state text is: a project's saved state, or a factory preset.
enum class TextKind { SAVED, PRESET };
// Sets every parameter from a state text (a NUL may be written over each line
// end). A saved state stands for the values of its time: parameters it does
// not name take the value that keeps it sounding as it did, and the learned
// input peak is taken from it. A preset is settings alone: parameters it does
// not name take their defaults, and the learned peak stays. Main thread.
void loadStateText(Plugin &p, std::string &text, TextKind kind);

// Clamps to the row's range; a value that is not a number becomes the maximum,
// subnormals and -0 become +0.
double clampParam(int id, double v);
