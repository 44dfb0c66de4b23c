#pragma once

namespace dk {

// y = M x for a rows x cols matrix stored column by column, each column padded
// to padded(rows) entries (simd.h).
void denseProduct(const double *m, int rows, int cols, const double *x, double *y);

// q += sum over c < count of d[c] * row rows[c] of m (row-major, cols wide), the
// rows added one after another in the order given.
void addRows(const double *m, int cols, const int *rows, const double *d, int count, double *q);

}  // namespace dk
