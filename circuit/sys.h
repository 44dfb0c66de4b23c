#pragma once

#include "circuit/mat.h"

#include <vector>

namespace dk {

// Discrete-time state-space form of a netlist (trapezoidal companions, nodal
// inverse folded in). With states x, inputs u and port currents i:
//   branch voltages = Mxx x + Mxu u + Mxi i
//   port voltages   = Mpx x + Mpu u + Mpi i
//   outputs         = Myx x + Myu u + Myi i
struct Sys {
  // Row-compressed sparse matrix with an optional dense copy.
  struct Csr {
    std::vector<int> rowPtr;
    std::vector<int> col;
    std::vector<double> val;
    int cols = 0;
    bool dense = false;
    std::vector<double> full;  // column by column, columns padded(rows) long

    void fin(int cols, bool allowDense);
    // Room for every entry of a rows x cols matrix, sparse and dense.
    void reserve(int rows, int cols);
    void apply(const double *x, double *y) const;
    // apply to two vectors, in one pass over a dense matrix.
    void applyPair(const double *x0, const double *x1, double *y0, double *y1) const;
  };

  int nN = 0;
  int nS = 0;
  int nP = 0;
  int nU = 0;
  int nO = 0;
  int nC = 0;
  double T = 0.0;
  Mat Mxx, Mxu, Mxi;
  Mat Mpx, Mpu, Mpi;
  Mat Myx, Myu, Myi;
  std::vector<double> gC;
  std::vector<Mat> gL;
  std::vector<int> lFirst;
  Mat MpiT;  // Mpi transposed, rows padded with zeros to padded(nP) columns
  Csr sP;
  Csr sH;
  Csr sX;
  Csr sY;
  bool ok = false;

  void finish();
  // Room in the sparse forms for any sparsity at the present sizes, so that
  // refilling the system with the same sizes allocates nothing.
  void reserve();
};

}  // namespace dk
