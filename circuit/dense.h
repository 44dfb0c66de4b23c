#pragma once

namespace dk {

// y = M x for a rows x cols matrix stored column by column, each column padded
// to padded(rows) entries (simd.h).
void denseProduct(const double *m, int rows, int cols, const double *x, double *y);

// denseProduct for two vectors in one pass over m: y0 = M x0 and y1 = M x1,
// each exactly as denseProduct gives it.
void denseProductPair(const double *m, int rows, int cols, const double *x0, const double *x1,
                      double *y0, double *y1);

// q += sum over c < count of d[c] * row rows[c] of m (row-major, cols wide), the
// rows added one after another in the order given.
void addRows(const double *m, int cols, const int *rows, const double *d, int count, double *q);

// addRows for two weight vectors d0, d1 into q0, q1 in one pass over the rows,
// each exactly as addRows gives it.
void addRowsPair(const double *m, int cols, const int *rows, const double *d0, const double *d1,
                 int count, double *q0, double *q1);

}  // namespace dk
