// The cost targets a true-stereo instance is held to, each against the figure
// u76signal_bench measures for it (instruction counts come from callgrind:
// bench/model/instructions.sh).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/model/cases.h"
#include "bench/model/measure.h"

namespace sigbench {

// Ratio: the load of the first class of a pair over that of the second, the
// largest over the pairs in `classes` (taken two by two).
enum class Figure { Load, WorstBlock, Speed, Ratio };

struct Target {
  std::string what;
  Figure figure;
  double limit;  // a most for load, worst block and ratio, a least for speed
  std::vector<std::string> classes;
};

// The targets and the stereo classes each reads.
std::vector<Target> targets(const std::vector<Case> &all);

// One line per target: the limit, the figure (the worst over its classes) and
// the class that set it.
void printTargets(const std::vector<Target> &ts, const std::map<std::string, Result> &results);

}  // namespace sigbench
