// Processing as hosts drive it: buffer layouts, sample formats, awkward input,
// block sizes, resets and re-activation. Every call is checked for non-finite
// or subnormal output, writes outside the output buffers and changes to the input.

#include "rig.h"

#include <cfloat>
#include <random>

namespace {

constexpr double RATE = 48000;

// A host buffer arrangement: input and output channel counts, 64-bit rather than 32-bit samples,
// and whether the output shares the input buffers.
struct Layout {
  uint32_t in, out;
  bool is64, inPlace;
};

std::ostream &operator<<(std::ostream &os, const Layout &l) {
  return os << l.in << " in, " << l.out << " out, " << (l.is64 ? 64 : 32) << " bit"
            << (l.inPlace ? ", in place" : "");
}

// The in-place entries all have equal input and output channel counts.
const Layout LAYOUTS[] = {
    {2, 2, false, false}, {2, 2, false, true},  {1, 1, false, false}, {1, 1, false, true},
    {1, 2, false, false}, {2, 1, false, false}, {2, 2, true, false},  {2, 2, true, true},
    {1, 1, true, false},  {1, 2, true, false},
};

class Processing : public Conformance {
 protected:
  void SetUp() override {
    Conformance::SetUp();
    // A maximum of 16384 frames covers every block below except the deliberately oversized ones.
    ASSERT_TRUE(rig.activate(RATE, 1, 16384));
    ASSERT_TRUE(rig.startProcessing());
  }
};

TEST_F(Processing, EveryLayoutAndFormatStaysClean) {
  for (const Layout &l : LAYOUTS) {
    SCOPED_TRACE(testing::Message() << l);
    // Resetting before each layout and restarting pos gives every layout the same fresh start.
    rig.reset();
    uint64_t pos = 0;
    for (int k = 0; k < 20; ++k) {
      chk::Call c(l.in, l.out, 512, l.is64, l.inPlace);
      fillSignal(c.in, pos, RATE);
      ASSERT_EQ(c.run(rig), "") << "block " << k;
      pos += 512;
    }
  }
}

// Subnormal input must neither come out subnormal nor make processing stall.
TEST_F(Processing, SubnormalInputGivesCleanOutput) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64 bit" : "32 bit");
    // Dividing the smallest normal value of the matching format by 1024 yields a subnormal in that
    // format.
    const double tiny = is64 ? DBL_MIN / 1024 : double(FLT_MIN / 1024);
    for (int k = 0; k < 10; ++k) {
      chk::Call c(2, 2, 1024, is64);
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < 1024; ++i) c.in.set(ch, i, (i % 2 ? tiny : -tiny) * (1 + i % 7));
      ASSERT_EQ(c.run(rig), "") << "block " << k;
    }
    // A decaying signal walks down through the subnormal range.
    double v = 0.5;
    for (int k = 0; k < 10; ++k) {
      chk::Call c(2, 2, 1024, is64);
      // The value 0.5·0.93^n drops below FLT_MIN after about 1190 samples and below DBL_MIN after
      // about 9750. Both formats therefore receive subnormal input before the ten blocks end.
      for (uint32_t i = 0; i < 1024; ++i, v *= 0.93) {
        c.in.set(0, i, v);
        c.in.set(1, i, -v);
      }
      ASSERT_EQ(c.run(rig), "") << "decay block " << k;
    }
  }
}

TEST_F(Processing, NonFiniteInputGivesFiniteOutput) {
  // The list mixes non-finite values with huge finite ones, including DBL_MAX, and all are sent in
  // 64-bit blocks.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30, DBL_MAX};
  for (double b : bad) {
    SCOPED_TRACE(b);
    for (int k = 0; k < 4; ++k) {
      chk::Call c(2, 2, 256, true);
      fillSignal(c.in, uint64_t(k) * 256, RATE);
      // One bad sample goes into each channel, and on channel 1 its position moves with k.
      c.in.set(0, 17, b);
      c.in.set(1, 100 + k, b);
      ASSERT_EQ(c.run(rig), "");
    }
    // A clean 32-bit block afterwards shows that the bad samples left no lasting non-finite state.
    chk::Call after(2, 2, 2048, false);
    fillSignal(after.in, 0, RATE);
    ASSERT_EQ(after.run(rig), "") << "after the bad samples";
  }
}

TEST_F(Processing, BlockSizesFromOneToBeyondTheMaximum) {
  std::mt19937 rng(76);
  // The list includes 0, and 16385 and 40000 exceed the activated maximum; each of these must
  // still come back without a fault.
  std::vector<uint32_t> sizes = {1, 10, 17, 2027, 16384, 0, 16385, 40000};
  for (int k = 0; k < 12; ++k)
    sizes.push_back(std::uniform_int_distribution<uint32_t>(1, 4096)(rng));
  uint64_t pos = 0;
  for (uint32_t n : sizes) {
    SCOPED_TRACE(testing::Message() << n << " frames");
    chk::Call c(2, 2, n, false);
    fillSignal(c.in, pos, RATE);
    ASSERT_EQ(c.run(rig), "");
    pos += n;
  }
}

