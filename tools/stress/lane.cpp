/*
 * Runs one plug-in instance on its own audio thread, and lets the main thread pause, reconfigure
 * and stop it through one mutex, a condition variable and the want_ and paused_ flags. The audio
 * thread alternates between honourPause, which starts and stops processing around pauses, and
 * processOne, which builds a random block, fills it with one of five signals, adds automation
 * during moving phases, runs and checks the call, and records timing and rebuild counts. Faults
 * gathers messages from every thread under its own lock.
 */
#include "tools/stress/lane.h"

#include "shell/clap12.h"
#include "shell/probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace stress {

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Faults::add(const std::string &what) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  // Every fault is counted, but only the first 50 messages are kept, so the report stays bounded
  // on long runs.
  if (list_.size() < 50) list_.push_back(what);
}

std::vector<std::string> Faults::list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_;
}

size_t Faults::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// probe_ is looked up from rig_, which works because rig_ is declared, and so built, before
// probe_; the instance uses the factory's first descriptor.
Lane::Lane(const clap_plugin_factory_t *factory, int index, uint64_t seed, Faults &faults)
    : index(index),
      rig_(factory, factory ? factory->get_plugin_descriptor(factory, 0)->id : ""),
      faults_(faults),
      rng_(seed),
      probe_(rig_.ok() ? rig_.ext<u76_plugin_probe_t>(U76_EXT_PROBE) : nullptr) {}

Lane::~Lane() { finish(); }

bool Lane::start(double rate, uint32_t channels) {
  if (!rig_.ok()) return false;
  // A missing probe is recorded as a fault, but the lane still runs; its rebuild counts then stay
  // at zero.
  if (!probe_) faults_.add("lane " + std::to_string(index) + ": the plug-in offers no probe");
  rate_ = rate;
  channels_ = channels;
  // Called before the thread exists, so reconfigure skips the pause handshake and activates
  // directly.
  if (!reconfigure(rate, channels)) return false;
  thread_ = std::thread(&Lane::audioLoop, this);
  return true;
}

bool Lane::reconfigure(double rate, uint32_t channels) {
  std::unique_lock<std::mutex> lock(mutex_);
  // While the audio thread exists, it is asked to pause, and the lock is released only while
  // waiting until honourPause has stopped processing and set paused_.
  if (thread_.joinable()) {
    want_ = Want::Pause;
    cv_.notify_all();
    cv_.wait(lock, [this] { return paused_; });
  }
  rig_.deactivate();
  auto cap = rig_.ext<clap_plugin_configurable_audio_ports_t>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
  if (cap) {
    // Requests the same channel count on input port 0 and output port 0.
    const clap_audio_port_configuration_request_t req[2] = {{true, 0, channels, nullptr, nullptr},
                                                            {false, 0, channels, nullptr, nullptr}};
    if (!cap->apply_configuration(rig_.plugin(), req, 2))
      faults_.add("lane " + std::to_string(index) + ": port configuration refused");
  }
  // The maximum of 4096 frames matches the largest block processOne makes (1 + rng % 4096).
  const bool ok = rig_.activate(rate, 1, 4096);
  if (!ok)
    faults_.add("lane " + std::to_string(index) + ": activation at " + std::to_string(rate) +
                " failed");
  ++activations;
  rate_ = rate;
  channels_ = channels;
  // Releases the audio thread from its wait in honourPause; on the first call from start, nothing
  // is waiting yet.
  want_ = Want::Run;
  cv_.notify_all();
  return ok;
}

// Runs once from main and again from the destructor; the second time the thread is already joined,
// so only the deactivation repeats.
void Lane::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    want_ = Want::Quit;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  rig_.deactivate();
}

double Lane::stalledFor() const {
  const int64_t last = lastBlockEnd_;
  // lastBlockEnd_ is zero before the first block and while paused, so a lane that is paused or not
  // yet running never counts as stalled.
  return last == 0 ? 0 : double(nowNs() - last) * 1e-9;
}

bool Lane::honourPause() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fast path: running and already processing. Otherwise processing stops, paused_ is announced,
  // and the thread waits until want_ leaves Pause; on the first call want_ is already Run, so the
  // wait passes at once.
  if (want_ == Want::Run && processing_) return true;
  if (processing_) {
    rig_.stopProcessing();
    processing_ = false;
  }
  lastBlockEnd_ = 0;
  paused_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return want_ != Want::Pause; });
  paused_ = false;
  if (want_ == Want::Quit) return false;
  // A start_processing failure is only recorded; processing_ is still set, so the next pause calls
  // stopProcessing as usual.
  if (!rig_.startProcessing())
    faults_.add("lane " + std::to_string(index) + ": start_processing failed");
  processing_ = true;
  return true;
}

void Lane::audioLoop() {
  while (honourPause()) processOne();
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets paused_ after quitting as well, which releases any reconfigure still waiting for the
  // pause.
  paused_ = true;
  cv_.notify_all();
}

