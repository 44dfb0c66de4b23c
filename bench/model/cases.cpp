#include "bench/model/cases.h"

#include <algorithm>

namespace sigbench {

namespace {

Config hardOf(Config c) {
  c.name += c.name.empty() ? "hard" : "-hard";
  c.inputLevel = 10;
  c.setting.input = 1.0;
  return c;
}

Config named(const char *name, double fs = 48000, int factor = 1) {
  Config c;
  c.name = name;
  c.fs = fs;
  c.factor = factor;
  return c;
}

// Every setting at the default drive; each has a twin driven very hard
// (Input 10, Input level 10000 mV).
std::vector<Config> configs() {
  Config stack = named("stack");
  stack.stack = true;
  Config all = named("allbuttons");
  all.setting.ratio = 4;
  Config stackAll = all;
  stackAll.name = "stack-allbuttons";
  stackAll.stack = true;
  std::vector<Config> out;
  for (const Config &c :
       {named("default"), named("44k1", 44100), stack, all, stackAll, named("96k", 96000),
        named("192k", 192000), named("2x", 48000, 2), named("4x", 48000, 4)}) {
    out.push_back(c);
    out.push_back(hardOf(c.name == "default" ? named("") : c));  // "hard" alone, the default's twin
  }
  return out;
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

// Which signals a configuration runs: all at the defaults, 44.1 kHz and their
// hard twins; elsewhere the tone, full-scale noise, drums and the burst after
// silence. The 12 kHz full-scale sine runs wherever the drive is hard.
bool runs(const Signal &s, const Config &c) {
  if ((s.use == Use::Quiet) != c.quiet) return false;
  if (c.quiet) return true;
  if (s.use == Use::Hard) return c.hard();
  const std::string n = s.name;
  const bool every = c.name == "default" || c.name == "hard" || c.name.rfind("44k1", 0) == 0;
  return every || n == "tone10" || n == "noise0" || n == "drums" || n == "burst";
}

}  // namespace

std::vector<Case> cases() {
  std::vector<Case> out;
  std::vector<Config> all = configs();
  for (const Config &c : quietConfigs()) all.push_back(c);
  for (const Pair pair : {Pair::Mono, Pair::Linked, Pair::Unlinked}) {
    for (const Config &c : all) {
      if (pair == Pair::Unlinked && c.name != "default" && c.name != "hard") continue;
      if (pair != Pair::Mono && c.quiet) continue;
      const char *suffix = pair == Pair::Linked     ? "-stereo"
                           : pair == Pair::Unlinked ? "-unlinked"
                                                    : "";
      for (const Signal &s : signals())
        if (runs(s, c)) out.push_back({std::string(s.name) + "-" + c.name + suffix, s, c, pair});
    }
  }
  return out;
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

}  // namespace sigbench
