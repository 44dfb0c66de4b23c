// The process-wide cache of settled amplifiers, one per sample rate.

#include "shell/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// A raised cancel flag stops any build, so an amplifier that still comes back
// was copied from the cache, not built.
TEST(Cache, LaterCallsAtARateCopyTheSettledCircuit) {
  std::atomic<bool> cancel{false};
  const std::unique_ptr<u76::Amp> first(newAmp(22050, &cancel));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->ready);
  cancel = true;
  const std::unique_ptr<u76::Amp> again(newAmp(22050, &cancel));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->cores[0].runner.x, first->cores[0].runner.x);
  EXPECT_EQ(again->cores[0].runner.v, first->cores[0].runner.v);
  EXPECT_EQ(newAmp(22051, &cancel), nullptr);
}

}  // namespace
