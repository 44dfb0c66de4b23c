/*
 * Turns a netlist into the state-space matrices of a discretized circuit. head counts elements,
 * sets T = 1/fs, orders the reactive branches and derives their companion conductances. nodal
 * stamps everything into the nodal matrix G, which is then inverted, and tail reads rows of M =
 * G^-1 into the branch, port and output families before calling finish. Compiler keeps the last
 * inverse and element list. At the same rate and topology, with only a few resistor values moved,
 * it applies Sherman-Morrison corrections instead of inverting again, and it takes a full
 * inversion after maxUpdates corrections in a row.
 */
#include "circuit/compile.h"

#include "circuit/simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dk {
namespace {

using Pair = std::pair<int, int>;

// Adds g at (i, j) of the nodal matrix; node numbers are 1-based, ground skipped.
inline void add(Mat &G, int i, int j, double g) {
  // Node k lives at index k-1. Any entry touching ground (node 0) is dropped, so add(G, 0, 3, g)
  // does nothing and add(G, 3, 3, g) changes G(2, 2).
  if (i > 0 && j > 0) G(i - 1, j - 1) += g;
}

// Two-terminal conductance g between nodes a and b.
inline void stamp(Mat &G, int a, int b, double g) {
  // With b = 0 only the diagonal entry of a is kept, which stamps a resistor from a to ground.
  add(G, a, a, g);
  add(G, b, b, g);
  add(G, a, b, -g);
  add(G, b, a, -g);
}

// d = (e_a - e_b)^T M by node number: d[0] (ground) is 0, d[j] is column j - 1.
void rowDifference(const Mat &M, int a, int b, std::vector<double> &d) {
  // Indexing d by node number lets callers write d[node] and get 0 for ground without testing for
  // it. The four cases avoid reading a row for a ground terminal.
  const int n = M.rows;
  d.resize(std::size_t(n) + 1);
  d[0] = 0.0;
  double *out = d.data() + 1;
  const double *ra = a > 0 ? M.a.data() + std::size_t(a - 1) * std::size_t(n) : nullptr;
  const double *rb = b > 0 ? M.a.data() + std::size_t(b - 1) * std::size_t(n) : nullptr;
  if (ra && rb)
    for (int j = 0; j < n; ++j) out[j] = ra[j] - rb[j];
  else if (ra)
    std::copy(ra, ra + n, out);
  else if (rb)
    for (int j = 0; j < n; ++j) out[j] = -rb[j];
  else
    std::fill(out, out + n, 0.0);
}

// d = M (e_a - e_b) by node number: d[0] (ground) is 0, d[j] is row j - 1.
void columnDifference(const Mat &M, int a, int b, std::vector<double> &d) {
  // M is row-major, so this reads down columns a-1 and b-1 with stride n, unlike the contiguous
  // copy in rowDifference.
  const int n = M.rows;
  const std::size_t N = std::size_t(n);
  d.resize(N + 1);
  d[0] = 0.0;
  double *out = d.data() + 1;
  const double *m = M.a.data();
  if (a > 0 && b > 0)
    for (std::size_t r = 0; r < N; ++r)
      out[r] = m[r * N + std::size_t(a - 1)] - m[r * N + std::size_t(b - 1)];
  else if (a > 0)
    for (std::size_t r = 0; r < N; ++r) out[r] = m[r * N + std::size_t(a - 1)];
  else if (b > 0)
    for (std::size_t r = 0; r < N; ++r) out[r] = -m[r * N + std::size_t(b - 1)];
  else
    std::fill(out, out + N, 0.0);
}

// M -= f c w^T for an n x n M, rows whose factor f c_r is exactly 0 left alone.
DK_MULTIVERSION void rankOneUpdate(double *M, int n, double f, const double *c, const double *w) {
  for (int r = 0; r < n; ++r) {
    const double fr = f * c[r];
    // Skipped rows stay bit-for-bit unchanged, which matters where c is mostly zeros.
    if (fr == 0.0) continue;
    double *row = M + std::size_t(r) * std::size_t(n);
    for (int j = 0; j < n; ++j) row[j] -= fr * w[j];
  }
}

// Rows of one output family (branches, ports or outputs): the rows pair (a, b) of
// the family gives -(e_a-e_b)^T M D, (e_a-e_b)^T M W and -(e_a-e_b)^T M Q, all read
// from the row difference d = (e_a-e_b)^T M.
void fillFamily(const Net &net, const Mat &M, const std::vector<Pair> &rowPairs,
                const std::vector<Pair> &br, Mat &X, Mat &U, Mat &I, int nU,
                std::vector<double> &d) {
  const int rows = int(rowPairs.size());
  X.resize(rows, int(br.size()));
  U.resize(rows, nU);
  I.resize(rows, int(net.ports.size()));
  for (int r = 0; r < rows; ++r) {
    rowDifference(M, rowPairs[r].first, rowPairs[r].second, d);
    // The branch family passes br as its own row pairs, so Mxx comes out square, nS by nS.
    for (std::size_t l = 0; l < br.size(); ++l) X(r, int(l)) = d[br[l].second] - d[br[l].first];
    for (const Net::Src &s : net.srcs)
      if (s.node != 0) U(r, s.in) += d[s.node] / s.rs;
    for (const Net::Isrc &s : net.isrcs) U(r, s.in) += -s.k * (d[s.a] - d[s.b]);
    for (std::size_t p = 0; p < net.ports.size(); ++p)
      I(r, int(p)) = d[net.ports[p].b] - d[net.ports[p].a];
  }
}

template <class T, class Eq>
bool sameList(const std::vector<T> &x, const std::vector<T> &y, Eq eq) {
  // Lists are matched position by position: the same elements in another order count as a
  // different topology.
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (!eq(x[k], y[k])) return false;
  return true;
}

// Sherman-Morrison corrections of the cached inverse for every resistor whose value
// moved; false when the full inversion must be taken instead.
bool updateInverse(Compiler &cc, const Net &net) {
  Mat &inv = cc.inv;
  Net &last = cc.last;
  std::vector<int> &changed = cc.scratch.changed;
  changed.clear();
  for (std::size_t k = 0; k < net.res.size(); ++k)
    if (!(net.res[k].val == last.res[k].val)) changed.push_back(int(k));
  // Beyond maxChanged corrections, one full inversion is cheaper.
  if (int(changed.size()) > cc.maxChanged) return false;

  const int n = inv.rows;
  std::vector<double> &c = cc.scratch.c;
  std::vector<double> &w = cc.scratch.w;
  for (int k : changed) {
    const int a = net.res[k].a;
    const int b = net.res[k].b;
    const double ro = last.res[k].val;
    const double rn = net.res[k].val;
    // Small resistors make the rank-one correction lose too many digits;
    // the negated test also sends NaN values to a full inversion.
    if (!(std::min(ro, rn) >= 10.0)) return false;
    // Changing conductance by dg across (a, b) adds dg (e_a-e_b)(e_a-e_b)^T to G. The inverse then
    // becomes M - dg/(1+dg h) c w^T with h = (e_a-e_b)^T M (e_a-e_b). Example: 1000 ohms to 500
    // gives dg = 0.002 - 0.001 = 0.001.
    const double dg = 1.0 / rn - 1.0 / ro;
    // By node number, ground at index 0.
    columnDifference(inv, a, b, c);
    rowDifference(inv, a, b, w);
    // This reads h from c; ground's slot 0 holds 0, so h is right when a or b is ground.
    const double h = c[std::size_t(a)] - c[std::size_t(b)];
    const double den = 1.0 + dg * h;
    // A denominator near zero means the corrected G is singular or nearly so, and the correction
    // would blow up.
    if (!(std::fabs(den) > 1e-9)) return false;
    rankOneUpdate(inv.a.data(), n, dg / den, c.data() + 1, w.data() + 1);
    // Each finished correction is recorded at once, so inv and last agree. If a later resistor
    // returns false, compileInto rebuilds both from scratch.
    last.res[k].val = rn;
  }
  return true;
}

void tail(const Net &net, Sys &sys, const std::vector<Pair> &br, const Mat &M,
          std::vector<Pair> &portPairs, std::vector<Pair> &outPairs, std::vector<double> &d) {
  portPairs.clear();
  outPairs.clear();
  for (const Net::Port &p : net.ports) portPairs.emplace_back(p.a, p.b);
  for (const Net::Out &o : net.outs) outPairs.emplace_back(o.a, o.b);
  fillFamily(net, M, br, br, sys.Mxx, sys.Mxu, sys.Mxi, sys.nU, d);
  fillFamily(net, M, portPairs, br, sys.Mpx, sys.Mpu, sys.Mpi, sys.nU, d);
  fillFamily(net, M, outPairs, br, sys.Myx, sys.Myu, sys.Myi, sys.nU, d);
  // ok is set only after all nine matrices and finish are done.
  sys.finish();
  sys.ok = true;
}

// Counts, T, the reactive branch list and the companion conductances of a system.
void head(const Net &net, double fs, Sys &sys, std::vector<Pair> &br) {
  sys.nN = net.nodes;
  sys.nP = int(net.ports.size());
  sys.nO = int(net.outs.size());
  sys.nC = int(net.caps.size());
  sys.T = 1.0 / fs;
  sys.nU = 0;
  sys.gC.clear();
  sys.gL.clear();
  sys.lFirst.clear();
  // nU is one past the highest input index of either source kind, and 0 when there are none.
  for (const Net::Src &s : net.srcs) sys.nU = std::max(sys.nU, s.in + 1);
  for (const Net::Isrc &s : net.isrcs) sys.nU = std::max(sys.nU, s.in + 1);

  br.clear();
  for (const Net::R2 &c : net.caps) br.emplace_back(c.a, c.b);
  for (const Net::Cpl &g : net.cpls) {
    // Each coupled group's branches stay contiguous after all capacitors. Example: with 3
    // capacitors and groups of 2 and 1 branches, lFirst is {3, 5} and nS is 6.
    sys.lFirst.push_back(int(br.size()));
    br.insert(br.end(), g.br.begin(), g.br.end());
  }
  sys.nS = int(br.size());

  // Example: C = 1e-6 at 48 kHz gives 2 * 1e-6 * 48000 = 0.096 S.
  for (const Net::R2 &c : net.caps) sys.gC.push_back(2.0 * c.val / sys.T);
  for (const Net::Cpl &g : net.cpls) {
    const int n = int(g.br.size());
    Mat gamma = g.ind;
    if (!invert(gamma) || gamma.rows != n)
      gamma = Mat(n, n);  // malformed group: no coupling instead of reading out of range
    // The group's companion matrix is T/2 times the inverse inductance matrix.
    for (double &e : gamma.a) e *= sys.T * 0.5;
    sys.gL.push_back(std::move(gamma));
  }
}

// The nodal matrix G of a netlist whose head is in sys.
void nodal(const Net &net, const Sys &sys, Mat &G) {
  G.resize(net.nodes, net.nodes);
  for (const Net::R2 &r : net.res) stamp(G, r.a, r.b, 1.0 / r.val);
  for (const Net::Src &s : net.srcs) add(G, s.node, s.node, 1.0 / s.rs);
  for (const Net::VC &t : net.vcs) {
    // A controlled current g (v_c - v_d) leaving a and entering b fills rows a and b, columns c
    // and d, so G stops being symmetric.
    add(G, t.a, t.c, t.g);
    add(G, t.a, t.d, -t.g);
    add(G, t.b, t.c, -t.g);
    add(G, t.b, t.d, t.g);
  }
  for (std::size_t k = 0; k < net.caps.size(); ++k)
    stamp(G, net.caps[k].a, net.caps[k].b, sys.gC[k]);
  for (std::size_t g = 0; g < net.cpls.size(); ++g) {
    const Net::Cpl &grp = net.cpls[g];
    const Mat &gamma = sys.gL[g];
    const int n = int(grp.br.size());
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double y = gamma(j, k);
        const int aj = grp.br[j].first, bj = grp.br[j].second;
        const int ak = grp.br[k].first, bk = grp.br[k].second;
        // Every pair (j, k) in the group couples branch k's voltage into branch j's current across
        // all four node combinations.
        add(G, aj, ak, y);
        add(G, bj, bk, y);
        add(G, aj, bk, -y);
        add(G, bj, ak, -y);
      }
  }
  // A node with nothing attached has a zero diagonal. The tiny conductance to ground keeps G
  // invertible and leaves that node near 0 V.
  for (int k = 0; k < net.nodes; ++k)
    if (G(k, k) == 0.0) G(k, k) = 1e-12;
}

