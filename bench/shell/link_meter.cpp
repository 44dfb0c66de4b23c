// Stereo link and gain-reduction meter figures of a built orvane76.clap (this
// build's, or the one given with --plugin): the meter against the reduction
// measured at the output on steady tones, one-sided tones and steps with the
// link off and on, a drum loop against a quiet pad, and the cost of the link.
// 48 kHz, Input level 1000 mV, fixed input reference, Input 5, Output 5.

#include "params/table.h"
#include "shell/probe.h"
#include "tools/host/clachost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double FS = 48000;
// At 48 kHz a block lasts 16.7 ms. Run lengths are rounded down to whole blocks.
constexpr uint32_t BLOCK = 800;  // one meter interval
constexpr double PI = 3.141592653589793;

using Source = std::function<double(uint32_t ch, int64_t pos)>;

// Holds the per-sample input and output of both channels, one meter value per block, and thread
// CPU seconds summed over the process calls alone.
struct Run {
  std::vector<double> outL, outR, inL, inR;
  std::vector<double> meter;  // both stages' meters added, after each block
  double cpu = 0;
};

// Test functions take a `Rig` by value and change its settings freely. Every `run` creates,
// configures and discards its own plug-in instance, so runs share no state.
struct Rig {
  clh::Library &lib;
  const char *id;
  double ratio = 0;
  bool stack = false;
  bool link = false;

  // The settings travel as "key=value" lines of a state loaded before activation. If the instance
  // fails to load, activate or start, the returned Run is empty.
  Run run(const Source &src, double seconds) const {
    clh::Instance inst(lib, id);
    Run out;
    // Loaded before activation, so that the circuit starts settled at these settings.
    std::string state;
    const auto put = [&state](int key, double v) {
      state += std::to_string(key) + "=" + std::to_string(v) + "\n";
    };
    put(pid::INPUT_LEVEL, 1000);
    put(pid::INPUT_REF, 1);
    put(pid::INPUT, 5);
    put(pid::OUTPUT, 5);
    put(pid::RATIO, ratio);
    put(pid::STACK, stack ? 1 : 0);
    put(pid::STEREO_LINK, link ? 1 : 0);
    if (!inst.ok() || !inst.loadState(state) || !inst.activate(FS, 1, BLOCK) ||
        !inst.startProcessing())
      return out;
    const auto *probe = inst.ext<u76_plugin_probe_t>(U76_EXT_PROBE);
    clh::Block b(2, 2, BLOCK);
    // For example, 0.6 s gives 28800 samples (36 blocks), and 1.5 s gives 72000 samples (90
    // blocks).
    const int64_t n = int64_t(seconds * FS) / BLOCK * BLOCK;
    for (int64_t pos = 0; pos < n; pos += BLOCK) {
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < BLOCK; ++i) b.in.set(ch, i, src(ch, pos + i));
      // A busy machine must not pass for a host pause, which restarts the circuit.
      if (probe) probe->forget_pause(inst.plugin());
      const double t0 = clh::threadCpuSeconds();
      inst.process(b);
      out.cpu += clh::threadCpuSeconds() - t0;
      b.events.clear();
      for (uint32_t i = 0; i < BLOCK; ++i) {
        out.inL.push_back(b.in.get(0, i));
        out.inR.push_back(b.in.get(1, i));
        out.outL.push_back(b.out.get(0, i));
        out.outR.push_back(b.out.get(1, i));
      }
      // `m` is zero-initialised, so without the probe the meter records 0.
      u76_probe_meters_t m{};
      if (probe) probe->meters(inst.plugin(), &m);
      out.meter.push_back(m.grMeter1 + m.grMeter2);
    }
    return out;
  }
};

double rmsDb(const std::vector<double> &x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  // The floor of 1e-30 keeps the logarithm finite on silence: it reads -300 dB.
  return 10 * std::log10(std::max(s / double(to - from), 1e-30));
}

