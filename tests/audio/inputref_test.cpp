// The automatic input reference learns the loudest peak and scales back.

#include "audio.h"

#include <cstdio>
#include <limits>
#include <string>

namespace audio {
namespace {

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 200;

TEST_F(AudioTest, AutoReferenceLearnsThePeakAndNeverLowersIt) {
  Driven fixed;
  ASSERT_TRUE(start(FS, BLOCK));
  ASSERT_TRUE(fixed.start(FS, BLOCK));
  fixed.set(INPUT_REF, 1);
  // Full scale from the first sample: the learned peak is 1, so the circuit
  // sees what it sees with the fixed reference.
  for (int k = 0; k < 10; ++k)
    ASSERT_EQ(block(BLOCK, square(1, 40)), fixed.block(BLOCK, square(1, 40)));
  EXPECT_EQ(meters().inPeak, 1.0);

  block(BLOCK, square(2, 40));
  EXPECT_EQ(meters().inPeak, 2.0);
  block(BLOCK, square(0.5, 40));
  EXPECT_EQ(meters().inPeak, 2.0);

  // What the editor's peak reset does: learning restarts at the next block.
  pr->restart_peak(inst.plugin());
  block(BLOCK, square(0.5, 40));
  EXPECT_EQ(meters().inPeak, 0.5);
  EXPECT_FALSE(meters().inPeakReset);
}

TEST_F(AudioTest, AutoReferenceIgnoresNonFiniteAndCorruptInput) {
  ASSERT_TRUE(start(FS, BLOCK));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {nan, inf, -inf}) {
    const Out o = block(BLOCK, constant(v));
    EXPECT_EQ(meters().inPeak, 0.0);
    for (double s : o[0]) ASSERT_TRUE(std::isfinite(s));
  }
  EXPECT_FALSE(meters().inClamped);
  block(BLOCK, square(0.001, 40));
  EXPECT_FLOAT_EQ(meters().inPeak, 0.001);
  for (double v : {5000.0, 1e30, -3e38}) {
    const Out o = block(BLOCK, square(v, 40));
    EXPECT_FLOAT_EQ(meters().inPeak, 0.001) << v;
    EXPECT_TRUE(meters().inClamped) << v;
    for (double s : o[0]) ASSERT_TRUE(std::isfinite(s));
  }
  // What the editor's peak reset does also clears the mark.
  pr->restart_peak(inst.plugin());
  EXPECT_FALSE(meters().inClamped);
}

// Hot float mixes run over full scale: up to +40 dBFS a peak is learned as
// it always was.
TEST_F(AudioTest, LoudPlausibleInputIsLearned) {
  ASSERT_TRUE(start(FS, BLOCK));
  for (double dbfs : {6.0, 12.0, 24.0, 40.0}) {
    const double amp = std::pow(10.0, dbfs / 20);
    block(BLOCK, square(amp, 40));
    EXPECT_FLOAT_EQ(meters().inPeak, float(amp)) << dbfs;
  }
  EXPECT_FALSE(meters().inClamped);
  block(BLOCK, square(100.001, 40));
  EXPECT_FLOAT_EQ(meters().inPeak, 100);
  EXPECT_TRUE(meters().inClamped) << "just over +40 dBFS";
}

// A fresh instance learns the peak sample by sample. Its first block starts
// quiet (-40 dBFS) and turns full scale mid-way: each quiet sample was raised
// by the little peak heard up to it and must be scaled back by that same
// peak, not by the block's final one, down to the samples still inside the
// oversampling filters when the loud part starts. So until the loud part
// leaves the filters no output sample may be louder than that of an instance
// with the fixed reference, which is where the settled peak of 1 puts it.
TEST(AutoReference, QuietStartComesOutNoLouderThanAtTheSettledPeak) {
  ASSERT_TRUE(library().ok());
  constexpr double RATE = 48000;
  constexpr uint32_t LEN = 480;
  constexpr int64_t STEP = 300;
  const Signal tone = tones(1, RATE);
  const Signal burst = [&](uint32_t ch, int64_t i) { return (i < STEP ? 0.01 : 1) * tone(ch, i); };
  for (int over : {0, 1, 2}) {
    SCOPED_TRACE(std::string("oversampling ") + N_OVER[over]);
    Driven learning, fixed;
    preset(learning, OVERSAMPLING, over);
    preset(fixed, OVERSAMPLING, over);
    preset(fixed, INPUT_REF, 1);
    ASSERT_TRUE(learning.start(RATE, LEN));
    ASSERT_TRUE(fixed.start(RATE, LEN));
    const size_t heard = size_t(STEP + latencyOf(fixed));
    const Out a = learning.block(LEN, burst), f = fixed.block(LEN, burst);
    EXPECT_GT(learning.meters().inPeak, 0.99);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      ASSERT_GT(peak(f[ch], 0, heard), 1e-4);
      const double dB = 20 * std::log10(peak(a[ch], 0, heard) / peak(f[ch], 0, heard));
      std::printf("%s, channel %u: quiet start %+.2f dB against the fixed reference\n",
                  N_OVER[over], ch, dB);
      EXPECT_LT(dB, 0.5) << "channel " << ch;
    }
  }
}

// One finite sample of 1e30 in a -6 dBFS tone: the learned peak stays that of
// the tone, the circuit goes on compressing as an instance that never saw the
// sample does, and the state saved afterwards holds the tone's peak.
TEST_F(AudioTest, OneCorruptSampleBreaksNothing) {
  Driven clean;
  ASSERT_TRUE(start(FS, BLOCK));
  ASSERT_TRUE(clean.start(FS, BLOCK));
  const Signal tone = tones(0.5, FS);
  const int64_t spikeAt = int64_t(FS) + 17;
  const Signal spiked = [&](uint32_t ch, int64_t i) { return i == spikeAt ? 1e30 : tone(ch, i); };
  const int64_t total = 4 * int64_t(FS);
  const Out hit = run(total, BLOCK, spiked), ref = clean.run(total, BLOCK, tone);
  EXPECT_FLOAT_EQ(meters().inPeak, 0.5);
  EXPECT_TRUE(meters().inClamped);
  const size_t last = size_t(total - int64_t(FS) / 2);
  for (uint32_t ch = 0; ch < 2; ++ch) {
    const double dB = 20 * std::log10(peak(hit[ch], last) / peak(ref[ch], last));
    std::printf("channel %u: %+.3f dB against the clean instance, 2.5 s after\n", ch, dB);
    EXPECT_NEAR(dB, 0, 0.1) << "channel " << ch;
  }
  EXPECT_GT(meters().grMeter1, 1) << "compressing";
  EXPECT_NEAR(meters().grMeter1, clean.meters().grMeter1, 0.1);
  std::string state;
  ASSERT_TRUE(inst.saveState(state));
  EXPECT_NE(state.find("\n999=0.5\n"), std::string::npos) << state;
}

// From exactly half way up, where the host's text names the fixed reference.
TEST_F(AudioTest, FixedReferenceLearnsNothing) {
  ASSERT_TRUE(start(FS, BLOCK));
  for (double v : {0.5, 1.0}) {
    set(INPUT_REF, v);
    block(BLOCK, square(0.7, 40));
    EXPECT_EQ(meters().inPeak, 0.0) << v;
  }
}

}  // namespace
}  // namespace audio