// The cache's copy of a netlist: every element, not the name table.
void keepElements(Net &last, const Net &net) {
  // These are exactly the lists sameTopo and updateInverse read back.
  last.nodes = net.nodes;
  last.res = net.res;
  last.caps = net.caps;
  last.cpls = net.cpls;
  last.srcs = net.srcs;
  last.ports = net.ports;
  last.outs = net.outs;
  last.vcs = net.vcs;
  last.isrcs = net.isrcs;
}

}  // namespace

bool wellFormed(const Net &net) {
  // These range checks keep every later G(i-1, ·) and d[node] access in bounds.
  if (net.nodes < 0) return false;
  auto node = [&](int k) { return k >= 0 && k <= net.nodes; };
  for (const auto *list : {&net.res, &net.caps})
    for (const Net::R2 &e : *list)
      if (!node(e.a) || !node(e.b)) return false;
  for (const Net::Src &e : net.srcs)
    if (!node(e.node) || e.in < 0) return false;
  for (const Net::Isrc &e : net.isrcs)
    if (!node(e.a) || !node(e.b) || e.in < 0) return false;
  for (const Net::VC &e : net.vcs)
    if (!node(e.a) || !node(e.b) || !node(e.c) || !node(e.d)) return false;
  for (const Net::Port &e : net.ports)
    if (!node(e.a) || !node(e.b)) return false;
  for (const Net::Out &e : net.outs)
    if (!node(e.a) || !node(e.b)) return false;
  for (const Net::Cpl &g : net.cpls) {
    const std::size_t n = g.br.size();
    if (n < 1 || n > 16 || g.ind.rows != int(n) || g.ind.cols != int(n) || g.ind.a.size() != n * n)
      return false;
    for (const Pair &b : g.br)
      if (!node(b.first) || !node(b.second)) return false;
  }
  return true;
}

