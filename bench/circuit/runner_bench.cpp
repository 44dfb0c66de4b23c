#include "circuit/dk.h"
#include "circuits.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Cascaded common-emitter stages (gain about 25 each) driven by a 1 kHz tone.
// Arguments: stages, all devices in one group (1) or one group per transistor (0),
// tone amplitude in microvolts (100 uV gives 1.5 V at the third collector; 5000 uV
// drives it hard into clipping).
void BM_RunnerStep(benchmark::State &state) {
  const int stages = int(state.range(0));
  const bool oneGroup = state.range(1) != 0;
  const double amplitude = 1e-6 * double(state.range(2));
  const dktest::DevPar par;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;
  const dk::Net net = dktest::ceChain(stages, devs, groups, &par);
  dk::Runner run;
  run.devs = devs;
  if (!oneGroup) run.groupOf = groups;
  run.fn = dktest::devFn;
  dk::Compiler cc;
  run.set(cc.compile(net, 48000.0));

  const double w = 2.0 * 3.14159265358979323846 * 1000.0 / 48000.0;
  double u[2] = {0.0, 9.0}, y = 0.0;
  for (int n = 0; n < 48000; ++n) {  // settle the bias network
    run.step(u, &y);
  }
  long n = 0;
  for (auto _ : state) {
    u[0] = amplitude * std::sin(w * double(n++ % 48));
    run.step(u, &y);
    benchmark::DoNotOptimize(y);
  }
  state.counters["ports"] = run.nP;
  state.counters["states"] = run.nS;
}
BENCHMARK(BM_RunnerStep)
    ->ArgNames({"stages", "oneGroup", "uV"})
    ->Args({1, 0, 1000})
    ->Args({3, 0, 100})
    ->Args({3, 1, 100})
    ->Args({3, 0, 5000})
    ->Args({3, 1, 5000});

}  // namespace