// The output must not depend on how the host cuts the stream into blocks.
TEST_F(Processing, OutputDoesNotDependOnTheBlockSize) {
  set(16, 1);  // fixed input reference: the learned peak would carry over between runs
  constexpr uint32_t TOTAL = 20000;
  rig.reset();
  const std::vector<float> ref = runSignal(rig, RATE, {16384}, TOTAL);
  double energy = 0;
  for (float v : ref) energy += double(v) * v;
  // A mean energy floor of 1e-4 keeps silent output from passing the comparison trivially.
  ASSERT_GT(energy / ref.size(), 1e-4) << "the reference run is (nearly) silent";
  std::mt19937 rng(20261217);
  std::vector<uint32_t> random;
  for (int k = 0; k < 64; ++k)
    random.push_back(std::uniform_int_distribution<uint32_t>(1, 3000)(rng));
  const std::vector<std::vector<uint32_t>> cuts = {{1}, {10}, {17}, {2027}, random};
  for (const auto &cut : cuts) {
    SCOPED_TRACE(testing::Message()
                 << "blocks of " << cut.front() << (cut.size() > 1 ? " (random)" : ""));
    rig.reset();
    const std::vector<float> out = runSignal(rig, RATE, cut, TOTAL);
    ASSERT_EQ(out.size(), ref.size());
    // Equality is exact. Output is laid out channel by channel, TOTAL samples each, which is why i
    // % TOTAL gives the sample and i / TOTAL the channel.
    for (size_t i = 0; i < ref.size(); ++i)
      ASSERT_EQ(out[i], ref[i]) << "sample " << i % TOTAL << " of channel " << i / TOTAL;
  }
}

// Reset, stop and start, and deactivation with re-activation all return the
// instance to the same starting point.
TEST_F(Processing, ResetAndReactivationRestartIdentically) {
  set(16, 1);
  constexpr uint32_t TOTAL = 6000;
  const std::vector<uint32_t> blocks = {512};
  rig.reset();
  const std::vector<float> ref = runSignal(rig, RATE, blocks, TOTAL);

  rig.reset();
  EXPECT_EQ(runSignal(rig, RATE, blocks, TOTAL), ref) << "after reset";

  rig.stopProcessing();
  ASSERT_TRUE(rig.startProcessing());
  EXPECT_EQ(runSignal(rig, RATE, blocks, TOTAL), ref) << "after stop and start";

  rig.deactivate();
  ASSERT_TRUE(rig.activate(RATE, 1, 512));
  ASSERT_TRUE(rig.startProcessing());
  EXPECT_EQ(runSignal(rig, RATE, blocks, TOTAL), ref) << "after re-activation";

  for (int k = 0; k < 5; ++k) {
    rig.deactivate();
    // The instance is re-activated with maximum blocks of 64, 128, 256, 512 and then 1024 frames.
    // The last of these still admits the 512-frame blocks that follow.
    ASSERT_TRUE(rig.activate(RATE, 1, 64 << k));
  }
  ASSERT_TRUE(rig.startProcessing());
  EXPECT_EQ(runSignal(rig, RATE, blocks, TOTAL), ref) << "after repeated re-activation";
}

TEST_F(Processing, ResetInTheMiddleOfAStreamStaysClean) {
  uint64_t pos = 0;
  for (int k = 0; k < 30; ++k) {
    // Resets fall on blocks 0, 3, 6 and so on; stop and start fall on blocks 0, 7, 14, 21 and 28,
    // so block 0 gets both.
    if (k % 3 == 0) rig.reset();
    if (k % 7 == 0) {
      rig.stopProcessing();
      ASSERT_TRUE(rig.startProcessing());
    }
    chk::Call c(2, 2, 300, false);
    fillSignal(c.in, pos, RATE);
    ASSERT_EQ(c.run(rig), "") << "block " << k;
    pos += 300;
  }
}

TEST_F(Processing, SilentAndOutputOnlyCalls) {
  // Digital silence for longer than the idle threshold (two seconds), then signal again.
  uint64_t pos = 0;
  // The input is left unfilled. 120 blocks of 1024 frames come to about 2.56 s at 48 kHz, and
  // block 100 starts at 102400 samples, about 2.13 s, already past the threshold.
  for (int k = 0; k < 120; ++k) {
    chk::Call c(2, 2, 1024, false);
    ASSERT_EQ(c.run(rig), "");
    if (k >= 100) {
      for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(c.out.get(0, i), 0.0) << "idle, yet not silent";
    }
    pos += 1024;
  }
  // Signal after the idle stretch must again come through clean.
  chk::Call c(2, 2, 1024, false);
  fillSignal(c.in, pos, RATE);
  ASSERT_EQ(c.run(rig), "");

  // A call without an input port.
  chk::Call noInput(2, 2, 256, false);
  // The call's own process struct is used with its input ports removed. The output buffers keep
  // their guards, so writes outside them are still caught.
  clap_process_t p = noInput.process();
  p.audio_inputs = nullptr;
  p.audio_inputs_count = 0;
  EXPECT_EQ(rig.process(p), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(noInput.out.guardFault(), "");
  EXPECT_EQ(noInput.out.sampleFault(256), "");
}

}  // namespace