void compileHead(const Net &net, double fs, Sys &sys, std::vector<Pair> &br, Mat &G) {
  // This exposes head and nodal to callers that invert or factor G their own way.
  head(net, fs, sys, br);
  nodal(net, sys, G);
}

bool invert(Mat &m) {
  Mat work;
  return invert(m, work);
}

bool invert(Mat &m, Mat &inv) {
  const int n = m.rows;
  // An empty matrix counts as invertible, and its inverse is empty.
  if (n <= 0) {
    m.resize(0, 0);
    return true;
  }
  if (m.cols != n || m.a.size() != std::size_t(n) * std::size_t(n)) return false;
  inv.resize(n, n);
  for (int k = 0; k < n; ++k) inv(k, k) = 1.0;
  double *a = m.a.data();
  double *e = inv.a.data();
  const std::size_t N = std::size_t(n);
  for (int j = 0; j < n; ++j) {
    int p = j;
    // Partial pivoting: the row with the largest magnitude in column j, from row j down, becomes
    // the pivot.
    double best = std::fabs(a[j * N + j]);
    for (int r = j + 1; r < n; ++r) {
      const double v = std::fabs(a[r * N + j]);
      if (v > best) {
        best = v;
        p = r;
      }
    }
    if (!(best >= 1e-300))  // also a NaN pivot
      return false;
    if (p != j) {
      std::swap_ranges(a + j * N, a + (j + 1) * N, a + p * N);
      // The identity being reduced takes the same row swap, so it keeps tracking the row
      // operations.
      std::swap_ranges(e + j * N, e + (j + 1) * N, e + p * N);
    }
    const double s = 1.0 / a[j * N + j];
    double *aj = a + j * N;
    double *ej = e + j * N;
    // Columns left of j are already zero in row j.
    for (int c = j; c < n; ++c) aj[c] *= s;
    for (int c = 0; c < n; ++c) ej[c] *= s;
    // Gauss-Jordan clears column j in every other row, above as well as below, so no
    // back-substitution follows.
    for (int l = 0; l < n; ++l) {
      if (l == j) continue;
      double *al = a + l * N;
      const double f = al[j];
      if (f == 0.0) continue;
      double *el = e + l * N;
      for (int c = j; c < n; ++c) al[c] -= f * aj[c];
      for (int c = 0; c < n; ++c) el[c] -= f * ej[c];
    }
  }
  // Swapping storage hands m the inverse without copying; inv keeps the reduced matrix for reuse
  // as work.
  std::swap(m.a, inv.a);
  return true;
}

