#include "circuit/runner.h"

#include "circuit/dense.h"
#include "circuit/lu.h"
#include "circuit/simd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace dk {
namespace {

constexpr double DIVERGED = 1e30;
constexpr int RESCUE_ITER = 60;
constexpr double RESCUE_STEP = 10.0;
constexpr int RESCUE_CALLS = 4;
constexpr int BACKTRACKS = 6;
// Rebuild q once its accumulated rounding error could reach this fraction of the
// tolerance in force.
constexpr double QERR_FRACTION = 1e-3;
constexpr double EPS = 1.2e-16;
// Where groups move each other far, the first sweep's last Newton step on a
// group is wasted: the other groups' moves shift its residual again and the
// second sweep steps it anyway. The first sweep stops a group at looseAt, this
// multiple of how far the second sweep found it shifted beyond where the first
// one stopped it, averaged over about 1 / (1 - COUPLING_MEMORY) samples. Only at
// the full tolerance: a tightened one is for quiet material, whose groups barely
// move each other, and a group stopped short there would end its second-sweep
// step close to the tolerance instead of far below it (the drum loop at
// -40 dBFS, Input 10, then strays 12 dB further from the tight solution).
constexpr double FIRST_SWEEP_SLACK = 3.0;
constexpr double COUPLING_MEMORY = 0.9;

// Locals of four doubles, naturally aligned: V4 itself may sit anywhere.
typedef double Lanes __attribute__((vector_size(32)));

// Four doubles at any address, as .v. The run kernels start at a slot's first
// port, so their groups of four can sit anywhere, and clang loads through at4 as
// if aligned once a value takes part in arithmetic; a packed member it never does.
struct __attribute__((packed, may_alias)) Any4 {
  Lanes v;
};
inline Any4 &any4(double *p) { return *reinterpret_cast<Any4 *>(p); }
inline const Any4 &any4(const double *p) { return *reinterpret_cast<const Any4 *>(p); }

inline double largestLane(Lanes big) {
  return std::max(std::max(big[0], big[1]), std::max(big[2], big[3]));
}

// The ports of a slot: list[j] for j < n; first >= 0 when they are the run
// first .. first + n - 1, which the kernels below take four ports at a time.
struct Ports {
  const int *list;
  int n;
  int first;
};

Ports portsIn(const Runner &rn, int slot) {
  const std::vector<int> &L = rn.portsOf[std::size_t(slot)];
  return {L.data(), int(L.size()), rn.runFirst[std::size_t(slot)]};
}

// `residual` on a run: q and v start at its first port. A run of four or more
// ends with the group of four that holds its last port, which may go over ports
// already done: it finds the same values again.
DK_MULTIVERSION double runResidual(int n, const double *v, const double *q, double *rhs) {
  if (n < 4) {
    double m = 0.0;
    for (int j = 0; j < n; ++j) {
      rhs[j] = q[j] - v[j];
      const double a = std::fabs(rhs[j]);
      m = a > m ? a : m;
    }
    return m;
  }
  Lanes big = {0.0, 0.0, 0.0, 0.0};
  for (int j = 0;; j += 4) {
    if (j > n - 4) j = n - 4;
    const Lanes d = any4(q + j).v - any4(v + j).v;
    any4(rhs + j).v = d;
    const Lanes a = d < 0.0 ? -d : d;
    big = a > big ? a : big;
    if (j == n - 4) break;
  }
  return largestLane(big);
}

// Largest |v[L_j] - q[L_j]| over the ports of a slot; NaN residuals are left out.
// rhs receives q[L_j] - v[L_j], the right-hand side of the Newton step.
inline double residual(const Ports &P, const double *v, const double *q, double *rhs) {
  if (P.first >= 0) return runResidual(P.n, v + P.first, q + P.first, rhs);
  const int *L = P.list;
  double m = 0.0;
  for (int j = 0; j < P.n; ++j) {
    rhs[j] = q[L[j]] - v[L[j]];
    const double a = std::fabs(rhs[j]);
    if (a > m) m = a;
  }
  return m;
}

inline void zero(std::vector<double> &vec, std::size_t n) { vec.assign(n, 0.0); }

inline void keepOrZero(std::vector<double> &vec, std::size_t n) {
  if (vec.size() != n) zero(vec, n);
}

// SPICE's pnjlim in the junction's forward sense: a move beyond vcrit by more
// than two vt is replaced by one that changes the junction current by about the
// factor the Newton step asked for in the first place, on a logarithmic scale.
inline double limitJunction(const Junction &jn, double vOld, double vNew) {
  const double u = jn.sign * vNew;
  if (!(u > jn.vcrit)) return vNew;  // also every port without a junction: vcrit is infinite there
  const double uOld = jn.sign * vOld;
  if (!(jn.vt > 0.0) || std::fabs(u - uOld) <= 2.0 * jn.vt) return vNew;
  double limited;
  if (uOld > 0.0) {
    const double arg = 1.0 + (u - uOld) / jn.vt;
    limited = arg > 0.0 ? uOld + jn.vt * std::log(arg) : jn.vcrit;
  } else {
    limited = jn.vt * std::log(u / jn.vt);
  }
  return jn.sign * limited;
}

// The whole Newton step d on a run (v, sign and crit start at its first port):
// start keeps the voltages it starts from, big receives the largest |d_j| (NaN
// left out). True when the step drives a junction past its critical voltage.
DK_MULTIVERSION bool runStep(int n, double *v, const double *d, const double *sign,
                             const double *crit, double *start, double &big) {
  const Lanes none = {0.0, 0.0, 0.0, 0.0}, all = {1.0, 1.0, 1.0, 1.0};
  Lanes most = none;
  Lanes beyond = none;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const Lanes from = any4(v + j).v;
    const Lanes dj = any4(d + j).v;
    const Lanes a = dj < 0.0 ? -dj : dj;
    most = a > most ? a : most;
    const Lanes to = from + dj;
    any4(start + j).v = from;
    any4(v + j).v = to;
    beyond = any4(sign + j).v * to > any4(crit + j).v ? all : beyond;
  }
  double m = largestLane(most);
  bool past = largestLane(beyond) > 0.0;
  for (; j < n; ++j) {
    const double from = v[j];
    const double a = std::fabs(d[j]);
    m = a > m ? a : m;
    start[j] = from;
    v[j] = from + d[j];
    past = past || sign[j] * v[j] > crit[j];
  }
  big = m;
  return past;
}

