#include "circuit/lu.h"
#include "circuit/simd.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct System {
  std::vector<double> a, b;
  explicit System(int n, unsigned seed = 0) : a(std::size_t(n) * n), b(std::size_t(n)) {
    std::mt19937 rng{static_cast<unsigned>(n) + 1000u * seed};
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (double &e : a) e = d(rng);
    for (int k = 0; k < n; ++k) a[std::size_t(k) * n + k] += 0.25 * n;
    for (double &e : b) e = d(rng);
  }
};

// Factor and solve from a fresh copy of the matrix each call (the copy is part of the cost).
template <bool (*factor)(int, double *, int *),
          void (*solve)(int, const double *, const int *, double *)>
void factorSolve(benchmark::State &state) {
  const int n = int(state.range(0));
  const System sys(n);
  std::vector<double> a(sys.a.size()), b(sys.b.size());
  std::vector<int> piv(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::memcpy(a.data(), sys.a.data(), a.size() * sizeof(double));
    std::memcpy(b.data(), sys.b.data(), b.size() * sizeof(double));
    factor(n, a.data(), piv.data());
    solve(n, a.data(), piv.data(), b.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void BM_LuFactorSolve(benchmark::State &state) { factorSolve<dk::luAny, dk::lusAny>(state); }
BENCHMARK(BM_LuFactorSolve)->Arg(2)->Arg(4)->Arg(8)->Arg(11)->Arg(16)->Arg(32);

// The same through the run-time-size path, for comparison.
void BM_LuFactorSolveRuntime(benchmark::State &state) {
  factorSolve<dk::luRuntime, dk::lusRuntime>(state);
}
BENCHMARK(BM_LuFactorSolveRuntime)->Arg(2)->Arg(4)->Arg(8)->Arg(11)->Arg(16)->Arg(32);

// One-pass elimination used by the solver's full Newton mode, on its padded rows.
void BM_GaussSolve(benchmark::State &state) {
  const int n = int(state.range(0));
  const int ld = dk::padded(n);
  const System sys(n);
  std::vector<double> rows(std::size_t(n) * std::size_t(ld), 0.0);
  for (int r = 0; r < n; ++r)
    std::memcpy(&rows[std::size_t(r) * std::size_t(ld)], &sys.a[std::size_t(r) * std::size_t(n)],
                std::size_t(n) * sizeof(double));
  std::vector<double> a(rows.size()), b(sys.b.size());
  for (auto _ : state) {
    std::memcpy(a.data(), rows.data(), a.size() * sizeof(double));
    std::memcpy(b.data(), sys.b.data(), b.size() * sizeof(double));
    dk::gaussPadded(n, a.data(), b.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GaussSolve)->Arg(2)->Arg(4)->Arg(8)->Arg(11)->Arg(16)->Arg(32);

// Several Newton matrices of one size solved at once, as the channels side by
// side need (range(0) matrices of size range(1), each with its own values and so
// its own pivot rows): one gaussPadded after another, and gaussPaddedPair.
struct Batch {
  int count, n, ld;
  std::vector<double> rows, rhs;  // padded, one matrix after another
  Batch(int count_, int n_)
      : count(count_),
        n(n_),
        ld(dk::padded(n_)),
        rows(std::size_t(count) * n * ld, 0.0),
        rhs(std::size_t(count) * n) {
    for (int c = 0; c < count; ++c) {
      const System sys(n, unsigned(c + 1));
      for (int r = 0; r < n; ++r) {
        for (int j = 0; j < n; ++j)
          rows[(std::size_t(c) * n + r) * ld + j] = sys.a[std::size_t(r) * n + j];
        rhs[std::size_t(c) * n + r] = sys.b[std::size_t(r)];
      }
    }
  }
  double *row(std::vector<double> &v, int c) const { return v.data() + std::size_t(c) * n * ld; }
  double *rhsOf(std::vector<double> &v, int c) const { return v.data() + std::size_t(c) * n; }
};

// Times solve(a, b) on fresh copies of a batch's matrices and right-hand sides
// (the copy is part of every variant's time).
template <class Solve>
void timeSolves(benchmark::State &state, const std::vector<double> &matrices,
                const std::vector<double> &rhs, Solve solve) {
  std::vector<double> a = matrices, b = rhs;
  for (auto _ : state) {
    a = matrices;
    b = rhs;
    solve(a, b);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void BM_GaussPaddedEach(benchmark::State &state) {
  const Batch batch(int(state.range(0)), int(state.range(1)));
  timeSolves(state, batch.rows, batch.rhs, [&](std::vector<double> &a, std::vector<double> &b) {
    for (int c = 0; c < batch.count; ++c)
      dk::gaussPadded(batch.n, batch.row(a, c), batch.rhsOf(b, c));
  });
}
BENCHMARK(BM_GaussPaddedEach)->ArgsProduct({{2, 4}, {8, 11}});

void BM_GaussPaddedPairs(benchmark::State &state) {
  const Batch batch(int(state.range(0)), int(state.range(1)));
  timeSolves(state, batch.rows, batch.rhs, [&](std::vector<double> &a, std::vector<double> &b) {
    bool ok[2];
    for (int c = 0; c < batch.count; c += 2)
      dk::gaussPaddedPair(batch.n, batch.row(a, c), batch.rhsOf(b, c), batch.row(a, c + 1),
                          batch.rhsOf(b, c + 1), ok);
  });
}
BENCHMARK(BM_GaussPaddedPairs)->ArgsProduct({{2, 4}, {8, 11}});

}  // namespace
