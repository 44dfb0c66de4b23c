// The plug-in as a host runs it: stereo program material through the built
// .clap, and the cost of activation with and without the settled-circuit cache.

#include "params/table.h"
#include "shell/probe.h"
#include "tools/host/clachost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr uint32_t BLOCK = 512;
constexpr double PI = 3.141592653589793;

clh::Library &library() {
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

const char *pluginId() {
  const clap_plugin_factory_t *f = library().factory();
  return f ? f->get_plugin_descriptor(f, 0)->id : "";
}

// Two voices under a slow envelope, different on each side, peaking near full scale.
void fillProgram(clh::Block &b, double fs, int64_t pos) {
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < b.frames; ++i) {
      const double t = double(pos + i) / fs;
      const double env = 0.55 + 0.45 * std::sin(2 * PI * 0.7 * t + ch);
      b.in.set(ch, i,
               env * (0.5 * std::sin(2 * PI * (ch ? 220.0 : 196.0) * t) +
                      0.25 * std::sin(2 * PI * (ch ? 1320.0 : 1175.0) * t) +
                      0.1 * std::sin(2 * PI * (ch ? 3960.0 : 3520.0) * t)));
    }
}

void processStereo(benchmark::State &state, double fs, bool stack) {
  clh::Instance inst(library(), pluginId());
  if (!inst.ok() || !inst.activate(fs, 1, BLOCK) || !inst.startProcessing()) {
    state.SkipWithError("plug-in did not activate");
    return;
  }
  const auto *probe = inst.ext<u76_plugin_probe_t>(U76_EXT_PROBE);
  if (!probe) {
    state.SkipWithError("plug-in offers no probe");
    return;
  }
  clh::Block b(2, 2, BLOCK);
  if (stack) b.events.paramValue(pid::STACK, 1);
  int64_t pos = 0;
  for (int k = 0; k < int(fs / 2) / int(BLOCK); ++k) {  // into steady gain reduction
    fillProgram(b, fs, pos);
    inst.process(b);
    b.events.clear();
    pos += BLOCK;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fillProgram(b, fs, pos);
    state.ResumeTiming();
    inst.process(b);
    pos += BLOCK;
  }
  const double seconds = double(state.iterations()) * BLOCK / fs;
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  u76_probe_meters_t m{};
  probe->meters(inst.plugin(), &m);
  state.counters["cpuLoad"] = m.cpuLoad;
  state.counters["gr_dB"] = m.grMeter1;
}

void BM_Stereo48k(benchmark::State &state) { processStereo(state, 48000, false); }
void BM_Stereo96k(benchmark::State &state) { processStereo(state, 96000, false); }
void BM_Stereo48kStack(benchmark::State &state) { processStereo(state, 48000, true); }

// Parameters a saved project might hold: far from the defaults in every switch.
const std::pair<clap_id, double> NON_DEFAULT[] = {
    {pid::RATIO, 3}, {pid::HPF_ON, 1}, {pid::TAPER, 2}, {pid::ATTACK, 0}, {pid::RELEASE, 6}};

double timedActivation(double rate, bool nonDefault) {
  clh::Instance inst(library(), pluginId());
  if (nonDefault) {
    clh::InputEvents in;
    for (const auto &v : NON_DEFAULT) in.paramValue(v.first, v.second);
    clh::OutputEvents out;
    inst.flush(in, out);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = inst.activate(rate, 1, BLOCK);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(ok);
  return seconds;
}

// Each iteration activates at a rate this process has not seen: a full build
// and settle. Argument: the rate in Hz (each iteration adds 1 Hz); second
// argument 1 for parameters far from the defaults.
void BM_FirstActivationAtNewRate(benchmark::State &state) {
  double rate = double(state.range(0)) + (state.range(1) ? 0.5 : 0.0);
  for (auto _ : state) state.SetIterationTime(timedActivation(rate += 1, state.range(1) != 0));
}

// Activation at a rate seen before: a copy of the cached circuit, settled anew
// when the parameters are not the defaults.
void BM_LaterActivation(benchmark::State &state) {
  timedActivation(48000, false);
  for (auto _ : state) state.SetIterationTime(timedActivation(48000, state.range(0) != 0));
}

// A background rebuild at 48 kHz: from the worker's start to its delivery.
void BM_WorkerRebuild48k(benchmark::State &state) {
  clh::Instance inst(library(), pluginId());
  const auto *probe = inst.ext<u76_plugin_probe_t>(U76_EXT_PROBE);
  if (!probe || !inst.activate(48000, 1, BLOCK) || !inst.startProcessing()) {
    state.SkipWithError("plug-in did not activate");
    return;
  }
  const auto rebuilds = [&] {
    u76_probe_rebuilds_t r{};
    probe->rebuilds(inst.plugin(), &r);
    return r;
  };
  clh::Block b(2, 2, BLOCK);
  int64_t pos = 0;
  double ratio = 0;
  for (auto _ : state) {
    b.events.paramValue(pid::RATIO, ratio = ratio == 0 ? 1 : 0);
    const uint64_t asked = rebuilds().requests;
    while (rebuilds().requests == asked) {
      fillProgram(b, 48000, pos);
      inst.process(b);
      b.events.clear();
      pos += BLOCK;
    }
    const auto t0 = std::chrono::steady_clock::now();
    inst.pump();
    while (!rebuilds().delivered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    inst.process(b);  // adopts it
    inst.pump();
  }
}

}  // namespace

BENCHMARK(BM_Stereo48k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Stereo96k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Stereo48kStack)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FirstActivationAtNewRate)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {0, 1}});
BENCHMARK(BM_LaterActivation)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20)
    ->Arg(0)
    ->Arg(1);

BENCHMARK(BM_WorkerRebuild48k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
