/*
 * Tests the dense LU and Gaussian elimination routines on row-major n×n matrices. luAny and lusAny
 * must agree with luRuntime and lusRuntime, and gaussAny must agree with both, for sizes 1 to 40.
 * Pivot choice is checked on ties and NaN, and the 1e-300 pivot limit on both sides. Failing,
 * degenerate and 32/33-size inputs each get their own test. The final test requires
 * gaussPaddedPair, which works on rows of stride padded(n), to give each matrix exactly what
 * gaussPadded gives it alone.
 */
#include "circuit/compile.h"
#include "circuit/lu.h"
#include "circuit/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Random well-conditioned matrix (strong but not dominant diagonal, so pivoting happens).
std::vector<double> randomMatrix(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(std::size_t(n) * n);
  for (double &e : a) e = d(rng);
  // Adds ±0.25·n to the diagonal, alternating by row. Off-diagonal entries in [-1, 1] can sum to
  // more than that, so rows are not diagonally dominant and pivoting takes place.
  for (int k = 0; k < n; ++k) a[std::size_t(k) * n + k] += 0.5 * n * (k % 2 ? 1.0 : -1.0) * 0.5;
  return a;
}

std::vector<double> randomVector(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-3.0, 3.0);
  std::vector<double> b(static_cast<std::size_t>(n));
  for (double &e : b) e = d(rng);
  return b;
}

double residualNorm(int n, const std::vector<double> &a, const std::vector<double> &x,
                    const std::vector<double> &b) {
  double worst = 0.0;
  for (int r = 0; r < n; ++r) {
    double s = -b[r];
    for (int c = 0; c < n; ++c) s += a[std::size_t(r) * n + c] * x[c];
    worst = std::max(worst, std::fabs(s));
  }
  return worst;
}

class LuSizes : public ::testing::TestWithParam<int> {};

TEST_P(LuSizes, SpecialisedAgreesWithRuntimePathAndSolves) {
  const int n = GetParam();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::vector<double> a0 = randomMatrix(n, seed * 101 + n);
    const std::vector<double> b0 = randomVector(n, seed * 7 + n);

    std::vector<double> fast = a0, slow = a0;
    // The pivot arrays start at -1, so any entry left unwritten shows up in the comparison.
    std::vector<int> pf(n, -1), ps(n, -1);
    ASSERT_TRUE(dk::luAny(n, fast.data(), pf.data()));
    ASSERT_TRUE(dk::luRuntime(n, slow.data(), ps.data()));
    // Both paths must choose the same pivot rows; the factors may differ only by rounding.
    EXPECT_EQ(pf, ps);
    for (std::size_t k = 0; k < fast.size(); ++k)
      ASSERT_NEAR(fast[k], slow[k], 1e-12 * (1.0 + std::fabs(slow[k])));

    std::vector<double> xf = b0, xs = b0, xg = b0;
    dk::lusAny(n, fast.data(), pf.data(), xf.data());
    dk::lusRuntime(n, slow.data(), ps.data(), xs.data());
    std::vector<double> ag = a0;
    // gaussAny solves in place on its own copy of a0, overwriting xg with the solution.
    ASSERT_TRUE(dk::gaussAny(n, ag.data(), xg.data()));
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(xf[k], xs[k], 1e-11 * (1.0 + std::fabs(xs[k])));
      EXPECT_NEAR(xg[k], xs[k], 1e-11 * (1.0 + std::fabs(xs[k])));
    }
    // The residual is taken against the original matrix, so errors in the factors also show up.
    EXPECT_LT(residualNorm(n, a0, xf, b0), 1e-11 * n);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSizes, LuSizes, ::testing::Range(1, 41));

