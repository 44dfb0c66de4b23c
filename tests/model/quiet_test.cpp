// Quiet signals come through as the circuit gives them: a tone far below full
// scale keeps its gain and stays clean, and a drum loop's decay into silence
// follows a tight-tolerance solution. A solver that accepts its prediction, or
// the previous sample, because the change is below an absolute tolerance turns
// such a tone into a staircase or a constant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quiet.h"

namespace {

using u76test::ANSWER_FS;

// Output of a 1 kHz tone of the given peak, 2 s long, figures over the last second.
u76test::ToneFigures toneThrough(const u76::Amp &settled, double peak) {
  const int n = static_cast<int>(2 * ANSWER_FS), tail = static_cast<int>(ANSWER_FS);
  u76::Amp a = settled;
  std::vector<float> y = u76test::tone(peak, 1000, n);
  a.process(y.data(), n);
  u76test::ToneFigures f = u76test::toneFigures(y.data() + (n - tail), tail, 1000);
  f.amplitude /= peak;
  return f;
}

double db(double ratio) { return 20 * std::log10(ratio); }

// At Input 10 a -30 dBFS tone is already compressed a little (0.06 dB, solved
// to 1e-9); the gain there is compared with a tone in the linear range.
TEST(QuietSignals, ToneAtMinus80DbfsKeepsItsGainAndStaysClean) {
  struct Case {
    double input;
    double louder;  // peak of the tone whose gain it must keep
  };
  for (const Case &c : {Case{0.2, 0.0316}, Case{1.0, 0.00316}}) {
    SCOPED_TRACE(c.input);
    const u76::Amp settled = u76test::quietAmp(c.input);
    const u76test::ToneFigures loud = toneThrough(settled, c.louder);
    const u76test::ToneFigures quiet = toneThrough(settled, 1e-4);
    EXPECT_LE(std::fabs(db(quiet.amplitude / loud.amplitude)), 0.05);
    EXPECT_LE(quiet.thdDb, -70);
    EXPECT_LE(quiet.floorDbfs, -120);
  }
}

TEST(QuietSignals, DrumDecayFollowsATightToleranceSolution) {
  const int loud = static_cast<int>(0.5 * ANSWER_FS), n = loud + static_cast<int>(ANSWER_FS);
  std::vector<float> x = u76test::drums(loud);
  const float peak = std::fabs(*std::max_element(
      x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
  for (float &s : x) s *= 0.01f / peak;
  x.resize(static_cast<std::size_t>(n), 0.0f);
  const u76::Amp settled = u76test::quietAmp(0.2);
  u76::Amp a = settled, ref = settled;
  u76test::makeReference(ref);
  std::vector<float> y = x, yRef = x;
  a.process(y.data(), n);
  ref.process(yRef.data(), n);
  EXPECT_LE(u76test::errorDbfs(y, yRef, 0, loud), -120);
  EXPECT_LE(u76test::errorDbfs(y, yRef, loud, n), -120);
}

}  // namespace
