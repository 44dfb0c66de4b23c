// Background rebuilds of the settled circuit and their hand-over.

#include "audio.h"

#include <chrono>
#include <thread>

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 256;
// Samples a turned knob stays still before a rebuild is asked for: about what a rebuild costs.
constexpr int64_t STILL = int64_t(FS * 0.005);

class Worker : public AudioTest {
 protected:
  // Activation settles the circuit at the instance's settings: no run is due yet.
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(start(FS, BLOCK));
  }

  // One block, then the host's main-thread turn.
  void step() {
    block(BLOCK, sig, 1, 1);
    inst.pump();
  }

  // Worker runs started since the test began.
  int runs() { return int(rebuilds().starts - startsBefore); }

  // Waits, without processing, until `done` holds.
  bool until(const std::function<bool()> &done) {
    const auto t0 = Clock::now();
    while (!done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (secondsSince(t0) > WAIT_LIMIT) return false;
    }
    return true;
  }

  // The replaced amplifiers are freed by the worker, with no main-thread turn.
  bool untilFreed() {
    return until([this] { return !rebuilds().retired; });
  }

  // Samples processed until a rebuild is requested, or -1 within `limit`.
  int64_t samplesUntilRequest(int64_t limit) {
    const uint64_t asked = rebuilds().requests;
    for (int64_t done = 0; done < limit;) {
      block(BLOCK, sig, 1, 1);
      done += BLOCK;
      if (rebuilds().requests != asked) return done;
      inst.pump();
    }
    return -1;
  }

  // Keeps processing, unhurried, until the settled amplifier has been replaced.
  bool untilAdopted() {
    const uint64_t before = rebuilds().adoptions;
    const auto t0 = Clock::now();
    while (rebuilds().adoptions == before) {
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (secondsSince(t0) > WAIT_LIMIT) return false;
    }
    return true;
  }

  // Starts a run for a new ratio, asked for in the block that sets it; true
  // once the worker has taken it up, without the host's main-thread turn.
  bool startRun(double ratio) {
    set(RATIO, ratio);
    const int before = runs();
    const int64_t waited = samplesUntilRequest(2 * FS);
    EXPECT_EQ(waited, BLOCK);
    return waited == BLOCK && until([&] { return runs() == before + 1; });
  }

  void expectQuiet(double seconds) {
    const int before = runs();
    for (int64_t done = 0; done < int64_t(seconds * FS); done += BLOCK) {
      step();
      ASSERT_FALSE(rebuilds().pending);
    }
    EXPECT_EQ(runs(), before);
  }

  u76_probe_setting_t settled(int stage) { return setting(U76_PROBE_SETTLED, stage); }

  const uint64_t startsBefore = rebuilds().starts;
  Signal sig = [](uint32_t, int64_t i) { return 0.3 * std::sin(2 * PI * 300 * double(i) / FS); };
};

TEST_F(Worker, NoRunWhileTheSettledCircuitMatches) { expectQuiet(1); }

TEST_F(Worker, OneRunAtOnceAfterARatioSwitch) {
  ASSERT_TRUE(startRun(2));
  ASSERT_TRUE(untilAdopted());
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(settled(0).ratio, 2);
  EXPECT_EQ(settled(1).ratio, 2);
  EXPECT_DOUBLE_EQ(settled(0).input, 0.2);  // the default Input, 2 of 10
  expectQuiet(1);
  EXPECT_TRUE(untilFreed());  // the replaced amplifier

  // A reset now lands on a circuit at these very settings: no fade-in.
  inst.reset();
  step();
  EXPECT_EQ(audio().fadeDir, 0);
}

TEST_F(Worker, ControlsThatDoNotShapeTheCircuitStartNoRun) {
  const std::pair<Id, double> changes[] = {{OUTPUT_LEVEL, -6},  {DRY, 5},       {STACK, 1},
                                           {INPUT_LEVEL, 1000}, {INPUT_REF, 1}, {METER, 2}};
  for (const auto &c : changes) {
    SCOPED_TRACE(c.first);
    set(c.first, c.second);
    expectQuiet(0.5);
  }
}