// The largest entry of column 0 is 3 in row 1, so piv[0] = 1 and the rows swap. This gives
// multiplier 1/3 and u22 = 2 - 4/3 = 2/3. Then (-4, 4.5) satisfies -4 + 9 = 5 and -12 + 18 = 6.
TEST(Lu, TwoByTwoExample) {
  double a[4] = {1, 2, 3, 4};
  int piv[2] = {-1, -1};
  ASSERT_TRUE(dk::luAny(2, a, piv));
  EXPECT_EQ(piv[0], 1);
  EXPECT_EQ(piv[1], 1);
  EXPECT_DOUBLE_EQ(a[0], 3.0);
  EXPECT_DOUBLE_EQ(a[1], 4.0);
  EXPECT_DOUBLE_EQ(a[2], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(a[3], 2.0 - 4.0 / 3.0);
  double b[2] = {5, 6};  // x = (-4, 4.5)
  dk::lusAny(2, a, piv, b);
  EXPECT_NEAR(b[0], -4.0, 1e-14);
  EXPECT_NEAR(b[1], 4.5, 1e-14);
}

TEST(Lu, PivotTiesKeepLowestRowAndNaNNeverWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double c0, c1, c2;
    int want;
  } cases[] = {
      {1.0, -1.0, 1.0, 0},  // three-way tie
      {0.5, -2.0, 2.0, 1},  // tie between rows 1 and 2
      {1.0, nan, 2.0, 2},   // NaN skipped
      {1.0, nan, 0.5, 0},   // NaN skipped
  };
  for (const Case &c : cases) {
    // Column 0 from the case; the rest keeps the matrix regular for any row order.
    double a[9] = {c.c0, 1.0, 0.0, c.c1, 0.0, 1.0, c.c2, 0.0, 0.0};
    // The same expectations are checked on both the specialised and the runtime factorisation.
    for (auto *lu : {&dk::luAny, &dk::luRuntime}) {
      double m[9];
      std::copy(a, a + 9, m);
      int piv[3] = {-1, -1, -1};
      lu(3, m, piv);
      EXPECT_EQ(piv[0], c.want) << c.c0 << " " << c.c1 << " " << c.c2;
    }
  }
}

// A pivot of magnitude 1e-300 is accepted and 0.99e-300 is refused, at sizes 1, 3 and 33.
TEST(Lu, PivotLimitIsInclusive) {
  for (int n : {1, 3, 33}) {
    for (double p : {1e-300, 0.99e-300}) {
      std::vector<double> a(std::size_t(n) * n, 0.0);
      for (int k = 0; k < n; ++k) a[std::size_t(k) * n + k] = k == 0 ? p : 1.0;
      std::vector<int> piv(n, -1);
      EXPECT_EQ(dk::luAny(n, a.data(), piv.data()), p >= 1e-300) << "n=" << n << " p=" << p;
    }
  }
}

// Factorisation, elimination and inversion each report failure on this NaN matrix.
TEST(Lu, NaNPivotFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double a[4] = {nan, 1.0, 0.5, 2.0};
  int piv[2] = {-1, -1};
  EXPECT_FALSE(dk::luAny(2, a, piv));
  double g[4] = {nan, 1.0, 0.5, 2.0}, b[2] = {1.0, 1.0};
  EXPECT_FALSE(dk::gaussAny(2, g, b));
  dk::Mat m(2, 2);
  m.a = {nan, 1.0, 0.5, 2.0};
  EXPECT_FALSE(dk::invert(m));
}

// With column 0 all zero the factorisation stops before writing any pivot, so piv[0] keeps -7.
// gaussAny must also fail on the same matrix.
TEST(Lu, ZeroFirstColumnFailsAtOnce) {
  for (int n : {2, 5, 32, 33}) {
    std::vector<double> a(std::size_t(n) * n, 1.0);
    for (int r = 0; r < n; ++r) a[std::size_t(r) * n] = 0.0;
    std::vector<int> piv(n, -7);
    EXPECT_FALSE(dk::luAny(n, a.data(), piv.data()));
    EXPECT_EQ(piv[0], -7);
    std::vector<double> b(n, 1.0);
    EXPECT_FALSE(dk::gaussAny(n, a.data(), b.data()));
  }
}

