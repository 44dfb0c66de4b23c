#include "shell/handoff.h"

#include "params/laws.h"
#include "shell/fpmode.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex g_protoM;

// Seconds a turned knob must stay still before a rebuild is asked for: about
// what a rebuild costs (2 to 5 ms), so a knob that stops is rebuilt for at
// once, while one that keeps moving is not (and one run at a time keeps
// rebuilds from piling up behind it).
constexpr double STILL_TIME = 0.005;
// Capacitor voltage shift between two rest points, volts, that warrants moving
// the running amplifiers: ratios shift them by tenths of a volt to volts, the
// other controls by under a millivolt.
constexpr double REST_SHIFT = 0.02;

bool equalVals(const ParamVals &a, const ParamVals &b) {
  for (int i = 0; i < PARAM_COUNT; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// A switch is not turned through other settings on its way: what it was set
// to is what the circuit needs.
bool switchMoved(const ParamVals &a, const ParamVals &b) {
  for (int i = 0; i < PARAM_COUNT; ++i)
    if (PD[i].role == Role::SWITCH && !(a[i] == b[i])) return true;
  return false;
}

void freeList(Handoff *rec) {
  while (rec) {
    Handoff *next = rec->next;
    delete rec;
    rec = next;
  }
}

// Builds a settled amplifier at the current controls and posts it to the
// mailbox; true when it did. A failed or cancelled build posts nothing.
bool buildSettled(Plugin &p, double rate) {
  u76::Amp *amp = nullptr;
  try {
    ParamVals target;
    amp = settledAt(p, rate, target, &p.cancelBuild);
    if (!amp) return false;
    if (p.cancelBuild) {
      delete amp;
      return false;
    }
    Handoff *rec = new Handoff;
    rec->target = target;
    rec->amp = amp;
    p.workerBusy = false;
    // A record the audio thread never took is stale now.
    delete p.handoff.exchange(rec);
    return true;
  } catch (...) {
    delete amp;
    return false;
  }
}

// The worker's life: wakes when the audio thread posts, frees what it
// retired, and builds when a rebuild is asked for. A delivered record keeps
// the request pending until the audio thread takes it, so that no second
// request can slip in between.
void workerLoop(Plugin *p, double rate) {
  for (;;) {
    p->wake.wait();
    freeList(p->retired.exchange(nullptr));
    if (p->workerQuit) return;
    if (!p->startWorker.exchange(false)) continue;
    p->workerBusy = true;
    ++p->rebuildStarts;
    bool delivered;
    {
      FtzScope fp;
      delivered = buildSettled(*p, rate);
    }
    if (!delivered) {
      p->workerBusy = false;
      p->rebuildPending = false;
    }
  }
}

void retire(Plugin &p, Handoff *rec) {
  Handoff *head = p.retired.load();
  do {
    rec->next = head;
  } while (!p.retired.compare_exchange_weak(head, rec));
}

}  // namespace

u76::Amp *newAmp(double sampleRate, const std::atomic<bool> *cancel) {
  static std::map<double, std::unique_ptr<u76::Amp>> cache;
  {
    std::lock_guard<std::mutex> lock(g_protoM);
    auto it = cache.find(sampleRate);
    if (it != cache.end()) return new u76::Amp(*it->second);
  }
  auto built = std::make_unique<u76::Amp>();
  {
    FtzScope fp;
    if (!u76::settleAmp(*built, sampleRate, cancel)) return nullptr;
  }
  if (cancel && *cancel) return nullptr;
  std::unique_ptr<u76::Amp> duplicate;  // freed after the lock is released
  std::lock_guard<std::mutex> lock(g_protoM);
  std::unique_ptr<u76::Amp> &slot = cache[sampleRate];
  if (slot)
    duplicate = std::move(built);
  else
    slot = std::move(built);
  return new u76::Amp(*slot);
}

u76::Amp *settledAt(Plugin &p, double sampleRate, ParamVals &target,
                    const std::atomic<bool> *cancel) {
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  if (cancelled()) return nullptr;
  // The circuit runs at the oversampled rate; the cache keeps one amplifier per circuit rate.
  const int factor = law::oversamplingFactor(p.values[pid::OVERSAMPLING].load());
  std::unique_ptr<u76::Amp> amp(newAmp(sampleRate * factor, cancel));
  if (!amp) return nullptr;
  amp->oversample(factor);
  target = p.circuitVals();
  if (p.sameTarget(amp.get())) return amp.release();
  FtzScope fp;
  // Looked at before each step: a cancelled build stops within the step under way.
  if (!cancelled()) p.applyTo(amp.get(), true);
  for (int k = 0; k < 2 && !cancelled(); ++k) {
    amp->cores[k].settleFast(cancel);
    if (!cancelled()) amp->finishStage(k, cancel);
  }
  return cancelled() ? nullptr : amp.release();
}

void freeAmps(Plugin &p) {
  delete p.ampL;
  delete p.ampR;
  delete p.settledAmp;
  p.ampL = nullptr;
  p.ampR = nullptr;
  p.settledAmp = nullptr;
}

void Plugin::startWorkerThread() {
  std::lock_guard<std::mutex> lock(workerMutex);
  workerQuit = false;
  worker = std::thread(workerLoop, this, sampleRate);
}

void Plugin::joinWorker() {
  std::lock_guard<std::mutex> lock(workerMutex);
  cancelBuild = true;
  workerQuit = true;
  if (worker.joinable()) {
    wake.post();
    worker.join();
  }
  cancelBuild = false;
  workerQuit = false;
  workerBusy = false;
  freeList(retired.exchange(nullptr));
  switchFade = false;
  fadeLen = 0;
  fadePos = 0;
  fadeDir = 0;
  fadeHold = 0;
  delete handoff.exchange(nullptr);
  startWorker = false;
  rebuildPending = false;
  pendingAge = 0;
}

void freeRetired(Plugin &p) { freeList(p.retired.exchange(nullptr)); }

void handOver(Plugin &p, int64_t n) {
  if (Handoff *rec = p.handoff.exchange(nullptr)) {
    if (equalVals(rec->target, p.circuitVals())) {
      std::swap(rec->amp, p.settledAmp);
      // The meters measure against the small-signal gain at these settings.
      p.ampL->takeGains(*p.settledAmp);
      p.ampR->takeGains(*p.settledAmp);
      // Running amplifiers that started from a rest point this far away would
      // creep to the new one for seconds (a ratio moves the detector's bias by
      // volts): move them onto it. One at another rate replaces their circuits.
      if (p.settledAmp->capShift(p.restFrom) > REST_SHIFT ||
          p.settledAmp->factor() != p.ampL->factor())
        p.moveToRest = true;
      ++p.adoptions;
    }
    retire(p, rec);
    p.rebuildPending = false;
    p.workerBusy = false;
    p.wake.post();
    return;
  }
  if (!p.settledAmp) return;
  if (p.workerBusy || p.rebuildPending) {
    // A build for values that have moved on since it was asked for would be
    // discarded on delivery: stopped now, it frees the worker for the values
    // now set (or for nothing, when they are the settled circuit's again).
    if (!equalVals(p.circuitVals(), p.pendingTarget)) p.cancelBuild = true;
    return;
  }
  const ParamVals cv = p.circuitVals();
  if (p.sameTarget(p.settledAmp)) return;
  const bool switched = switchMoved(cv, p.pendingTarget);
  if (!equalVals(cv, p.pendingTarget)) {
    p.pendingTarget = cv;
    p.pendingAge = 0;
    if (!switched) return;
  } else {
    p.pendingAge += n;
  }
  if (switched || p.pendingAge >= int64_t(STILL_TIME * p.sampleRate)) {
    p.pendingAge = 0;
    p.cancelBuild = false;
    p.rebuildPending = true;
    p.startWorker = true;
    ++p.rebuildRequests;
    p.wake.post();
  }
}
