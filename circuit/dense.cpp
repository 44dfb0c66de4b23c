#include "circuit/dense.h"

#include "circuit/simd.h"

#include <algorithm>
#include <cstddef>

namespace dk {

// Rows 4B .. of y = M x, held in B registers of four while the columns stream
// past: no sums across lanes, and each entry of x is loaded once per 4B rows.
// Four columns per loop pass keep the loop's own instructions down; each sum
// still takes its columns in order. Only the rows below "rows" are stored.
template <int B>
inline __attribute__((always_inline)) void columnsProduct(const double *m, int ld, int rows,
                                                          int cols, const double *x, double *y) {
  typedef double Lanes __attribute__((vector_size(32)));  // aligned locals
  Lanes acc[B];
  for (int k = 0; k < B; ++k) acc[k] = Lanes{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 4
  for (int c = 0; c < cols; ++c, m += ld) {
    const double xc = x[c];
    for (int k = 0; k < B; ++k) acc[k] += xc * at4(m + 4 * k);
  }
  for (int k = 0; k < B; ++k)
    for (int l = 0; l < 4 && 4 * k + l < rows; ++l) y[4 * k + l] = acc[k][l];
}

DK_MULTIVERSION void denseProduct(const double *m, int rows, int cols, const double *x, double *y) {
  constexpr int MOST = 8;  // registers of four rows per pass
  const int ld = padded(rows);
  for (int r = 0; r < rows; r += 4 * MOST, m += 4 * MOST, y += 4 * MOST) {
    const int left = rows - r;
    switch (std::min((left + 3) / 4, MOST)) {
      case 1: columnsProduct<1>(m, ld, left, cols, x, y); break;
      case 2: columnsProduct<2>(m, ld, left, cols, x, y); break;
      case 3: columnsProduct<3>(m, ld, left, cols, x, y); break;
      case 4: columnsProduct<4>(m, ld, left, cols, x, y); break;
      case 5: columnsProduct<5>(m, ld, left, cols, x, y); break;
      case 6: columnsProduct<6>(m, ld, left, cols, x, y); break;
      case 7: columnsProduct<7>(m, ld, left, cols, x, y); break;
      default: columnsProduct<8>(m, ld, left, cols, x, y);
    }
  }
}

// columnsProduct for two vectors: each entry of m, loaded once, enters both sums.
template <int B>
inline __attribute__((always_inline)) void columnsProductPair(const double *m, int ld, int rows,
                                                              int cols, const double *x0,
                                                              const double *x1, double *y0,
                                                              double *y1) {
  typedef double Lanes __attribute__((vector_size(32)));  // aligned locals
  Lanes acc0[B], acc1[B];
  for (int k = 0; k < B; ++k) acc0[k] = acc1[k] = Lanes{0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 4
  for (int c = 0; c < cols; ++c, m += ld) {
    const double u = x0[c], w = x1[c];
    for (int k = 0; k < B; ++k) {
      const Lanes e = at4(m + 4 * k);
      acc0[k] += u * e;
      acc1[k] += w * e;
    }
  }
  for (int k = 0; k < B; ++k)
    for (int l = 0; l < 4 && 4 * k + l < rows; ++l) {
      y0[4 * k + l] = acc0[k][l];
      y1[4 * k + l] = acc1[k][l];
    }
}

DK_MULTIVERSION void denseProductPair(const double *m, int rows, int cols, const double *x0,
                                      const double *x1, double *y0, double *y1) {
  constexpr int MOST = 4;  // registers of four rows per pass, each taken twice
  const int ld = padded(rows);
  for (int r = 0; r < rows; r += 4 * MOST, m += 4 * MOST, y0 += 4 * MOST, y1 += 4 * MOST) {
    const int left = rows - r;
    switch (std::min((left + 3) / 4, MOST)) {
      case 1: columnsProductPair<1>(m, ld, left, cols, x0, x1, y0, y1); break;
      case 2: columnsProductPair<2>(m, ld, left, cols, x0, x1, y0, y1); break;
      case 3: columnsProductPair<3>(m, ld, left, cols, x0, x1, y0, y1); break;
      default: columnsProductPair<4>(m, ld, left, cols, x0, x1, y0, y1);
    }
  }
}

// q += d[t] * row t of rows[t] for t < R, over cols entries: each group of four q
// entries is loaded and stored once for all R rows, and the rows are added in
// their order.
template <int R>
inline __attribute__((always_inline)) void addSomeRows(const double *const *rows, const double *d,
                                                       int cols, double *q) {
  typedef double Lanes __attribute__((vector_size(32)));  // aligned locals
  double f[R];
  for (int t = 0; t < R; ++t) f[t] = d[t];
  const int whole = cols & ~3;
  for (int k = 0; k < whole; k += 4) {
    Lanes acc = at4(q + k);
    for (int t = 0; t < R; ++t) acc += f[t] * at4(rows[t] + k);
    at4(q + k) = acc;
  }
  for (int k = whole; k < cols; ++k) {
    double acc = q[k];
    for (int t = 0; t < R; ++t) acc += f[t] * rows[t][k];
    q[k] = acc;
  }
}

// Rows are taken four at a time, the last one to three together, so that each
// group of q entries is loaded and stored once per group of rows; the additions
// into an entry keep the given order.
DK_MULTIVERSION void addRows(const double *m, int cols, const int *rows, const double *d, int count,
                             double *q) {
  const double *row[4];
  for (int c = 0; c < count; c += 4) {
    const int group = std::min(count - c, 4);
    for (int t = 0; t < group; ++t) row[t] = m + std::size_t(rows[c + t]) * std::size_t(cols);
    switch (group) {
      case 1: addSomeRows<1>(row, d + c, cols, q); break;
      case 2: addSomeRows<2>(row, d + c, cols, q); break;
      case 3: addSomeRows<3>(row, d + c, cols, q); break;
      default: addSomeRows<4>(row, d + c, cols, q);
    }
  }
}

// addSomeRows for two weight vectors: each group of a row, loaded once, enters
// both sums.
template <int R>
inline __attribute__((always_inline)) void addSomeRowsPair(const double *const *rows,
                                                           const double *d0, const double *d1,
                                                           int cols, double *q0, double *q1) {
  typedef double Lanes __attribute__((vector_size(32)));  // aligned locals
  double f0[R], f1[R];
  for (int t = 0; t < R; ++t) {
    f0[t] = d0[t];
    f1[t] = d1[t];
  }
  const int whole = cols & ~3;
  for (int k = 0; k < whole; k += 4) {
    Lanes acc0 = at4(q0 + k), acc1 = at4(q1 + k);
    for (int t = 0; t < R; ++t) {
      const Lanes e = at4(rows[t] + k);
      acc0 += f0[t] * e;
      acc1 += f1[t] * e;
    }
    at4(q0 + k) = acc0;
    at4(q1 + k) = acc1;
  }
  for (int k = whole; k < cols; ++k) {
    double acc0 = q0[k], acc1 = q1[k];
    for (int t = 0; t < R; ++t) {
      acc0 += f0[t] * rows[t][k];
      acc1 += f1[t] * rows[t][k];
    }
    q0[k] = acc0;
    q1[k] = acc1;
  }
}

DK_MULTIVERSION void addRowsPair(const double *m, int cols, const int *rows, const double *d0,
                                 const double *d1, int count, double *q0, double *q1) {
  const double *row[4];
  for (int c = 0; c < count; c += 4) {
    const int group = std::min(count - c, 4);
    for (int t = 0; t < group; ++t) row[t] = m + std::size_t(rows[c + t]) * std::size_t(cols);
    switch (group) {
      case 1: addSomeRowsPair<1>(row, d0 + c, d1 + c, cols, q0, q1); break;
      case 2: addSomeRowsPair<2>(row, d0 + c, d1 + c, cols, q0, q1); break;
      case 3: addSomeRowsPair<3>(row, d0 + c, d1 + c, cols, q0, q1); break;
      default: addSomeRowsPair<4>(row, d0 + c, d1 + c, cols, q0, q1);
    }
  }
}

}  // namespace dk
