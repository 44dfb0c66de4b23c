// Meters, gain-reduction histories and the load figure the editor shows.

#include "audio.h"

#include <condition_variable>
#include <thread>

namespace audio {
namespace {

constexpr double FS = 8000;
constexpr uint32_t INTERVAL = 133;  // FS / 60: one publication per block

size_t historySize(Driven &d) {
  const u76_probe_history_t h = d.history();
  EXPECT_EQ(h.size1, h.size2);
  return h.size1;
}

TEST_F(AudioTest, MetersPublishAndHistoriesStayBounded) {
  ASSERT_TRUE(start(FS, INTERVAL));
  set(INPUT_REF, 1);
  size_t most = 0;
  for (int k = 0; k < 620; ++k) {
    block(INTERVAL, tones(0.9, FS), 1, 1);
    most = std::max(most, historySize(*this));
  }
  EXPECT_EQ(most, 600u);  // the 601st point trims the oldest 300
  EXPECT_GE(historySize(*this), 300u);
  const u76_probe_meters_t m = meters();
  EXPECT_GT(m.grMeter1, 1.0);  // a loud tone is compressed
  EXPECT_EQ(m.grMeter2, 0.0);  // the second stage is off
  EXPECT_GT(m.outLevel, 0.0);
  EXPECT_GT(m.cpuLoad, 0.0);
  EXPECT_EQ(history().last1, m.grMeter1);
}

// While the editor holds the histories, the audio thread drops its point
// instead of waiting.
TEST_F(AudioTest, BusyHistoriesAreSkipped) {
  ASSERT_TRUE(start(FS, INTERVAL));
  block(INTERVAL, tones(0.5, FS), 1, 1);
  const size_t before = historySize(*this);
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread editor([&] {
    pr->hold_history(inst.plugin(), true);
    {
      std::unique_lock<std::mutex> lock(m);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    }
    pr->hold_history(inst.plugin(), false);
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
  EXPECT_EQ(historySize(*this), before);
  block(INTERVAL, tones(0.5, FS), 1, 1);
  EXPECT_EQ(historySize(*this), before + 1);
}

}  // namespace
}  // namespace audio
