#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "model/amp.h"

namespace {

constexpr double FS = 48000;
constexpr int BLOCK = 512;
// Peak volts of a 1 kHz tone that gives about 10 dB of gain reduction at the defaults.
constexpr double TONE_PEAK = 0.4;

const u76::Amp &settled() {
  static const u76::Amp amp = [] {
    u76::Amp a;
    u76::settleAmp(a, FS, nullptr);
    return a;
  }();
  return amp;
}

struct Tone {
  std::vector<float> cycle;
  Tone() : cycle(48) {
    for (int k = 0; k < 48; ++k)
      cycle[k] = static_cast<float>(TONE_PEAK * std::sin(2 * 3.141592653589793 * k / 48));
  }
  void fill(std::vector<float> &buf, long &phase) const {
    for (float &s : buf) s = cycle[phase++ % 48];
  }
};

void processTone(benchmark::State &state, bool stack) {
  u76::Amp amp = settled();
  amp.stack = stack;
  amp.stackMix = stack ? 1 : 0;
  const Tone tone;
  std::vector<float> buf(BLOCK);
  long phase = 0;
  for (int k = 0; k < static_cast<int>(0.5 * FS) / BLOCK; ++k) {  // into steady gain reduction
    tone.fill(buf, phase);
    amp.process(buf.data(), BLOCK);
  }
  amp.meters[0] = u76::StageMeter();
  for (auto _ : state) {
    state.PauseTiming();
    tone.fill(buf, phase);
    state.ResumeTiming();
    amp.process(buf.data(), BLOCK);
    benchmark::DoNotOptimize(buf.data());
  }
  const double samples = static_cast<double>(state.iterations()) * BLOCK;
  state.counters["per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime_x"] = benchmark::Counter(samples / FS, benchmark::Counter::kIsRate);
  state.counters["gr_db"] = u76::meterReduction(amp.meters[0], amp.restGain[0]);
}

void BM_ProcessStackOff(benchmark::State &state) { processTone(state, false); }
void BM_ProcessStackOn(benchmark::State &state) { processTone(state, true); }

// The work of activation: both stages built and settled at the defaults.
void BM_FirstBuildAndSettle(benchmark::State &state) {
  for (auto _ : state) {
    u76::Amp a;
    u76::settleAmp(a, FS, nullptr);
    benchmark::DoNotOptimize(a.ready);
  }
}

// One stage alone: init and settleFast.
void BM_StageBuildAndSettle(benchmark::State &state) {
  for (auto _ : state) {
    u76::Core c;
    c.init(FS, u76::Parts(), u76::Setting());
    c.settleFast(nullptr);
    benchmark::DoNotOptimize(c.runner.x.data());
  }
}

// The same stage brought to rest by stepping alone, as settling worked before
// the direct solve.
void BM_StageBuildAndSettleStepped(benchmark::State &state) {
  for (auto _ : state) {
    u76::Core c;
    c.init(FS, u76::Parts(), u76::Setting());
    c.settleStepped(12, 0.3, nullptr);
    benchmark::DoNotOptimize(c.runner.x.data());
  }
}

// The settle alone, at settings far from the defaults (20:1, attack off, linear
// taper, high-pass on), from the settled default stage.
void BM_SettleAlone(benchmark::State &state) {
  u76::Setting s;
  s.ratio = 3;
  s.attack = -1;
  s.taper = 2;
  s.hpfOn = true;
  u76::Core start = settled().cores[0];
  start.apply(s);
  for (auto _ : state) {
    state.PauseTiming();
    u76::Core c = start;
    state.ResumeTiming();
    c.settleFast(nullptr);
    benchmark::DoNotOptimize(c.runner.x.data());
  }
}

// The work of a rebuild: a settled amplifier moved to other settings and settled again.
void BM_Resettle(benchmark::State &state) {
  u76::Setting s;
  s.input = 0.7;
  s.attack = 0.3;
  s.release = 0.8;
  s.ratio = 2;
  for (auto _ : state) {
    u76::Amp a = settled();
    for (int k = 0; k < 2; ++k) {
      a.targets[k] = s;
      a.cores[k].apply(s);
      a.cores[k].settleFast(nullptr);
      a.finishStage(k);
    }
    benchmark::DoNotOptimize(a.ready);
  }
}

// One control-update rebuild of a running stage while one knob (the input) or
// all five continuous controls glide: the incremental compile, with its periodic
// full inversion. Then one rebuild for a switch that changes the topology.
void BM_GlideRebuild(benchmark::State &state) {
  u76::Core core = settled().cores[0];
  u76::Setting s = core.setting;
  const bool all = state.range(0) > 1;
  long n = 0;
  for (auto _ : state) {
    const double d = 1e-3 * static_cast<double>(n++ % 200);
    s.input = 0.3 + d;
    if (all) {
      s.output = 0.6 - d;
      s.attack = 0.2 + d;
      s.release = 0.4 + d;
      s.hpfPos = 0.1 + d;
    }
    core.apply(s);
    benchmark::DoNotOptimize(core.runner.x.data());
  }
}

void BM_SwitchRebuild(benchmark::State &state) {
  u76::Core core = settled().cores[0];
  u76::Setting s = core.setting;
  int n = 0;
  for (auto _ : state) {
    s.ratio = n++ % 6;
    s.varRatio = 0.5;
    core.apply(s);
    benchmark::DoNotOptimize(core.runner.x.data());
  }
}

BENCHMARK(BM_ProcessStackOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessStackOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlideRebuild)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->Iterations(1700);
BENCHMARK(BM_SwitchRebuild)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_FirstBuildAndSettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageBuildAndSettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageBuildAndSettleStepped)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SettleAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resettle)->Unit(benchmark::kMillisecond);

}  // namespace
