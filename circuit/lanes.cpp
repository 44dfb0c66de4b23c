#include "circuit/lu.h"
#include "circuit/simd.h"

#include <cstring>

// Eliminations of several matrices at once with the matrices laid across the
// vector lanes: one pass of row updates serves every lane, and each lane keeps
// its own pivot rows.

namespace dk {
namespace {

// The lanes of gaussLanes as one value: L doubles (Real) and what comparing two
// of them gives (Mask); wide repeats either over the four doubles of a row group
// (4 / L columns of every lane).
typedef long long Mask4 __attribute__((vector_size(32)));

template <int L>
struct LaneOf;

template <>
struct LaneOf<2> {
  typedef double Real __attribute__((vector_size(16)));
  typedef decltype(Real{} < Real{}) Mask;
  static void wide(const Real &x, V4 &out) { out = __builtin_shufflevector(x, x, 0, 1, 0, 1); }
  static void wide(const Mask &m, Mask4 &out) {
    out = Mask4(__builtin_shufflevector(m, m, 0, 1, 0, 1));
  }
};

template <>
struct LaneOf<4> {
  typedef double Real __attribute__((vector_size(32)));
  typedef decltype(Real{} < Real{}) Mask;
  static void wide(const Real &x, V4 &out) { out = x; }
  static void wide(const Mask &m, Mask4 &out) { out = Mask4(m); }
};

// Lane values at any address: the interleaved rows start wherever the caller's
// buffer does.
template <class T>
inline T load(const double *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store(double *p, const T &v) {
  std::memcpy(p, &v, sizeof v);
}

// In the lanes of m only, exchanges rows k and p (rs doubles apart) from the row
// group holding column jk on, and the right-hand sides' entries k and p.
template <int L>
inline __attribute__((always_inline)) void exchangeLanes(int rs, int jk, double *a, double *b,
                                                         int k, int p,
                                                         const typename LaneOf<L>::Mask &m) {
  using Real = typename LaneOf<L>::Real;
  Mask4 m4;
  LaneOf<L>::wide(m, m4);
  double *rowK = a + k * rs, *rowP = a + p * rs;
  for (int j = jk * L; j < rs; j += 4) {
    const V4 x = at4(rowK + j), y = at4(rowP + j);
    at4(rowK + j) = m4 ? y : x;
    at4(rowP + j) = m4 ? x : y;
  }
  const Real x = load<Real>(b + k * L), y = load<Real>(b + p * L);
  store(b + k * L, m ? y : x);
  store(b + p * L, m ? x : y);
}

// gaussStep on every lane of the interleaved matrices (cols columns of L lanes
// per row): the pivot search, the reciprocal and every update are gaussStep's,
// lane by lane. A lane whose pivot fails is marked in failed and runs on; its
// values no longer matter.
template <int L>
inline __attribute__((always_inline)) void gaussLaneStep(int n, int cols, double *a, double *b,
                                                         int k, typename LaneOf<L>::Mask &failed) {
  using Lane = LaneOf<L>;
  using Real = typename Lane::Real;
  using Mask = typename Lane::Mask;
  constexpr int per = 4 / L;  // columns in a group of four doubles
  const int rs = cols * L;
  Real pivot = load<Real>(a + k * rs + k * L);
  // Magnitudes by clearing the sign bit, as fabs does: one instruction.
  const Mask magnitude = Mask{} + 0x7fffffffffffffffLL;
  Real best = Real(Mask(pivot) & magnitude);
  Mask p = Mask{} + k;
  for (int r = k + 1; r < n; ++r) {
    const Real e = load<Real>(a + r * rs + k * L);
    const Real m = Real(Mask(e) & magnitude);
    const Mask better = m > best;
    best = better ? m : best;
    pivot = better ? e : pivot;
    p = better ? Mask{} + r : p;
  }
  failed |= ~(best >= PIVOT_MIN);  // also a NaN pivot
  // One pass per distinct pivot row: the lanes that chose the same row swap
  // together.
  Mask todo = p != k;
  for (int c = 0; c < L; ++c) {
    if (!todo[c]) continue;
    const Mask same = p == p[c];
    todo &= ~same;
    exchangeLanes<L>(rs, k / per * per, a, b, k, int(p[c]), same);
  }
  // The pivot's reciprocal, stored after the row updates as gaussStep stores it.
  const Real inv = 1.0 / pivot;
  if (k + 1 == n) {
    store(a + k * rs + k * L, inv);
    return;
  }
  const int j0 = (k + 1) / per * per;
  const int groups = (rs - j0 * L) / 4;
  const double *rowK = a + k * rs + j0 * L;
  const Real bk = load<Real>(b + k * L);
  // The multipliers spread over a row group straight from the loaded entries:
  // no shuffle between the previous step's update and this step's row updates.
  V4 inv4;
  Lane::wide(inv, inv4);
  for (int r = k + 1; r < n; ++r) {
    double *row = a + r * rs;
    const Real e = load<Real>(row + k * L);
    const Real l = e * inv;
    V4 e4;
    Lane::wide(e, e4);
    const V4 l4 = e4 * inv4;
    double *to = row + j0 * L;
    for (int g = 0; g < groups; ++g) at4(to + 4 * g) -= l4 * at4(rowK + 4 * g);
    store(b + r * L, load<Real>(b + r * L) - l * bk);
  }
  store(a + k * rs + k * L, inv);
}

// gaussImpl on L interleaved matrices.
template <int N, int L>
inline __attribute__((always_inline)) void gaussLanesImpl(int nRun, double *a, double *b,
                                                          bool *ok) {
  using Real = typename LaneOf<L>::Real;
  using Mask = typename LaneOf<L>::Mask;
  const int n = N > 0 ? N : nRun;
  const int cols = laneCols(n, L);
  const int rs = cols * L;
  Mask failed = {};
  if constexpr (N > 0 && N <= 16) {
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) gaussLaneStep<L>(N, cols, a, b, k, failed);
    Real x[N];
    for (int r = 0; r < N; ++r) x[r] = load<Real>(b + r * L);
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) {
      const Real xk = x[k] * load<Real>(a + k * rs + k * L);
      x[k] = xk;
      for (int r = 0; r < k; ++r) x[r] -= load<Real>(a + r * rs + k * L) * xk;
    }
    for (int r = 0; r < N; ++r) store(b + r * L, x[r]);
  } else {
    for (int k = 0; k < n; ++k) gaussLaneStep<L>(n, cols, a, b, k, failed);
    for (int k = n - 1; k >= 0; --k) {
      const Real xk = load<Real>(b + k * L) * load<Real>(a + k * rs + k * L);
      store(b + k * L, xk);
      for (int r = 0; r < k; ++r)
        store(b + r * L, load<Real>(b + r * L) - load<Real>(a + r * rs + k * L) * xk);
    }
  }
  for (int c = 0; c < L; ++c) ok[c] = failed[c] == 0;
}

}  // namespace

// clang-format off
#define DK_SIZES_1_TO_16(X) \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16)
// clang-format on

template <int L>
inline __attribute__((always_inline)) void gaussLanesOf(int n, double *a, double *b, bool *ok) {
  switch (n) {
#define DK_CASE(N) \
  case N: gaussLanesImpl<N, L>(N, a, b, ok); return;
    DK_SIZES_1_TO_16(DK_CASE)
#undef DK_CASE
    default: gaussLanesImpl<0, L>(n, a, b, ok);
  }
}

DK_MULTIVERSION void gaussLanes(int lanes, int n, double *a, double *b, bool *ok) {
  if (lanes == 4)
    gaussLanesOf<4>(n, a, b, ok);
  else
    gaussLanesOf<2>(n, a, b, ok);
}

#undef DK_SIZES_1_TO_16

}  // namespace dk