Source tone(double dbL, double dbR, double hz = 1000) {
  // Both channels share the phase and differ only in peak amplitude, for example -6 dB → 0.501.
  const double aL = std::pow(10, dbL / 20), aR = std::pow(10, dbR / 20);
  return [=](uint32_t ch, int64_t pos) {
    return (ch ? aR : aL) * std::sin(2 * PI * hz * double(pos) / FS);
  };
}

// Output level over input level in dB over the last `tail` seconds, per channel.
double gainDb(const Run &r, bool right, double tail) {
  const size_t n = r.outL.size(), from = n - size_t(tail * FS);
  return right ? rmsDb(r.outR, from, n) - rmsDb(r.inR, from, n)
               : rmsDb(r.outL, from, n) - rmsDb(r.inL, from, n);
}

double meterMean(const Run &r, double tail) {
  // For example, a 0.3 s tail covers 14400 / 800 = 18 blocks. At least one block is averaged.
  const size_t k = std::max<size_t>(1, size_t(tail * FS / BLOCK));
  double s = 0;
  for (size_t i = r.meter.size() - k; i < r.meter.size(); ++i) s += r.meter[i];
  return s / double(k);
}

const char *ratioName(double ratio) { return N_RATIO[int(ratio)]; }

void meterTable(Rig rig) {
  std::printf("\n## Meter against the output (1 kHz, Attack 4, Release 4, last 0.3 s)\n\n");
  std::printf(
      "| ratio | stack | level dBFS | output reduced by dB | meter reads dB "
      "|\n|---|---|---|---|---|\n");
  for (bool stack : {false, true})
    for (double ratio : {0.0, 3.0, 4.0}) {
      rig.ratio = ratio;
      rig.stack = stack;
      // The output gain on a -60 dBFS tone serves as the unreduced gain. Reduction is that gain
      // minus the gain at the tested level.
      const double small = gainDb(rig.run(tone(-60, -60), 0.6), false, 0.3);
      for (double db : {-24.0, -18.0, -12.0, -6.0, 0.0, 6.0, 12.0}) {
        const Run r = rig.run(tone(db, db), 1.5);
        std::printf("| %s | %s | %.0f | %.2f | %.2f |\n", ratioName(ratio), stack ? "on" : "off",
                    db, small - gainDb(r, false, 0.3), meterMean(r, 0.3));
      }
    }
}

