// The stereo link joins the two channels' gain-reduction lines: one gain
// reduction for both sides, reached behind the switch fade, and nothing
// changed where the channels are equal. The meter reads what the output loses.

#include "audio.h"

#include <chrono>
#include <string>
#include <utility>

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr uint32_t BLOCK = 800;  // one meter interval

double dbOf(const std::vector<double> &x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  return 10 * std::log10(s / double(to - from) + 1e-30);
}

Signal toneDb(double left, double right) {
  const double a = std::pow(10, left / 20), b = std::pow(10, right / 20);
  return [a, b](uint32_t ch, int64_t i) {
    return (ch ? b : a) * std::sin(2 * PI * 1000 * double(i) / FS);
  };
}

// An instance started at the given settings (loaded before activation, so the
// circuit starts settled there): fixed reference, Input level 1000 mV, Input 5, Output 5.
class Settled : public Driven {
 public:
  explicit Settled(std::vector<std::pair<clap_id, double>> values) {
    values.insert(values.begin(), {{INPUT_REF, 1}, {INPUT_LEVEL, 1000}, {INPUT, 5}, {OUTPUT, 5}});
    std::string text;
    for (const auto &[id, v] : values) text += std::to_string(id) + "=" + std::to_string(v) + "\n";
    EXPECT_TRUE(inst.loadState(text));
    EXPECT_TRUE(start(FS, BLOCK));
  }

  // Output over input level of each channel, dB, over the last `tail` seconds of a
  // run of `seconds`; the mean stage 1 meter over the same time.
  struct Gains {
    double left, right, meter;
  };
  Gains gains(const Signal &sig, double seconds, double tail) {
    const int blocks = int(seconds * FS) / int(BLOCK), last = int(tail * FS) / int(BLOCK);
    std::vector<double> in[2], out[2];
    double meter = 0;
    for (int k = 0; k < blocks; ++k) {
      const int64_t at = pos;
      const Out o = block(BLOCK, sig);
      if (k < blocks - last) continue;
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < BLOCK; ++i) {
          in[ch].push_back(sig(ch, at + i));
          out[ch].push_back(o[ch][i]);
        }
      meter += meters().grMeter1 / last;
    }
    const size_t n = in[0].size();
    return {dbOf(out[0], 0, n) - dbOf(in[0], 0, n), dbOf(out[1], 0, n) - dbOf(in[1], 0, n), meter};
  }
};

struct Sided {
  double ratio;
  double link;
  double oversampling;
};

// 20 dB apart at the input, a loud tone on the left pulls the right side down
// with it only when the link is on; the lines are joined at every circuit
// sample, also when the circuit runs faster than the host.
TEST(StereoLink, OneSidedToneGetsOneReduction) {
  ASSERT_TRUE(library().ok());
  for (const Sided c : {Sided{0, 1, 0}, Sided{3, 1, 0}, Sided{0, 0, 0}, Sided{0, 1, 1}}) {
    SCOPED_TRACE(N_RATIO[int(c.ratio)] + std::string(c.link ? " linked" : " apart") +
                 (c.oversampling ? " 2x" : ""));
    Settled d({{RATIO, c.ratio}, {STEREO_LINK, c.link}, {OVERSAMPLING, c.oversampling}});
    const double small = d.gains(toneDb(-60, -60), 0.4, 0.2).left;
    const Settled::Gains g = d.gains(toneDb(-6, -26), 1.5, 0.3);
    const double grLeft = small - g.left, grRight = small - g.right;
    EXPECT_GT(grLeft, 3);
    if (c.link) {
      EXPECT_NEAR(grLeft, grRight, 0.2);
      EXPECT_NEAR(g.meter, grLeft, 0.5) << "the meter shows the one linked reduction";
    } else {
      EXPECT_LT(grRight, 0.2) << "apart, the quiet side stays below its threshold";
    }
  }
}

