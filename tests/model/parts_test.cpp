/*
 * Checks the fixed Parts layout, the default device models, and the free functions taper,
 * potHalves and hpfResistance. taper limits x to 0 .. 1, gives 0 for NaN, and treats an unknown
 * law (7) as law 0. potHalves keeps each half at least 1 Ω. hpfResistance limits the position to 0
 * .. 1 and moves logarithmically between the two ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "model/parts.h"

namespace {

using u76::Parts;

// Device records read consecutive fields through one pointer: the layout is part of the contract.
TEST(Parts, LayoutHas145FieldsInOrder) {
  EXPECT_EQ(sizeof(Parts), 145 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, trimBiasPos), 101 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, fetIdss), 102 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, fetLambda), 104 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, qPre), 105 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, qSc), 130 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, dBias), 135 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, dDet), 138 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, oneGroup), 141 * sizeof(double));
  EXPECT_EQ(offsetof(Parts, hpfFmax), 144 * sizeof(double));
}

TEST(Parts, DeviceModelDefaults) {
  const Parts p;
  EXPECT_EQ(p.qDrvP.polarity, -1);
  EXPECT_EQ(p.qPwrN.is, 1e-13);
  EXPECT_EQ(p.dBias.isRev, -1);
  EXPECT_EQ(p.dDet.isRev, 1e-10);
  EXPECT_DOUBLE_EQ(p.dDet.nVt, 1.752 * 0.025852);
  EXPECT_FALSE(p.oneGroup);
}

struct TaperCase {
  double x;
  int law;
  double t;
};

class Taper : public testing::TestWithParam<TaperCase> {};

TEST_P(Taper, Fraction) {
  EXPECT_NEAR(u76::taper(GetParam().x, GetParam().law), GetParam().t, 1e-12);
}

// Law 0 maps 0.5 to 0.15, law 1 to 0.1, and law 2 is linear (0.25 to 0.25).
INSTANTIATE_TEST_SUITE_P(Laws, Taper,
                         testing::Values(TaperCase{0.5, 0, 0.15}, TaperCase{0.5, 1, 0.1},
                                         TaperCase{0.5, 2, 0.5}, TaperCase{0.5, 7, 0.15},
                                         TaperCase{0, 0, 0}, TaperCase{-3, 1, 0},
                                         TaperCase{1, 0, 1}, TaperCase{2, 2, 1},
                                         TaperCase{0.25, 2, 0.25}, TaperCase{std::nan(""), 0, 0}));

TEST(Pot, HalvesKeepAOneOhmFloor) {
  EXPECT_EQ(u76::potHalves(10000, 0.15).upper, 8500);
  EXPECT_EQ(u76::potHalves(10000, 0.15).lower, 1500);
  EXPECT_EQ(u76::potHalves(10000, 0).lower, 1);
  EXPECT_EQ(u76::potHalves(10000, 1).upper, 1);
}

TEST(HighPass, ResistanceFollowsCorner) {
  const Parts p;
  EXPECT_NEAR(u76::hpfResistance(p, 0), 119.7e3, 0.1e3);
  EXPECT_NEAR(u76::hpfResistance(p, 1), 3.99e3, 0.01e3);
  EXPECT_EQ(u76::hpfResistance(p, -1), u76::hpfResistance(p, 0));
  EXPECT_EQ(u76::hpfResistance(p, 5), u76::hpfResistance(p, 1));
  // The ends differ by a factor of 30, so halfway is the end resistance divided by sqrt(30).
  EXPECT_NEAR(u76::hpfResistance(p, 0.5), u76::hpfResistance(p, 0) / std::sqrt(30.0), 1e-6);
}

}  // namespace
