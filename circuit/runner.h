#pragma once

#include "circuit/dev.h"
#include "circuit/sys.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace dk {

// What the solver did, summed over the steps since the owner last cleared it.
struct SolveStats {
  std::int64_t samples = 0;
  std::int64_t evaluations = 0;  // device function calls
  std::int64_t wholeSystem = 0;  // samples that needed the whole-system phase
  std::int64_t rescued = 0;      // samples that needed the rescue phase
  std::int64_t unconverged = 0;  // samples accepted with the residual above tol
  // Checking mode only: the largest residual recomputed from scratch after a
  // sample, and the samples where it was not below tol.
  double worstResidual = 0.0;
  std::int64_t aboveTol = 0;
};

// Advances a compiled system one sample per step, solving the nonlinear port
// equations v = p0 + Mpi * i(v) by Newton's method, group by group.
struct Runner : Sys {
  struct Blk {
    int port0;
    int np;
  };

  std::vector<double> x;
  std::vector<double> v;
  std::vector<double> i;
  std::vector<double> vb;
  std::vector<double> p0;
  std::vector<double> p0Prev;  // p0 of the previous sample
  // Device Jacobians, row by row as the device function writes them, each
  // device's at kOffset(port0); one zero after the last.
  std::vector<double> K;
  std::vector<double> A;
  std::vector<double> dv;
  std::vector<double> r;
  std::vector<double> q;
  std::vector<double> iOld;  // currents before an evaluation, in its slot's port order
  std::vector<double> vPrevS;
  std::vector<double> vStart;
  bool damp = false;
  std::vector<Dev> devs;
  DevFn fn = nullptr;
  int maxIter = 12;
  int maxWhole = 4;
  int maxSweeps = 10;
  double tol = 1e-5;
  // A sample is converged when its residual is below tol and below tolRel times
  // the largest change of the linear part of its port voltages (p0) since the
  // previous sample, but never asked below tolMin. A fixed tolerance alone
  // accepts a quiet signal's prediction, or the previous sample, as it stands
  // and freezes the signal once its change per sample falls below tol.
  double tolRel = 1e-4;
  double tolMin = 1e-9;
  double tolNow = HUGE_VAL;  // this sample's tolerance, set by step
  double maxStep = 30.0;
  bool allowDense = true;
  bool chordStep = false;
  int chordMin = 8;
  bool dampWhole = false;
  bool chordAll = false;
  double chordRatio = 0.25;
  std::vector<std::vector<double>> lu;
  std::vector<std::vector<int>> piv;
  std::vector<unsigned char> luOk;
  std::vector<std::vector<int>> devsOf;
  std::vector<std::vector<int>> portsOf;
  // Per slot: its first port when its ports are the consecutive run first ..
  // first + n - 1 (every slot of the model), which the bookkeeping then takes
  // four ports at a time; -1 otherwise.
  std::vector<int> runFirst;
  std::vector<int> groupOf;
  std::vector<int> probe;
  std::vector<double> probeI;
  std::vector<double> w;
  std::vector<double> Hi;
  std::vector<std::vector<Blk>> blocks;
  std::vector<int> integList;
  // Bound on the rounding error that the incremental updates have left in q, and
  // the largest |Mpi| entry it is measured with; q is rebuilt when it grows.
  double qErr = 0.0;
  double mpiMax = 0.0;
  // Per slot: its rows of Mpi spread for newtonMatrix, the positions in K that
  // newtonMatrix gathers, and the largest port count of its devices (the number of
  // spread terms).
  std::vector<std::vector<double>> mSpread;
  std::vector<std::vector<int>> kIdxOf;
  std::vector<int> termsOf;
  // Current changes of one evaluation in its slot's port order, for the update
  // of q.
  std::vector<double> dI;
  // Jacobian entries gathered for newtonMatrix, one padded row per term.
  std::vector<double> kT;
  SolveStats stats;
  // Optional: the junctions of each device, read by set. Newton steps and
  // predictions on junction ports are limited the way SPICE's pnjlim does.
  JunctionFn junctionFn = nullptr;
  std::vector<Junction> junction;  // per port
  std::vector<double> jSign;       // per port: junction[p].sign
  std::vector<double> jCrit;       // per port: junction[p].vcrit
  // Prediction: each port continues its last change scaled by a factor in
  // [0, 1], the least-squares fit of its changes to the previous ones over a
  // memory of about 1 / (1 - predictMemory) samples. Where a fit to the two
  // previous changes explains the recent changes clearly better (a tone's
  // changes follow c[n] = 2 cos(w) c[n-1] - c[n-2] exactly), that fit predicts.
  double predictMemory = 0.9;
  bool predict = true;         // false: every sample starts from the previous solution
  std::vector<double> dPrev;   // per port: the change of the previous sample
  std::vector<double> dPrev2;  // per port: the change of the sample before
  // Per port, decaying sums over the samples: change x previous change (arXY),
  // previous change squared (arXX), change x the one before the previous
  // (arXY2), previous x the one before (arX12), the one before squared (arXX2),
  // change squared (arYY).
  std::vector<double> arXY;
  std::vector<double> arXX;
  std::vector<double> arXY2;
  std::vector<double> arX12;
  std::vector<double> arXX2;
  std::vector<double> arYY;
  // Checking mode: after every sample, recompute the residual from scratch
  // into stats (costs a full evaluation per sample).
  bool check = false;
  // Per group: the residual at which the first sweep of a sample may leave it,
  // learnt from how far the other groups' moves went on to shift it in recent
  // samples (runner.cpp).
  std::vector<double> looseAt;
  // The whole-system slot (the groups are 0 .. wholeSlot - 1), and the slot
  // that holds the last two groups together (-1 without three groups or more,
  // or with joinLoop off, read by set): later sweeps solve the two as one where
  // both stepped in the later sweep before.
  int wholeSlot = 0;
  int loopSlot = -1;
  bool joinLoop = true;