void oneSided(Rig rig) {
  std::printf("\n## -6 dBFS left, -26 dBFS right, 1 kHz (last 0.3 s of 1.5 s)\n\n");
  std::printf(
      "| ratio | stack | link | GR left dB | GR right dB | output balance dB | meter dB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (bool stack : {false, true})
    for (double ratio : {0.0, 3.0})
      for (bool link : {false, true}) {
        rig.ratio = ratio;
        rig.stack = stack;
        rig.link = link;
        const double small = gainDb(rig.run(tone(-60, -60), 0.6), false, 0.3);
        const Run r = rig.run(tone(-6, -26), 1.5);
        // The inputs differ by 20 dB, so the output balance reads 20 when both channels are
        // reduced equally, and 20 + gl − gr in general.
        const double gl = gainDb(r, false, 0.3), gr = gainDb(r, true, 0.3);
        const size_t n = r.outL.size(), from = n - size_t(0.3 * FS);
        std::printf("| %s | %s | %s | %.2f | %.2f | %.2f | %.2f |\n", ratioName(ratio),
                    stack ? "on" : "off", link ? "on" : "off", small - gl, small - gr,
                    rmsDb(r.outL, from, n) - rmsDb(r.outR, from, n), meterMean(r, 0.3));
      }
}

// Kick and snare on the left, a quiet pad on the right.
Source drumsAndPad() {
  // One second of noise drawn once from seed 7, so every run with this source receives identical
  // samples. The lambda keeps its own copy.
  std::vector<float> noise(static_cast<size_t>(FS));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (float &v : noise) v = u(rng);
  return [noise](uint32_t ch, int64_t pos) {
    const double t = double(pos) / FS;
    // Three sines of 0.03 each, so the pad's peak is at most 0.09.
    if (ch == 1)
      return 0.03 * (std::sin(2 * PI * 220 * t) + std::sin(2 * PI * 277.2 * t) +
                     std::sin(2 * PI * 329.6 * t));
    // The position within a 0.5 s beat, which is 120 bpm. The multiplier of `beat` inside the sine
    // starts at 130 and decays toward 50.
    const double beat = std::fmod(t, 0.5);
    const double kick =
        0.9 * std::exp(-beat / 0.08) * std::sin(2 * PI * (50 + 80 * std::exp(-beat / 0.02)) * beat);
    // The 0.25 s shift puts the snare halfway between kicks.
    const double off = std::fmod(t + 0.25, 0.5);
    const double snare = 0.5 * std::exp(-off / 0.05) * noise[size_t(pos) % noise.size()];
    return kick + snare;
  };
}

// Gain reduction per 5 ms window of one channel, against the small-signal gain.
std::vector<double> grTrace(const Run &r, bool right, double small) {
  // Each window is 240 samples; a trailing partial window is dropped.
  const size_t w = size_t(0.005 * FS);
  std::vector<double> g;
  const std::vector<double> &in = right ? r.inR : r.inL, &out = right ? r.outR : r.outL;
  for (size_t k = 0; k + w <= in.size(); k += w)
    g.push_back(small - (rmsDb(out, k, k + w) - rmsDb(in, k, k + w)));
  return g;
}

// Computes the Pearson correlation of `a` and `b` from index `from` to the end of `a`. It returns
// 0 when either trace is constant over that range.
double correlation(const std::vector<double> &a, const std::vector<double> &b, size_t from) {
  double ma = 0, mb = 0;
  const size_t n = a.size() - from;
  for (size_t i = from; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= double(n);
  mb /= double(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = from; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

void drums(Rig rig) {
  std::printf(
      "\n## Drum loop hard left, pad (-20 dBFS) right, 4:1, 3 s; 5 ms windows after 1 s\n\n");
  std::printf(
      "| link | GR left mean / max dB | GR right mean / min / max dB | correlation left-right "
      "|\n|---|---|---|---|\n");
  rig.ratio = 0;
  for (bool link : {false, true}) {
    rig.link = link;
    const double small = gainDb(rig.run(tone(-60, -60), 0.6), false, 0.3);
    const Run r = rig.run(drumsAndPad(), 3);
    const std::vector<double> gl = grTrace(r, false, small), gr = grTrace(r, true, small);
    // Skips the first third of the windows: for the 3 s run that is windows 0 to 199, the first
    // second.
    const size_t from = gl.size() / 3;
    // `nr` starts at 1e9, so the first window's value replaces it.
    double ml = 0, mr = 0, xl = 0, xr = 0, nr = 1e9;
    for (size_t i = from; i < gl.size(); ++i) {
      ml += gl[i];
      mr += gr[i];
      xl = std::max(xl, gl[i]);
      xr = std::max(xr, gr[i]);
      nr = std::min(nr, gr[i]);
    }
    const double k = double(gl.size() - from);
    std::printf("| %s | %.2f / %.2f | %.2f / %.2f / %.2f | %.2f |\n", link ? "on" : "off", ml / k,
                xl, mr / k, nr, xr, correlation(gl, gr, from));
  }
}

// Gain reduction per 1 ms window of one channel.
std::vector<double> msTrace(const Run &r, bool right, double small) {
  // The windows are 48 samples, so a window's index equals its time in milliseconds.
  const size_t w = size_t(0.001 * FS);
  const std::vector<double> &in = right ? r.inR : r.inL, &out = right ? r.outR : r.outL;
  std::vector<double> g;
  for (size_t k = 0; k + w <= in.size(); k += w)
    g.push_back(small - (rmsDb(out, k, k + w) - rmsDb(in, k, k + w)));
  return g;
}

// Milliseconds from `from` until the trace crosses `level` (rising or falling).
size_t msUntil(const std::vector<double> &g, size_t from, double level, bool rising) {
  size_t k = from;
  while (k < g.size() && (rising ? g[k] < level : g[k] > level)) ++k;
  return k - from;
}

// A tone on the left steps up by 34 dB for 1.5 s; the right holds a quiet tone
// that shows its gain. Attack: time until the reduction reaches half and 90 % of
// its value at the end of the step; release: until it has fallen to half and to 10 %.
void steps(Rig rig) {
  std::printf(
      "\n## Step -40 -> -6 dBFS at 0.5 s, back at 2 s (1 kHz, 4:1, Attack 4, Release 4)\n\n");
  std::printf(
      "| case | channel | GR at the end of the step dB | attack to 50 %% / 90 %% ms | "
      "release to 50 %% / 10 %% ms |\n|---|---|---|---|---|\n");
  rig.ratio = 0;
  const char *name[3] = {"both sides, link off", "left only, link off", "left only, link on"};
  for (int c = 0; c < 3; ++c) {
    rig.link = c == 2;
    const bool bothSides = c == 0;
    const Source src = [bothSides](uint32_t ch, int64_t pos) {
      const double t = double(pos) / FS;
      // A peak of 0.5 is about -6 dBFS and 0.01 is -40 dBFS, which makes the 34 dB step.
      const double a = t >= 0.5 && t < 2 ? 0.5 : 0.01;
      return (ch == 0 || bothSides ? a : 0.01) * std::sin(2 * PI * 1000 * t);
    };
    const double small = gainDb(rig.run(tone(-60, -60), 0.6), false, 0.3);
    const Run r = rig.run(src, 6);
    for (bool right : {false, true}) {
      // With both sides stepped and the link off, the right channel would repeat the left, so only
      // the left is printed.
      if (right && c == 0) continue;
      const std::vector<double> g = msTrace(r, right, small);
      // Window 1999 is the last millisecond before the step ends at 2 s.
      const double fin = g[1999];
      std::printf("| %s | %s | %.2f | %zu / %zu | %zu / %zu |\n", name[c], right ? "right" : "left",
                  fin, msUntil(g, 500, 0.5 * fin, true), msUntil(g, 500, 0.9 * fin, true),
                  msUntil(g, 2000, 0.5 * fin, false), msUntil(g, 2000, 0.1 * fin, false));
    }
  }
  std::printf("\n4000 ms: not reached within the 4 s after the step.\n");
}

void cost(Rig rig) {
  std::printf(
      "\n## Cost of a true-stereo instance (program material, 4:1, CPU seconds for 4 s, best of "
      "3)\n\n");
  // The envelope swings between 0.1 and 1.0, one radian apart in the two channels. The channels
  // also carry different pitches, so they never match.
  const Source prog = [](uint32_t ch, int64_t pos) {
    const double t = double(pos) / FS;
    const double env = 0.55 + 0.45 * std::sin(2 * PI * 0.7 * t + ch);
    return env * (0.5 * std::sin(2 * PI * (ch ? 220.0 : 196.0) * t) +
                  0.25 * std::sin(2 * PI * (ch ? 1320.0 : 1175.0) * t));
  };
  double best[2] = {1e30, 1e30};
  // Link off and link on alternate within each repeat, so a change in machine load affects both.
  // The best of three is kept.
  for (int rep = 0; rep < 3; ++rep)
    for (int link = 0; link < 2; ++link) {
      rig.link = link;
      best[link] = std::min(best[link], rig.run(prog, 4).cpu);
    }
  std::printf("link off %.3f s, link on %.3f s, ratio %.3f\n", best[0], best[1], best[1] / best[0]);
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = U76_CLAP_PATH;
  std::string only;
  // Each flag takes the argument that follows it. A flag given as the last argument is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0) path = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  clh::Library lib(path.c_str());
  const clap_plugin_factory_t *f = lib.factory();
  if (!f) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  const Rig rig{lib, f->get_plugin_descriptor(f, 0)->id};
  std::printf("# %s\n", path.c_str());
  // Without `--only` every section runs. An unknown name runs none of them.
  if (only.empty() || only == "meter") meterTable(rig);
  if (only.empty() || only == "onesided") oneSided(rig);
  if (only.empty() || only == "drums") drums(rig);
  if (only.empty() || only == "steps") steps(rig);
  if (only.empty() || only == "cost") cost(rig);
  return 0;
}