// Moves the slot's ports by the Newton step d through limitJunction, keeping the
// voltages it starts from in start; returns the largest |d_j| (NaN left out). A
// run goes back through limitJunction only when the whole step has driven a
// junction past its critical voltage: it returns the voltage it is given below
// that.
inline double applyStep(Runner &rn, const Ports &P, const double *d, double *start) {
  double *v = rn.v.data();
  const Junction *jn = rn.junction.data();
  double big = 0.0;
  if (P.first >= 0) {
    const int f = P.first;
    if (runStep(P.n, v + f, d, rn.jSign.data() + f, rn.jCrit.data() + f, start, big))
      for (int j = 0; j < P.n; ++j) v[f + j] = limitJunction(jn[f + j], start[j], v[f + j]);
    return big;
  }
  const int *L = P.list;
  for (int j = 0; j < P.n; ++j) {
    const double from = v[L[j]];
    start[j] = from;
    big = std::max(big, std::fabs(d[j]));
    v[L[j]] = limitJunction(jn[L[j]], from, from + d[j]);
  }
  return big;
}

// change = now - before over n entries; from four on, as runResidual goes over
// them.
DK_MULTIVERSION void runChange(int n, const double *now, const double *before, double *change) {
  if (n < 4) {
    for (int j = 0; j < n; ++j) change[j] = now[j] - before[j];
    return;
  }
  for (int j = 0;; j += 4) {
    if (j > n - 4) j = n - 4;
    any4(change + j).v = any4(now + j).v - any4(before + j).v;
    if (j == n - 4) break;
  }
}

// Device function of every listed device at the present port voltages: currents
// into i, Jacobians straight into K (kOffset). Slots hold only devices of 1 to 4
// ports.
inline void callDevice(Runner &rn, int j) {
  const Dev &d = rn.devs[std::size_t(j)];
  rn.fn(d, &rn.v[std::size_t(d.port0)], &rn.i[std::size_t(d.port0)], &rn.K[kOffset(d.port0)]);
}

void callDevices(Runner &rn, const std::vector<int> &list) {
  rn.stats.evaluations += std::int64_t(list.size());
  for (int j : list) callDevice(rn, j);
}

// The prediction of one port (T = double) or of four (T = V4), branch-free. Sums
// and changes are updated in place; pred receives the predicted change.
template <class T>
inline __attribute__((always_inline)) void predictChange(const T &d, T &pred, T &d1, T &d2, T &xy,
                                                         T &xx, T &xy2, T &x12, T &x22, T &yy,
                                                         double mem) {
  xy = mem * xy + d * d1;
  xx = mem * xx + d1 * d1;
  xy2 = mem * xy2 + d * d2;
  x12 = mem * x12 + d1 * d2;
  x22 = mem * x22 + d2 * d2;
  yy = mem * yy + d * d;
  // One factor: xy <= 0 (including xx = 0) keeps the last value, xy >= xx
  // continues the change.
  const T one = xy / xx;
  const T a = xy <= 0.0 ? T(0.0 * d) : xy >= xx ? T(1.0 + 0.0 * d) : one;
  // Two factors: the 2 x 2 normal equations, used where they are well
  // conditioned and leave at most half the squared error of the one factor.
  const T det = xx * x22 - x12 * x12;
  const T a1 = (xy * x22 - xy2 * x12) / det;
  const T a2 = (xx * xy2 - x12 * xy) / det;
  const T err2 = yy - a1 * xy - a2 * xy2;
  const T err1 = yy - a * (2.0 * xy - a * xx);
  const T two = a1 * d + a2 * d1;
  pred = (det > 1e-6 * xx * x22) & (err2 < 0.5 * err1) ? two : T(a * d);
  d2 = d1;
  d1 = d;
}

