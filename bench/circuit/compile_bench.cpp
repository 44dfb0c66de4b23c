#include "circuit/dk.h"
#include "circuits.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

dk::Net chain(int stages) {
  static const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  return dktest::ceChain(stages, devs, groups, &par);
}

// A fresh compile: full inversion of the nodal matrix.
void BM_CompileFull(benchmark::State &state) {
  const dk::Net net = chain(int(state.range(0)));
  for (auto _ : state) {
    dk::Compiler cc;
    benchmark::DoNotOptimize(cc.compile(net, 48000.0));
  }
  state.counters["nodes"] = net.nodes;
}
BENCHMARK(BM_CompileFull)->Arg(3)->Arg(10);

// A potentiometer move: one resistor value changes, rank-one update of the inverse.
void BM_CompileOneResistor(benchmark::State &state) {
  dk::Net net = chain(int(state.range(0)));
  dk::Compiler cc;
  cc.maxUpdates = 1 << 30;
  cc.compile(net, 48000.0);
  double r = 4.7e3;
  for (auto _ : state) {
    r = r > 5e3 ? 4.7e3 : r + 1.0;
    net.res[2].val = r;
    benchmark::DoNotOptimize(cc.compile(net, 48000.0));
  }
  state.counters["nodes"] = net.nodes;
}
BENCHMARK(BM_CompileOneResistor)->Arg(3)->Arg(10);

}  // namespace
