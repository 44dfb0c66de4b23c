/*
 * Settled amplifiers for tests. settledAmp settles one Amp at 48 kHz on first call and keeps it in
 * a static; the other functions return copies or fresh cores.
 */
#include "settled.h"

namespace u76test {

const u76::Amp &settledAmp() {
  static const u76::Amp amp = [] {
    u76::Amp a;
    u76::settleAmp(a, 48000, nullptr);
    return a;
  }();
  return amp;
}

u76::Amp settledAmpKeyed(bool keyed) {
  u76::Amp a = settledAmp();
  for (int st = 0; st < 2; ++st) {
    a.targets[st].key = keyed;
    a.cores[st].apply(a.targets[st]);
  }
  return a;
}

u76::Core settledCore(const u76::Setting &s) {
  u76::Core c;
  c.init(48000, u76::Parts(), s);
  c.settleFast(nullptr);
  return c;
}

}  // namespace u76test