// Moves every port to its predicted voltage (scaled by gain: 0 keeps the last
// solution) and remembers the last one in vPrevS.
DK_MULTIVERSION void predictPorts(Runner &rn, double gain) {
  const int P = rn.nP;
  const double mem = rn.predictMemory;
  double *v = rn.v.data();
  double *vp = rn.vPrevS.data();
  int p = 0;
  double *const sums[] = {rn.dPrev.data(), rn.dPrev2.data(), rn.arXY.data(),  rn.arXX.data(),
                          rn.arXY2.data(), rn.arX12.data(),  rn.arXX2.data(), rn.arYY.data()};
  for (; p + 4 <= P; p += 4) {
    Lanes s[8];
    for (int k = 0; k < 8; ++k) s[k] = at4(sums[k] + p);
    const Lanes old = at4(v + p);
    const Lanes d = old - at4(vp + p);
    Lanes pred;
    predictChange<Lanes>(d, pred, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], mem);
    for (int k = 0; k < 8; ++k) at4(sums[k] + p) = s[k];
    at4(vp + p) = old;
    at4(v + p) = old + gain * pred;
  }
  for (; p < P; ++p) {
    const double old = v[p];
    double pred;
    predictChange<double>(old - vp[p], pred, rn.dPrev[p], rn.dPrev2[p], rn.arXY[p], rn.arXX[p],
                          rn.arXY2[p], rn.arX12[p], rn.arXX2[p], rn.arYY[p], mem);
    vp[p] = old;
    v[p] = old + gain * pred;
  }
}

// Every port's prediction through limitJunction. Few predictions drive a junction
// past its critical voltage: four ports at a time are tested for it at once.
DK_MULTIVERSION void limitPrediction(Runner &rn) {
  const int P = rn.nP;
  double *v = rn.v.data();
  const double *from = rn.vPrevS.data();
  const double *sign = rn.jSign.data();
  const double *crit = rn.jCrit.data();
  int p = 0;
  for (; p + 4 <= P; p += 4) {
    const Lanes u = at4(sign + p) * at4(v + p);
    const auto beyond = u > at4(crit + p);
    if (!(beyond[0] | beyond[1] | beyond[2] | beyond[3])) continue;
    for (int k = p; k < p + 4; ++k)
      v[k] = limitJunction(rn.junction[std::size_t(k)], from[k], v[k]);
  }
  for (; p < P; ++p) v[p] = limitJunction(rn.junction[std::size_t(p)], from[p], v[p]);
}

// Largest |now - before| over n entries (NaN left out); before takes the values
// of now.
DK_MULTIVERSION double largestChange(const double *now, double *before, int n) {
  Lanes big = {0.0, 0.0, 0.0, 0.0};
  int p = 0;
  for (; p + 4 <= n; p += 4) {
    const Lanes d = at4(now + p) - at4(before + p);
    const Lanes a = d < 0.0 ? -d : d;
    big = a > big ? a : big;
    at4(before + p) = at4(now + p);
  }
  double m = largestLane(big);
  for (; p < n; ++p) {
    const double a = std::fabs(now[p] - before[p]);
    m = a > m ? a : m;
    before[p] = now[p];
  }
  return m;
}

}  // namespace

