// "Oversampling" runs the circuit at two or four times the host's rate: the
// reported latency is the true delay, a change while playing moves the
// running circuit behind the switch fade, and the stereo shortcut and the
// second stage work at the higher rate.

#include "audio.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr uint32_t BLOCK = 480;

// Blocks until the audio thread adopted a rebuilt circuit, pumping the main thread.
void runUntilAdopted(Driven &d, const Signal &sig, std::vector<double> &out) {
  const uint64_t before = d.rebuilds().adoptions;
  const auto t0 = std::chrono::steady_clock::now();
  while (d.rebuilds().adoptions == before) {
    const Out o = d.block(BLOCK, sig);
    out.insert(out.end(), o[0].begin(), o[0].end());
    d.inst.pump();
    ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              WAIT_LIMIT);
  }
}

double rmsDb(const std::vector<double> &x, size_t from, size_t n) {
  double s = 0;
  for (size_t i = from; i < from + n; ++i) s += x[i] * x[i];
  return 10 * std::log10(s / double(n));
}

class Latency : public ::testing::TestWithParam<std::pair<int, uint32_t>> {};

// A short smooth click through an instance at the factor and through one at
// "Off": the output lines up best at exactly the reported latency.
TEST_P(Latency, ImpulseArrivesAtTheReportedLatency) {
  ASSERT_TRUE(library().ok());
  const int index = GetParam().first;
  Driven off, over;
  preset(off, INPUT_REF, 1);
  preset(over, INPUT_REF, 1);
  preset(over, OVERSAMPLING, index);
  ASSERT_TRUE(off.start(FS, BLOCK));
  ASSERT_TRUE(over.start(FS, BLOCK));
  EXPECT_EQ(latencyOf(off), 0u);
  const uint32_t lat = latencyOf(over);
  EXPECT_EQ(lat, GetParam().second);
  EXPECT_EQ(over.mix().factor, 1 << index);

  const int64_t at = 2 * BLOCK;
  const Signal click = [at](uint32_t, int64_t i) {
    const int64_t k = i - at;
    return k >= 0 && k < 16 ? 0.05 * (0.5 - 0.5 * std::cos(2 * PI * double(k) / 16)) : 0.0;
  };
  const Out a = off.run(6 * BLOCK, BLOCK, click);
  const Out b = over.run(6 * BLOCK, BLOCK, click);
  ASSERT_GT(peak(a[0]), 1e-3);
  uint32_t best = 0;
  double bestCorr = -HUGE_VAL;
  for (uint32_t lag = 0; lag < 200; ++lag) {
    double c = 0;
    for (size_t i = lag; i < a[0].size(); ++i) c += b[0][i] * a[0][i - lag];
    if (c > bestCorr) {
      bestCorr = c;
      best = lag;
    }
  }
  EXPECT_EQ(best, lat);
}

INSTANTIATE_TEST_SUITE_P(Factors, Latency,
                         ::testing::Values(std::make_pair(1, 71u), std::make_pair(2, 81u)));

class Oversampling : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    set(INPUT_REF, 1);
    ASSERT_TRUE(start(FS, BLOCK));
  }
  // A 1 kHz tone at about 6 dB of gain reduction.
  Signal tone = [](uint32_t, int64_t i) { return 0.3 * std::sin(2 * PI * 1000 * double(i) / FS); };
};

// Switching while a tone plays: the host is asked to restart (for the new
// latency), the running circuit moves to the new rate behind the switch fade
// without a click, and 1.5 s later the level is where it was within 0.2 dB.
TEST_F(Oversampling, SwitchingWhilePlayingIsClickFreeAndSettles) {
  std::vector<double> y;
  const Out warm = run(int64_t(1.5 * FS), BLOCK, tone);
  y = warm[0];
  const double before = rmsDb(y, y.size() - size_t(0.1 * FS), size_t(0.1 * FS));
  double steadyStep = 0;
  for (size_t i = y.size() - size_t(0.1 * FS); i < y.size(); ++i)
    steadyStep = std::max(steadyStep, std::fabs(y[i] - y[i - 1]));

  const int restarts = inst.host().restartRequests();
  set(OVERSAMPLING, 1);
  runUntilAdopted(*this, tone, y);
  const size_t adopted = y.size();
  const Out rest = run(int64_t(1.6 * FS), BLOCK, tone);
  y.insert(y.end(), rest[0].begin(), rest[0].end());
  EXPECT_EQ(mix().factor, 2);
  EXPECT_EQ(inst.host().restartRequests(), restarts + 1);
  EXPECT_EQ(latencyOf(*this), 0u) << "the latency changes with the restart";

  double worstStep = 0;
  for (size_t i = adopted - BLOCK; i < adopted + size_t(0.05 * FS); ++i)
    worstStep = std::max(worstStep, std::fabs(y[i] - y[i - 1]));
  EXPECT_LT(worstStep, 3 * steadyStep) << "a step the fade did not hide";
  const double after = rmsDb(y, adopted + size_t(1.5 * FS), size_t(0.1 * FS));
  EXPECT_NEAR(after, before, 0.2);
}

