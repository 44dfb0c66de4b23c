// The solver's cost by signal class: tones at three amounts of gain reduction,
// white noise at three levels, a drum loop, a sweep, silence and a full-scale
// noise burst after silence, at the default drive and at very hard drive
// (Input 10, Input level 10000 mV), at 44.1, 48, 96 and 192 kHz, with Stack on,
// All buttons, both, and the circuit oversampled two and four times; a
// full-scale 12 kHz sine wherever the drive is hard. Each class runs through
// one channel (NAME-SETTING) and through a true-stereo instance whose channels
// differ, its gain-reduction lines joined as new instances start
// (NAME-SETTING-stereo) or apart (NAME-SETTING-unlinked, defaults and hard
// drive only). Per class it prints the solver's work per sample, stage and
// channel (device evaluations, samples that needed the whole-system and rescue
// phases, samples accepted unconverged), the time per sample, the real-time
// load of a stereo instance (a single channel's doubled), its worst 256-sample
// block and the evaluations per sample in that block (w-evals: far above the
// average, the block was work; near it, the scheduler took the time).
//
//   u76signal_bench [--class NAME[,NAME...]] [--seconds S] [--repeats R] [--list]
//   u76signal_bench --targets [--seconds S] [--repeats R]
//   u76signal_bench --wav NAME FILE [--seconds S]
//
// --targets runs the true-stereo classes the cost targets read and prints each
// target against its figure. --wav writes a class's stereo pair (warm-up and
// measured samples) as a float WAV file for the render tool.
//
// Callgrind counts only the processing of the measured samples:
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no
//            u76signal_bench --class noise0-hard --seconds 0.1 --repeats 1
// Instructions per sample and stage are callgrind's total over the printed
// stage-smp (samples × stages × channels); bench/model/instructions.sh does this.
//
// Besides: quiet tones and a quiet drum loop at Input 2 and Input 10 (Input
// level 1000 mV, Attack off), where the solver must follow changes far below
// its absolute tolerance.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bench/model/cases.h"
#include "bench/model/measure.h"
#include "bench/model/signals.h"
#include "bench/model/targets.h"
#include "bench/model/wav.h"
#include "shell/fpmode.h"

namespace {

using namespace sigbench;

struct Options {
  std::string only;
  double seconds = 1.0;
  int repeats = 3;
  bool list = false;
  bool targets = false;
  std::string wavClass, wavPath;
};

bool parse(int argc, char **argv, Options &o) {
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--class" && k + 1 < argc) {
      o.only = argv[++k];
    } else if (a == "--seconds" && k + 1 < argc) {
      o.seconds = std::atof(argv[++k]);
    } else if (a == "--repeats" && k + 1 < argc) {
      o.repeats = std::max(1, std::atoi(argv[++k]));
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--targets") {
      o.targets = true;
    } else if (a == "--wav" && k + 2 < argc) {
      o.wavClass = argv[++k];
      o.wavPath = argv[++k];
    } else {
      return false;
    }
  }
  return true;
}

const Case *find(const std::vector<Case> &all, const std::string &name) {
  for (const Case &c : all)
    if (c.name == name) return &c;
  std::fprintf(stderr, "no class named %s (--list shows them)\n", name.c_str());
  return nullptr;
}

int writeWav(const Case &c, double seconds, const std::string &path) {
  const double fs = c.cfg.fs;
  const long n = warmupSamples(fs) + measuredSamples(seconds, fs);
  if (writeStereoWav(path, render(c.sig, fs, n, 0), render(c.sig, fs, n, 1), static_cast<int>(fs)))
    return 0;
  std::fprintf(stderr, "%s: cannot write\n", path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: %s [--class NAME[,NAME...]] [--seconds S] [--repeats R] [--list] [--targets] "
        "[--wav NAME FILE]\n",
        argv[0]);
    return 2;
  }
  const std::vector<Case> all = cases();
  if (o.list) {
    for (const Case &c : all) std::printf("%s\n", c.name.c_str());
    return 0;
  }
  if (!o.wavClass.empty()) {
    const Case *c = find(all, o.wavClass);
    return c ? writeWav(*c, o.seconds, o.wavPath) : 2;
  }
  const std::vector<Target> ts = targets(all);
  std::set<std::string> wanted;
  if (o.targets) {
    for (const Target &t : ts) wanted.insert(t.classes.begin(), t.classes.end());
  } else {
    std::stringstream names(o.only);
    for (std::string name; std::getline(names, name, ',');) {
      if (!find(all, name)) return 2;
      wanted.insert(name);
    }
  }
  const FtzScope ftz;  // as the plug-in processes
  std::map<std::string, Result> results;
  std::printf("%-36s %7s %9s %8s %8s %6s %9s %8s %9s %8s %9s\n", "class", "GR dB", "evals/smp",
              "whole‰", "rescue‰", "unconv", "us/smp", "stereo", "worst256", "w-evals",
              "stage-smp");
  for (const Case &c : all) {
    if (!wanted.empty() && !wanted.count(c.name)) continue;
    const Result r = run(c, o.seconds, o.repeats);
    results[c.name] = r;
    std::printf("%-36s %7.1f %9.1f %8.1f %8.1f %6lld %9.2f %7.1f%% %8.1f%% %8.1f %9lld\n",
                c.name.c_str(), r.grDb, r.evalsPerSample, r.wholePerMille, r.rescuePerMille,
                static_cast<long long>(r.unconverged), r.usPerSample, 100 * r.stereoLoad,
                100 * r.worstBlock, r.worstEvals, static_cast<long long>(r.stageSamples));
    std::fflush(stdout);
  }
  if (o.targets) printTargets(ts, results);
  return 0;
}
