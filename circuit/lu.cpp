#include "circuit/lu.h"

#include "circuit/simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace dk {
namespace {

// Every kernel is written once for a size N known at compile time; N = 0 takes the
// size from the run-time argument instead. Constant bounds let the compiler unroll
// and vectorise the small sizes the solver uses.
constexpr double PIVOT_MIN = 1e-300;

// Row of the largest |a[r][k]|, r >= k, its magnitude in best and its value in
// pivot. Ties keep the lowest row; NaN never wins. Selects rather than branches:
// which row wins is data, not a pattern a branch predictor could learn.
inline int pivotRow(int n, int ld, const double *a, int k, double &best, double &pivot) {
  int p = k;
  pivot = a[k * ld + k];
  best = std::fabs(pivot);
  for (int r = k + 1; r < n; ++r) {
    const double e = a[r * ld + k];
    const double m = std::fabs(e);
    const bool better = m > best;
    best = better ? m : best;
    pivot = better ? e : pivot;
    p = better ? r : p;
  }
  return p;
}

template <int N>
bool luImpl(int nRun, double *a, int *piv) {
  const int n = N > 0 ? N : nRun;
  for (int k = 0; k < n; ++k) {
    double best, pivot;
    const int p = pivotRow(n, n, a, k, best, pivot);
    if (!(best >= PIVOT_MIN))  // also a NaN pivot
      return false;
    piv[k] = p;
    if (p != k)
      for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
    if (k == n - 1) break;
    const double inv = 1.0 / a[k * n + k];
    const double *__restrict rowK = a + k * n;
    for (int r = k + 1; r < n; ++r) {
      double *__restrict row = a + r * n;
      const double l = row[k] * inv;
      row[k] = l;
      if (l == 0.0) continue;
      for (int j = k + 1; j < n; ++j) row[j] -= l * rowK[j];
    }
  }
  return true;
}

template <int N>
void lusImpl(int nRun, const double *lu, const int *piv, double *b) {
  const int n = N > 0 ? N : nRun;
  for (int k = 0; k < n; ++k)
    if (piv[k] != k) std::swap(b[k], b[piv[k]]);
  for (int k = 0; k < n - 1; ++k) {
    const double bk = b[k];
    for (int r = k + 1; r < n; ++r) b[r] -= lu[r * n + k] * bk;
  }
  for (int k = n - 1; k >= 0; --k) {
    const double *row = lu + k * n;
    double s = 0.0;
    for (int j = k + 1; j < n; ++j) s += row[j] * b[j];
    b[k] = (b[k] - s) / row[k];
  }
}

// Elimination step k of the one-pass solve on a padded row-major matrix (row
// stride ld). Entries left of the diagonal are never read again once their column
// is eliminated, so row updates run over whole groups of four columns from the one
// holding k + 1.
inline __attribute__((always_inline)) bool gaussStep(int n, int ld, double *a, double *b, int k) {
  double best, pivot;
  const int p = pivotRow(n, ld, a, k, best, pivot);
  if (!(best >= PIVOT_MIN))  // also a NaN pivot
    return false;
  if (p != k) {
    for (int j = k & ~3; j < ld; j += 4) {
      const V4 t = at4(a + k * ld + j);
      at4(a + k * ld + j) = at4(a + p * ld + j);
      at4(a + p * ld + j) = t;
    }
    std::swap(b[k], b[p]);
  }
  // The pivot's reciprocal replaces it: back substitution then multiplies,
  // keeping divisions off its chain of dependent steps. The division starts from
  // the search's value, without waiting for the exchanged row to be stored. It is
  // stored after the row updates: their loads of the pivot row's first group
  // would otherwise wait for that store, which the processor cannot forward
  // into a wider load. The updates then leave garbage in column k below the
  // diagonal, which nothing reads again.
  const double inv = 1.0 / pivot;
  if (k + 1 == n) {
    a[k * ld + k] = inv;
    return true;
  }
  const double *__restrict rowK = a + k * ld;
  const int j0 = (k + 1) & ~3;
  const double bk = b[k];
  const int groups = (ld - j0) / 4;
  if (groups <= 4) {
    // The pivot row's groups stay in registers: stores into the other rows would
    // otherwise make the compiler load them again for every row.
    const V4 k0 = at4(rowK + j0);
    const V4 k1 = groups > 1 ? at4(rowK + j0 + 4) : k0;
    const V4 k2 = groups > 2 ? at4(rowK + j0 + 8) : k0;
    const V4 k3 = groups > 3 ? at4(rowK + j0 + 12) : k0;
    for (int r = k + 1; r < n; ++r) {
      double *__restrict row = a + r * ld + j0;
      const double l = row[k - j0] * inv;
      at4(row) -= l * k0;
      if (groups > 1) at4(row + 4) -= l * k1;
      if (groups > 2) at4(row + 8) -= l * k2;
      if (groups > 3) at4(row + 12) -= l * k3;
      b[r] -= l * bk;
    }
    a[k * ld + k] = inv;
    return true;
  }
  for (int r = k + 1; r < n; ++r) {
    double *__restrict row = a + r * ld;
    const double l = row[k] * inv;
    for (int j = j0; j < ld; j += 4) at4(row + j) -= l * at4(rowK + j);
    b[r] -= l * bk;
  }
  a[k * ld + k] = inv;
  return true;
}

// Back substitution by columns: once unknown k is known it leaves every row above
// it, so each unknown waits on the previous one for one product and one
// subtraction, and no row reads back a run of unknowns just stored.
inline __attribute__((always_inline)) void backSubstitute(int ld, const double *a, double *b,
                                                          int k) {
  const double xk = b[k] * a[k * ld + k];
  b[k] = xk;
  for (int r = 0; r < k; ++r) b[r] -= a[r * ld + k] * xk;
}

// Sizes up to 16, the device groups of a circuit, are unrolled completely: every
// loop bound and offset becomes a constant.
template <int N>
inline __attribute__((always_inline)) bool gaussImpl(int nRun, double *a, double *b) {
  const int n = N > 0 ? N : nRun;
  const int ld = padded(n);
  if constexpr (N > 0 && N <= 16) {
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
      if (!gaussStep(N, ld, a, b, k)) return false;
    // The unknowns in a local array stay in registers: stored through b, every
    // store into them could change a as far as the compiler knows.
    double x[N];
    for (int r = 0; r < N; ++r) x[r] = b[r];
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) backSubstitute(ld, a, x, k);
    for (int r = 0; r < N; ++r) b[r] = x[r];
  } else {
    for (int k = 0; k < n; ++k)
      if (!gaussStep(n, ld, a, b, k)) return false;
    for (int k = n - 1; k >= 0; --k) backSubstitute(ld, a, b, k);
  }
  return true;
}