void compileTail(const Net &net, Sys &sys, const std::vector<Pair> &br, const Mat &M) {
  // Unlike compileInto, this allocates its temporaries on each call.
  std::vector<Pair> portPairs, outPairs;
  std::vector<double> d;
  tail(net, sys, br, M, portPairs, outPairs, d);
}

bool Compiler::sameTopo(const Net &a, const Net &b) {
  if (a.nodes != b.nodes) return false;
  // Resistors are compared by nodes only, because their values go to updateInverse. Every other
  // element also compares its value exactly, so any such change forces a full inversion.
  return sameList(a.res, b.res,
                  [](const Net::R2 &x, const Net::R2 &y) { return x.a == y.a && x.b == y.b; }) &&
         sameList(a.caps, b.caps,
                  [](const Net::R2 &x, const Net::R2 &y) {
                    return x.a == y.a && x.b == y.b && x.val == y.val;
                  }) &&
         sameList(a.srcs, b.srcs,
                  [](const Net::Src &x, const Net::Src &y) {
                    return x.node == y.node && x.rs == y.rs && x.in == y.in;
                  }) &&
         sameList(
             a.ports, b.ports,
             [](const Net::Port &x, const Net::Port &y) { return x.a == y.a && x.b == y.b; }) &&
         sameList(a.outs, b.outs,
                  [](const Net::Out &x, const Net::Out &y) { return x.a == y.a && x.b == y.b; }) &&
         sameList(a.vcs, b.vcs,
                  [](const Net::VC &x, const Net::VC &y) {
                    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.g == y.g;
                  }) &&
         sameList(a.isrcs, b.isrcs,
                  [](const Net::Isrc &x, const Net::Isrc &y) {
                    return x.a == y.a && x.b == y.b && x.in == y.in && x.k == y.k;
                  }) &&
         sameList(a.cpls, b.cpls, [](const Net::Cpl &x, const Net::Cpl &y) {
           return x.br == y.br && x.ind.rows == y.ind.rows && x.ind.cols == y.ind.cols &&
                  x.ind.a == y.ind.a;
         });
}