void Lane::fillInput(chk::Call &c, uint32_t n) {
  for (uint32_t ch = 0; ch < c.in.channels(); ++ch)
    for (uint32_t i = 0; i < n; ++i) {
      // Time comes from the running sample position, so each signal continues across blocks
      // without a jump.
      const double t = double(pos_ + i) / rate_;
      double v = 0;
      switch (signalKind_) {
        case 0:  // tones under a moving envelope, channels apart
          v = gain_ * std::sin(2 * M_PI * (ch ? 211.0 : 317.0) * t) *
              (0.3 + 0.7 * std::fabs(std::sin(2.3 * t)));
          break;
        case 1:  // the same in both channels
          v = gain_ * std::sin(2 * M_PI * 440.0 * t);
          break;
        case 2:  // digital silence, long enough to go idle
          break;
        case 3:  // noise
          // Takes the top 53 bits of a draw as a fraction in [0, 1), centred to [-0.5, 0.5) before
          // the gain.
          v = gain_ * (double(rng_() >> 11) / double(1ull << 53) - 0.5);
          break;
        default:  // subnormal dust
          // These values lie below the smallest normal 32-bit float; the gain is not applied to
          // them.
          v = (i % 2 ? 1e-40 : -1e-40) * (1 + ch);
      }
      c.in.set(ch, i, v);
    }
}

void Lane::addAutomation(chk::Call &c, uint32_t n) {
  auto params = rig_.params();
  const uint32_t count = params->count(rig_.plugin());
  std::vector<std::pair<uint32_t, clap_id>> events;
  // One block in 50 sets every parameter once; otherwise 0 to 3 events go to random ids, and the
  // same id may repeat.
  const bool all = rng_() % 50 == 0;
  const uint32_t k = all ? count : uint32_t(rng_() % 4);
  for (uint32_t j = 0; j < k; ++j)
    events.push_back({uint32_t(rng_() % n), all ? j : clap_id(rng_() % count)});
  // Sorting puts the pairs in order by frame, then by id, so the events enter the list in time
  // order.
  std::sort(events.begin(), events.end());
  for (const auto &e : events) {
    clap_param_info_t info{};
    params->get_info(rig_.plugin(), e.second, &info);
    // Values are drawn within the parameter's range and rounded for stepped parameters.
    double v = std::uniform_real_distribution<double>(info.min_value, info.max_value)(rng_);
    if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
    if (rng_() % 100 == 0) v = rng_() % 2 ? 1e9 : -1e9;  // out of range now and then
    c.events.paramValue(e.second, v, e.first);
  }
}

void Lane::countRebuilds() {
  if (!probe_) return;
  u76_probe_rebuilds_t r{};
  probe_->rebuilds(rig_.plugin(), &r);
  // Adds only the difference since the last reading; seen_ starts zeroed, so the first reading
  // counts everything since the instance was created.
  rebuildRequests += r.requests - seen_.requests;
  adoptions += r.adoptions - seen_.adoptions;
  seen_ = r;
}

void Lane::processOne() {
  // When a phase ends, moving and still alternate: a moving phase lasts 0.05 to 1.049 s and a
  // still one 0.6 to 4.599 s, counted in samples at the current rate, e.g. 1 s at 48000 Hz is
  // 48000 samples.
  if (phaseLeft_ <= 0) {
    moving_ = !moving_;
    // Still phases outlast the wait before a rebuild is requested and the run itself.
    const double seconds =
        moving_ ? 0.05 + double(rng_() % 1000) / 1000 : 0.6 + double(rng_() % 4000) / 1000;
    phaseLeft_ = int64_t(seconds * rate_);
    // Signal 0 is taken 6 times in 10, otherwise a uniform pick among 0 to 4, so tones come up 68
    // % of the time.
    signalKind_ = int(rng_() % 10 < 6 ? 0 : rng_() % 5);
    gain_ = std::pow(10.0, -2.0 + double(rng_() % 1000) / 400);  // 0.01 .. 3.2
  }
  // One block in eight is 1 to 16 frames long; the rest are 1 to 4096.
  const uint32_t n = rng_() % 8 == 0 ? uint32_t(1 + rng_() % 16) : uint32_t(1 + rng_() % 4096);
  const bool mixed = rng_() % 5 == 0;  // mono in, stereo out or the reverse
  // With channels_ at 1 or 2, 3 - channels_ gives the other count.
  const uint32_t inCh = mixed ? 3 - channels_ : channels_;
  // In-place processing is chosen only when the input and output channel counts match.
  const bool inPlace = !mixed && rng_() % 3 == 0;
  // One call in four uses 64-bit sample buffers.
  chk::Call c(inCh, channels_, n, rng_() % 4 == 0, inPlace);
  fillInput(c, n);
  if (moving_) addAutomation(c, n);

  const int64_t t0 = nowNs();
  const std::string fault = c.run(rig_);
  const int64_t t1 = nowNs();
  lastBlockEnd_ = t1;
  if (!fault.empty()) {
    faults_.add("lane " + std::to_string(index) + " at " + std::to_string(rate_) +
                " Hz, block of " + std::to_string(n) + ": " + fault);
    // Non-finite output is recognised by that word in the fault text from the check.
    if (fault.find("non-finite") != std::string::npos) ++nonFinite;
  }
  if (double(t1 - t0) * 1e-9 > longestBlock) {
    longestBlock = double(t1 - t0) * 1e-9;
    // Only the audio thread writes this string, which is why it is read only after finish.
    longestBlockInfo = std::to_string(n) + " frames at " + std::to_string(int(rate_)) + " Hz, " +
                       std::to_string(c.events.size()) + " events, signal " +
                       std::to_string(signalKind_) + " at gain " + std::to_string(gain_) +
                       ", block " + std::to_string(blocks.load()) + " since start";
  }

  countRebuilds();
  ++blocks;
  samples += n;
  pos_ += n;
  phaseLeft_ -= n;
}

}  // namespace stress