void Runner::set(const Sys &sys) {
  if (!sys.ok) return;  // a failed compile has no matrices: keep what is loaded
  static_cast<Sys &>(*this) = sys;
  static std::atomic<std::uint64_t> loads{0};
  sysId = ++loads;
  if (allowDense) {
    sP.fin(sP.cols, true);
    sH.fin(sH.cols, true);
    sX.fin(sX.cols, true);
    sY.fin(sY.cols, true);
  }

  const std::size_t S = std::size_t(nS), U = std::size_t(nU), P = std::size_t(nP);
  if (x.size() != S) zero(x, S);
  if (v.size() != P || i.size() != P) {
    zero(v, P);
    zero(i, P);
  }
  if (K.size() != kOffset(nP) + 1) zero(K, kOffset(nP) + 1);
  zero(vb, S);
  zero(p0, P);
  keepOrZero(p0Prev, P);
  zero(A, P * std::size_t(padded(nP)));
  zero(kT, 4 * std::size_t(padded(nP)));
  zero(dv, P);
  zero(r, P);
  zero(q, std::size_t(padded(nP)));  // padded for the row updates of evaluate
  zero(iOld, P);
  zero(dI, P);
  zero(vStart, P);
  vPrevS = v;
  for (std::vector<double> *a : {&dPrev, &dPrev2, &arXY, &arXX, &arXY2, &arX12, &arXX2, &arYY})
    keepOrZero(*a, P);

  // Devices whose ports fall outside the system, or that have no function to
  // evaluate them, are left out of every slot.
  auto usable = [&](const Dev &d) {
    return fn != nullptr && d.np >= 1 && d.np <= 4 && d.port0 >= 0 && d.port0 + d.np <= nP;
  };
  auto groupOfDev = [&](std::size_t j) { return j < groupOf.size() ? std::max(groupOf[j], 0) : 0; };
  int G = 0;
  if (!devs.empty()) {
    G = 1;
    for (std::size_t j = 0; j < devs.size(); ++j) G = std::max(G, groupOfDev(j) + 1);
  }
  wholeSlot = G;
  loopSlot = G >= 3 && joinLoop ? G + 1 : -1;
  const std::size_t slots = std::size_t(G) + (loopSlot < 0 ? 1 : 2);
  devsOf.assign(slots, {});
  portsOf.assign(slots, {});
  blocks.assign(slots, {});
  for (std::size_t j = 0; j < devs.size(); ++j) {
    const Dev &d = devs[j];
    if (!usable(d)) continue;
    for (int s : {groupOfDev(j), G}) {
      devsOf[s].push_back(int(j));
      blocks[s].push_back({d.port0, d.np});
      for (int k = 0; k < d.np; ++k) portsOf[s].push_back(d.port0 + k);
    }
  }

  if (loopSlot >= 0) {
    for (int g : {G - 2, G - 1}) {
      devsOf[loopSlot].insert(devsOf[loopSlot].end(), devsOf[g].begin(), devsOf[g].end());
      portsOf[loopSlot].insert(portsOf[loopSlot].end(), portsOf[g].begin(), portsOf[g].end());
      blocks[loopSlot].insert(blocks[loopSlot].end(), blocks[g].begin(), blocks[g].end());
    }
  }

  runFirst.assign(slots, -1);
  for (std::size_t s = 0; s < slots; ++s) {
    const std::vector<int> &L = portsOf[s];
    if (!L.empty() &&
        std::adjacent_find(L.begin(), L.end(), [](int a, int b) { return b != a + 1; }) == L.end())
      runFirst[s] = L.front();
  }

  junction.assign(P, Junction());
  if (junctionFn != nullptr)
    for (const Dev &d : devs)
      if (usable(d)) junctionFn(d, &junction[std::size_t(d.port0)]);
  jSign.resize(P);
  jCrit.resize(P);
  for (std::size_t p = 0; p < P; ++p) {
    jSign[p] = junction[p].sign;
    jCrit[p] = junction[p].vcrit;
  }

  integList.clear();
  for (std::size_t j = 0; j < devs.size(); ++j)
    if (devs[j].integ && usable(devs[j])) {
      integList.push_back(int(j));
      devs[j].halfT = T * 0.5;
    }

  mpiMax = 0.0;
  for (double e : Mpi.a) mpiMax = std::max(mpiMax, std::fabs(e));
  qErr = 0.0;

  zero(w, S + U + P);
  zero(Hi, P);
  keepOrZero(looseAt, std::size_t(G));
  lu.assign(slots, {});
  piv.assign(slots, {});
  luOk.assign(slots, 0);
  mSpread.assign(slots, {});
  kIdxOf.assign(slots, {});
  termsOf.assign(slots, 0);
  for (int s = 0; s < int(slots); ++s) {
    const std::size_t n = portsOf[s].size();
    lu[s].assign(n * n, 0.0);
    piv[s].assign(n, 0);
    termsOf[s] = spreadSlot(Mpi, portsOf[s], blocks[s], mSpread[s], kIdxOf[s]);
  }
}

