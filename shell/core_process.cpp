// The block: host samples through the amplifiers, with fades, the learned input
// reference, the meters and the idle state. Audio thread.
#include "model/amp.h"
#include "params/laws.h"
#include "shell/fpmode.h"
#include "shell/handoff.h"
#include "shell/process.h"
#include "shell/instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

using pid::INPUT_REF;
using pid::OUTPUT_LEVEL;

constexpr double OUT_SMOOTH_TIME = 0.02;
constexpr double SWITCH_FADE_OUT = 0.003;
constexpr double SWITCH_FADE_IN = 0.004;
constexpr double RESET_FADE_IN = 0.15;
constexpr double GAP_MIN = 0.2;  // seconds between calls that count as a pause
constexpr double PEAK_FLOOR = 0.01;
constexpr float IN_SILENCE = 1e-6f;
constexpr double OUT_SILENCE = 3e-4;
constexpr double IDLE_TIME = 2;
constexpr double METER_RATE = 60;  // meter publications per second
constexpr size_t HIST_LIMIT = HIST_CAPACITY - 1;
constexpr size_t HIST_TRIM = 300;
constexpr float CONVERGED = 1e-7f;
// At two or four times the rate each sample contracts the circuits' difference
// less, and the solver's tolerance keeps two of them up to about 2e-5 apart for
// seconds; a step this small (-80 dBFS) when the right side becomes a copy is
// far below hearing.
constexpr float CONVERGED_OVERSAMPLED = 1e-4f;
constexpr double PI = 3.141592653589793;
// Fewer frames than this stay on the audio thread. On the host's threads a
// frame takes one channel's time instead of both channels' side by side,
// about 2 us less; handing the block to sleeping workers and waiting for the
// last one took 90-160 us per request in our own host on a busy machine.
constexpr uint32_t MIN_TASK_FRAMES = 64;

