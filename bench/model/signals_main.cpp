// The solver's cost by signal class: tones at three amounts of gain reduction,
// white noise at three levels, a drum loop, a sweep and silence, at the default
// drive and at very hard drive (Input 10, Input level 10000 mV), plus Stack on,
// All buttons, 96 kHz and the circuit oversampled two and four times. Per class it prints the
// solver's work per sample and stage (device evaluations, samples that needed the whole-system and
// rescue phases, samples accepted unconverged), the time per sample, the real-time factor of a
// stereo instance and its worst 512-sample block.
//
//   u76signal_bench [--class NAME] [--seconds S] [--repeats R] [--list]
//
// Callgrind counts only the processing of the measured samples:
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no
//            u76signal_bench --class noise0-hard --seconds 0.1 --repeats 1
// Instructions per sample and stage are callgrind's total over samples x stages.
//
// Besides: a full-scale 12 kHz sine driven hard, and quiet tones and a quiet
// drum loop at Input 2 and Input 10 (Input level 1000 mV, Attack off), where the
// solver must follow changes far below its absolute tolerance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "callgrind.h"

#include "model/amp.h"
#include "tests/model/answer.h"

namespace {

constexpr int BLOCK = 512;
constexpr double PI = 3.141592653589793;
constexpr double WARMUP = 0.3;  // seconds of the signal before measuring

enum class Sig { Tone, Noise, Drums, Sweep, Silence };

// Which settings a signal class runs at.
enum class Use { Main, Hard, Quiet };

struct Signal {
  const char *name;
  Sig kind;
  double dbfs;  // peak level relative to the Input level
  Use use = Use::Main;
  double freq = 1000;  // of a tone
};

// Tone levels chosen for about 0, 10 and 25 dB of gain reduction at the defaults.
const Signal SIGNALS[] = {
    {"tone0", Sig::Tone, -40},
    {"tone10", Sig::Tone, -17.5},
    {"tone25", Sig::Tone, -4},
    {"noise-20", Sig::Noise, -20},
    {"noise-6", Sig::Noise, -6},
    {"noise0", Sig::Noise, 0},
    {"drums", Sig::Drums, 0},
    {"sweep", Sig::Sweep, -6},
    {"silence", Sig::Silence, 0},
    {"sine12k", Sig::Tone, 0, Use::Hard, 12000},
    {"tone-50", Sig::Tone, -50, Use::Quiet},
    {"tone-80", Sig::Tone, -80, Use::Quiet},
    {"tone-100", Sig::Tone, -100, Use::Quiet},
    {"drums-40", Sig::Drums, -40, Use::Quiet},
};

struct Config {
  const char *name = "";
  double fs = 48000;        // the host's rate
  int factor = 1;           // the circuit runs at factor × fs
  double inputLevel = 3.0;  // volts at full scale
  u76::Setting setting;
  bool stack = false;
  bool quiet = false;  // runs the quiet signals only
};

std::vector<Config> configs() {
  Config def;
  def.name = "default";
  Config hard;
  hard.name = "hard";
  hard.inputLevel = 10;
  hard.setting.input = 1.0;
  Config stack;
  stack.name = "stack";
  stack.stack = true;
  Config all;
  all.name = "allbuttons";
  all.setting.ratio = 4;
  Config hi;
  hi.name = "96k";
  hi.fs = 96000;
  Config allHard = hard;
  allHard.name = "allbuttons-hard";
  allHard.setting.ratio = 4;
  Config stackHard = hard;
  stackHard.name = "stack-hard";
  stackHard.stack = true;
  Config hiHard = hard;
  hiHard.name = "96k-hard";
  hiHard.fs = 96000;
  Config x2;
  x2.name = "2x";
  x2.factor = 2;
  Config x4;
  x4.name = "4x";
  x4.factor = 4;
  Config x2Hard = hard;
  x2Hard.name = "2x-hard";
  x2Hard.factor = 2;
  Config x4Hard = hard;
  x4Hard.name = "4x-hard";
  x4Hard.factor = 4;
  return {def, hard, stack, stackHard, all, allHard, hi, hiHard, x2, x4, x2Hard, x4Hard};
}

std::vector<Config> quietConfigs() {
  Config quiet2;
  quiet2.name = "input2";
  quiet2.inputLevel = 1;
  quiet2.setting.input = 0.2;
  quiet2.setting.attack = -1;
  quiet2.quiet = true;
  Config quiet10 = quiet2;
  quiet10.name = "input10";
  quiet10.setting.input = 1.0;
  return {quiet2, quiet10};
}

struct Case {
  std::string name;
  Signal sig;
  Config cfg;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  std::vector<Config> all = configs();
  for (const Config &c : quietConfigs()) all.push_back(c);
  for (const Config &c : all) {
    const bool main = std::strcmp(c.name, "default") == 0 || std::strcmp(c.name, "hard") == 0;
    const bool hard = std::strcmp(c.name, "hard") == 0;
    for (const Signal &s : SIGNALS) {
      const std::string n = s.name;
      if ((s.use == Use::Quiet) != c.quiet || (s.use == Use::Hard && !hard)) continue;
      if (!main && !c.quiet && n != "tone10" && n != "noise0" && n != "drums") continue;
      out.push_back({n + "-" + c.name, s, c});
    }
  }
  return out;
}

// Full-scale signal of n samples (peak about 1), scaled to the class's level.
std::vector<float> render(const Signal &sig, double fs, long n) {
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  const double gain = std::pow(10.0, sig.dbfs / 20);
  u76test::Noise rng{0x9E3779B97F4A7C15ull};
  switch (sig.kind) {
    case Sig::Tone:
      for (long k = 0; k < n; ++k)
        x[k] = static_cast<float>(gain * std::sin(2 * PI * sig.freq * k / fs));
      break;
    case Sig::Noise:
      for (long k = 0; k < n; ++k) x[k] = static_cast<float>(gain * rng.next());
      break;
    case Sig::Drums: {
      // 120 bpm: a kick on every beat (pitch falling from 150 to 50 Hz), a noise
      // burst (snare) on beats 2 and 4 and short hi-hat ticks on every eighth.
      const long beat = static_cast<long>(0.5 * fs);
      for (long k = 0; k < n; ++k) {
        const long b = k / beat, t = k % beat;
        const double ts = t / fs;
        double s = 0.7 * std::exp(-ts / 0.12) *
                   std::sin(2 * PI * (50 * ts + 100 * 0.03 * (1 - std::exp(-ts / 0.03))));
        const double noise = rng.next();
        if (b % 2 == 1) s += 0.5 * std::exp(-ts / 0.05) * noise;
        const double th = (t % (beat / 2)) / fs;
        s += 0.25 * std::exp(-th / 0.01) * noise;
        x[k] = static_cast<float>(gain * std::clamp(s, -1.0, 1.0));
      }
      break;
    }
    case Sig::Sweep: {
      // Logarithmic, 20 Hz to 20 kHz over the measured samples; the warm-up
      // before them plays the 20 Hz start.
      const long warm = static_cast<long>(WARMUP * fs) / BLOCK * BLOCK;
      const double len = (n - warm) / fs, ratio = std::log(1000.0);
      for (long k = 0; k < n; ++k) {
        const double t = (k - warm) / fs;
        const double phase = t < 0 ? 20 * t : 20 * len / ratio * (std::exp(t / len * ratio) - 1);
        x[k] = static_cast<float>(gain * std::sin(2 * PI * phase));
      }
      break;
    }
    case Sig::Silence: break;
  }
  return x;
}

u76::Amp settledFor(const Config &c) {
  u76::Amp a;
  u76::settleAmp(a, c.fs * c.factor, nullptr);
  a.oversample(c.factor);
  a.inScale = c.inputLevel;
  a.stack = c.stack;
  a.stackMix = c.stack ? 1 : 0;
  const u76::Setting &d = a.targets[0];
  if (c.setting.input == d.input && c.setting.ratio == d.ratio && c.setting.attack == d.attack)
    return a;
  for (int k = 0; k < 2; ++k) {
    a.targets[k] = c.setting;
    a.cores[k].apply(c.setting);
  }
  a.cores[0].settleFast(nullptr);
  a.finishStage(0);
  a.cores[1] = a.cores[0];
  a.finishStage(1);
  return a;
}

struct Result {
  double evalsPerSample = 0;  // device evaluations per sample and stage
  double wholePerMille = 0;   // samples per thousand that needed the whole-system phase
  double rescuePerMille = 0;
  std::int64_t unconverged = 0;
  double usPerSample = 0;  // per stage, fastest repeat
  double stereoLoad = 0;   // stereo instance: processing time over real time
  double worstBlock = 0;   // stereo instance, worst 512-sample block over its real time
  double grDb = 0;
};

void clearStats(u76::Amp &a) {
  for (int k = 0; k < 2; ++k) a.cores[k].runner.stats = dk::SolveStats();
}

Result run(const Case &c, double seconds, int repeats) {
  const u76::Amp settled = settledFor(c.cfg);
  const double fs = c.cfg.fs;
  const long warm = static_cast<long>(WARMUP * fs) / BLOCK * BLOCK;
  const long n = std::max<long>(BLOCK, static_cast<long>(seconds * fs) / BLOCK * BLOCK);
  const std::vector<float> sig = render(c.sig, fs, warm + n);
  const int stages = c.cfg.stack ? 2 : 1;
  const long blocks = n / BLOCK;
  std::vector<double> best(static_cast<std::size_t>(blocks), 1e300);
  double total = 1e300;
  Result r;
  std::vector<float> buf(BLOCK);
  for (int rep = 0; rep < repeats; ++rep) {
    u76::Amp amp = settled;
    for (long k = 0; k < warm; k += BLOCK) {
      std::copy(sig.begin() + k, sig.begin() + k + BLOCK, buf.begin());
      amp.process(buf.data(), BLOCK);
    }
    clearStats(amp);
    amp.meters[0] = u76::StageMeter();
    double sum = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (long b = 0; b < blocks; ++b) {
      std::copy(sig.begin() + warm + b * BLOCK, sig.begin() + warm + (b + 1) * BLOCK, buf.begin());
      CALLGRIND_TOGGLE_COLLECT;
      const auto t0 = std::chrono::steady_clock::now();
      amp.process(buf.data(), BLOCK);
      const auto t1 = std::chrono::steady_clock::now();
      CALLGRIND_TOGGLE_COLLECT;
      const double s = std::chrono::duration<double>(t1 - t0).count();
      best[static_cast<std::size_t>(b)] = std::min(best[static_cast<std::size_t>(b)], s);
      sum += s;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    total = std::min(total, sum);
    if (rep == 0) {
      dk::SolveStats st;
      for (int k = 0; k < stages; ++k) {
        const dk::SolveStats &s = amp.cores[k].runner.stats;
        st.samples += s.samples;
        st.evaluations += s.evaluations;
        st.wholeSystem += s.wholeSystem;
        st.rescued += s.rescued;
        st.unconverged += s.unconverged;
      }
      const double samples = static_cast<double>(std::max<std::int64_t>(st.samples, 1));
      r.evalsPerSample = st.evaluations / samples;
      r.wholePerMille = 1000.0 * st.wholeSystem / samples;
      r.rescuePerMille = 1000.0 * st.rescued / samples;
      r.unconverged = st.unconverged;
      r.grDb = u76::meterReduction(amp.meters[0], amp.restGain[0]);
    }
  }
  const double real = n / fs;
  r.usPerSample = total / n / stages * 1e6;
  r.stereoLoad = 2 * total / real;
  r.worstBlock = 2 * *std::max_element(best.begin(), best.end()) / (BLOCK / fs);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  std::string only;
  double seconds = 1.0;
  int repeats = 3;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--class" && k + 1 < argc) {
      only = argv[++k];
    } else if (a == "--seconds" && k + 1 < argc) {
      seconds = std::atof(argv[++k]);
    } else if (a == "--repeats" && k + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++k]));
    } else if (a == "--list") {
      for (const Case &c : cases()) std::printf("%s\n", c.name.c_str());
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--class NAME] [--seconds S] [--repeats R] [--list]\n",
                   argv[0]);
      return 2;
    }
  }
  bool any = false;
  std::printf("%-22s %7s %9s %8s %8s %6s %9s %8s %9s\n", "class", "GR dB", "evals/smp", "whole‰",
              "rescue‰", "unconv", "us/smp", "stereo", "worst512");
  for (const Case &c : cases()) {
    if (!only.empty() && c.name != only) continue;
    any = true;
    const Result r = run(c, seconds, repeats);
    std::printf("%-22s %7.1f %9.1f %8.1f %8.1f %6lld %9.2f %7.1f%% %8.1f%%\n", c.name.c_str(),
                r.grDb, r.evalsPerSample, r.wholePerMille, r.rescuePerMille,
                static_cast<long long>(r.unconverged), r.usPerSample, 100 * r.stereoLoad,
                100 * r.worstBlock);
    std::fflush(stdout);
  }
  if (!any) {
    std::fprintf(stderr, "no class named %s (--list shows them)\n", only.c_str());
    return 2;
  }
  return 0;
}
