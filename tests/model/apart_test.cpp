// Unlinked stereo: the two channels stepped side by side must each come out
// to the bit as they do alone, whatever differs between them.

#include "model/amp.h"
#include "settled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double FS = 48000;
constexpr double PI = 3.141592653589793;

// One stereo case: what differs between the two channels. factorL and factorR go to oversample,
// and readyR overrides the right amplifier's ready flag.
struct ApartCase {
  const char *what;
  double inputR;  // the right channel's Input knob; another value compiles another system
  bool stackL, stackR;
  bool keyed;
  int factorL, factorR;
  bool readyR;
};

// Sine of the given amplitude and frequency at FS, starting at phase zero.
std::vector<float> tone(int n, double amp, double hz) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    x[static_cast<std::size_t>(k)] = float(amp * std::sin(2 * PI * hz * k / FS));
  return x;
}

TEST(Apart, ChannelsSideBySideGiveEachChannelAlone) {
  for (const ApartCase &c : {
           ApartCase{"same settings", 0.5, false, false, false, 1, 1, true},
           ApartCase{"the right side at another Input", 0.9, false, false, false, 1, 1, true},
           ApartCase{"stack on the right only", 0.5, false, true, false, 1, 1, true},
           ApartCase{"stack on both, keyed", 0.7, true, true, true, 1, 1, true},
           ApartCase{"both oversampled twice", 0.5, false, false, true, 2, 2, true},
           ApartCase{"different factors", 0.5, false, false, false, 1, 2, true},
           ApartCase{"the right side not ready", 0.5, false, false, false, 1, 1, false},
       }) {
    SCOPED_TRACE(c.what);
    u76::Amp left = u76test::settledAmpKeyed(c.keyed);
    // right starts as an exact copy of left; only the differences listed in the case are then
    // applied to it.
    u76::Amp right = left;
    for (int st = 0; st < 2; ++st) {
      right.targets[st].input = c.inputR;
      right.cores[st].apply(right.targets[st]);
    }
    // A different target on the left: its controls glide while the block runs.
    left.targets[0].release = 0.9;
    left.stack = c.stackL;
    right.stack = c.stackR;
    left.oversample(c.factorL);
    right.oversample(c.factorR);
    right.ready = c.readyR;
    // The lone copies are taken after every difference is set, so they start from exactly the
    // state the pair starts from.
    u76::Amp aloneL = left, aloneR = right;

    const int n = static_cast<int>(0.05 * FS);
    std::vector<float> l = tone(n, 0.8, 1000), r = tone(n, 0.3, 310);
    const std::vector<float> kl = tone(n, 0.5, 90), kr = tone(n, 0.9, 60);
    std::vector<float> pl = l, pr = r;
    const float *keyL = c.keyed ? kl.data() : nullptr;
    const float *keyR = c.keyed ? kr.data() : nullptr;
    // Two blocks, the second one odd-sized, as the host's blocks come.
    const int first = 1000;
    // processApart writes the paired outputs into pl and pr in place, and the key pointers advance
    // with the block offset so each block sees its own key samples.
    u76::processApart(left, right, pl.data(), pr.data(), keyL, keyR, first);
    u76::processApart(left, right, pl.data() + first, pr.data() + first,
                      keyL ? keyL + first : nullptr, keyR ? keyR + first : nullptr, n - first);
    aloneL.process(l.data(), keyL, n);
    aloneR.process(r.data(), keyR, n);
    // EXPECT_EQ on float vectors demands bit-identical output, not closeness.
    EXPECT_EQ(pl, l);
    EXPECT_EQ(pr, r);
    // Solver state and device evaluation counts must match too, so stepping the channels side by
    // side cannot change how many iterations either one takes.
    for (int st = 0; st < 2; ++st) {
      EXPECT_EQ(left.cores[st].runner.x, aloneL.cores[st].runner.x);
      EXPECT_EQ(right.cores[st].runner.x, aloneR.cores[st].runner.x);
      EXPECT_EQ(left.cores[st].runner.stats.evaluations, aloneL.cores[st].runner.stats.evaluations);
      EXPECT_EQ(right.cores[st].runner.stats.evaluations,
                aloneR.cores[st].runner.stats.evaluations);
    }
    // The meters must also accumulate exactly as they do alone, for the left meter and the right
    // one.
    EXPECT_EQ(left.meters[0].outSq, aloneL.meters[0].outSq);
    EXPECT_EQ(right.meters[1].outSq, aloneR.meters[1].outSq);
  }
}

}  // namespace
