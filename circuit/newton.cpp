#include "circuit/runner.h"
#include "circuit/simd.h"

#include <algorithm>
#include <cstddef>

// Newton matrices I - Mpi*K of the solver's slots in padded rows. K is
// block-diagonal, so column j of a slot's matrix only involves the ports of j's own
// device: with "term" t of column j standing for that device's port t, the matrix
// is I - sum_t M_t .* k_t, where M_t spreads the slot's rows of Mpi and k_t
// gathers the Jacobian entries. M_t and the positions gathered for k_t are fixed
// per loaded system; every row becomes a few whole-vector products.

namespace dk {
namespace {

template <int TERMS>
void newtonRowsOf(int n, const double *m, const double *k, double *a) {
  const int ld = padded(n);
  const std::size_t plane = std::size_t(n) * std::size_t(ld);
  for (int r = 0; r < n; ++r) {
    const double *mr = m + std::size_t(r) * std::size_t(ld);
    double *row = a + std::size_t(r) * std::size_t(ld);
    for (int j = 0; j < ld; j += 4) {
      V4 s = at4(mr + j) * at4(k + j);
      for (int t = 1; t < TERMS; ++t)
        s += at4(mr + std::size_t(t) * plane + std::size_t(j)) * at4(k + t * ld + j);
      at4(row + j) = 0.0 - s;
    }
    row[r] += 1.0;  // 1 + (0 - s) rounds exactly like 1 - s
  }
}

// newtonRowsOf for two Jacobians under the same spread rows: each row group of
// m, loaded once, enters both matrices, each summed exactly as alone.
template <int TERMS>
inline __attribute__((always_inline)) void newtonRowsPairOf(int n, const double *m,
                                                            const double *k0, const double *k1,
                                                            double *a0, double *a1) {
  const int ld = padded(n);
  const std::size_t plane = std::size_t(n) * std::size_t(ld);
  for (int r = 0; r < n; ++r) {
    const double *mr = m + std::size_t(r) * std::size_t(ld);
    double *row0 = a0 + std::size_t(r) * std::size_t(ld);
    double *row1 = a1 + std::size_t(r) * std::size_t(ld);
    for (int j = 0; j < ld; j += 4) {
      const V4 first = at4(mr + j);
      V4 s0 = first * at4(k0 + j);
      V4 s1 = first * at4(k1 + j);
      for (int t = 1; t < TERMS; ++t) {
        const V4 mt = at4(mr + std::size_t(t) * plane + std::size_t(j));
        s0 += mt * at4(k0 + t * ld + j);
        s1 += mt * at4(k1 + t * ld + j);
      }
      at4(row0 + j) = 0.0 - s0;
      at4(row1 + j) = 0.0 - s1;
    }
    row0[r] += 1.0;
    row1[r] += 1.0;
  }
}

DK_MULTIVERSION void newtonRowsPair(int n, int terms, const double *m, const double *k0,
                                    const double *k1, double *a0, double *a1) {
  switch (terms) {
    case 1: newtonRowsPairOf<1>(n, m, k0, k1, a0, a1); return;
    case 2: newtonRowsPairOf<2>(n, m, k0, k1, a0, a1); return;
    case 3: newtonRowsPairOf<3>(n, m, k0, k1, a0, a1); return;
    default: newtonRowsPairOf<4>(n, m, k0, k1, a0, a1);
  }
}

// The Jacobian entries of a slot's terms, gathered from K into kT in whole
// padded rows, four entries at a time.
void gatherTerms(Runner &rn, int slot) {
  const std::vector<int> &idx = rn.kIdxOf[std::size_t(slot)];
  const double *k = rn.K.data();
  const int *from = idx.data();
  double *to = rn.kT.data();
  for (std::size_t e = 0; e < idx.size(); e += 4) {
    to[e] = k[from[e]];
    to[e + 1] = k[from[e + 1]];
    to[e + 2] = k[from[e + 2]];
    to[e + 3] = k[from[e + 3]];
  }
}

DK_MULTIVERSION void newtonRows(int n, int terms, const double *m, const double *k, double *a) {
  switch (terms) {
    case 1: newtonRowsOf<1>(n, m, k, a); return;
    case 2: newtonRowsOf<2>(n, m, k, a); return;
    case 3: newtonRowsOf<3>(n, m, k, a); return;
    default: newtonRowsOf<4>(n, m, k, a);
  }
}

}  // namespace

int spreadSlot(const Mat &mpi, const std::vector<int> &L, const std::vector<Runner::Blk> &blocks,
               std::vector<double> &m, std::vector<int> &kIdx) {
  const int n = int(L.size());
  const std::size_t ld = std::size_t(padded(n));
  int terms = 1;
  for (const Runner::Blk &b : blocks) terms = std::max(terms, b.np);
  const std::size_t plane = std::size_t(n) * ld;
  m.assign(std::size_t(terms) * plane, 0.0);
  // Terms beyond a device's ports read the zero after the last Jacobian.
  kIdx.assign(std::size_t(terms) * ld, int(kOffset(mpi.cols)));
  int col0 = 0;
  for (const Runner::Blk &b : blocks) {
    for (int c = 0; c < b.np; ++c)
      for (int t = 0; t < b.np; ++t) {
        const std::size_t j = std::size_t(col0 + c);
        kIdx[std::size_t(t) * ld + j] = int(kOffset(b.port0)) + t * b.np + c;
        for (int r = 0; r < n; ++r)
          m[std::size_t(t) * plane + std::size_t(r) * ld + j] = mpi(L[r], b.port0 + t);
      }
    col0 += b.np;
  }
  return terms;
}

void Runner::newtonMatrix(int slot) {
  gatherTerms(*this, slot);
  newtonRows(int(portsOf[slot].size()), termsOf[slot], mSpread[slot].data(), kT.data(), A.data());
}

void newtonMatrixPair(Runner &a, Runner &b, int slot) {
  gatherTerms(a, slot);
  gatherTerms(b, slot);
  newtonRowsPair(int(a.portsOf[slot].size()), a.termsOf[slot], a.mSpread[slot].data(), a.kT.data(),
                 b.kT.data(), a.A.data(), b.A.data());
}

void Runner::buildA(int slot, double *out) {
  newtonMatrix(slot);
  const int n = int(portsOf[slot].size());
  const int ld = padded(n);
  for (int r = 0; r < n; ++r)
    std::copy(A.begin() + std::ptrdiff_t(r) * ld, A.begin() + std::ptrdiff_t(r) * ld + n,
              out + std::ptrdiff_t(r) * n);
}

}  // namespace dk