  void set(const Sys &sys);
  void step(const double *u, double *y);
  // After a sample's sweeps (swept: their result): converges what they left
  // and moves the integrators on; then, once the outputs' products are done,
  // advance updates the probes and states.
  void converge(bool swept);
  void advance();
  // Identifies the loaded system: set gives every load its own number, which
  // copies carry along. stepPair remembers which pair of systems it last
  // compared (twinOf: this one's and the other's) and whether they were the same.
  std::uint64_t sysId = 0;
  std::uint64_t twinOf[2] = {0, 0};
  bool twinSame = false;
  // Newton iterations on one slot until its residual is below limit(); returns
  // the residual measured on entry.
  double solveGroup(int slot) { return solveGroupTo(slot, limit()); }
  // The same, stopping once the residual is below stop (at least limit()).
  double solveGroupTo(int slot, double stop);
  // Whether the last solveGroupTo call ended with the residual below its stop.
  bool reached = false;
  // Writes the slot's n x n Newton matrix row by row (through the scratch A).
  void buildA(int slot, double *A);
  // The slot's Newton matrix into A, rows padded(n) apart (simd.h).
  void newtonMatrix(int slot);
  // Calls the device function for every device of a slot and keeps q = p0 + Mpi * i.
  void evaluate(int slot);
  // q = p0 + Mpi * i from scratch.
  void refreshQ();
  // Sweeps over the groups until converged; false when the sweeps run out.
  bool sweep();
  // The tolerance in force: tol, tightened by step for the present sample.
  double limit() const { return tolNow < tol ? tolNow : tol; }
};

// a.step(ua, ya) and b.step(ub, yb), each to the same result, with the two
// runners' Newton steps side by side. Runners of the same system share each
// pass over its matrices: streaming them from the cache sets much of a
// sample's time. Runners of different slot layouts, or chord or damped steps,
// are stepped one after the other.
void stepPair(Runner &a, const double *ua, double *ya, Runner &b, const double *ub, double *yb);

// a.newtonMatrix(slot) and b.newtonMatrix(slot) for two runners of the same
// system, in one pass over the slot's spread rows of Mpi.
void newtonMatrixPair(Runner &a, Runner &b, int slot);

// Where a device on ports port0 .. port0 + np - 1 keeps its np x np Jacobian in
// K: np <= 4, so np² <= 4 np and the blocks of consecutive devices do not meet.
inline std::size_t kOffset(int port0) { return 4 * std::size_t(port0); }

// Fills a slot's tables for newtonMatrix (newton.cpp): m with its rows of Mpi
// spread by device port, kIdx with the position in K of every term's Jacobian
// entry. Returns the number of terms.
int spreadSlot(const Mat &mpi, const std::vector<int> &L, const std::vector<Runner::Blk> &blocks,
               std::vector<double> &m, std::vector<int> &kIdx);

}  // namespace dk