TEST_F(Worker, MovingControlStartsNoRunUntilStill) {
  for (int k = 0; k < int(FS) / int(BLOCK); ++k) {
    set(RELEASE, 2 + 0.01 * k);
    step();
    ASSERT_FALSE(rebuilds().pending) << "block " << k;
  }
  const int64_t waited = samplesUntilRequest(2 * FS);
  EXPECT_GE(waited, STILL);
  EXPECT_LE(waited, STILL + BLOCK);
}

// A knob turned in steps with pauses longer than the stillness between them:
// rebuilds are asked for on the way, but never a second one while the first
// is asked for, building or waiting to be taken.
TEST_F(Worker, KnobMovedInStepsKeepsOneRunAtATime) {
  set(RATIO, 5);
  ASSERT_TRUE(untilAdopted());
  uint64_t asked = 0;
  for (int k = 0; k < 4 * int(FS) / int(BLOCK); ++k) {
    if (k % 2 == 0) set(VAR_RATIO, 4 + 0.1 * k);
    const u76_probe_rebuilds_t before = rebuilds();
    step();
    const u76_probe_rebuilds_t after = rebuilds();
    if (after.requests != before.requests) {
      ASSERT_EQ(after.requests, before.requests + 1) << "block " << k;
      ASSERT_FALSE(before.pending || before.busy) << "block " << k;
      ++asked;
    }
    ASSERT_LE(after.requests, after.starts + 1) << "block " << k;
  }
  EXPECT_GT(asked, 1u) << "the pauses are long enough to ask on the way";
}

TEST_F(Worker, ResultThatNoLongerMatchesIsDiscarded) {
  ASSERT_TRUE(startRun(2));
  // The host stalls until the worker has delivered, then the ratio moves on.
  ASSERT_TRUE(until([this] { return rebuilds().delivered; }));
  const uint64_t before = rebuilds().adoptions;
  set(RATIO, 1);
  block(BLOCK, sig, 1, 1);
  EXPECT_EQ(rebuilds().adoptions, before);
  EXPECT_FALSE(rebuilds().delivered);
  EXPECT_TRUE(untilFreed());
  // A new request follows at once for the ratio now set.
  EXPECT_EQ(samplesUntilRequest(2 * FS), BLOCK);
}

// The ratio moves on while the run for the one before is under way: that run
// is cancelled (or, ended already, discarded), and the next one, for the ratio
// now set, runs to its end and is adopted.
TEST_F(Worker, RunForARatioLeftGivesWayToTheRatioNowSet) {
  ASSERT_TRUE(startRun(2));
  set(RATIO, 3);
  ASSERT_TRUE(untilAdopted());
  EXPECT_EQ(settled(0).ratio, 3);
  EXPECT_EQ(settled(1).ratio, 3);
  expectQuiet(1);
}

// Deactivation stops a run early rather than waiting for its end: it takes a
// small part of what a whole run takes on the same machine at the same time.
TEST_F(Worker, DeactivatingDuringARunCancelsIt) {
  ASSERT_TRUE(startRun(1));
  ASSERT_TRUE(untilAdopted());
  ASSERT_TRUE(startRun(2));  // the worker is building
  inst.deactivate();
  EXPECT_FALSE(pr->worker_thread(inst.plugin()));
  const u76_probe_rebuilds_t r = rebuilds();
  EXPECT_FALSE(r.busy);
  EXPECT_FALSE(r.delivered);
  EXPECT_FALSE(r.retired);
  u76_probe_setting_t s{};
  EXPECT_FALSE(setting(U76_PROBE_SETTLED, 0, s));  // no settled amplifier
  // Active again, the instance is settled at the ratio it was left at.
  ASSERT_TRUE(start(FS, BLOCK));
  EXPECT_EQ(settled(0).ratio, 2);
  expectQuiet(1);
}

}  // namespace
}  // namespace audio
