#include "circuit/dense.h"

#include "circuit/simd.h"

#include <cstddef>

namespace dk {

// Four partial sums per row break the chain of dependent additions.
DK_MULTIVERSION void denseProduct(const double* m, int rows, int cols, const double* x, double* y) {
    for (int r = 0; r < rows; ++r, m += cols) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int j = 0;
        for (; j + 4 <= cols; j += 4) {
            s0 += m[j] * x[j];
            s1 += m[j + 1] * x[j + 1];
            s2 += m[j + 2] * x[j + 2];
            s3 += m[j + 3] * x[j + 3];
        }
        for (; j < cols; ++j)
            s0 += m[j] * x[j];
        y[r] = (s0 + s1) + (s2 + s3);
    }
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