// Steady tones below and above the threshold: the meter reads the reduction
// measured at the output.
TEST(Meter, ReadsWhatTheOutputLoses) {
  ASSERT_TRUE(library().ok());
  for (const double db : {-24.0, -6.0}) {
    SCOPED_TRACE(db);
    Settled d({{RATIO, 0}});
    const double small = d.gains(toneDb(-60, -60), 0.4, 0.2).left;
    const Settled::Gains g = d.gains(toneDb(db, db), 1.5, 0.3);
    const double reduced = small - g.left;
    EXPECT_NEAR(g.meter, reduced, db < -20 ? 0.2 : 0.5);
    if (db < -20) {
      EXPECT_LT(g.meter, 0.2) << "nothing reduced";
    } else {
      EXPECT_GT(reduced, 5);
    }
  }
}

// The Input knob moves the stage's small-signal gain: once the circuit settled
// at the new position is adopted, the meter measures against the new gain.
TEST(Meter, FollowsTheInputKnob) {
  ASSERT_TRUE(library().ok());
  Settled d({{RATIO, 0}});
  const Signal faint = toneDb(-60, -60);
  d.gains(faint, 0.2, 0.1);
  const uint64_t before = d.rebuilds().adoptions;
  d.set(INPUT, 7);
  const auto t0 = std::chrono::steady_clock::now();
  while (d.rebuilds().adoptions == before) {
    d.block(BLOCK, faint);
    d.inst.pump();
    ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              WAIT_LIMIT);
  }
  const double small = d.gains(faint, 0.2, 0.1).left;
  const Settled::Gains g = d.gains(toneDb(-12, -12), 1.5, 0.3);
  EXPECT_GT(small - g.left, 5);
  EXPECT_NEAR(g.meter, small - g.left, 0.5);
}

// Where the right amplifier does not run (a mono block, equal channels) or its
// input equals the left's, the link changes nothing, sample for sample.
TEST(StereoLink, EqualChannelsAndMonoPlayAsWithoutTheLink) {
  ASSERT_TRUE(library().ok());
  for (const uint32_t inCh : {2u, 1u}) {
    SCOPED_TRACE(inCh);
    Settled on({{STEREO_LINK, 1}}), off({{STEREO_LINK, 0}});
    const Signal same = [](uint32_t, int64_t i) {
      return 1.5 * std::sin(2 * PI * 997 * double(i) / FS);
    };
    for (int k = 0; k < 40; ++k) {
      const Out a = on.block(512, same, inCh, 2), b = off.block(512, same, inCh, 2);
      ASSERT_EQ(a, b) << "block " << k;
    }
  }
}

// Switching the link while a one-sided tone plays: the old state fades out,
// the lines join in silence, the new state fades in.
TEST(StereoLink, SwitchingWhilePlayingGoesThroughTheFade) {
  ASSERT_TRUE(library().ok());
  constexpr int FADE_OUT = 144, FADE_IN = 192;
  Settled a({{STEREO_LINK, 0}}), ref({{STEREO_LINK, 0}});
  const Signal sig = toneDb(-6, -26);
  for (int k = 0; k < 30; ++k) {
    a.block(BLOCK, sig);
    ref.block(BLOCK, sig);
  }
  a.set(STEREO_LINK, 1);
  const Out x = a.block(BLOCK, sig), y = ref.block(BLOCK, sig);
  for (uint32_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const double top = peak(y[ch]);
    for (int i = 0; i < FADE_OUT; ++i) {
      const double f = 0.5 - 0.5 * std::cos(PI * i / FADE_OUT);
      ASSERT_NEAR(x[ch][i], y[ch][i] * (1 - f), 1e-6) << "sample " << i;
    }
    EXPECT_EQ(x[ch][FADE_OUT], 0.0);
    for (int j = 1; j < FADE_IN; ++j) {
      const double f = 0.5 - 0.5 * std::cos(PI * j / FADE_IN);
      ASSERT_LE(std::fabs(x[ch][FADE_OUT + j]), f * 1.5 * top + 1e-6) << "fade-in sample " << j;
    }
  }
}

}  // namespace
}  // namespace audio
