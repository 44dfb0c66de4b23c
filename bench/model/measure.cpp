/*
 * Prepares a settled amplifier and the rendered signal for one case, then times it block by block
 * over several repeats. Each repeat builds a fresh Channels from the same settled amplifier, warms
 * it up untimed, and clears its solver statistics and first meter. Only the timed process call of
 * each block falls between the clock reads and the Callgrind toggles. Solver counts and gain
 * reduction come from the first repeat alone, while times keep the fastest repeat.
 */
#include "bench/model/measure.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/model/callgrind.h"

namespace sigbench {

namespace {

// Both cores are cleared even when the case runs one stage, so later sums start from zero.
void clearStats(u76::Amp &a) {
  for (int k = 0; k < 2; ++k) a.cores[k].runner.stats = dk::SolveStats();
}

// The channels of one case: one amplifier or a stereo instance's two.
struct Channels {
  const Case &c;
  u76::Amp amps[2];
  float *bufs[2];

  // Linked and unlinked pairs take both buffers in one call; a mono case processes amps[0] alone.
  void process(int n) {
    if (c.pair == Pair::Linked) {
      u76::processLinked(amps[0], amps[1], bufs[0], bufs[1], n);
      return;
    }
    if (c.pair == Pair::Unlinked) {
      u76::processApart(amps[0], amps[1], bufs[0], bufs[1], nullptr, nullptr, n);
      return;
    }
    for (int ch = 0; ch < c.channels(); ++ch) amps[ch].process(bufs[ch], n);
  }
};

// Sums only the stages and channels the case uses, so an unused second core adds nothing.
dk::SolveStats statsOf(const Channels &run) {
  dk::SolveStats st;
  for (int ch = 0; ch < run.c.channels(); ++ch) {
    for (int k = 0; k < run.c.stages(); ++k) {
      const dk::SolveStats &s = run.amps[ch].cores[k].runner.stats;
      st.samples += s.samples;
      st.evaluations += s.evaluations;
      st.wholeSystem += s.wholeSystem;
      st.rescued += s.rescued;
      st.unconverged += s.unconverged;
    }
  }
  return st;
}

}  // namespace

Result run(const Case &c, double seconds, int repeats) {
  const u76::Amp settled = settledFor(c.cfg);
  const double fs = c.cfg.fs;
  const long warm = warmupSamples(fs);
  const long n = measuredSamples(seconds, fs);
  std::vector<float> sig[2];
  for (int ch = 0; ch < c.channels(); ++ch) sig[ch] = render(c.sig, fs, warm + n, ch);
  const long blocks = n / BLOCK;
  // Starts very high so the first repeat's time for each block becomes its minimum.
  std::vector<double> best(static_cast<std::size_t>(blocks), 1e300);
  std::vector<std::int64_t> evals(static_cast<std::size_t>(blocks), 0);
  double total = 1e300;
  Result r;
  std::vector<float> buf[2] = {std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
  const auto fill = [&](long from) {
    for (int ch = 0; ch < c.channels(); ++ch)
      std::copy(sig[ch].begin() + from, sig[ch].begin() + from + BLOCK, buf[ch].begin());
  };
  for (int rep = 0; rep < repeats; ++rep) {
    // Copying the settled amplifier on every repeat makes each repeat start from the same state.
    Channels run{c, {settled, settled}, {buf[0].data(), buf[1].data()}};
    for (long k = 0; k < warm; k += BLOCK) {
      fill(k);
      run.process(BLOCK);
    }
    for (u76::Amp &a : run.amps) {
      clearStats(a);
      a.meters[0] = u76::StageMeter();
    }
    double sum = 0;
    std::int64_t evalsBefore = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (long b = 0; b < blocks; ++b) {
      fill(warm + b * BLOCK);
      CALLGRIND_TOGGLE_COLLECT;
      const auto t0 = std::chrono::steady_clock::now();
      run.process(BLOCK);
      const auto t1 = std::chrono::steady_clock::now();
      CALLGRIND_TOGGLE_COLLECT;
      const double s = std::chrono::duration<double>(t1 - t0).count();
      best[static_cast<std::size_t>(b)] = std::min(best[static_cast<std::size_t>(b)], s);
      if (rep == 0) {
        // The solver is deterministic: every repeat does this block's work again.
        const std::int64_t done = statsOf(run).evaluations;
        evals[static_cast<std::size_t>(b)] = done - evalsBefore;
        evalsBefore = done;
      }
      sum += s;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    total = std::min(total, sum);
    if (rep == 0) {
      const dk::SolveStats st = statsOf(run);
      // Clamped to one so a run with no counted samples gives zero rates instead of a division by
      // zero.
      const double samples = static_cast<double>(std::max<std::int64_t>(st.samples, 1));
      r.evalsPerSample = st.evaluations / samples;
      r.wholePerMille = 1000.0 * st.wholeSystem / samples;
      r.rescuePerMille = 1000.0 * st.rescued / samples;
      r.unconverged = st.unconverged;
      r.grDb = u76::meterReduction(run.amps[0].meters[0], run.amps[0].restGain[0]);
    }
  }
  const double real = n / fs;
  // A mono case gets 2.0 and a pair 1.0: a mono run taking 0.1 s for 1 s of signal reports a load
  // of 0.2.
  const double perInstance = 2.0 / c.channels();  // a mono case stands for half an instance
  r.stageSamples = n * c.stages() * c.channels();
  r.usPerSample = total / r.stageSamples * 1e6;
  r.stereoLoad = perInstance * total / real;
  const auto worst = std::max_element(best.begin(), best.end());
  r.worstBlock = perInstance * *worst / (BLOCK / fs);
  // The divisor counts circuit samples in the block, since the circuit runs at factor times the
  // host rate.
  r.worstEvals = static_cast<double>(evals[static_cast<std::size_t>(worst - best.begin())]) /
                 (BLOCK * c.cfg.factor * c.stages() * c.channels());
  return r;
}

}  // namespace sigbench
