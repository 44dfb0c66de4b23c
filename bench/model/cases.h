// The settings u76signal_bench runs its signals at, and the cases it measures:
// one signal class at one setting, through one channel or a stereo pair.
#pragma once

#include <string>
#include <vector>

#include "bench/model/signals.h"
#include "model/amp.h"

namespace sigbench {

struct Config {
  std::string name;
  double fs = 48000;        // the host's rate
  int factor = 1;           // the circuit runs at factor × fs
  double inputLevel = 3.0;  // volts at full scale
  u76::Setting setting;
  bool stack = false;
  bool quiet = false;  // runs the quiet signals only
  bool hard() const { return inputLevel >= 10; }
};

// How many amplifiers run: one channel, or both of a stereo instance whose
// gain-reduction lines are joined (new instances start so) or apart.
enum class Pair { Mono, Linked, Unlinked };

struct Case {
  std::string name;
  Signal sig;
  Config cfg;
  Pair pair = Pair::Mono;
  int channels() const { return pair == Pair::Mono ? 1 : 2; }
  int stages() const { return cfg.stack ? 2 : 1; }
};

std::vector<Case> cases();

// An amplifier settled at the configuration's rate and settings.
u76::Amp settledFor(const Config &c);

}  // namespace sigbench