void zeroOut(const core::Block &b) {
  for (uint32_t ch = 0; ch < b.out.channels; ++ch) {
    if (b.out.f32 && b.out.f32[ch])
      std::memset(b.out.f32[ch], 0, b.frames * sizeof(float));
    else if (b.out.f64 && b.out.f64[ch])
      std::memset(b.out.f64[ch], 0, b.frames * sizeof(double));
  }
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t fadeSamples(const Plugin &p, double seconds) {
  return std::max<int32_t>(1, int32_t(std::lround(seconds * p.sampleRate)));
}

double levelGain(const Plugin &p) { return std::pow(10.0, p.values[OUTPUT_LEVEL].load() / 20); }

void startFade(Plugin &p, double seconds, int32_t dir) {
  p.fadeLen = fadeSamples(p, seconds);
  p.fadePos = 0;
  p.fadeDir = dir;
}

void snapshotValues(Plugin &p) {
  for (int i = 0; i < PARAM_COUNT; ++i) p.applied[i] = p.values[i].load();
}

// Host samples until resamplers started from silence at `factor` have filled
// their histories: both ways through, a little over twice their delay.
int32_t primeLength(int factor) {
  return factor > 1 ? 2 * u76::Resampler::latencyOf(factor) + 8 : 0;
}

// Pushes the current values into the running amplifiers.
void applyValues(Plugin &p) {
  snapshotValues(p);
  p.applyTo(p.ampL, false);
  if (!p.rightStale) p.applyTo(p.ampR, false);
}

// The reference that scales back a sample normalised now.
double referenceNow(const Plugin &p) {
  if (law::fixedReference(p.values[INPUT_REF].load())) return 1;
  return std::max(PEAK_FLOOR, p.inPeak.load());
}

// After a reset the amplifiers' filters hold nothing of earlier blocks.
void restartReferences(Plugin &p) {
  std::fill_n(p.inRefs.begin(), heldReferences(), referenceNow(p));
}

void resetToSettled(Plugin &p) {
  // Taken before the circuit reads them, once `dirty` is cleared: a value the
  // main thread changes meanwhile shows as still to apply with the next block.
  p.dirty = false;
  snapshotValues(p);
  *p.ampL = *p.settledAmp;
  p.settledAmp->capVolts(p.restFrom);
  p.moveToRest = false;
  const bool same = p.sameTarget(p.settledAmp);
  p.applyTo(p.ampL, !same);
  p.switchFade = false;
  p.fadeLen = 0;
  p.fadePos = 0;
  p.fadeDir = 0;
  if (!same) startFade(p, RESET_FADE_IN, +1);
  p.silentSamples = 0;
  p.rightCopies = true;
  p.rightStale = true;
  p.idle = false;
  p.outGainTarget = levelGain(p);
  p.outGain = -1;
  restartReferences(p);
}

// Parameters that switch the circuit change behind a fade; so does the key
// when the host connects or disconnects the sidechain.
bool switchedChanged(const Plugin &p) {
  for (int id = 0; id < PARAM_COUNT; ++id)
    if (PD[id].role == Role::SWITCH && p.values[id].load() != p.applied[id]) return true;
  return p.setting(0).key != p.ampL->cores[0].setting.key;
}

// The sidechain key of this block, when the host feeds it.
bool keyFed(const core::Block &b) {
  return b.key.channels > 0 && ((b.key.f32 && b.key.f32[0]) || (b.key.f64 && b.key.f64[0]));
}

// Notes whether the host feeds the sidechain; a change is applied like a value change.
void noteKeyPort(Plugin &p, bool fed) {
  if (p.keyPort.exchange(fed) != fed) p.dirty = true;
}

void valueChanges(Plugin &p) {
  if (!p.dirty.exchange(false)) return;
  if (!p.switchFade) {
    if (p.fadeDir != 0 || p.outGain < 0 || p.idle) {
      applyValues(p);
    } else if (switchedChanged(p)) {
      p.switchFade = true;
      startFade(p, SWITCH_FADE_OUT, -1);
    } else {
      applyValues(p);
    }
  }
  p.outGainTarget = levelGain(p);
  p.silentSamples = 0;
}

// The running amplifiers onto settledAmp's rest state, keeping what they play with.
void moveRunning(Plugin &p) {
  p.ampL->takeRest(*p.settledAmp);
  if (!p.rightStale) p.ampR->takeRest(*p.settledAmp);
  p.settledAmp->capVolts(p.restFrom);
  p.moveToRest = false;
}

// A pending move happens at once when nothing is heard, else behind the
// switch fade, once no other fade runs.
void startMove(Plugin &p) {
  if (!p.moveToRest || p.switchFade || p.fadeDir != 0) return;
  if (p.idle || p.outGain < 0) {
    moveRunning(p);
    applyValues(p);
    return;
  }
  p.switchFade = true;
  startFade(p, SWITCH_FADE_OUT, -1);
}

// One channel of a host port as single-precision samples; zeros when absent.
void readChannel(const core::InPort &b, uint32_t ch, float *dst, uint32_t n) {
  if (ch < b.channels && b.f32 && b.f32[ch]) {
    std::memcpy(dst, b.f32[ch], n * sizeof(float));
  } else if (ch < b.channels && b.f64 && b.f64[ch]) {
    const double *src = b.f64[ch];
    for (uint32_t i = 0; i < n; ++i) dst[i] = float(src[i]);
  } else {
    std::memset(dst, 0, n * sizeof(float));
  }
}

void writeChannel(const core::OutPort &b, uint32_t ch, const float *src, uint32_t n) {
  if (b.f32 && b.f32[ch]) {
    std::memcpy(b.f32[ch], src, n * sizeof(float));
  } else if (b.f64 && b.f64[ch]) {
    double *dst = b.f64[ch];
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

float peakOf(const float *x, uint32_t n) {
  float peak = 0;
  for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// A finite sample beyond law::PLAUSIBLE_PEAK becomes a sample of `fullScale`
// with its sign; true when it was one.
bool clampImplausible(float &x, double fullScale) {
  if (!(std::fabs(x) > law::PLAUSIBLE_PEAK) || !std::isfinite(x)) return false;
  x = float(std::copysign(fullScale, x));
  return true;
}

// Scales the input so that the loudest peak played so far drives the circuit
// at full scale, and notes per sample the reference that scales it back: the
// peak learned up to that sample, not the block's last. A corrupt sample is
// never learned: it reaches the circuit at full scale, in both modes. The key
// is never learned from, but scaled as the input is.
void inputReference(Plugin &p, float *l, float *r, float *kl, float *kr, uint32_t n, bool stereo) {
  const bool fixed = law::fixedReference(p.values[INPUT_REF].load());
  if (!fixed && p.inPeakReset.exchange(false)) p.inPeak = 0.0;
  double peak = p.inPeak.load();
  double *refs = p.inRefs.data() + heldReferences();
  bool clamped = false;
  for (uint32_t i = 0; i < n; ++i) {
    const double fullScale = fixed ? 1 : std::max(PEAK_FLOOR, peak);
    bool corrupt = clampImplausible(l[i], fullScale);
    if (stereo && clampImplausible(r[i], fullScale)) corrupt = true;
    clamped = clamped || corrupt;
    if (kl) clampImplausible(kl[i], fullScale);
    if (kr != kl) clampImplausible(kr[i], fullScale);
    if (fixed) {
      refs[i] = 1;
      continue;
    }
    const double a = stereo ? std::max(std::fabs(l[i]), std::fabs(r[i])) : std::fabs(l[i]);
    if (!corrupt && std::isfinite(a) && a > peak) peak = a;
    refs[i] = std::max(PEAK_FLOOR, peak);
    const double gain = 1 / refs[i];
    l[i] = float(l[i] * gain);
    if (stereo) r[i] = float(r[i] * gain);
    if (kl) kl[i] = float(kl[i] * gain);
    if (kr != kl) kr[i] = float(kr[i] * gain);
  }
  if (clamped) p.inClamped = true;
  if (!fixed) p.inPeak = peak;
}

// The references of the block's last samples, for the blocks after it.
void keepReferences(Plugin &p, uint32_t n) {
  std::copy_n(p.inRefs.begin() + n, heldReferences(), p.inRefs.begin());
}

// The amplifiers' delay in host samples before and after the block's switch,
// where the running circuits may move to another oversampling factor.
struct Lags {
  int before;
  int after;
};

// The gain-reduction lines of the two channels are joined.
bool linked(const Plugin &p) { return law::on(p.applied[pid::STEREO_LINK]); }

// The key channels of a block, null when the host feeds no sidechain.
struct Keys {
  const float *l = nullptr;
  const float *r = nullptr;
};

const float *at(const float *key, uint32_t from) { return key ? key + from : nullptr; }

// Unlinked channels are independent over the whole block: on the host's
// threads, one task each, where it offers them; side by side here where not.
// What the host left undone runs here; every way gives the same output.
void runApart(Plugin &p, float *l, float *r, const Keys &key, uint32_t frames) {
  const int n = int(frames);
  if (p.services.runTasks && frames >= MIN_TASK_FRAMES) {
    p.tasks[0].arm(*p.ampL, l, key.l, n);
    p.tasks[1].arm(*p.ampR, r, key.r, n);
    p.services.runTasks(p.services.ctx, 2);
    // A task still armed is one the host did not run: it is ours again.
    const bool ownL = p.tasks[0].claim(), ownR = p.tasks[1].claim();
    if (!ownL || !ownR) {
      if (ownL) p.ampL->process(l, key.l, n);
      if (ownR) p.ampR->process(r, key.r, n);
      return;
    }
  }
  u76::processApart(*p.ampL, *p.ampR, l, r, key.l, key.r, n);
}

void runAmps(Plugin &p, float *l, float *r, const Keys &key, uint32_t from, uint32_t to,
             bool runR) {
  if (to <= from) return;
  const Keys keys{at(key.l, from), at(key.r, from)};
  const int n = int(to - from);
  if (!runR)
    p.ampL->process(l + from, keys.l, n);
  else if (linked(p))
    u76::processLinked(*p.ampL, *p.ampR, l + from, r + from, keys.l, keys.r, n);
  else
    runApart(p, l + from, r + from, keys, to - from);
}

// Runs the amplifiers over the block, switching stepped values where the
// fade-out ends. Returns the sample index of the switch, or -1.
int64_t runBlockAmps(Plugin &p, float *l, float *r, const Keys &key, uint32_t n, bool runR) {
  if (!p.switchFade) {
    runAmps(p, l, r, key, 0, n, runR);
    return -1;
  }
  const int64_t k = std::min<int64_t>(n, int64_t(p.fadeLen) - p.fadePos);
  if (k >= int64_t(n)) {
    runAmps(p, l, r, key, 0, n, runR);
    return -1;
  }
  const uint32_t split = uint32_t(std::max<int64_t>(k, 0));
  runAmps(p, l, r, key, 0, split, runR);
  p.switchFade = false;
  const int factor = p.ampL->factor();
  if (p.moveToRest) moveRunning(p);
  applyValues(p);
  // A circuit at another rate starts behind resamplers that have heard
  // nothing yet: what comes out until their histories have filled is their
  // answer to a signal starting from zero, a step. The fade-in waits for it.
  p.fadeHold = p.ampL->factor() == factor ? 0 : primeLength(p.ampL->factor());
  runAmps(p, l, r, key, split, n, runR);
  return split;
}

// Each output sample leaves the amplifiers their delay after its input went
// in, and is scaled back by the reference that input was normalised by.
void outputGain(Plugin &p, float *l, float *r, uint32_t n, bool stereo, int64_t switchAt,
                Lags lags) {
  const double c = 1 - std::exp(-1 / (OUT_SMOOTH_TIME * p.sampleRate));
  double g = p.outGain < 0 ? p.outGainTarget : p.outGain;
  const double *refs = p.inRefs.data() + heldReferences();
  int lag = lags.before;
  for (uint32_t i = 0; i < n; ++i) {
    if (int64_t(i) == switchAt) {
      startFade(p, SWITCH_FADE_IN, +1);
      p.fadePos = -p.fadeHold;
      lag = lags.after;
    }
    g += (p.outGainTarget - g) * c;
    double m = g;
    if (p.fadeDir != 0) {
      double f = 1;
      if (p.fadePos < 0) {
        f = 0;
        ++p.fadePos;
      } else if (p.fadePos < p.fadeLen) {
        f = 0.5 - 0.5 * std::cos(PI * p.fadePos / p.fadeLen);
        ++p.fadePos;
      }
      if (p.fadeDir > 0) {
        m = f * g;
        if (p.fadePos >= p.fadeLen) p.fadeDir = 0;
      } else {
        m = (1 - f) * g;
      }
    }
    const double ref = refs[int64_t(i) - lag];
    l[i] = float(l[i] * m * ref);
    if (stereo) r[i] = float(r[i] * m * ref);
  }
  p.outGain = g;
}

// Reads and clears an amplifier's meter accumulators, keeping the larger figures.
void takeMeters(u76::Amp &a, double &gr1, double &gr2, double &rms) {
  gr1 = std::max(gr1, u76::meterReduction(a.meters[0], a.restGain[0]));
  gr2 = std::max(gr2, u76::meterReduction(a.meters[1], a.restGain[1]));
  rms = std::max(rms, a.outCount > 0 ? std::sqrt(a.outSumSq / double(a.outCount)) : 0.0);
  a.meters[0] = u76::StageMeter();
  a.meters[1] = u76::StageMeter();
  a.outPeak = 0;
  a.outSumSq = 0;
  a.outCount = 0;
}

void meters(Plugin &p, uint32_t n, bool ranR) {
  p.meterSamples += int32_t(n);
  if (p.meterSamples < int32_t(p.sampleRate / METER_RATE)) return;
  p.meterSamples = 0;
  double gr1 = 0, gr2 = 0, rms = 0;
  // Linked channels share one reduction: measured over both channels' signal.
  if (ranR && linked(p)) {
    p.ampL->meters[0].add(p.ampR->meters[0]);
    p.ampL->meters[1].add(p.ampR->meters[1]);
    p.ampR->meters[0] = u76::StageMeter();
    p.ampR->meters[1] = u76::StageMeter();
  }
  takeMeters(*p.ampL, gr1, gr2, rms);
  if (ranR) takeMeters(*p.ampR, gr1, gr2, rms);
  p.grMeter1 = gr1;
  p.grMeter2 = gr2;
  p.outLevel = rms;
  // The editor copies the histories under this lock; never wait for it.
  std::unique_lock<std::mutex> lock(p.histMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  p.grHist1.push_back(gr1);
  p.grHist2.push_back(gr2);
  if (p.grHist1.size() > HIST_LIMIT) {
    p.grHist1.erase(p.grHist1.begin(), p.grHist1.begin() + HIST_TRIM);
    p.grHist2.erase(p.grHist2.begin(), p.grHist2.begin() + std::min(HIST_TRIM, p.grHist2.size()));
  }
}

void runBlock(Plugin &p, const core::Block &block) {
  if (block.changes) core::set(p, block.changes, block.changeCount);
  watchRestart(p, block.frames);
  if (!p.ampL || !p.ampR || (!block.in.f32 && !block.in.f64) ||
      (!block.out.f32 && !block.out.f64)) {
    zeroOut(block);
    return;
  }
  const uint32_t n = block.frames;
  if (n == 0) return;
  if (p.bufL.size() < n) {
    p.bufL.assign(size_t(n) + 16, 0.0f);
    p.bufR.assign(size_t(n) + 16, 0.0f);
    p.inRefs.resize(size_t(n) + 16 + heldReferences());
  }
  if (p.keyL.size() < n) {
    p.keyL.assign(size_t(n) + 16, 0.0f);
    p.keyR.assign(size_t(n) + 16, 0.0f);
  }
  const core::InPort &in = block.in;
  const core::OutPort &out = block.out;
  const bool stereo = in.channels > 1 && out.channels > 1;

  handOver(p, n);

  if (p.lastProcessEnd != 0 && !p.idle) {
    const double gap = double(nowNs() - p.lastProcessEnd) * 1e-9;
    if (gap > std::max(3.0 * n / p.sampleRate, GAP_MIN)) p.resetPending = true;
  }
  const bool keyed = keyFed(block);
  noteKeyPort(p, keyed);
  if (p.resetPending.exchange(false) && p.settledAmp) resetToSettled(p);
  valueChanges(p);
  startMove(p);

  const int64_t t0 = nowNs();
  float *l = p.bufL.data();
  float *r = p.bufR.data();
  readChannel(in, 0, l, n);
  readChannel(in, in.channels > 1 ? 1 : 0, r, n);
  // The key is read only while the sidechain drives, or is to drive, the circuit.
  float *kl = nullptr, *kr = nullptr;
  if (keyed && (law::on(p.values[pid::SIDECHAIN].load()) || p.ampL->cores[0].setting.key)) {
    const core::InPort &keyIn = block.key;
    kl = p.keyL.data();
    readChannel(keyIn, 0, kl, n);
    kr = kl;
    if (stereo && keyIn.channels > 1) {
      kr = p.keyR.data();
      readChannel(keyIn, 1, kr, n);
    }
  }

  bool runR = false;
  bool checkConverged = false;
  if (!stereo) {
    p.rightCopies = true;
    p.rightStale = true;
  } else if (std::memcmp(l, r, n * sizeof(float)) == 0 &&
             (kr == kl || std::memcmp(kl, kr, n * sizeof(float)) == 0)) {
    runR = !p.rightCopies;
    checkConverged = runR;
  } else {
    p.rightCopies = false;
    if (p.rightStale) {
      *p.ampR = *p.ampL;
      p.rightStale = false;
    }
    runR = true;
  }

  const float pIn = std::max(peakOf(l, n), peakOf(r, n));
  if (p.idle && pIn >= IN_SILENCE) {
    p.idle = false;
    p.silentSamples = 0;
  }
  if (p.idle) {
    zeroOut(block);
    return;
  }

  inputReference(p, l, r, kl, kr, n, stereo);
  const int lagBefore = p.ampL->rs.latency();
  const int64_t switchAt = runBlockAmps(p, l, r, {kl, kr}, n, runR);
  const Lags lags{lagBefore, p.ampL->rs.latency()};
  if (checkConverged) {
    const float tol = p.ampL->factor() > 1 ? CONVERGED_OVERSAMPLED : CONVERGED;
    bool same = true;
    for (uint32_t i = 0; i < n && same; ++i) same = std::fabs(l[i] - r[i]) <= tol;
    if (same) {
      p.rightCopies = true;
      p.rightStale = true;
    }
  }
  if (!runR && stereo) std::memcpy(r, l, n * sizeof(float));

  const double load = double(nowNs() - t0) * 1e-9 / (n / p.sampleRate);
  p.cpuLoad = 0.9 * p.cpuLoad.load() + 0.1 * load;

  double pOut = peakOf(l, n);
  if (stereo) pOut = std::max<double>(pOut, peakOf(r, n));

  outputGain(p, l, r, n, stereo, switchAt, lags);
  keepReferences(p, n);
  for (uint32_t ch = 0; ch < out.channels; ++ch)
    writeChannel(out, ch, ch == 1 && stereo ? r : l, n);

  meters(p, n, runR);

  if (pIn < IN_SILENCE && pOut < OUT_SILENCE && !p.workerBusy)
    p.silentSamples += n;
  else
    p.silentSamples = 0;
  if (p.silentSamples >= int64_t(IDLE_TIME * p.sampleRate) && !p.idle) {
    p.idle = true;
    p.cpuLoad = 0.0;
    p.grMeter1 = 0.0;
    p.grMeter2 = 0.0;
    p.outLevel = 0.0;
  }
}

}  // namespace

std::size_t heldReferences() { return std::size_t(u76::Resampler::latencyOf(u76::MAX_FACTOR)); }

void core::runTask(Instance &p, uint32_t index) {
  if (index < 2) p.tasks[index].runIfArmed();
}

void core::process(Instance &p, const Block &block) {
  if (block.offline) p.lastProcessEnd = 0;
  {
    FtzScope fp;
    try {
      runBlock(p, block);
    } catch (...) {
      zeroOut(block);
    }
  }
  p.lastProcessEnd = nowNs();
}
