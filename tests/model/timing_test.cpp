// The release knob sets the fast part of the recovery: line "B" follows it
// at the published rates, while the gate network adds the slow tail.

#include "tools/u76-timing/timing.h"

#include <gtest/gtest.h>

namespace {

TEST(Timing, LineBRecoversTenTimesFasterAtReleaseSevenThanAtReleaseOne) {
  const double peak = timing::toneForReduction(0, 10);
  const timing::StepResult slow = timing::stepResponse(timing::setting(4, 1, 0), peak, 1.0, 4.0);
  const timing::StepResult fast = timing::stepResponse(timing::setting(4, 7, 0), peak, 1.0, 4.0);
  EXPECT_NEAR(slow.grDb, 10, 2);
  ASSERT_GT(slow.line.release.t63, 0) << "line B did not recover at release 1";
  ASSERT_GT(fast.line.release.t63, 0) << "line B did not recover at release 7";
  EXPECT_LE(fast.line.release.t63, 0.1 * slow.line.release.t63)
      << "release 7: " << fast.line.release.t63 << " s, release 1: " << slow.line.release.t63
      << " s";
  // The gain reduction itself recovers more slowly than the line that drives it.
  EXPECT_GT(fast.gr.release.t63, fast.line.release.t63);
}

}  // namespace