namespace {

// The currents of a slot's ports before its devices are evaluated, into iOld.
void keepCurrents(Runner &rn, const Ports &P) {
  double *old = rn.iOld.data();
  if (P.first >= 0) {
    const double *cur = rn.i.data() + P.first;
    std::copy(cur, cur + P.n, old);
  } else {
    for (int j = 0; j < P.n; ++j) old[j] = rn.i[std::size_t(P.list[j])];
  }
}

// The current changes of the slot's last evaluation into dI; returns the sum
// of their magnitudes, which bounds the rounding their addition into q leaves.
double currentChanges(Runner &rn, const Ports &P) {
  const int n = P.n;
  const double *old = rn.iOld.data();
  double *change = rn.dI.data();
  if (P.first >= 0) {
    runChange(n, rn.i.data() + P.first, old, change);
  } else {
    for (int j = 0; j < n; ++j) change[j] = rn.i[std::size_t(P.list[j])] - old[j];
  }
  double moved = 0.0;
  for (int j = 0; j < n; ++j) moved += std::fabs(change[j]);
  return moved;
}

// The port targets q = p0 + Mpi i from scratch, Hi holding Mpi i.
void targetsFromScratch(Runner &rn) {
  for (int p = 0; p < rn.nP; ++p)
    rn.q[std::size_t(p)] = rn.p0[std::size_t(p)] + rn.Hi[std::size_t(p)];
  rn.qErr = 0.0;
}

// Runners stepped side by side (stepPair): at most two, of one circuit layout.
constexpr int MAX_LANES = 2;

// evaluate on the same slot of every lane, the device calls of the lanes taken
// in turn so that their chains of dependent work overlap.
void evaluateLanes(Runner *const *lane, int count, int slot, bool shared) {
  for (int c = 0; c < count; ++c) keepCurrents(*lane[c], portsIn(*lane[c], slot));
  if (count == 2) {
    Runner &a = *lane[0], &b = *lane[1];
    const std::vector<int> &la = a.devsOf[std::size_t(slot)], &lb = b.devsOf[std::size_t(slot)];
    a.stats.evaluations += std::int64_t(la.size());
    b.stats.evaluations += std::int64_t(lb.size());
    const std::size_t both = std::min(la.size(), lb.size());
    for (std::size_t t = 0; t < both; ++t) {
      callDevice(a, la[t]);
      callDevice(b, lb[t]);
    }
    for (std::size_t t = both; t < la.size(); ++t) callDevice(a, la[t]);
    for (std::size_t t = both; t < lb.size(); ++t) callDevice(b, lb[t]);
  } else {
    for (int c = 0; c < count; ++c) callDevices(*lane[c], lane[c]->devsOf[std::size_t(slot)]);
  }
  // Unchanged currents add exact zeros: q comes out as if they were left out.
  double moved[MAX_LANES];
  for (int c = 0; c < count; ++c) moved[c] = currentChanges(*lane[c], portsIn(*lane[c], slot));
  if (shared && count == 2) {
    Runner &a = *lane[0], &b = *lane[1];
    const Ports P = portsIn(a, slot);
    addRowsPair(a.MpiT.a.data(), a.MpiT.cols, P.list, a.dI.data(), b.dI.data(), P.n, a.q.data(),
                b.q.data());
  } else {
    for (int c = 0; c < count; ++c) {
      Runner &rn = *lane[c];
      const Ports P = portsIn(rn, slot);
      addRows(rn.MpiT.a.data(), rn.MpiT.cols, P.list, rn.dI.data(), P.n, rn.q.data());
    }
  }
  for (int c = 0; c < count; ++c) lane[c]->qErr += moved[c] * lane[c]->mpiMax * EPS;
}

// Moves the slot's ports by the Newton step in dv, the rare step longer than
// maxStep taken again scaled down from where it started.
void takeStep(Runner &rn, const Ports &P) {
  const double *d = rn.dv.data();
  double *start = rn.vStart.data();
  const double big = applyStep(rn, P, d, start);
  if (!(big > rn.maxStep)) return;
  const double scale = rn.maxStep / big;
  const Junction *jn = rn.junction.data();
  for (int j = 0; j < P.n; ++j) {
    const int p = P.list[j];
    rn.v[std::size_t(p)] = limitJunction(jn[p], start[j], start[j] + scale * d[j]);
  }
}

// The plain Newton iterations of solveGroupTo (neither damped nor chord) on one
// slot of every lane: lane c stops once its residual is below stop[c], with
// first[c] its residual on entry and its reached set. Each lane takes exactly
// the steps it would take alone; the lanes' eliminations and device calls run
// side by side.
void solveLanes(Runner *const *lane, int count, int slot, const double *stop, double *first,
                bool shared) {
  bool going[MAX_LANES] = {};
  for (int c = 0; c < count; ++c) {
    going[c] = true;
    lane[c]->reached = false;
  }
  const int n = int(lane[0]->portsOf[std::size_t(slot)].size());
  for (int k = 0;; ++k) {
    Runner *live[MAX_LANES];
    int which[MAX_LANES];
    int nLive = 0;
    for (int c = 0; c < count; ++c) {
      if (!going[c]) continue;
      Runner &rn = *lane[c];
      // Currents that swung far (a Newton overshoot) leave rounding in q that
      // could fake convergence; NaN also takes this branch.
      if (!(rn.qErr <= QERR_FRACTION * rn.limit())) rn.refreshQ();
      const double m = residual(portsIn(rn, slot), rn.v.data(), rn.q.data(), rn.dv.data());
      if (k == 0) first[c] = m;
      if (m >= DIVERGED) {
        first[c] = m;
        going[c] = false;
        continue;
      }
      if (m < stop[c]) {
        rn.reached = true;
        going[c] = false;
        continue;
      }
      live[nLive] = &rn;
      which[nLive++] = c;
    }
    if (nLive == 0) return;
    if (shared && nLive == 2)
      newtonMatrixPair(*live[0], *live[1], slot);
    else
      for (int t = 0; t < nLive; ++t) live[t]->newtonMatrix(slot);
    bool ok[MAX_LANES] = {true, true};
    if (nLive == 2)
      gaussPaddedPair(n, live[0]->A.data(), live[0]->dv.data(), live[1]->A.data(),
                      live[1]->dv.data(), ok);
    else
      ok[0] = gaussPadded(n, live[0]->A.data(), live[0]->dv.data());
    Runner *stepped[MAX_LANES];
    int nStepped = 0;
    for (int t = 0; t < nLive; ++t) {
      if (!ok[t]) {
        going[which[t]] = false;
        continue;
      }
      takeStep(*live[t], portsIn(*live[t], slot));
      stepped[nStepped++] = live[t];
    }
    evaluateLanes(stepped, nStepped, slot, shared);
    for (int t = 0; t < nLive; ++t)
      if (k + 1 >= live[t]->maxIter) going[which[t]] = false;
  }
}

// sweep on every lane, the lanes going through the groups in step: swept[c]
// receives lane c's result. The lanes share the layout of their slots.
void sweepLanes(Runner *const *lane, int count, bool *swept, bool shared) {
  const int G = lane[0]->wholeSlot;
  const int loop = lane[0]->loopSlot;
  bool going[MAX_LANES] = {};
  int clean[MAX_LANES] = {};
  double lim[MAX_LANES] = {};
  bool fullTol[MAX_LANES] = {};
  int nGoing = 0;
  for (int c = 0; c < count; ++c) {
    const Runner &rn = *lane[c];
    swept[c] = G <= 0;
    going[c] = G > 0 && rn.maxSweeps >= 1;
    nGoing += going[c];
    lim[c] = rn.limit();
    fullTol[c] = !(lim[c] < rn.tol);
  }
  auto firstStop = [&](int c, int g) {
    return fullTol[c] ? std::max(lim[c], lane[c]->looseAt[std::size_t(g)]) : lim[c];
  };
  auto finish = [&](int c, bool result) {
    swept[c] = result;
    going[c] = false;
    --nGoing;
  };
  Runner *run[MAX_LANES];
  int which[MAX_LANES];
  double stop[MAX_LANES], entry[MAX_LANES];
  // Per lane of a later sweep: whether it takes the last two groups as one.
  bool merged[MAX_LANES] = {};
  // The lanes still going, all of them or (some) only those that take the last
  // two groups as one (joined) or apart (!joined), into run and which, each
  // with its stop in stop; returns how many.
  auto gather = [&](auto stopOf, bool some = false, bool joined = false) {
    int n = 0;
    for (int c = 0; c < count; ++c) {
      if (!going[c] || (some && merged[c] != joined)) continue;
      run[n] = lane[c];
      which[n] = c;
      stop[n++] = stopOf(c);
    }
    return n;
  };
  // Per lane: whether each of the last two groups took a step in the later
  // sweep before.
  bool moved[MAX_LANES][2] = {};
  // Groups in a row, counted cyclically, that stand below lim at the present
  // voltages: each found there without a step, or the one that stepped until it
  // was. Once all of them do, the sweeps are done.
  for (int g = 0; g < G && nGoing > 0; ++g) {
    const int nRun = gather([&](int c) { return firstStop(c, g); });
    solveLanes(run, nRun, g, stop, entry, shared);
    for (int t = 0; t < nRun; ++t) {
      const int c = which[t];
      const bool strict = stop[t] <= lim[c];
      clean[c] = entry[t] < lim[c] ? clean[c] + 1 : int(run[t]->reached && strict);
      if (clean[c] >= G) finish(c, true);
    }
  }
  // The second sweep measures each group's shift; below lim, where it has no
  // effect, looseAt is left as it is until a group shifts again.
  for (int s = 1; nGoing > 0; ++s) {
    for (int c = 0; c < count; ++c)
      if (going[c] && s >= lane[c]->maxSweeps) finish(c, false);
    // Where the last two groups both stepped in the later sweep before, they
    // pull each other back and forth (the sidechain amplifier and the detector
    // at an attack), each sweep taking a step of each: this sweep takes them as
    // one, whose Newton steps converge where the sweeps only contract.
    bool anyMerged = false;
    for (int c = 0; c < count; ++c) {
      merged[c] = loop >= 0 && moved[c][0] && moved[c][1];
      anyMerged = anyMerged || merged[c];
      moved[c][0] = moved[c][1] = false;
    }
    for (int g = 0; g < G && nGoing > 0; ++g) {
      const auto atLim = [&](int c) { return lim[c]; };
      if (anyMerged && g == G - 2) {
        const int nLoop = gather(atLim, true, true);
        if (nLoop > 0) solveLanes(run, nLoop, loop, stop, entry, shared);
        for (int t = 0; t < nLoop; ++t) {
          const int c = which[t];
          if (entry[t] < lim[c]) {
            clean[c] += 2;
          } else {
            clean[c] = run[t]->reached ? 2 : 0;
            moved[c][0] = moved[c][1] = true;
          }
          if (clean[c] >= G) finish(c, true);
        }
      }
      const int nRun = gather(atLim, anyMerged && g >= G - 2, false);
      if (nRun == 0) continue;
      solveLanes(run, nRun, g, stop, entry, shared);
      for (int t = 0; t < nRun; ++t) {
        const int c = which[t];
        if (loop >= 0 && g >= G - 2) moved[c][g - (G - 2)] = !(entry[t] < lim[c]);
        double &loose = run[t]->looseAt[std::size_t(g)];
        if (entry[t] < lim[c]) {
          if (s == 1 && loose >= lim[c]) loose *= COUPLING_MEMORY;
          if (++clean[c] >= G) finish(c, true);
          continue;
        }
        if (s == 1) {
          const double shift = std::max(0.0, entry[t] - firstStop(c, g));
          loose += (1.0 - COUPLING_MEMORY) * (FIRST_SWEEP_SLACK * shift - loose);
        }
        clean[c] = int(run[t]->reached);
        if (clean[c] >= G) finish(c, true);
      }
    }
  }
}

// Runners whose sweeps can go side by side: the same slots of the same sizes,
// plain Newton steps only.
bool sideBySide(const Runner &a, const Runner &b) {
  if (a.devsOf.empty() || a.devsOf.size() != b.devsOf.size()) return false;
  for (const Runner *rn : {&a, &b})
    if (rn->chordStep || rn->chordAll || rn->damp) return false;
  for (std::size_t s = 0; s < a.portsOf.size(); ++s)
    if (a.portsOf[s].size() != b.portsOf[s].size()) return false;
  return true;
}

}  // namespace

