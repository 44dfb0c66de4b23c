// Idle on silent input, and the reset after the host paused processing.

#include "audio.h"

#include <chrono>
#include <thread>

namespace audio {
namespace {

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 256;

bool allZero(const Out &o) {
  for (const auto &ch : o)
    for (double v : ch)
      if (v != 0.0) return false;
  return true;
}

TEST_F(AudioTest, TwoSecondsOfSilenceIdleAndAnyLevelResumes) {
  ASSERT_TRUE(start(FS, BLOCK));
  run(int64_t(FS / 4), BLOCK, tones(0.5, FS));
  EXPECT_GT(meters().cpuLoad, 0.0);
  int64_t silent = 0;
  while (!meters().idle && silent < int64_t(4 * FS)) {
    block(BLOCK, constant(0));
    silent += BLOCK;
  }
  const u76_probe_meters_t m = meters();
  ASSERT_TRUE(m.idle);
  EXPECT_GE(silent, int64_t(2 * FS));
  EXPECT_LE(silent, int64_t(2.5 * FS));
  EXPECT_EQ(m.cpuLoad, 0.0);
  EXPECT_EQ(m.grMeter1, 0.0);
  EXPECT_EQ(m.grMeter2, 0.0);
  EXPECT_EQ(m.outLevel, 0.0);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(allZero(block(BLOCK, constant(0))));

  // Just below the threshold stays idle; 1e-6 anywhere in a block resumes.
  const auto oneSample = [](double v) {
    return [v](uint32_t ch, int64_t i) { return ch == 0 && i % BLOCK == 100 ? v : 0.0; };
  };
  EXPECT_TRUE(allZero(block(BLOCK, oneSample(0.9e-6))));
  EXPECT_TRUE(meters().idle);
  block(BLOCK, oneSample(1e-6));
  EXPECT_FALSE(meters().idle);
  EXPECT_FALSE(allZero(run(int64_t(FS / 4), BLOCK, tones(0.5, FS))));
}

// The same input block, delivered to a fresh instance and to one that
// paused: after a long pause both start from the settled circuit.
class Pause : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(start(FS, BLOCK));
    ASSERT_TRUE(fresh.start(FS, BLOCK));
    set(INPUT_REF, 1);
    fresh.set(INPUT_REF, 1);
    run(int64_t(FS / 2), BLOCK, tones(0.9, FS));  // deep in gain reduction
  }

  // The first block the fresh instance ever sees, here and there.
  bool sameAsFresh() {
    const int64_t from = pos;
    const Out a =
        block(BLOCK, [from](uint32_t ch, int64_t i) { return tones(0.9, FS)(ch, i - from); });
    const Out b = fresh.block(BLOCK, tones(0.9, FS));
    return a == b;
  }

  // From here on the time between process calls counts, and the test waits
  // well over the shortest pause (0.2 s): a lower bound that holds on any machine.
  void pause() {
    ignorePauses = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  Driven fresh;
};

TEST_F(Pause, LongPauseStartsFromTheSettledState) {
  pause();
  EXPECT_TRUE(sameAsFresh());
}

TEST_F(Pause, NoPauseKeepsTheRunningState) { EXPECT_FALSE(sameAsFresh()); }

TEST_F(Pause, HostResetStartsFromTheSettledState) {
  inst.reset();
  EXPECT_TRUE(sameAsFresh());
}

TEST_F(Pause, RestartedProcessingStartsFromTheSettledState) {
  inst.stopProcessing();
  ASSERT_TRUE(inst.startProcessing());
  EXPECT_TRUE(sameAsFresh());
}

TEST_F(Pause, PauseWhileIdleKeepsTheRunningState) {
  while (!meters().idle) block(BLOCK, constant(0));
  pause();
  block(BLOCK, tones(0.9, FS));
  EXPECT_FALSE(meters().idle);
  EXPECT_EQ(audio().fadeDir, 0);  // a reset into these settings would fade in
}

}  // namespace
}  // namespace audio
