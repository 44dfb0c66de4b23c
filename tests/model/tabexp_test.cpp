#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "circuit/simd.h"
#include "model/tabexp.h"

namespace {

// Error of y against the long-double exponential of x, in units of y's last place.
double ulpError(double x, double y) {
  const long double exact = std::exp(static_cast<long double>(x));
  const double ulp =
      std::nextafter(static_cast<double>(exact), std::numeric_limits<double>::infinity()) -
      static_cast<double>(exact);
  return static_cast<double>(std::fabs(static_cast<long double>(y) - exact) / ulp);
}

struct Range {
  double lo, hi;
};

// The device functions' arguments: deep reverse bias up to the junction limit,
// and the edges of the table's range.
class TabExpRange : public ::testing::TestWithParam<Range> {};

TEST_P(TabExpRange, AsAccurateAsLibm) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(GetParam().lo, GetParam().hi);
  double worst = 0, worstLibm = 0;
  for (int k = 0; k < 200000; ++k) {
    const double x = dist(gen);
    worst = std::max(worst, ulpError(x, u76::tabExp(x)));
    worstLibm = std::max(worstLibm, ulpError(x, std::exp(x)));
  }
  EXPECT_LT(worst, 0.52) << "libm: " << worstLibm;
}

INSTANTIATE_TEST_SUITE_P(Ranges, TabExpRange,
                         ::testing::Values(Range{-1, 1}, Range{-40, 40}, Range{-670, -600},
                                           Range{600, 709}, Range{-760, -650}));

// The device functions have an AVX2 build, where the exponential's sums become
// fused multiply-adds that round once instead of twice: as accurate there, over
// the arguments the devices give it.
DK_MULTIVERSION double tabExpAsTheDevicesBuildIt(double x) { return u76::tabExpInRange(x); }

TEST(TabExp, AsAccurateInTheDevicesBuild) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> dist(-50, 35);
  double worst = 0;
  for (int k = 0; k < 200000; ++k) {
    const double x = dist(gen);
    worst = std::max(worst, ulpError(x, tabExpAsTheDevicesBuildIt(x)));
  }
  EXPECT_LT(worst, 0.52);
}

#if defined(__x86_64__)
// The plug-in processes with flush-to-zero and denormals-are-zero on.
TEST(TabExp, AccurateWithFlushToZero) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> dist(-700, -600);
  std::vector<double> xs(100000), ys(xs.size());
  for (double &x : xs) x = dist(gen);
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);
  for (std::size_t k = 0; k < xs.size(); ++k) ys[k] = u76::tabExp(xs[k]);
  _mm_setcsr(saved);  // the error measure itself needs denormals
  double worst = 0;
  for (std::size_t k = 0; k < xs.size(); ++k) worst = std::max(worst, ulpError(xs[k], ys[k]));
  EXPECT_LT(worst, 0.52);
}
#endif

TEST(TabExp, SpecialValues) {
  EXPECT_EQ(u76::tabExp(0.0), 1.0);
  EXPECT_EQ(u76::tabExp(-746.5), 0.0);
  EXPECT_EQ(u76::tabExp(-1e300), 0.0);
  EXPECT_EQ(u76::tabExp(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(u76::tabExp(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(u76::tabExp(710.0), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(u76::tabExp(std::nan(""))));
  // Results below the normal range come from libm itself.
  EXPECT_EQ(u76::tabExp(-720.0), std::exp(-720.0));
  EXPECT_EQ(u76::tabExp(-745.0), std::exp(-745.0));
}

}  // namespace
