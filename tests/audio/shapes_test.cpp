// Buffer shapes and formats: channel layouts, 32/64-bit, odd block lengths.

#include "audio.h"

#include <xmmintrin.h>

namespace audio {
namespace {

constexpr double FS = 8000;

struct Shape {
  uint32_t in, out;
  friend void PrintTo(const Shape &s, std::ostream *os) {
    *os << s.in << " in, " << s.out << " out";
  }
};

class Shapes : public AudioTest, public ::testing::WithParamInterface<Shape> {};

// Every layout processes sound: finite, not silent, and for stereo the two
// different inputs give different outputs.
TEST_P(Shapes, ProcessesEveryLayout) {
  const Shape s = GetParam();
  ASSERT_TRUE(start(FS, 256));
  set(INPUT_REF, 1);
  const Out out = run(int64_t(FS / 4), 256, tones(0.5, FS), s.in, s.out);
  for (uint32_t ch = 0; ch < s.out; ++ch) {
    for (double v : out[ch]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(peak(out[ch], out[ch].size() / 2), 0.05) << "channel " << ch;
  }
  if (s.out == 2 && s.in == 2) {
    EXPECT_NE(out[0], out[1]);
  }
  if (s.out == 2 && s.in == 1) {
    // Mono in, stereo out: both outputs carry the processed left channel.
    EXPECT_EQ(out[0], out[1]);
    EXPECT_TRUE(audio().rightCopies);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Shapes,
                         ::testing::Values(Shape{1, 1}, Shape{2, 2}, Shape{1, 2}, Shape{2, 1}),
                         [](const auto &info) {
                           return std::to_string(info.param.in) + "in" +
                                  std::to_string(info.param.out) + "out";
                         });

// 64-bit buffers are converted to single precision on the way in, so both
// formats give the same samples.
TEST_F(AudioTest, SixtyFourBitBuffersMatchThirtyTwoBit) {
  Driven other;
  ASSERT_TRUE(start(FS, 128));
  ASSERT_TRUE(other.start(FS, 128));
  set(INPUT_REF, 1);
  other.set(INPUT_REF, 1);
  const Signal sig = tones(0.7, FS);
  for (int k = 0; k < 20; ++k) {
    const Out a = block(128, sig, 2, 2, false);
    const Out b = other.block(128, sig, 2, 2, true);
    ASSERT_EQ(a, b) << "block " << k;
  }
}

// Splitting a run differently changes nothing: a block longer than the
// activation's maximum grows the buffers, and empty blocks leave no trace.
TEST_F(AudioTest, BlockLengthsDoNotChangeTheSound) {
  Driven other;
  ASSERT_TRUE(start(FS, 64));
  ASSERT_TRUE(other.start(FS, 64));
  set(INPUT_REF, 1);
  other.set(INPUT_REF, 1);
  const Signal sig = tones(0.8, FS);
  const Out a = run(3000, 64, sig, 1, 1);
  Out b(1);
  for (uint32_t n : {1000u, 0u, 1u, 0u, 1999u}) {
    const Out o = other.block(n, sig, 1, 1);
    b[0].insert(b[0].end(), o[0].begin(), o[0].end());
  }
  EXPECT_EQ(a[0], b[0]);
  EXPECT_GT(peak(a[0], 1000), 0.05);
}

// Identical stereo channels: once both amplifiers agree, the right one stops
// and its output is a copy; different channels bring it back from the left state.
TEST_F(AudioTest, IdenticalChannelsSwitchTheRightAmplifierOff) {
  ASSERT_TRUE(start(FS, 256));
  set(INPUT_REF, 1);
  const Signal mono = [](uint32_t, int64_t i) {
    return 0.6 * std::sin(2 * PI * 440 * double(i) / FS);
  };
  Out o = block(256, mono);
  EXPECT_TRUE(audio().rightCopies);
  EXPECT_EQ(o[0], o[1]);
  o = block(256, tones(0.6, FS));
  EXPECT_FALSE(audio().rightCopies);
  EXPECT_FALSE(audio().rightStale);
  EXPECT_NE(o[0], o[1]);
  // Back to identical input: both run until they agree, then the right stops.
  for (int k = 0; k < 200 && !audio().rightCopies; ++k) o = block(256, mono);
  EXPECT_TRUE(audio().rightCopies);
  o = block(256, mono);
  EXPECT_EQ(o[0], o[1]);
}

// Flush-to-zero is the plug-in's own business for the length of the call:
// whatever mode the host runs in is back when process returns.
TEST_F(AudioTest, ProcessRestoresTheHostsFloatingPointMode) {
  ASSERT_TRUE(start(FS, 64));
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {saved & ~0x8040u, saved | 0x8040u}) {
    _mm_setcsr(mode);
    block(64, tones(0.5, FS));
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, mode & ~0x3Fu);  // exception flags aside
  }
}

}  // namespace
}  // namespace audio