void Runner::evaluate(int slot) {
  Runner *self = this;
  evaluateLanes(&self, 1, slot, false);
}

void Runner::refreshQ() {
  sH.apply(i.data(), Hi.data());
  targetsFromScratch(*this);
}

double Runner::solveGroupTo(int slot, double stop) {
  const Ports P = portsIn(*this, slot);
  const int *L = P.list;
  const int n = P.n;
  const bool chord = !damp && (chordAll || (chordStep && n >= chordMin));
  if (!damp && !chord) {
    Runner *self = this;
    double first = 0.0;
    solveLanes(&self, 1, slot, &stop, &first, false);
    return first;
  }
  double *vp = v.data();
  double *rp = r.data();
  double *d = dv.data();
  double first = 0.0;
  double mPrev = 0.0;
  bool reused = false;
  reached = false;
  for (int k = 0;; ++k) {
    if (!(qErr <= QERR_FRACTION * limit())) refreshQ();
    const double m = residual(P, vp, q.data(), d);
    if (k == 0) first = m;
    if (m >= DIVERGED) {
      if (chord) luOk[slot] = 0;
      return m;
    }
    if (m < stop) {
      reached = true;
      return first;
    }

    if (chord) {
      if (k > 0 && reused && m > chordRatio * mPrev) luOk[slot] = 0;
      if (luOk[slot]) {
        reused = true;
      } else {
        reused = false;
        buildA(slot, lu[slot].data());
        if (!luAny(n, lu[slot].data(), piv[slot].data())) return first;
        luOk[slot] = 1;
      }
      lusAny(n, lu[slot].data(), piv[slot].data(), d);
    } else {
      newtonMatrix(slot);
      if (!gaussPadded(n, A.data(), d)) return first;
    }
    mPrev = m;

    if (!damp) {
      takeStep(*this, P);
      evaluate(slot);
    } else {
      const Junction *jn = junction.data();
      double big = 0.0;
      for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(d[j]));
      const double scale = big > maxStep ? maxStep / big : 1.0;
      // Backtracking runs along the limited step.
      for (int j = 0; j < n; ++j) {
        const double from = vp[L[j]];
        vStart[j] = from;
        d[j] = limitJunction(jn[L[j]], from, from + scale * d[j]) - from;
      }
      double lambda = 1.0;
      for (int t = 0; t < BACKTRACKS; ++t) {
        for (int j = 0; j < n; ++j) vp[L[j]] = vStart[j] + lambda * d[j];
        evaluate(slot);
        if (residual(P, vp, q.data(), rp) < m) break;
        lambda *= 0.5;
      }
    }
    if (k + 1 >= maxIter) return first;
  }
}

