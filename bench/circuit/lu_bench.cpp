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
  explicit System(int n) : a(std::size_t(n) * n), b(std::size_t(n)) {
    std::mt19937 rng{static_cast<unsigned>(n)};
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

}  // namespace
