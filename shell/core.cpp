// The instance's life without a plug-in format: creation, activation, the
// main-thread work, latency, state text and presets. The block itself is in
// core_process.cpp; the shells translate their hosts' calls into these.
#include "shell/core.h"

#include "params/laws.h"
#include "params/presets.h"
#include "shell/core_editor.h"
#include "shell/handoff.h"
#include "shell/process.h"
#include "shell/instance.h"

#include <cfloat>
#include <cmath>
#include <new>

namespace {

// The resampler's delay at the factor the active amplifiers run at; until the
// restart a change of "Oversampling" asks for, that stays the activation's.
uint32_t latencyNow(const Plugin &p) {
  const int factor = p.active ? p.activeFactor.load()
                              : law::oversamplingFactor(p.values[pid::OVERSAMPLING].load());
  return uint32_t(u76::Resampler::latencyOf(factor));
}

// Seconds of audio after which a restart still due is asked for again: a host
// may drop a request (one made from the audio thread, say) or never call back.
constexpr double RESTART_RETRY = 2;

// The last step of an activation, and only there: a host may restart the
// plug-in inside this call (deactivate, activate). The inner activation finds
// the latency told already and tells nothing, so the chain ends there.
void tellLatency(Plugin &p) {
  const uint32_t now = latencyNow(p);
  if (now == p.toldLatency) return;
  p.toldLatency = now;
  if (p.services.latencyChanged) p.services.latencyChanged(p.services.ctx);
}

bool restartDue(const Plugin &p) {
  return p.active && law::oversamplingFactor(p.values[pid::OVERSAMPLING].load()) != p.activeFactor;
}

void requestRestart(const Plugin &p) {
  if (p.services.wantRestart) p.services.wantRestart(p.services.ctx);
}

}  // namespace

double clampParam(int id, double v) {
  // Subnormals and -0 become +0 first: with denormals-are-zero in force a
  // negative subnormal compares equal to 0 and would slip under a minimum of 0.
  if (std::fabs(v) < DBL_MIN) v = 0;
  if (!(v <= PD[id].max)) v = PD[id].max;
  if (v < PD[id].min) v = PD[id].min;
  return v;
}

void askRestart(Plugin &p) {
  if (restartDue(p) && !p.restartAsked.exchange(true)) requestRestart(p);
}

void watchRestart(Plugin &p, int64_t n) {
  if (!restartDue(p)) {
    p.restartAge = 0;
    return;
  }
  if (!p.restartAsked) ask_main(p);
  p.restartAge += n;
  if (p.restartAge < int64_t(RESTART_RETRY * p.sampleRate)) return;
  // Not restarted yet: ask again, here and from the main thread.
  p.restartAge = 0;
  p.restartAsked = false;
  p.mainPending = false;
  requestRestart(p);
  ask_main(p);
}

void ask_main(Plugin &p) {
  if (!p.mainPending.exchange(true) && p.services.wantIdle) p.services.wantIdle(p.services.ctx);
}

namespace core {

Instance *create(const Services &services) {
  Plugin *p = new (std::nothrow) Plugin();
  if (!p) return nullptr;
  p->services = services;
  for (int i = 0; i < PARAM_COUNT; ++i) p->values[i] = PD[i].def;
  return p;
}

void destroy(Instance *p) {
  if (!p) return;
  p->joinWorker();
  gui_teardown(*p);
  freeAmps(*p);
  delete p;
}

bool activate(Instance &p, double sampleRate, uint32_t maxFrames) {
  // Every rate-derived time and length needs a positive finite rate.
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return false;
  p.joinWorker();
  p.sampleRate = sampleRate;
  freeAmps(p);
  try {
    p.bufL.assign(size_t(maxFrames) + 16, 0.0f);
    p.bufR.assign(size_t(maxFrames) + 16, 0.0f);
    p.keyL.assign(size_t(maxFrames) + 16, 0.0f);
    p.keyR.assign(size_t(maxFrames) + 16, 0.0f);
    p.inRefs.assign(size_t(maxFrames) + 16 + heldReferences(), 1.0);
    // At rest for the instance's own settings, saved state included, so the
    // first sample already sounds as settled.
    ParamVals target;
    p.settledAmp = settledAt(p, sampleRate, target, nullptr);
    // A switch counts as moved against what the settled circuit was built for.
    p.pendingTarget = target;
    p.activeFactor = p.settledAmp->factor();
    p.restartAsked = false;
    p.restartAge = 0;
    p.settledAmp->capVolts(p.restFrom);
    p.ampL = new u76::Amp(*p.settledAmp);
    p.ampR = new u76::Amp(*p.settledAmp);
    // Room for the histories up front, so the audio thread never grows them.
    std::lock_guard<std::mutex> lock(p.histMutex);
    p.grHist1.reserve(HIST_CAPACITY);
    p.grHist2.reserve(HIST_CAPACITY);
  } catch (...) {
    // Out of memory: stay inactive rather than let the exception reach the host.
    freeAmps(p);
    p.active = false;
    return false;
  }
  p.dirty = true;
  p.rightCopies = true;
  p.rightStale = true;
  p.silentSamples = 0;
  p.idle = false;
  p.resetPending = true;
  p.lastProcessEnd = 0;
  try {
    p.startWorkerThread();
  } catch (...) {
    // Without its worker the instance could not settle a switch: stay inactive.
    freeAmps(p);
    p.active = false;
    return false;
  }
  p.active = true;
  if (p.services.activeChanged) p.services.activeChanged(p.services.ctx);
  tellLatency(p);
  return true;
}

void deactivate(Instance &p) {
  p.active = false;
  p.joinWorker();
  freeAmps(p);
  if (p.services.activeChanged) p.services.activeChanged(p.services.ctx);
}

void reset(Instance &p) { p.resetPending = true; }

// The worker does the rebuilds and frees what the audio thread retired; this
// frees anything left and does what only the main thread may.
void idle(Instance &p) {
  p.mainPending = false;
  freeRetired(p);
  askRestart(p);
}

void set(Instance &p, const Change *changes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (changes[i].id < 0 || changes[i].id >= PARAM_COUNT) continue;
    p.values[changes[i].id] = clampParam(changes[i].id, changes[i].value);
    p.dirty = true;
  }
}

double value(const Instance &p, int id) {
  return id >= 0 && id < PARAM_COUNT ? p.values[id].load() : 0.0;
}

uint32_t latency(Instance &p) {
  p.toldLatency = latencyNow(p);
  return p.toldLatency.load();
}

Meters meters(const Instance &p) {
  return {p.grMeter1.load(), p.grMeter2.load(), p.outLevel.load()};
}

double learnedPeak(const Instance &p) { return p.inPeak.load(); }

bool loadPreset(Instance &p, int index) {
  if (index < 0 || index >= preset::COUNT) return false;
  try {
    std::string text = preset::ALL[index].state;
    loadStateText(p, text, TextKind::PRESET);
  } catch (...) {
    return false;
  }
  if (p.services.presetLoaded) p.services.presetLoaded(p.services.ctx, index);
  return true;
}

void takeEditorEvents(Instance &p, void (*push)(void *ctx, const EditorEvent &ev), void *ctx) {
  std::lock_guard<std::mutex> lock(p.evMutex);
  if (!push) {
    p.guiEvents.clear();
    return;
  }
  while (!p.guiEvents.empty()) {
    push(ctx, p.guiEvents.front());
    p.guiEvents.pop_front();
  }
}

}  // namespace core
