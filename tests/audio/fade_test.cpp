// Stepped circuit switches change behind a 3 ms fade-out and a 4 ms fade-in;
// continuous controls and the second stage change without a fade.

#include "audio.h"

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr int FADE_OUT = 144;  // 3 ms
constexpr int FADE_IN = 192;   // 4 ms
constexpr int WARM = 12000;    // past the fade-in that follows the first reset

// Two instances fed the same signal; only the first one sees the change.
class Lockstep : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(start(FS, 512));
    ASSERT_TRUE(ref.start(FS, 512));
    set(INPUT_REF, 1);
    ref.set(INPUT_REF, 1);
    std::vector<double> a, b;
    both(WARM, 500, a, b);
  }

  // Runs both for `total` frames in blocks of `frames`, block by block, so
  // that neither sees a pause long enough to reset it.
  void both(int64_t total, uint32_t frames, std::vector<double> &a, std::vector<double> &b) {
    a.clear();
    b.clear();
    for (int64_t done = 0; done < total; done += frames) {
      const uint32_t n = uint32_t(std::min<int64_t>(frames, total - done));
      const std::vector<double> x = block(n, sig, 1, 1)[0];
      const std::vector<double> y = ref.block(n, sig, 1, 1)[0];
      a.insert(a.end(), x.begin(), x.end());
      b.insert(b.end(), y.begin(), y.end());
      awaitRebuild();
    }
  }

  static double rms(const std::vector<double> &x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += x[i] * x[i];
    return std::sqrt(s / double(to - from));
  }

  Driven ref;
  Signal sig = [](uint32_t, int64_t i) { return 0.5 * std::sin(2 * PI * 440 * double(i) / FS); };
};

class RatioFade : public Lockstep, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RatioFade, FadesOutSwitchesAndFadesIn) {
  set(RATIO, 3);
  std::vector<double> a, b;
  both(2400, GetParam(), a, b);
  const double top = peak(b);
  ASSERT_GT(top, 0.1);
  // Old circuit, faded out along a raised cosine.
  for (int i = 0; i < FADE_OUT; ++i) {
    const double f = 0.5 - 0.5 * std::cos(PI * i / FADE_OUT);
    ASSERT_NEAR(a[i], b[i] * (1 - f), 1e-6) << "sample " << i;
  }
  // The switch: silence, then the new circuit fades in. In blocks shorter than
  // the fade-out the rebuild for 20:1 lands within it, and the new circuit
  // starts from its rest point, where the reduction has still to build: up to
  // 1.9 times the old level.
  EXPECT_EQ(a[FADE_OUT], 0.0);
  for (int j = 1; j < FADE_IN; ++j) {
    const double f = 0.5 - 0.5 * std::cos(PI * j / FADE_IN);
    ASSERT_LE(std::fabs(a[FADE_OUT + j]), f * 2 * top + 1e-6) << "fade-in sample " << j;
  }
  EXPECT_GT(peak(a, FADE_OUT + FADE_IN, FADE_OUT + FADE_IN + 480), 0.3 * top);
}

// 144 frames end exactly where the fade-out does, so the switch falls on the
// first sample of the next block.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RatioFade, ::testing::Values(512u, 64u, 144u));

class NoFade : public Lockstep, public ::testing::WithParamInterface<std::pair<int, double>> {};

TEST_P(NoFade, AppliesAtOnce) {
  set(clap_id(GetParam().first), GetParam().second);
  std::vector<double> a, b;
  both(480, 480, a, b);
  const double ratio = rms(a, 60, 240) / rms(b, 60, 240);
  EXPECT_GT(ratio, 0.7);
  EXPECT_LT(ratio, 1.4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 0.02 * peak(b)) << "sample " << i;
  EXPECT_EQ(audio().fadeDir, 0);
  EXPECT_FALSE(audio().switchFade);
}

INSTANTIATE_TEST_SUITE_P(InputAndStack, NoFade,
                         ::testing::Values(std::make_pair(int(INPUT), 4.0),
                                           std::make_pair(int(STACK), 1.0)));

}  // namespace
}  // namespace audio