// At twice the rate, identical channels still run one amplifier once both
// agree, and the second stage still compresses when stacked.
TEST_F(Oversampling, StereoShortcutAndStackWorkAtTwiceTheRate) {
  std::vector<double> y;
  set(OVERSAMPLING, 1);
  runUntilAdopted(*this, tone, y);
  run(int64_t(0.2 * FS), BLOCK, tone);
  ASSERT_EQ(mix().factor, 2);
  EXPECT_TRUE(audio().rightCopies);

  const Signal apart = [](uint32_t ch, int64_t i) {
    return 0.3 * std::sin(2 * PI * (ch ? 1100.0 : 1000.0) * double(i) / FS);
  };
  run(BLOCK, BLOCK, apart);
  EXPECT_FALSE(audio().rightCopies);
  // Both run until they agree, then the right one stops.
  Out agreeing;
  for (int k = 0; k < 100 && !audio().rightCopies; ++k) agreeing = block(BLOCK, tone);
  EXPECT_TRUE(audio().rightCopies);
  const Out same = block(BLOCK, tone);
  EXPECT_EQ(same[0], same[1]);
  EXPECT_LE(std::fabs(agreeing[0].back() - agreeing[1].back()), 1e-4);

  set(STACK, 1);
  run(int64_t(0.3 * FS), BLOCK, tone);
  EXPECT_GT(meters().grMeter2, 0.5);
  EXPECT_GT(meters().grMeter1, 0.5);
  EXPECT_EQ(mix().factor, 2);
}

// A -6 dBFS 1 kHz tone at Input 4 through an instance at a fixed input reference, a
// block at a time, each rebuild waited for as in real time, where it lands
// within a block or two.
class Stepped : public Driven {
 public:
  explicit Stepped(int oversampling) {
    preset(*this, INPUT_REF, 1);
    preset(*this, OVERSAMPLING, oversampling);
    preset(*this, INPUT, 4);
    EXPECT_TRUE(start(FS, BLOCK));
    play(1.0);
  }

  void play(double seconds) {
    const Signal tone = [](uint32_t, int64_t i) {
      return 0.5 * std::sin(2 * PI * 1000 * double(i) / FS);
    };
    for (int64_t done = 0; done < int64_t(seconds * FS); done += BLOCK) {
      const Out o = block(BLOCK, tone, 1, 1);
      y.insert(y.end(), o[0].begin(), o[0].end());
      inst.pump();
      awaitRebuild();
    }
  }

  // Largest sample-to-sample step, and largest third difference (where a
  // step shows in full and a tone hardly at all), over 0.3 s after `id` is set to `v`.
  std::pair<double, double> stepAfter(clap_id id, double v) {
    const size_t from = y.size();
    set(id, v);
    play(0.3);
    double step = 0, jerk = 0;
    for (size_t i = from; i < y.size(); ++i) {
      step = std::max(step, std::fabs(y[i] - y[i - 1]));
      jerk = std::max(jerk, std::fabs(y[i] - 3 * y[i - 1] + 3 * y[i - 2] - y[i - 3]));
    }
    return {step, jerk};
  }

  std::vector<double> y;
};

const char *const FACTOR_NAME[] = {"Off", "2x", "4x"};

class OversamplingSwitch : public ::testing::TestWithParam<std::pair<int, int>> {};

// The switch fades out, and fades in only once the resamplers of the new rate
// pass the signal: no step larger than a ratio switch's, in the waveform or
// in its third difference. (Fading in at the switch, the tone came out of
// the empty resamplers as a step 45 times a ratio switch's in that.)
TEST_P(OversamplingSwitch, FadesInWithNoStepLargerThanARatioSwitch) {
  ASSERT_TRUE(library().ok());
  static const std::pair<double, double> ratio = Stepped(0).stepAfter(RATIO, 3);
  const auto [from, to] = GetParam();
  Stepped d(from);
  const auto [step, jerk] = d.stepAfter(OVERSAMPLING, to);
  EXPECT_EQ(d.mix().factor, 1 << to);
  std::printf(
      "Oversampling %s to %s: largest step %.4f (a ratio switch's %.4f), third difference "
      "%.4f (%.4f)\n",
      FACTOR_NAME[from], FACTOR_NAME[to], step, ratio.first, jerk, ratio.second);
  EXPECT_LE(step, ratio.first);
  EXPECT_LE(jerk, ratio.second);
}

INSTANTIATE_TEST_SUITE_P(Directions, OversamplingSwitch,
                         ::testing::Values(std::make_pair(0, 1), std::make_pair(1, 0),
                                           std::make_pair(0, 2), std::make_pair(2, 0),
                                           std::make_pair(1, 2)),
                         [](const auto &info) {
                           return std::string(FACTOR_NAME[info.param.first]) + "To" +
                                  FACTOR_NAME[info.param.second];
                         });

}  // namespace
}  // namespace audio
