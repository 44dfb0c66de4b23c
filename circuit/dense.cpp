#include "circuit/dense.h"

#include "circuit/simd.h"

#include <algorithm>
#include <cstddef>

namespace dk {

// Rows 4B .. of y = M x, held in B registers of four while the columns stream
// past: no sums across lanes, and each entry of x is loaded once per 4B rows.
// Only the rows below "rows" are stored.
template <int B>
inline __attribute__((always_inline)) void columnsProduct(const double *m, int ld, int rows,
                                                          int cols, const double *x, double *y) {
  typedef double Lanes __attribute__((vector_size(32)));  // aligned locals
  Lanes acc[B];
  for (int k = 0; k < B; ++k) acc[k] = Lanes{0.0, 0.0, 0.0, 0.0};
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

// Rows are taken four at a time so that each group of q entries is loaded and
// stored once per four rows; the additions into an entry keep the given order.
DK_MULTIVERSION void addRows(const double *m, int cols, const int *rows, const double *d, int count,
                             double *q) {
  const int whole = cols & ~3;
  auto rowOf = [&](int c) { return m + std::size_t(rows[c]) * std::size_t(cols); };
  int c = 0;
  for (; c + 4 <= count; c += 4) {
    const double *r0 = rowOf(c), *r1 = rowOf(c + 1), *r2 = rowOf(c + 2), *r3 = rowOf(c + 3);
    const double d0 = d[c], d1 = d[c + 1], d2 = d[c + 2], d3 = d[c + 3];
    for (int k = 0; k < whole; k += 4) {
      V4 acc = at4(q + k);
      acc += d0 * at4(r0 + k);
      acc += d1 * at4(r1 + k);
      acc += d2 * at4(r2 + k);
      acc += d3 * at4(r3 + k);
      at4(q + k) = acc;
    }
    for (int k = whole; k < cols; ++k)
      q[k] = q[k] + d0 * r0[k] + d1 * r1[k] + d2 * r2[k] + d3 * r3[k];
  }
  for (; c < count; ++c) {
    const double *row = rowOf(c);
    const double dc = d[c];
    for (int k = 0; k < whole; k += 4) at4(q + k) += dc * at4(row + k);
    for (int k = whole; k < cols; ++k) q[k] += dc * row[k];
  }
}

}  // namespace dk
