#include "circuit/dense.h"

#include "circuit/simd.h"

#include <cstddef>

namespace dk {

// R rows of y = M x. Each row sums in four lanes (j mod 4), which breaks the chain
// of dependent additions; the rows share every load of x. The columns beyond the
// last whole group of four go to lane 0.
template <int R> inline void rowsProduct(const double* m, int cols, const double* x, double* y) {
    V4 acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] = V4{0.0, 0.0, 0.0, 0.0};
    const int whole = cols & ~3;
    for (int j = 0; j < whole; j += 4) {
        const V4 xj = at4(x + j);
        for (int r = 0; r < R; ++r)
            acc[r] += at4(m + std::size_t(r) * std::size_t(cols) + std::size_t(j)) * xj;
    }
    const int rest = cols - whole;
    for (int r = 0; r < R; ++r) {
        const double* row = m + std::size_t(r) * std::size_t(cols) + whole;
        double s0 = acc[r][0];
        if (rest > 0)
            s0 += row[0] * x[whole];
        if (rest > 1)
            s0 += row[1] * x[whole + 1];
        if (rest > 2)
            s0 += row[2] * x[whole + 2];
        y[r] = (s0 + acc[r][1]) + (acc[r][2] + acc[r][3]);
    }
}

DK_MULTIVERSION void denseProduct(const double* m, int rows, int cols, const double* x, double* y) {
    const std::size_t block = 4 * std::size_t(cols);
    int r = 0;
    for (; r + 4 <= rows; r += 4, m += block)
        rowsProduct<4>(m, cols, x, y + r);
    for (; r < rows; ++r, m += cols)
        rowsProduct<1>(m, cols, x, y + r);
}

// Rows are taken four at a time so that each group of q entries is loaded and
// stored once per four rows; the additions into an entry keep the given order.
DK_MULTIVERSION void addRows(const double* m, int cols, const int* rows, const double* d, int count, double* q) {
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
        const double* row = rowOf(c);
        const double dc = d[c];
        for (int k = 0; k < whole; k += 4)
            at4(q + k) += dc * at4(row + k);
        for (int k = whole; k < cols; ++k)
            q[k] += dc * row[k];
    }
}

} // namespace dk
