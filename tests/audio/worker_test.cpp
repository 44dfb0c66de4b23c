// Background rebuilds of the settled circuit and their hand-over.

#include "audio.h"

#include <chrono>
#include <thread>

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 256;
constexpr int64_t HALF_SECOND = int64_t(FS / 2);

const std::pair<Id, double> NEUTRAL[] = {{INPUT, 5}, {OUTPUT, 5}, {VAR_RATIO, 4}, {HPF_FREQ, 20}};

class Worker : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(start(FS, BLOCK));
    // Controls at the circuit's own rest settings: the amplifier settled at
    // activation already matches them, so no run is due yet.
    for (const auto &c : NEUTRAL) set(c.first, c.second);
  }

  // One block, then the host's main-thread turn; counts the worker runs started.
  void step() {
    block(BLOCK, sig, 1, 1);
    const bool asked = rec().startWorker.load();
    inst.pump();
    if (asked && !rec().startWorker.load()) ++runs;
  }

  // Samples processed until a rebuild is requested, or -1 within `limit`.
  int64_t samplesUntilRequest(int64_t limit) {
    for (int64_t done = 0; done < limit;) {
      block(BLOCK, sig, 1, 1);
      done += BLOCK;
      if (rec().startWorker.load()) return done;
      inst.pump();
    }
    return -1;
  }

  // Keeps processing, unhurried, until the settled amplifier has been replaced.
  bool untilAdopted() {
    const u76::Amp *before = rec().settledAmp;
    const auto t0 = Clock::now();
    while (rec().settledAmp == before) {
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (secondsSince(t0) > WAIT_LIMIT) return false;
    }
    return true;
  }

  // Starts a run for a new ratio; true once the worker is building.
  bool startRun(double ratio) {
    set(RATIO, ratio);
    const int64_t waited = samplesUntilRequest(2 * FS);
    EXPECT_GE(waited, HALF_SECOND);
    EXPECT_LE(waited, HALF_SECOND + 2 * BLOCK);
    const int before = runs;
    step();
    return runs == before + 1 && rec().workerBusy.load();
  }

  void expectQuiet(double seconds) {
    const int before = runs;
    for (int64_t done = 0; done < int64_t(seconds * FS); done += BLOCK) {
      step();
      ASSERT_FALSE(rec().rebuildPending.load());
    }
    EXPECT_EQ(runs, before);
  }

  const u76::Setting &settled(int stage) { return rec().settledAmp->cores[stage].setting; }

  int runs = 0;
  Signal sig = [](uint32_t, int64_t i) { return 0.3 * std::sin(2 * PI * 300 * double(i) / FS); };
};

TEST_F(Worker, NoRunWhileTheSettledCircuitMatches) { expectQuiet(1); }

TEST_F(Worker, OneRunHalfASecondAfterRatioStops) {
  ASSERT_TRUE(startRun(2));
  ASSERT_TRUE(untilAdopted());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(settled(0).ratio, 2);
  EXPECT_EQ(settled(1).ratio, 2);
  EXPECT_DOUBLE_EQ(settled(0).input, 0.5);
  expectQuiet(1);
  EXPECT_EQ(rec().retired.load(), nullptr);  // the replaced amplifier is freed

  // A reset now lands on a circuit at these very settings: no fade-in.
  inst.reset();
  step();
  EXPECT_EQ(rec().fadeDir, 0);
}

TEST_F(Worker, ControlsThatDoNotShapeTheCircuitStartNoRun) {
  const std::pair<Id, double> changes[] = {{OUTPUT_LEVEL, -6}, {DRY, 5},        {STACK, 1},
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
    ASSERT_FALSE(rec().rebuildPending.load()) << "block " << k;
  }
  const int64_t waited = samplesUntilRequest(2 * FS);
  EXPECT_GE(waited, HALF_SECOND);
  EXPECT_LE(waited, HALF_SECOND + 2 * BLOCK);
}

TEST_F(Worker, ResultThatNoLongerMatchesIsDiscarded) {
  ASSERT_TRUE(startRun(2));
  // The host stalls until the worker has delivered, then the ratio moves on.
  const auto t0 = Clock::now();
  while (rec().handoff.load() == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_LT(secondsSince(t0), WAIT_LIMIT);
  }
  const u76::Amp *before = rec().settledAmp;
  set(RATIO, 1);
  block(BLOCK, sig, 1, 1);
  EXPECT_EQ(rec().settledAmp, before);
  EXPECT_EQ(rec().handoff.load(), nullptr);
  EXPECT_NE(rec().retired.load(), nullptr);
  inst.pump();
  EXPECT_EQ(rec().retired.load(), nullptr);
  // A new request follows for the ratio now set.
  EXPECT_GE(samplesUntilRequest(2 * FS), HALF_SECOND);
}

// Deactivation stops a run early rather than waiting for its end: it takes a
// small part of what a whole run takes on the same machine at the same time.
TEST_F(Worker, DeactivatingDuringARunCancelsIt) {
  auto t0 = Clock::now();
  ASSERT_TRUE(startRun(2));
  ASSERT_TRUE(untilAdopted());
  const double wholeRun = secondsSince(t0);
  ASSERT_TRUE(startRun(1));  // the worker is building
  t0 = Clock::now();
  inst.deactivate();
  EXPECT_LT(secondsSince(t0) * 4, wholeRun);
  EXPECT_FALSE(rec().worker.joinable());
  EXPECT_FALSE(rec().workerBusy.load());
  EXPECT_EQ(rec().handoff.load(), nullptr);
  EXPECT_EQ(rec().retired.load(), nullptr);
  EXPECT_EQ(rec().settledAmp, nullptr);
  // Active again, the instance asks for the run anew.
  ASSERT_TRUE(start(FS, BLOCK));
  EXPECT_GE(samplesUntilRequest(2 * FS), HALF_SECOND);
}

double activationSeconds(Driven &d, double rate) {
  const double t0 = clh::threadCpuSeconds();
  EXPECT_TRUE(d.inst.activate(rate, 1, BLOCK));
  return clh::threadCpuSeconds() - t0;
}

// The first activation at a rate settles the circuit; every later one, in
// any instance, copies it. A settle costs far more than a copy.
TEST(Cache, InstancesAtOneRateShareTheSettledCircuit) {
  ASSERT_TRUE(library().ok());
  Driven a, b;
  const double first = activationSeconds(a, 11025);
  const double second = activationSeconds(b, 11025);
  const double again = activationSeconds(a, 11025);
  EXPECT_LT(second * 5, first);
  EXPECT_LT(again * 5, first);
}

}  // namespace
}  // namespace audio