// On a diagonal matrix every pivot stays on its own row and the entries below the diagonal stay
// exactly zero.
TEST(Lu, DiagonalNeedsNoExchange) {
  const int n = 6;
  std::vector<double> a(n * n, 0.0);
  for (int k = 0; k < n; ++k) a[k * n + k] = 1.0 + k;
  std::vector<int> piv(n, -1);
  ASSERT_TRUE(dk::luAny(n, a.data(), piv.data()));
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(piv[k], k);
    for (int r = k + 1; r < n; ++r) EXPECT_EQ(a[r * n + k], 0.0);
  }
}

// Sizes 0 and -2 report success without touching the matrix, the pivots or the vector.
TEST(Lu, DegenerateSizesDoNothing) {
  double a[1] = {42.0};
  int piv[1] = {-3};
  EXPECT_TRUE(dk::luAny(0, a, piv));
  EXPECT_TRUE(dk::luAny(-2, a, piv));
  dk::lusAny(0, a, piv, a);
  EXPECT_EQ(a[0], 42.0);
  EXPECT_EQ(piv[0], -3);
}

TEST(Lu, Sizes32And33GiveTheSameSolution) {
  // The 33rd unknown is decoupled, so both systems share their first 32 unknowns.
  const std::vector<double> a32 = randomMatrix(32, 9);
  const std::vector<double> b32 = randomVector(32, 10);
  std::vector<double> a33(33 * 33, 0.0), b33(33, 2.0);
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) a33[r * 33 + c] = a32[r * 32 + c];
    b33[r] = b32[r];
  }
  // The decoupled last equation is 4·x = 2, so its unknown must come out as 0.5.
  a33[33 * 33 - 1] = 4.0;
  std::vector<double> f32 = a32, x32 = b32;
  std::vector<int> p32(32), p33(33);
  ASSERT_TRUE(dk::luAny(32, f32.data(), p32.data()));
  dk::lusAny(32, f32.data(), p32.data(), x32.data());
  ASSERT_TRUE(dk::luAny(33, a33.data(), p33.data()));
  dk::lusAny(33, a33.data(), p33.data(), b33.data());
  for (int k = 0; k < 32; ++k) EXPECT_NEAR(x32[k], b33[k], 1e-12 * (1.0 + std::fabs(x32[k])));
  EXPECT_DOUBLE_EQ(b33[32], 0.5);
}

}  // namespace

// The pair elimination must give each matrix exactly what gaussPadded alone
// gives it, at every size, also when one of the two fails at a pivot.
TEST(Lu, PairSolvesEachMatrixAsAlone) {
  for (int n = 1; n <= 34; ++n) {
    SCOPED_TRACE(n);
    const int ld = dk::padded(n);
    // failing = -1 breaks neither matrix; 0 or 1 breaks that one, so every mix of success and
    // failure is covered.
    for (int failing = -1; failing < 2; ++failing) {
      std::vector<double> a[2], b[2], alone[2], rhs[2];
      bool okAlone[2];
      for (int m = 0; m < 2; ++m) {
        const std::vector<double> dense = randomMatrix(n, unsigned(7 * n + m));
        // Rows are stored with stride ld = padded(n); the padding columns stay zero.
        a[m].assign(std::size_t(n) * ld, 0.0);
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c) a[m][std::size_t(r) * ld + c] = dense[std::size_t(r) * n + c];
        // A zero last column makes the last pivot fail.
        if (m == failing)
          for (int r = 0; r < n; ++r) a[m][std::size_t(r) * ld + n - 1] = 0.0;
        b[m] = randomVector(n, unsigned(11 * n + m));
        alone[m] = a[m];
        rhs[m] = b[m];
        // The single-matrix result and its success flag are the reference for the pair call.
        okAlone[m] = dk::gaussPadded(n, alone[m].data(), rhs[m].data());
      }
      bool ok[2];
      dk::gaussPaddedPair(n, a[0].data(), b[0].data(), a[1].data(), b[1].data(), ok);
      for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(ok[m], okAlone[m]) << m;
        // The success flags must also single out exactly the matrix that was made to fail.
        EXPECT_EQ(ok[m], m != failing) << m;
        if (ok[m]) {
          // Solutions are compared bit for bit, and only for matrices that succeeded.
          EXPECT_EQ(b[m], rhs[m]) << m;
        }
      }
    }
  }
}