// Two eliminations of the same size side by side, each step of one beside the
// same step of the other: every matrix takes exactly the operations gaussImpl
// gives it, while the processor overlaps the two chains of dependent steps
// (pivot search, reciprocal, row updates). A matrix whose pivot fails stops there.
template <int N>
inline __attribute__((always_inline)) void gaussPairImpl(int nRun, double *a0, double *b0,
                                                         double *a1, double *b1, bool ok[2]) {
  const int n = N > 0 ? N : nRun;
  const int ld = padded(n);
  if constexpr (N > 0 && N <= 16) {
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) {
      if (ok[0]) ok[0] = gaussStep(N, ld, a0, b0, k);
      if (ok[1]) ok[1] = gaussStep(N, ld, a1, b1, k);
    }
    double x0[N], x1[N];
    for (int r = 0; r < N; ++r) {
      x0[r] = b0[r];
      x1[r] = b1[r];
    }
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) {
      if (ok[0]) backSubstitute(ld, a0, x0, k);
      if (ok[1]) backSubstitute(ld, a1, x1, k);
    }
    for (int r = 0; r < N; ++r) {
      if (ok[0]) b0[r] = x0[r];
      if (ok[1]) b1[r] = x1[r];
    }
  } else {
    for (int k = 0; k < n; ++k) {
      if (ok[0]) ok[0] = gaussStep(n, ld, a0, b0, k);
      if (ok[1]) ok[1] = gaussStep(n, ld, a1, b1, k);
    }
    for (int k = n - 1; k >= 0; --k) {
      if (ok[0]) backSubstitute(ld, a0, b0, k);
      if (ok[1]) backSubstitute(ld, a1, b1, k);
    }
  }
}

}  // namespace

// clang-format off
#define DK_SIZES_1_TO_32(X)                                                                       \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16)        \
    X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32)
// clang-format on

bool luAny(int n, double *a, int *piv) {
  switch (n) {
#define DK_CASE(N) \
  case N: return luImpl<N>(N, a, piv);
    DK_SIZES_1_TO_32(DK_CASE)
#undef DK_CASE
    default: return luRuntime(n, a, piv);
  }
}

void lusAny(int n, const double *lu, const int *piv, double *b) {
  switch (n) {
#define DK_CASE(N) \
  case N: lusImpl<N>(N, lu, piv, b); return;
    DK_SIZES_1_TO_32(DK_CASE)
#undef DK_CASE
    default: lusRuntime(n, lu, piv, b);
  }
}

bool luRuntime(int n, double *a, int *piv) { return luImpl<0>(n, a, piv); }

void lusRuntime(int n, const double *lu, const int *piv, double *b) { lusImpl<0>(n, lu, piv, b); }

DK_MULTIVERSION bool gaussPadded(int n, double *a, double *b) {
  switch (n) {
#define DK_CASE(N) \
  case N: return gaussImpl<N>(N, a, b);
    DK_SIZES_1_TO_32(DK_CASE)
#undef DK_CASE
    default: return gaussImpl<0>(n, a, b);
  }
}

DK_MULTIVERSION void gaussPaddedPair(int n, double *a0, double *b0, double *a1, double *b1,
                                     bool ok[2]) {
  ok[0] = ok[1] = true;
  switch (n) {
#define DK_CASE(N) \
  case N: gaussPairImpl<N>(N, a0, b0, a1, b1, ok); return;
    DK_SIZES_1_TO_32(DK_CASE)
#undef DK_CASE
    default: gaussPairImpl<0>(n, a0, b0, a1, b1, ok);
  }
}

bool gaussAny(int n, double *a, double *b) {
  if (n <= 0) return true;
  const int ld = padded(n);
  std::vector<double> work(std::size_t(n) * std::size_t(ld), 0.0);
  for (int r = 0; r < n; ++r)
    std::copy(a + r * n, a + (r + 1) * n, work.begin() + std::ptrdiff_t(r) * ld);
  return gaussPadded(n, work.data(), b);
}

#undef DK_SIZES_1_TO_32

}  // namespace dk
