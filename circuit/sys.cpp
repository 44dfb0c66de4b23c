/*
 * Turns the compiled system's dense blocks into compressed-row matrices and multiplies vectors by
 * them. finish transposes Mpi into the padded MpiT and builds sP, sH, sX and sY, each from blocks
 * laid side by side. fin then keeps each matrix either as sparse rows or as a dense copy with
 * columns stored one after another, and apply and applyPair multiply with whichever fin kept.
 * reserve sizes the storage for every cell being non-zero, so a later finish refills it within the
 * reserved capacity.
 */
#include "circuit/sys.h"

#include "circuit/dense.h"
#include "circuit/simd.h"

#include <cstddef>
#include <initializer_list>

namespace dk {
namespace {

// The non-zero entries of the blocks side by side, row by row. Written by index
// into storage sized for a dense matrix, then cut to the entries kept, so that a
// reserved Csr is refilled without allocating.
void build(Sys::Csr &s, int rows, int cols, std::initializer_list<const Mat *> blocks) {
  // Sized as if every cell were non-zero, so k never runs past the end: 3 rows over blocks 2 and 1
  // columns wide give 9 slots.
  const std::size_t cells = std::size_t(rows) * std::size_t(cols);
  s.rowPtr.assign(std::size_t(rows) + 1, 0);
  s.col.resize(cells);
  s.val.resize(cells);
  std::size_t k = 0;
  for (int r = 0; r < rows; ++r) {
    // Where the current block starts in the joined row: column j of a block lands at the summed
    // widths of the blocks before it, plus j.
    int offset = 0;
    for (const Mat *m : blocks) {
      const double *src = m->a.data() + std::size_t(r) * std::size_t(m->cols);
      for (int j = 0; j < m->cols; ++j)
        if (src[j] != 0.0) {
          s.col[k] = offset + j;
          s.val[k] = src[j];
          ++k;
        }
      offset += m->cols;
    }
    // The running count closes row r: its entries are those from rowPtr[r] up to rowPtr[r + 1] -
    // 1.
    s.rowPtr[std::size_t(r) + 1] = int(k);
  }
  s.col.resize(k);
  s.val.resize(k);
  // false keeps every matrix that finish builds in sparse form.
  s.fin(cols, false);
}

}  // namespace

void Sys::finish() {
  MpiT.resize(nP, padded(nP));  // zero-padded rows: whole groups of four
  for (int r = 0; r < nP; ++r)
    for (int c = 0; c < nP; ++c) MpiT(c, r) = Mpi(r, c);
  build(sP, nP, nS + nU, {&Mpx, &Mpu});
  build(sH, nP, nP, {&Mpi});
  build(sX, nS, nS + nU + nP, {&Mxx, &Mxu, &Mxi});
  build(sY, nO, nS + nU + nP, {&Myx, &Myu, &Myi});
}

void Sys::reserve() {
  sP.reserve(nP, nS + nU);
  sH.reserve(nP, nP);
  sX.reserve(nS, nS + nU + nP);
  sY.reserve(nO, nS + nU + nP);
}

void Sys::Csr::reserve(int rows, int columns) {
  const std::size_t cells = std::size_t(rows) * std::size_t(columns);
  rowPtr.reserve(std::size_t(rows) + 1);
  col.reserve(cells);
  val.reserve(cells);
  full.reserve(std::size_t(padded(rows)) * std::size_t(columns));
}

void Sys::Csr::fin(int columns, bool allowDense) {
  cols = columns;
  const int rows = rowPtr.empty() ? 0 : int(rowPtr.size()) - 1;
  const std::size_t cells = std::size_t(rows) * std::size_t(cols);
  // Dense needs more than 7 columns and at least 60 percent non-zero: 4 x 10 = 40 cells need 24
  // entries.
  if (allowDense && cols > 7 && rows > 0 && val.size() * 10 >= cells * 6) {
    dense = true;
    // Each column is padded(rows) entries long, and its padding rows stay zero.
    const std::size_t ld = std::size_t(padded(rows));
    full.assign(ld * std::size_t(cols), 0.0);
    for (int r = 0; r < rows; ++r)
      for (int k = rowPtr[r]; k < rowPtr[r + 1]; ++k)
        full[std::size_t(col[k]) * ld + std::size_t(r)] = val[k];
  } else {
    dense = false;
    full.clear();
  }
}

// Overwrites y[0 .. rows - 1], and reads x at the column indices, so x needs cols entries.
void Sys::Csr::apply(const double *x, double *y) const {
  const int rows = rowPtr.empty() ? 0 : int(rowPtr.size()) - 1;
  if (dense) {
    denseProduct(full.data(), rows, cols, x, y);
    return;
  }
  const int *c = col.data();
  const double *v = val.data();
  for (int r = 0; r < rows; ++r) {
    double s = 0.0;
    for (int k = rowPtr[r]; k < rowPtr[r + 1]; ++k) s += v[k] * x[c[k]];
    y[r] = s;
  }
}

void Sys::Csr::applyPair(const double *x0, const double *x1, double *y0, double *y1) const {
  if (!dense) {
    apply(x0, y0);
    apply(x1, y1);
    return;
  }
  const int rows = rowPtr.empty() ? 0 : int(rowPtr.size()) - 1;
  denseProductPair(full.data(), rows, cols, x0, x1, y0, y1);
}

}  // namespace dk
