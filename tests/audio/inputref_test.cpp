// The automatic input reference learns the loudest peak and scales back.

#include "audio.h"

#include <limits>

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

TEST_F(AudioTest, AutoReferenceIgnoresNonFiniteInputAndStopsAtTheCeiling) {
  ASSERT_TRUE(start(FS, BLOCK));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {nan, inf, -inf}) {
    const Out o = block(BLOCK, constant(v));
    EXPECT_EQ(meters().inPeak, 0.0);
    for (double s : o[0]) ASSERT_TRUE(std::isfinite(s));
  }
  block(BLOCK, square(0.001, 40));
  EXPECT_FLOAT_EQ(meters().inPeak, 0.001);
  const Out o = block(BLOCK, square(5000, 40));
  EXPECT_EQ(meters().inPeak, 1000.0);
  for (double s : o[0]) ASSERT_TRUE(std::isfinite(s));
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