bool Runner::sweep() {
  Runner *self = this;
  bool swept = false;
  sweepLanes(&self, 1, &swept, false);
  return swept;
}

namespace {

// y[c] = M x[c] for every lane, M each lane's own matrix m; lanes of one
// system take both of their vectors in one pass over it.
void productLanes(Runner *const *lane, int count, bool shared, Sys::Csr Sys::*m,
                  const double *const *x, double *const *y) {
  if (shared && count == 2) {
    (lane[0]->*m).applyPair(x[0], x[1], y[0], y[1]);
    return;
  }
  for (int c = 0; c < count; ++c) (lane[c]->*m).apply(x[c], y[c]);
}

// The start of a sample on every lane: the linear part of the port voltages,
// this sample's tolerance, the prediction and every device evaluated there.
void beginLanes(Runner *const *lane, int count, const double *const *u, bool shared) {
  double *w[MAX_LANES], *to[MAX_LANES];
  const double *from[MAX_LANES];
  for (int c = 0; c < count; ++c) {
    Runner &rn = *lane[c];
    if (rn.chordStep) std::fill(rn.luOk.begin(), rn.luOk.end(), 0);
    std::copy(rn.x.begin(), rn.x.end(), rn.w.begin());
    std::copy(u[c], u[c] + rn.nU, rn.w.begin() + std::ptrdiff_t(rn.nS));
    w[c] = rn.w.data();
    to[c] = rn.p0.data();
  }
  productLanes(lane, count, shared, &Sys::sP, w, to);
  for (int c = 0; c < count; ++c) {
    Runner &rn = *lane[c];
    const double change = largestChange(rn.p0.data(), rn.p0Prev.data(), rn.nP);
    rn.tolNow = std::min(rn.tol, std::max(rn.tolMin, rn.tolRel * change));
    predictPorts(rn, rn.predict ? 1.0 : 0.0);
    limitPrediction(rn);
    callDevices(rn, rn.devsOf[std::size_t(rn.wholeSlot)]);
    from[c] = rn.i.data();
    to[c] = rn.Hi.data();
  }
  productLanes(lane, count, shared, &Sys::sH, from, to);
  for (int c = 0; c < count; ++c) targetsFromScratch(*lane[c]);
}

// The end of a sample on every lane, after its sweeps (swept[c]): converges
// what they left, then the outputs y[c] and the next states.
void finishLanes(Runner *const *lane, int count, const bool *swept, double *const *y, bool shared) {
  const double *w[MAX_LANES];
  double *vb[MAX_LANES];
  for (int c = 0; c < count; ++c) {
    Runner &rn = *lane[c];
    rn.converge(swept[c]);
    std::copy(rn.i.begin(), rn.i.end(), rn.w.begin() + std::ptrdiff_t(rn.nS + rn.nU));
    w[c] = rn.w.data();
    vb[c] = rn.vb.data();
  }
  productLanes(lane, count, shared, &Sys::sX, w, vb);
  productLanes(lane, count, shared, &Sys::sY, w, y);
  for (int c = 0; c < count; ++c) lane[c]->advance();
}

template <class T>
bool sameBytes(const std::vector<T> &a, const std::vector<T> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Whether two runners hold the same system, compared once per pair of loaded
// systems and remembered in a.
bool sameSystem(Runner &a, const Runner &b) {
  if (a.twinOf[0] == a.sysId && a.twinOf[1] == b.sysId) return a.twinSame;
  auto same = [](const Sys::Csr &m, const Sys::Csr &n) {
    return m.dense == n.dense && m.cols == n.cols && sameBytes(m.rowPtr, n.rowPtr) &&
           sameBytes(m.col, n.col) && sameBytes(m.val, n.val) && sameBytes(m.full, n.full);
  };
  a.twinOf[0] = a.sysId;
  a.twinOf[1] = b.sysId;
  a.twinSame = a.nS == b.nS && a.nU == b.nU && a.nP == b.nP && a.nO == b.nO && same(a.sP, b.sP) &&
               same(a.sH, b.sH) && same(a.sX, b.sX) && same(a.sY, b.sY) &&
               sameBytes(a.MpiT.a, b.MpiT.a) && a.MpiT.cols == b.MpiT.cols &&
               a.portsOf == b.portsOf && a.termsOf == b.termsOf;
  for (std::size_t s = 0; a.twinSame && s < a.mSpread.size(); ++s)
    a.twinSame = sameBytes(a.mSpread[s], b.mSpread[s]);
  return a.twinSame;
}

}  // namespace

void Runner::step(const double *u, double *y) {
  if (devsOf.empty()) return;  // nothing loaded yet
  Runner *self = this;
  beginLanes(&self, 1, &u, false);
  const bool swept = sweep();
  finishLanes(&self, 1, &swept, &y, false);
}

void stepPair(Runner &a, const double *ua, double *ya, Runner &b, const double *ub, double *yb) {
  if (!sideBySide(a, b)) {
    a.step(ua, ya);
    b.step(ub, yb);
    return;
  }
  const bool shared = sameSystem(a, b);
  Runner *lane[MAX_LANES] = {&a, &b};
  const double *u[MAX_LANES] = {ua, ub};
  double *y[MAX_LANES] = {ya, yb};
  beginLanes(lane, MAX_LANES, u, shared);
  bool swept[MAX_LANES];
  sweepLanes(lane, MAX_LANES, swept, shared);
  finishLanes(lane, MAX_LANES, swept, y, shared);
}

void Runner::converge(bool swept) {
  const int G = wholeSlot;
  auto evaluateAll = [&] {
    callDevices(*this, devsOf[G]);
    refreshQ();
  };
  const Ports all = portsIn(*this, G);
  // Sweeps that stop short of a tightened tolerance (rounding sets a floor)
  // leave a sample that the absolute tolerance accepts: the whole-system phase
  // is for samples that do not converge.
  bool converged = swept || (tolNow < tol && residual(all, v.data(), q.data(), r.data()) < tol);
  ++stats.samples;
  if (!converged) {
    ++stats.wholeSystem;
    damp = dampWhole;
    for (int t = 0; t < maxWhole && !converged; ++t) converged = solveGroup(G) < tolNow;
    damp = false;
  }
  if (!converged) {
    ++stats.rescued;
    std::copy(vPrevS.begin(), vPrevS.end(), v.begin());
    evaluateAll();
    const int keepIter = maxIter;
    const double keepStep = maxStep;
    damp = true;
    maxIter = RESCUE_ITER;
    maxStep = RESCUE_STEP;
    bool rescued = false;
    for (int t = 0; t < RESCUE_CALLS && !rescued; ++t) rescued = solveGroup(G) < tolNow;
    // The last call may have converged after measuring its entry residual.
    if (!rescued && !(residual(all, v.data(), q.data(), r.data()) < tolNow)) ++stats.unconverged;
    damp = false;
    maxIter = keepIter;
    maxStep = keepStep;
  }
  if (check) {
    // Every device again at the accepted voltages (the same currents, since
    // each was last evaluated there) and q from scratch: the true residual.
    evaluateAll();
    const double m = residual(all, v.data(), q.data(), r.data());
    stats.worstResidual = std::max(stats.worstResidual, m);
    if (!(m < tolNow)) ++stats.aboveTol;
  }

  for (int j : integList) {
    Dev &d = devs[j];
    const double e = v[d.port0];
    const double delta = (d.vPrev + e) * d.halfT;
    const int nAcc = std::min(std::max(d.nAcc, 0), 8);
    for (int k = 0; k < nAcc; ++k)
      d.acc[k] = std::min(std::max(d.acc[k] + delta, -d.lim[k]), d.lim[k]);
    d.sum += delta;
    d.vPrev = e;
  }
}

void Runner::advance() {
  if (probeI.size() != probe.size()) probeI.resize(probe.size());
  for (std::size_t k = 0; k < probe.size(); ++k) {
    const int c = probe[k];
    probeI[k] = c >= 0 && c < nC ? gC[c] * vb[c] + x[c] : 0.0;
  }

  for (int l = 0; l < nC; ++l) x[l] = -(x[l] + 2.0 * gC[l] * vb[l]);
  for (std::size_t g = 0; g < gL.size(); ++g) {
    const Mat &gamma = gL[g];
    const int s0 = lFirst[g];
    const int n = gamma.rows;
    for (int row = 0; row < n; ++row) {
      double acc = 0.0;
      for (int c = 0; c < n; ++c) acc += gamma(row, c) * vb[s0 + c];
      x[s0 + row] += 2.0 * acc;
    }
  }
}

}  // namespace dk
