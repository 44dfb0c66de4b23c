// Meters, gain-reduction histories and the load figure the editor shows.

#include "audio.h"

#include <condition_variable>
#include <thread>

namespace audio {
namespace {

constexpr double FS = 8000;
constexpr uint32_t INTERVAL = 133;  // FS / 60: one publication per block

size_t historySize(Plugin &p) {
  std::lock_guard<std::mutex> lock(p.histMutex);
  EXPECT_EQ(p.grHist1.size(), p.grHist2.size());
  return p.grHist1.size();
}

TEST_F(AudioTest, MetersPublishAndHistoriesStayBounded) {
  ASSERT_TRUE(start(FS, INTERVAL));
  set(INPUT_REF, 1);
  size_t most = 0;
  for (int k = 0; k < 620; ++k) {
    block(INTERVAL, tones(0.9, FS), 1, 1);
    most = std::max(most, historySize(rec()));
  }
  EXPECT_EQ(most, 600u);  // the 601st point trims the oldest 300
  EXPECT_GE(historySize(rec()), 300u);
  EXPECT_GT(rec().grMeter1.load(), 1.0);  // a loud tone is compressed
  EXPECT_EQ(rec().grMeter2.load(), 0.0);  // the second stage is off
  EXPECT_GT(rec().outLevel.load(), 0.0);
  EXPECT_GT(rec().cpuLoad.load(), 0.0);
  {
    std::lock_guard<std::mutex> lock(rec().histMutex);
    EXPECT_EQ(rec().grHist1.back(), rec().grMeter1.load());
  }
}

// While the editor holds the histories, the audio thread drops its point
// instead of waiting.
TEST_F(AudioTest, BusyHistoriesAreSkipped) {
  ASSERT_TRUE(start(FS, INTERVAL));
  block(INTERVAL, tones(0.5, FS), 1, 1);
  const size_t before = historySize(rec());
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread editor([&] {
    std::lock_guard<std::mutex> hist(rec().histMutex);
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return held; });
  }
  block(INTERVAL, tones(0.5, FS), 1, 1);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  editor.join();
  EXPECT_EQ(historySize(rec()), before);
  block(INTERVAL, tones(0.5, FS), 1, 1);
  EXPECT_EQ(historySize(rec()), before + 1);
}

}  // namespace
}  // namespace audio
