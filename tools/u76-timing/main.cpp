// u76-timing: how fast one stage of the unit compresses and recovers, for
// attack and release 1, 4 and 7 at 4:1 and 20:1, for a step into about 10 dB
// and about 3 dB of gain reduction. Prints one row per case.

#include "tools/u76-timing/timing.h"

#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace {

std::string ms(double seconds) {
  char buf[32];
  if (seconds < 0)
    std::snprintf(buf, sizeof buf, "%9s", "> 20 s");
  else if (seconds < 0.001)
    std::snprintf(buf, sizeof buf, "%6.0f us", seconds * 1e6);
  else
    std::snprintf(buf, sizeof buf, "%6.1f ms", seconds * 1e3);
  return buf;
}

struct Case {
  int ratio;
  double targetDb;
  int attack;
  int release;
};

void printRow(const Case &c, const timing::StepResult &r) {
  static const char *const RATIO_NAME[] = {"4:1", "8:1", "12:1", "20:1"};
  std::printf("%-5s %4.0f dB  %d   %d  %6.1f  |", RATIO_NAME[c.ratio], c.targetDb, c.attack,
              c.release, r.grDb);
  for (const timing::Response *q : {&r.gr, &r.line, &r.gate})
    std::printf(" %s %s | %s %s |", ms(q->attack.t63).c_str(), ms(q->attack.t90).c_str(),
                ms(q->release.t63).c_str(), ms(q->release.t90).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::printf(
      "1 kHz tone at %g Hz, stepped up from 20 dB below into the gain reduction shown and back;\n"
      "times to 63 %% / 90 %% of each quantity's change. Gain reduction: attack from the FET's\n"
      "conductance per sample, release from the output envelope.\n\n",
      timing::RATE);
  std::printf(
      "ratio  step  att rel    GR dB |   GR attack 63 / 90   |  GR release 63 / 90   |"
      " line B attack 63 / 90 | line B release 63 / 90|  gate attack 63 / 90  | gate release 63 / "
      "90\n");
  // Nine cases at a time, one thread each.
  for (int ratio : {0, 3})
    for (double target : {10.0, 3.0}) {
      const double peak = timing::toneForReduction(ratio, target);
      std::vector<Case> cases;
      std::vector<std::future<timing::StepResult>> results;
      for (int attack : {1, 4, 7})
        for (int release : {1, 4, 7}) {
          cases.push_back({ratio, target, attack, release});
          results.push_back(std::async(std::launch::async, [=] {
            return timing::stepResponse(timing::setting(attack, release, ratio), peak);
          }));
        }
      for (size_t i = 0; i < cases.size(); ++i) printRow(cases[i], results[i].get());
    }
  return 0;
}
