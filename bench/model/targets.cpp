/*
 * Builds the cost targets from the benchmark's case list and checks them against the measured
 * results. `targets` ties each target to the names of the true-stereo classes it reads: some are
 * written out, others are collected by `namesOf` from the linked cases whose setting, and
 * optionally signal, matches. `printTargets` looks up each name in the results map that the main
 * loop fills, skips names that were not run, and reduces the rest to one figure. For Ratio that
 * figure is the largest load ratio over consecutive pairs; otherwise it is the worst value over
 * the classes. It then prints the figure against the limit. A target with no results behind it
 * prints nothing.
 */
#include "bench/model/targets.h"

#include <cstdio>
#include <initializer_list>

namespace sigbench {

namespace {

// The true-stereo classes at these settings, of one signal when `signal` is given.
std::vector<std::string> namesOf(const std::vector<Case> &all,
                                 std::initializer_list<const char *> configs,
                                 const char *signal = nullptr) {
  std::vector<std::string> out;
  for (const Case &c : all) {
    // Only Pair::Linked cases count. A null `signal` accepts every signal, and the names come out
    // in the order of `all`.
    if (c.pair != Pair::Linked || (signal && std::string(c.sig.name) != signal)) continue;
    for (const char *name : configs)
      if (c.cfg.name == name) out.push_back(c.name);
  }
  return out;
}

// Load and WorstBlock become percentages. Speed is the inverse of the load, so a load of 0.5 reads
// as 2x real time, and a load of zero gives 0. Ratio is computed in `printTargets`, so here it
// yields 0.
double figureOf(const Target &t, const Result &r) {
  switch (t.figure) {
    case Figure::Load: return 100 * r.stereoLoad;
    case Figure::WorstBlock: return 100 * r.worstBlock;
    case Figure::Speed: return r.stereoLoad > 0 ? 1 / r.stereoLoad : 0;
    case Figure::Ratio: break;
  }
  return 0;
}

}  // namespace

std::vector<Target> targets(const std::vector<Case> &all) {
  const auto everyWorst = {"default",
                           "hard",
                           "44k1",
                           "44k1-hard",
                           "stack",
                           "stack-hard",
                           "allbuttons",
                           "allbuttons-hard",
                           "stack-allbuttons",
                           "stack-allbuttons-hard",
                           "2x",
                           "2x-hard"};
  const Figure worst = Figure::WorstBlock;
  // Each signal that runs with "2x" against itself without, at both drives.
  std::vector<std::string> ratioPairs;
  // Each signal and drive appends two names, the 2x class first. For example, "tone10" with ""
  // gives "tone10-2x-stereo" then "tone10-default-stereo", and with "-hard" gives
  // "tone10-2x-hard-stereo" then "tone10-hard-stereo". That makes six pairs. The order matters
  // because `printTargets` divides the first by the second.
  for (const char *sig : {"tone10", "noise0", "drums"})
    for (const char *drive : {"", "-hard"})
      ratioPairs.insert(ratioPairs.end(),
                        {std::string(sig) + "-2x" + drive + "-stereo",
                         std::string(sig) + (*drive ? drive : "-default") + "-stereo"});
  return {
      {"drums at defaults, 48 kHz: % of one core (eight instances per core)",
       Figure::Load,
       12.5,
       {"drums-default-stereo"}},
      {"1 kHz tone at defaults, 48 kHz: % of one core", Figure::Load, 8, {"tone10-default-stereo"}},
      {"full-scale white noise, hard, 48 kHz: % of one core",
       Figure::Load,
       25,
       {"noise0-hard-stereo"}},
      {"\"2x\" against \"Off\": x the time, tone, noise and drums at both drives", Figure::Ratio,
       1.8, ratioPairs},
      {"worst 256-sample block, % of real time, every class at 48 kHz", worst, 50,
       namesOf(all, {"default", "hard"})},
      {"... every class at 44.1 kHz", worst, 50, namesOf(all, {"44k1", "44k1-hard"})},
      {"... Stack", worst, 50, namesOf(all, {"stack", "stack-hard"})},
      {"... All buttons", worst, 50, namesOf(all, {"allbuttons", "allbuttons-hard"})},
      {"... Stack and All buttons together", worst, 50,
       namesOf(all, {"stack-allbuttons", "stack-allbuttons-hard"})},
      {"... \"2x\"", worst, 50, namesOf(all, {"2x", "2x-hard"})},
      {"... the 12 kHz full-scale sine, hard, at all of these", worst, 50,
       namesOf(all, everyWorst, "sine12k")},
      {"... the first loud block after silence, at all of these", worst, 50,
       namesOf(all, everyWorst, "burst")},
      {"... all of these together", worst, 50, namesOf(all, everyWorst)},
      {"worst 256-sample block at 96 kHz, % of real time", worst, 100,
       namesOf(all, {"96k", "96k-hard"})},
      {"hard noise at 192 kHz: x real time", Figure::Speed, 1.5, {"noise0-192k-hard-stereo"}},
  };
}

void printTargets(const std::vector<Target> &ts, const std::map<std::string, Result> &results) {
  std::printf("\ntrue-stereo instance (stereo link on), fastest of the repeats:\n");
  for (const Target &t : ts) {
    if (t.figure == Figure::Ratio) {
      // The largest ratio over the pairs of classes.
      double ratio = 0;
      std::string by;
      for (std::size_t k = 0; k + 1 < t.classes.size(); k += 2) {
        const auto a = results.find(t.classes[k]), b = results.find(t.classes[k + 1]);
        // A pair counts only when both classes ran and the second has a load above zero; the
        // negated test also drops a NaN load.
        if (a == results.end() || b == results.end() || !(b->second.stereoLoad > 0)) continue;
        const double r = a->second.stereoLoad / b->second.stereoLoad;
        // `by` being empty lets the first valid pair set `ratio` whatever its value.
        if (by.empty() || r > ratio) ratio = r, by = t.classes[k] + " over " + t.classes[k + 1];
      }
      if (by.empty()) continue;
      std::printf("%s\n  target <= %g, measured %.2f (%s, of %zu pairs): %s\n", t.what.c_str(),
                  t.limit, ratio, by.c_str(), t.classes.size() / 2,
                  ratio <= t.limit ? "met" : "NOT met");
      continue;
    }
    double worst = 0;
    const Result *of = nullptr;
    std::string by;
    for (const std::string &name : t.classes) {
      const auto it = results.find(name);
      if (it == results.end()) continue;
      const double f = figureOf(t, it->second);
      // For Speed the worst class is the slowest one, so lower is worse; for the other figures
      // higher is worse. The `!of` test below takes the first class found unconditionally.
      const bool worse = t.figure == Figure::Speed ? f < worst : f > worst;
      if (!of || worse) worst = f, by = name, of = &it->second;
    }
    if (!of) continue;
    const bool met = t.figure == Figure::Speed ? worst >= t.limit : worst <= t.limit;
    const char *sense = t.figure == Figure::Speed ? ">=" : "<=";
    std::printf("%s\n  target %s %g, measured %.1f (%s, of %zu classes): %s\n", t.what.c_str(),
                sense, t.limit, worst, by.c_str(), t.classes.size(), met ? "met" : "NOT met");
    // `of` points into the const results map, so it stays valid here.
    if (t.figure == Figure::WorstBlock)
      std::printf("  that block: %.1f evaluations per sample, against %.1f on average\n",
                  of->worstEvals, of->evalsPerSample);
  }
}

}  // namespace sigbench
