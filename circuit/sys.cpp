#include "circuit/sys.h"

#include "circuit/dense.h"
#include "circuit/simd.h"

#include <cstddef>
#include <initializer_list>

namespace dk {
namespace {

// Appends the non-zero entries of one row of each block, left to right.
void appendRow(Sys::Csr& s, int row, std::initializer_list<const Mat*> blocks) {
    int offset = 0;
    for (const Mat* m : blocks) {
        const double* src = m->a.data() + std::size_t(row) * std::size_t(m->cols);
        for (int j = 0; j < m->cols; ++j)
            if (src[j] != 0.0) {
                s.col.push_back(offset + j);
                s.val.push_back(src[j]);
            }
        offset += m->cols;
    }
    s.rowPtr.push_back(int(s.val.size()));
}

void build(Sys::Csr& s, int rows, int cols, std::initializer_list<const Mat*> blocks) {
    s.rowPtr.assign(1, 0);
    s.col.clear();
    s.val.clear();
    for (int r = 0; r < rows; ++r)
        appendRow(s, r, blocks);
    s.fin(cols, false);
}

} // namespace

void Sys::finish() {
    MpiT = Mat(nP, padded(nP)); // zero-padded rows: whole groups of four
    for (int r = 0; r < nP; ++r)
        for (int c = 0; c < nP; ++c)
            MpiT(c, r) = Mpi(r, c);
    build(sP, nP, nS + nU, {&Mpx, &Mpu});
    build(sH, nP, nP, {&Mpi});
    build(sX, nS, nS + nU + nP, {&Mxx, &Mxu, &Mxi});
    build(sY, nO, nS + nU + nP, {&Myx, &Myu, &Myi});
}

void Sys::Csr::fin(int columns, bool allowDense) {
    cols = columns;
    const int rows = rowPtr.empty() ? 0 : int(rowPtr.size()) - 1;
    const std::size_t cells = std::size_t(rows) * std::size_t(cols);
    if (allowDense && cols > 7 && rows > 0 && val.size() * 10 >= cells * 6) {
        dense = true;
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

void Sys::Csr::apply(const double* x, double* y) const {
    const int rows = rowPtr.empty() ? 0 : int(rowPtr.size()) - 1;
    if (dense) {
        denseProduct(full.data(), rows, cols, x, y);
        return;
    }
    const int* c = col.data();
    const double* v = val.data();
    for (int r = 0; r < rows; ++r) {
        double s = 0.0;
        for (int k = rowPtr[r]; k < rowPtr[r + 1]; ++k)
            s += v[k] * x[c[k]];
        y[r] = s;
    }
}

} // namespace dk
