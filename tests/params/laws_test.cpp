// The parameter table's roles and the value laws that the shell and the editor share.
#include "params/laws.h"
#include "params/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Ratio, Sidechain HPF, Pot taper, Stereo link and Sidechain source switch the circuit; Meter, Dry,
// Stack, Input level, Input reference and Output level stay outside every circuit
// build; Oversampling sets the circuit's rate.
TEST(Table, RolesSplitTheCircuitSetFromTheRest) {
  const Role want[PARAM_COUNT] = {
      Role::GLIDE,   Role::GLIDE,   Role::GLIDE,  Role::GLIDE,   Role::SWITCH,  Role::GLIDE,
      Role::OUTSIDE, Role::OUTSIDE, Role::SWITCH, Role::GLIDE,   Role::OUTSIDE, Role::GLIDE,
      Role::GLIDE,   Role::GLIDE,   Role::GLIDE,  Role::OUTSIDE, Role::OUTSIDE, Role::OUTSIDE,
      Role::SWITCH,  Role::RATE,    Role::SWITCH, Role::SWITCH};
  for (int id = 0; id < PARAM_COUNT; ++id) EXPECT_EQ(PD[id].role, want[id]) << PD[id].name;
}

TEST(Laws, OversamplingFactorsFollowTheNearestName) {
  const struct {
    double value;
    int factor;
  } cases[] = {{0, 1}, {0.49, 1}, {0.5, 2}, {1, 2}, {1.6, 4}, {2, 4}, {7, 4}, {-3, 1}, {NaN, 1}};
  for (const auto &c : cases) EXPECT_EQ(law::oversamplingFactor(c.value), c.factor) << c.value;
  EXPECT_STREQ(PD[pid::OVERSAMPLING].names[law::oversamplingIndex(1)], "2x");
}

TEST(Laws, LogarithmicControlsSpanTheirRows) {
  EXPECT_DOUBLE_EQ(law::logShare(pid::HPF_FREQ, 100), std::log(5.0) / std::log(30.0));
  EXPECT_EQ(law::logShare(pid::HPF_FREQ, 20), 0);
  EXPECT_EQ(law::logShare(pid::HPF_FREQ, 600), 1);
  EXPECT_EQ(law::logShare(pid::HPF_FREQ, 5), 0) << "limited to the row";
  EXPECT_EQ(law::logShare(pid::HPF_FREQ, 9000), 1) << "limited to the row";
  EXPECT_DOUBLE_EQ(law::logShare(pid::INPUT_LEVEL, 100), 1.0 / 3);
  EXPECT_DOUBLE_EQ(law::logValue(pid::HPF_FREQ, 0.5), 20 * std::sqrt(30.0));
  EXPECT_DOUBLE_EQ(law::logValue(pid::INPUT_LEVEL, 2.0 / 3), 1000);
  for (double f : {20.0, 37.0, 100.0, 599.0})
    EXPECT_DOUBLE_EQ(law::logValue(pid::HPF_FREQ, law::logShare(pid::HPF_FREQ, f)), f);
}

TEST(Laws, MillivoltsPeakToDbu) {
  EXPECT_NEAR(law::dbu(3000), 8.75, 0.01);
  EXPECT_NEAR(law::dbu(1000 * std::sqrt(2.0) * 0.7745966692), 0, 1e-9);
  EXPECT_NEAR(law::dbu(0), -180.79, 0.01) << "a floor of 1e-6 mV, not minus infinity";
  EXPECT_EQ(law::dbu(-5), law::dbu(0));
}

struct Stepped {
  double v;
  int ratio;
  int taper;
};

// Rounded to the nearest step and limited to the switch; not a number takes the first step.
TEST(Laws, SteppedValues) {
  const Stepped cases[] = {{-1, 0, 0},  {0.49, 0, 0}, {1.49, 1, 1}, {1.5, 2, 2},
                           {2.6, 3, 2}, {5.4, 5, 2},  {9, 5, 2},    {NaN, 0, 0}};
  for (const Stepped &c : cases) {
    EXPECT_EQ(law::ratioIndex(c.v), c.ratio) << c.v;
    EXPECT_EQ(law::taperIndex(c.v), c.taper) << c.v;
  }
  EXPECT_FALSE(law::on(0.49999));
  EXPECT_TRUE(law::on(0.5));
  EXPECT_FALSE(law::on(NaN));
}

// The processing loop and the editor read "Input reference" through this one
// law; at exactly 0.5 the host's text already says "0 dBFS (fixed, ...)".
TEST(Laws, InputReferenceFixedFromHalfWayUp) {
  EXPECT_FALSE(law::fixedReference(0));
  EXPECT_FALSE(law::fixedReference(0.49999));
  EXPECT_TRUE(law::fixedReference(0.5));
  EXPECT_TRUE(law::fixedReference(1));
  EXPECT_FALSE(law::fixedReference(NaN)) << "not a number is the default, auto";
}

}  // namespace
