#pragma once

namespace dk {

// Factors the n x n row-major matrix a in place with partial pivoting (P*A = L*U,
// sequential row interchanges recorded in piv). False when a pivot magnitude is
// below 1e-300 or NaN; the array must then be discarded.
bool luAny(int n, double *a, int *piv);

// Overwrites b with the solution of A*x = b from a successful luAny of the same n.
void lusAny(int n, const double *lu, const int *piv, double *b);

// The same two kernels with run-time loop bounds, for any n.
bool luRuntime(int n, double *a, int *piv);
void lusRuntime(int n, const double *lu, const int *piv, double *b);

// Solves A*x = b in one elimination pass (same pivoting and limit as luAny),
// destroying a and overwriting b with x. For one-off solves that keep no factors.
bool gaussAny(int n, double *a, double *b);

// gaussAny on a matrix whose rows are padded(n) apart (simd.h); what the padding
// columns hold does not matter. The solver's own kernel: allocates nothing.
bool gaussPadded(int n, double *a, double *b);

// gaussPadded on two matrices of the same size at once, each solved exactly as
// gaussPadded alone would; ok[k] receives whether matrix k was solved.
void gaussPaddedPair(int n, double *a0, double *b0, double *a1, double *b1, bool ok[2]);

}  // namespace dk