Sys Compiler::compile(const Net &net, double rate) {
  Sys sys;
  compileInto(net, rate, sys);
  return sys;
}

bool Compiler::compileInto(const Net &net, double rate, Sys &sys) {
  // Cleared first so that every failing return leaves sys marked unusable.
  sys.ok = false;
  // The negated test rejects NaN, infinite, zero and negative rates.
  if (!wellFormed(net) || !(rate > 0.0 && std::isfinite(rate))) {
    valid = false;
    return false;
  }
  Scratch &s = scratch;
  // head runs on both paths: tail needs s.br, and nodal needs sys.gC and sys.gL.
  head(net, rate, sys, s.br);

  // The rate is compared exactly. The gC and gL values in sys.gL, and so the cached inverse, are
  // only valid at the rate they were built for.
  if (valid && rate == fs && updates < maxUpdates && sameTopo(last, net) &&
      updateInverse(*this, net)) {
    ++updates;
    tail(net, sys, s.br, inv, s.portPairs, s.outPairs, s.row);
    return true;
  }

  // nodal writes G straight into inv, which invert then turns into G^-1 in place.
  nodal(net, sys, inv);
  if (!invert(inv, s.work)) {
    // Clearing valid stops the next call from correcting a half-reduced matrix.
    valid = false;
    return false;
  }
  keepElements(last, net);
  valid = true;
  updates = 0;
  fs = rate;
  tail(net, sys, s.br, inv, s.portPairs, s.outPairs, s.row);
  return true;
}

void Compiler::reserve(int nodes, std::size_t elements) {
  // A negative node count is treated as 0; the matrices need nodes squared cells.
  const std::size_t cells = std::size_t(std::max(nodes, 0)) * std::size_t(std::max(nodes, 0));
  for (Mat *m : {&inv, &scratch.work}) m->a.reserve(cells);
  for (auto *v : {&scratch.c, &scratch.w, &scratch.row})
    v->reserve(std::size_t(std::max(nodes, 0)) + 1);
  scratch.changed.reserve(elements);
  for (auto *pairs : {&scratch.br, &scratch.portPairs, &scratch.outPairs}) pairs->reserve(elements);
  last.res.reserve(elements);
  last.caps.reserve(elements);
  last.srcs.reserve(elements);
  last.ports.reserve(elements);
  last.outs.reserve(elements);
  last.vcs.reserve(elements);
  last.isrcs.reserve(elements);
}

}  // namespace dk
