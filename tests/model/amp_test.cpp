/*
 * Tests for the amplifier's block processing. Each fixture starts from a copy of
 * u76test::settledAmp and drives it with short buffers, since process writes its output back into
 * the buffer it reads. Results are checked against a copy of the amplifier run on other input, or
 * against a reference that steps the stages by hand. The cases cover silence when not ready,
 * non-finite and huge samples, the divergence reset with its hold-off counter, the dry blend, the
 * stack crossfade, control glides and rebuild counts, copy independence and meters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "settled.h"

namespace {

using u76::Amp;

class AmpTest : public testing::Test {
 protected:
  Amp amp = u76test::settledAmp();

  // Runs one sample through process in place and returns it, so each call moves counters such as
  // holdOff on by exactly one sample.
  float run(float x) {
    float b = x;
    amp.process(&b, 1);
    return b;
  }
};

TEST(AmpIdle, NotReadyGivesSilence) {
  Amp a;
  std::vector<float> buf(37, 0.5f);
  a.process(buf.data(), 37);
  EXPECT_EQ(buf, std::vector<float>(37, 0.0f));
  // A zero count and a null buffer with a negative count must return without touching memory; the
  // test only needs these calls not to crash.
  a.process(buf.data(), 0);
  a.process(nullptr, -3);
}

TEST_F(AmpTest, NonFiniteSamplesCountAsSilenceAndHugeOnesAreLimited) {
  Amp ref = amp;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  float a[4] = {nan, inf, -inf, 100.0f};
  // The reference gets 0 where a holds NaN or infinity and 30 where a holds 100, so NaN and
  // infinity must behave as silence, and 100 must be limited to the same output that 30 gives.
  float b[4] = {0, 0, 0, 30.0f};
  amp.process(a, 4);
  ref.process(b, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isfinite(a[k]));
    EXPECT_EQ(a[k], b[k]) << k;
  }
}

TEST_F(AmpTest, DivergenceResetsOnceAndHoldsOff) {
  amp.dryGain = amp.dryTarget = 1000;  // drives |out| past 300 V with a 1 V input
  amp.cores[0].clampV = 14;            // marker: a reset copies 13.5 back
  EXPECT_EQ(run(1.0f), 0.0f);
  EXPECT_EQ(amp.cores[0].clampV, 13.5);
  EXPECT_EQ(amp.holdOff, 4799);
  EXPECT_EQ(amp.outPeak, 0);

  // The marker is raised again during the hold-off: a second reset would put 13.5 back, so its
  // survival shows the loud sample was only muted.
  amp.cores[0].clampV = 14;
  EXPECT_EQ(run(1.0f), 0.0f);
  EXPECT_EQ(amp.cores[0].clampV, 14);  // muted, not reset
  EXPECT_EQ(amp.holdOff, 4798);

  // With the drive removed the output returns to near zero while the hold-off keeps counting down.
  amp.dryGain = amp.dryTarget = 0;
  const float quiet = run(0.0f);
  EXPECT_LT(std::fabs(quiet), 1.0f);
  EXPECT_EQ(amp.holdOff, 4797);

  // The last hold-off sample only mutes; the next one resets again.
  amp.holdOff = 1;
  amp.dryGain = amp.dryTarget = 1000;
  // holdOff goes from 1 to 0 on this sample with a mute only; the reset needs holdOff to be
  // already 0 when a loud sample arrives.
  EXPECT_EQ(run(1.0f), 0.0f);
  EXPECT_EQ(amp.holdOff, 0);
  EXPECT_EQ(amp.cores[0].clampV, 14);
  EXPECT_EQ(run(1.0f), 0.0f);
  EXPECT_EQ(amp.cores[0].clampV, 13.5);
  EXPECT_EQ(amp.holdOff, 4799);
}

// With the dry gain arrived at 1 the output is the circuit's plus the input.
TEST_F(AmpTest, DryBlendAddsInputAndDecays) {
  // Copied before the dry gain is raised, so it runs the same circuit with no dry signal added.
  Amp wetOnly = amp;
  amp.dryGain = amp.dryTarget = 1;
  std::vector<float> a(500), b(500);
  for (int k = 0; k < 500; ++k) a[k] = b[k] = 0.3f * std::sin(k * 0.13);
  const std::vector<float> in = a;
  amp.process(a.data(), 500);
  wetOnly.process(b.data(), 500);
  for (int k = 0; k < 500; ++k) EXPECT_NEAR(a[k], b[k] + in[k], 1e-6) << k;

  amp.dryTarget = 0;
  std::vector<float> z(960, 0.0f);
  amp.process(z.data(), 960);
  EXPECT_NEAR(amp.dryGain, std::exp(-1.0), 1e-6);  // one 20 ms time constant
}

TEST_F(AmpTest, StackCrossfadesAlongSmoothCurve) {
  Amp ref = amp;
  amp.stack = true;
  const int n = 1000;
  for (int k = 1; k <= n; ++k) {
    const float x = static_cast<float>(0.2 * std::sin(k * 0.05));
    const float out = run(x);
    // The reference steps both stages itself on the same input; controls are at
    // their targets.
    const double u0[4] = {x, 30.3, -10.0, 0.0};
    double y0[4], y1[4];
    ref.cores[0].runner.step(u0, y0);
    const double u1[4] = {y0[0], 30.3, -10.0, 0.0};
    ref.cores[1].runner.step(u1, y1);
    // m ramps linearly over 960 samples, and the smoothstep (3 - 2m)m² bends it to zero slope at
    // both ends: at k = 480, m = 0.5 and the weight is 0.5, halfway between the two stage outputs.
    const double m = std::min(1.0, k / 960.0);
    const double wet = y0[0] + (3 - 2 * m) * m * m * (y1[0] - y0[0]);
    ASSERT_NEAR(out, wet, 1e-5 + 1e-5 * std::fabs(wet)) << k;
    // One sample before the ramp ends the mix must still be below 1, so it does not snap to the
    // end early.
    if (k == 959) {
      EXPECT_LT(amp.stackMix, 1);
    }
  }
  EXPECT_EQ(amp.stackMix, 1);

  // Switching stack off ramps the mix back to 0 over another 960 samples; after that, stage 1's
  // state must stay frozen.
  amp.stack = false;
  std::vector<float> z(960, 0.0f);
  amp.process(z.data(), 960);
  EXPECT_EQ(amp.stackMix, 0);
  const std::vector<double> x1 = amp.cores[1].runner.x;
  amp.process(z.data(), 100);
  EXPECT_EQ(amp.cores[1].runner.x, x1);  // stage 1 no longer stepped
}

// Targets already equal the running settings, so the glide must not reach the compiler at all.
TEST_F(AmpTest, TargetEqualToSettingTriggersNoRebuild) {
  const int updates = amp.cores[0].compiler.updates;
  std::vector<float> z(128, 0.0f);
  amp.process(z.data(), 128);
  EXPECT_EQ(amp.cores[0].compiler.updates, updates);
}

TEST_F(AmpTest, GlidesExponentiallyAndSnapsWhenClose) {
  // A step of 5e-5 is close enough to snap, so it must land exactly within the first 64-sample
  // block.
  amp.targets[0].input = 0.5 + 5e-5;
  amp.targets[1].output = 0.8;
  std::vector<float> z(64, 0.0f);
  amp.process(z.data(), 64);
  EXPECT_EQ(amp.cores[0].setting.input, amp.targets[0].input);
  // A 15 ms time constant at 48 kHz is 720 samples, so one 64-sample block covers 1 - exp(-64/720)
  // ≈ 0.085 of the distance: 0.5 + 0.3 × 0.085 ≈ 0.5255.
  const double g = 1 - std::exp(-64 / (0.015 * 48000));
  EXPECT_NEAR(amp.cores[1].setting.output, 0.5 + 0.3 * g, 1e-12);
  // 120 more blocks (7680 samples, over ten time constants) bring the output close enough to snap
  // exactly to 0.8.
  for (int k = 0; k < 120; ++k) amp.process(z.data(), 64);
  EXPECT_EQ(amp.cores[1].setting.output, 0.8);
}

TEST_F(AmpTest, AttackOffTakesEffectAtOnce) {
  // Switching attack off is not glided, but it lands only once 64 samples have passed: not after
  // 63, and at once with the 64th.
  amp.targets[0].attack = -1;
  std::vector<float> z(63, 0.0f);
  amp.process(z.data(), 63);
  EXPECT_EQ(amp.cores[0].setting.attack, 0.5);
  amp.process(z.data(), 1);
  EXPECT_EQ(amp.cores[0].setting.attack, -1);
}

TEST_F(AmpTest, CopyRunsIndependently) {
  Amp copy = amp;
  // Each copy's device parameter pointers must lead into its own clampV and devParts, so stepping
  // the copy cannot read or write the source's records.
  for (const u76::Core &c : copy.cores) {
    ASSERT_FALSE(c.runner.devs.empty());
    EXPECT_EQ(c.runner.devs[0].par, &c.clampV);
    EXPECT_EQ(c.runner.devs[1].par, &c.devParts.fetIdss);
  }
  const std::vector<double> x = amp.cores[0].runner.x;
  std::vector<float> buf(256, 0.5f);
  copy.process(buf.data(), 256);
  EXPECT_EQ(amp.cores[0].runner.x, x);
  EXPECT_EQ(amp.outCount, u76test::settledAmp().outCount);
  EXPECT_EQ(copy.outCount, 256);
}

TEST_F(AmpTest, MetersAccumulate) {
  // With silent input the checks are about counts rather than levels: 100 output samples and 100
  // meter samples, and zero reduction because nothing drives the detector.
  amp.inScale = 2;
  std::vector<float> buf(100, 0.0f);
  amp.process(buf.data(), 100);
  EXPECT_EQ(amp.outCount, 100);
  EXPECT_GE(amp.outPeak, 0);
  EXPECT_LT(amp.outPeak, 0.01);  // silence at rest
  EXPECT_EQ(amp.meters[0].count, 100);
  EXPECT_EQ(u76::meterReduction(amp.meters[0], amp.restGain[0]), 0);  // nothing to measure
}

}  // namespace
