// The sound is settled from the first sample: after a saved state is loaded,
// and promptly after a switch that changes the circuit's topology.

#include "audio.h"

#include <chrono>
#include <complex>
#include <cstdio>
#include <string>
#include <tuple>
#include <thread>

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr uint32_t BLOCK = 480;
constexpr double TONE_HZ = 1000;
constexpr int64_t WINDOW = int64_t(FS / 20);  // 50 ms, whole cycles of the tone
constexpr double WAIT_LIMIT = 120;            // seconds of wall time for a worker run

double dB(double x) { return 20 * std::log10(x); }

Signal tone(double amp) {
  return [amp](uint32_t, int64_t i) { return amp * std::sin(2 * PI * TONE_HZ * double(i) / FS); };
}

// Amplitude of the tone in y[from .. from + len), len whole cycles of it:
// blind to offsets and to the slow drifts of the circuit's coupling capacitors.
double toneAmp(const std::vector<double> &y, int64_t from, int64_t len = WINDOW) {
  std::complex<double> s = 0;
  for (int64_t k = from; k < from + len; ++k)
    s += y[size_t(k)] * std::polar(1.0, -2 * PI * TONE_HZ * double(k) / FS);
  return 2 * std::abs(s) / double(len);
}

// Largest third difference in y[from .. to): a tone and its harmonics keep it
// small, a step in the waveform (a click) shows in full.
double largestJerk(const std::vector<double> &y, size_t from, size_t to) {
  double m = 0;
  for (size_t k = std::max<size_t>(from, 3); k < std::min(to, y.size()); ++k)
    m = std::max(m, std::fabs(y[k] - 3 * y[k - 1] + 3 * y[k - 2] - y[k - 3]));
  return m;
}

using Values = std::vector<std::pair<Id, double>>;

// Saved state of an instance whose parameters were set as a host would.
std::string stateWith(const Values &values) {
  Driven d;
  clh::InputEvents in;
  for (const auto &v : values) in.paramValue(v.first, v.second);
  clh::OutputEvents out;
  EXPECT_TRUE(d.inst.flush(in, out));
  std::string s;
  EXPECT_TRUE(d.inst.saveState(s));
  return s;
}

// Mono output of `seconds` of a tone through a fresh instance loaded with `values`.
std::vector<double> fromState(const Values &values, double amp, double seconds) {
  Driven d;
  EXPECT_TRUE(d.inst.loadState(stateWith(values)));
  EXPECT_TRUE(d.start(FS, BLOCK));
  return d.run(int64_t(seconds * FS), BLOCK, tone(amp), 1, 1)[0];
}

struct LoadCase {
  const char *name;
  Values values;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LoadedState : public ::testing::TestWithParam<LoadCase> {};

// A saved project sounds as it was saved from its first sample: the small-signal
// gain of the first 50 ms is the gain of the instance a second and a half later.
TEST_P(LoadedState, FirstFiftyMillisecondsAtTheSettledGain) {
  ASSERT_TRUE(library().ok());
  Values values = GetParam().values;
  values.push_back({INPUT_REF, 1});  // a quiet tone stays quiet in the circuit
  const std::vector<double> y = fromState(values, 0.01, 1.5);
  const double first = toneAmp(y, 0);
  const double settled = toneAmp(y, int64_t(1.4 * FS));
  EXPECT_NEAR(dB(first), dB(settled), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Settings, LoadedState,
                         ::testing::Values(LoadCase{"ratio20", {{RATIO, 3}}},
                                           LoadCase{"ratio8", {{RATIO, 1}}},
                                           LoadCase{"allButtons", {{RATIO, 4}}},
                                           LoadCase{"highPassOn", {{HPF_ON, 1}}},
                                           LoadCase{"taperLinear", {{TAPER, 2}}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SwitchCase {
  const char *name;
  Values start;  // besides a fixed input reference
  Id id;
  double to, back;
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

// Plays the tone through an instance with a fixed input reference.
class Player : public Driven {
 protected:
  static constexpr double AMP = 0.5;  // -6 dBFS

  void begin(const Values &start) {
    ASSERT_TRUE(library().ok()) << library().error();
    set(INPUT_REF, 1);
    for (const auto &v : start) set(v.first, v.second);
    ASSERT_TRUE(this->start(FS, BLOCK));
  }

  // Processes `seconds`, answering the instance's main-thread requests the way
  // a host does between blocks and waiting for a rebuild asked for in a block
  // before the next one. Counts the blocks that begin with a fade-out.
  void play(double seconds) {
    for (int64_t done = 0; done < int64_t(seconds * FS); done += frames) {
      const uint64_t asked = rebuilds().requests;
      const Out o = block(frames, tone(AMP), 1, 1);
      y.insert(y.end(), o[0].begin(), o[0].end());
      if (audio().fadeDir < 0) ++fadeOuts;
      if (rebuilds().requests == asked) continue;
      inst.pump();
      awaitRebuild();
    }
    inst.pump();
  }

  std::vector<double> y;
  uint32_t frames = BLOCK;
  int fadeOuts = 0;
};

class Switching : public Player, public ::testing::TestWithParam<SwitchCase> {
 protected:
  void SetUp() override { begin(GetParam().start); }
};

// How an instance activated at these values plays the same tone once settled:
// the tone's amplitude and its largest third difference.
struct Settled {
  double amp = 0;
  double jerk = 0;
};

Settled settledWith(Values values, double amp) {
  values.push_back({INPUT_REF, 1});
  const std::vector<double> s = fromState(values, amp, 1.5);
  return {toneAmp(s, int64_t(1.4 * FS)), largestJerk(s, size_t(FS), s.size())};
}

// A change that moves the circuit's rest point (a ratio moves the detector's
// bias by volts) reaches the new setting's settled level within 1.5 s while a
// tone plays, and the waveform shows no step: its third difference stays
// within twice that of the settled tones.
TEST_P(Switching, ReachesTheSettledLevelPromptlyWithoutAClick) {
  const SwitchCase &c = GetParam();
  Values there = c.start, back = c.start;
  there.push_back({c.id, c.to});
  back.push_back({c.id, c.back});
  const Settled a = settledWith(there, AMP), b = settledWith(back, AMP);
  const double jerk = std::max(a.jerk, b.jerk);
  play(1.0);
  for (const auto &[value, target] : {std::pair{c.to, a}, std::pair{c.back, b}}) {
    SCOPED_TRACE(value);
    const size_t at = y.size();
    set(c.id, value);
    play(1.5);
    EXPECT_NEAR(dB(toneAmp(y, int64_t(y.size()) - WINDOW)), dB(target.amp), 0.2);
    EXPECT_LE(largestJerk(y, at, y.size()), 2 * jerk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Switching,
    ::testing::Values(SwitchCase{"ratio", {}, RATIO, 3, 0},
                      SwitchCase{"variableRatio", {{RATIO, 5}, {VAR_RATIO, 4}}, VAR_RATIO, 20, 4}),
    [](const auto &info) { return std::string(info.param.name); });

constexpr int64_t SHORT_WINDOW = int64_t(FS / 100);  // 10 ms, whole cycles of the tone

// Level of the tone `after` seconds past sample `at`, in dB against `settled`.
double levelError(const std::vector<double> &y, size_t at, double after, double settled) {
  return dB(toneAmp(y, int64_t(at) + int64_t(after * FS), SHORT_WINDOW)) - dB(settled);
}

// A switch and back, with how far from the settled level each may still be
// 50 ms after it (dB) and how large a step its waveform may show (times the
// settled tone's largest third difference).
struct PromptCase {
  const char *name;
  Id id;
  double to, back;
  double toDb, backDb;
  double jerk;
};

void PrintTo(const PromptCase &c, std::ostream *os) { *os << c.name; }

class PromptSwitch : public Player, public ::testing::TestWithParam<PromptCase> {
 protected:
  void SetUp() override { begin({}); }
};

// A switch is rebuilt for at once: the settled circuit matches it and the
// running one has moved onto its rest point well within 50 ms. The level
// 50 ms after is then what the circuit's own attack and release make of it:
// within 0.5 dB where the gain reduction's change is small; a ratio that
// lowers the reduction, and a taper that moves the input pot's level by
// 16 dB, take the slow part of the circuit's two-stage recovery. All buttons
// shows its edgy waveform for some 50 ms while its reduction builds (a
// stretch, not a one-sample step), hence its larger allowance.
TEST_P(PromptSwitch, AtTheSettledLevelFiftyMillisecondsAfter) {
  const PromptCase &c = GetParam();
  const Settled a = settledWith({{c.id, c.to}}, AMP), b = settledWith({{c.id, c.back}}, AMP);
  const double jerk = std::max(a.jerk, b.jerk);
  play(1.0);
  for (const auto &[value, target, limit] :
       {std::tuple{c.to, a, c.toDb}, std::tuple{c.back, b, c.backDb}}) {
    SCOPED_TRACE(value);
    const size_t at = y.size();
    const uint64_t adopted = rebuilds().adoptions;
    set(c.id, value);
    play(0.05);
    EXPECT_GT(rebuilds().adoptions, adopted) << "no rebuild landed within 50 ms";
    EXPECT_FALSE(audio().switchFade);
    play(0.05);
    const double error = levelError(y, at, 0.05, target.amp);
    const double step = largestJerk(y, at, y.size()) / jerk;
    std::printf("%s to %g: %+.3f dB 50 ms after, largest step %.2f of the settled tone's\n", c.name,
                value, error, step);
    EXPECT_LE(std::fabs(error), limit);
    EXPECT_LE(step, c.jerk);
    play(1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, PromptSwitch,
                         ::testing::Values(PromptCase{"ratio20", RATIO, 3, 0, 0.5, 1.5, 2},
                                           PromptCase{"allButtons", RATIO, 4, 0, 4, 1.5, 4},
                                           PromptCase{"highPass", HPF_ON, 1, 0, 0.5, 0.5, 2},
                                           PromptCase{"taper", TAPER, 2, 0, 1.5, 11, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

class KnobMove : public Switching {};

// Variable ratio turned from 4 to 20 over 0.2 s, a new value every block: once
// the knob stops, the circuit is rebuilt for, and 100 ms later the level is
// within 0.5 dB of the settled level at 20:1, without a click on the way.
TEST_P(KnobMove, AtTheSettledLevelAHundredMillisecondsAfterItStops) {
  const SwitchCase &c = GetParam();
  Values end = c.start;
  end.push_back({c.id, c.to});
  const Settled target = settledWith(end, AMP);
  const Settled start = settledWith(c.start, AMP);
  play(1.0);
  const size_t from = y.size();
  const int steps = int(0.2 * FS) / int(frames);
  for (int k = 1; k <= steps; ++k) {
    set(c.id, c.back + (c.to - c.back) * k / steps);
    play(double(frames) / FS);
  }
  const size_t at = y.size();
  play(0.15);
  const double error = levelError(y, at, 0.1, target.amp);
  std::printf("%s %g to %g: %+.3f dB 100 ms after the knob stopped\n", c.name, c.back, c.to, error);
  EXPECT_LE(std::fabs(error), 0.5);
  EXPECT_LE(largestJerk(y, from, y.size()), 2 * std::max(start.jerk, target.jerk));
}

INSTANTIATE_TEST_SUITE_P(Changes, KnobMove,
                         ::testing::Values(SwitchCase{
                             "variableRatio", {{RATIO, 5}, {VAR_RATIO, 4}}, VAR_RATIO, 20, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

class QuietChange : public Switching {};

// Changes that leave the rest point where it was are adopted without moving
// the running amplifiers, so without a fade beyond the switch's own.
TEST_P(QuietChange, AdoptedWithoutAFade) {
  const SwitchCase &c = GetParam();
  frames = 64;  // shorter than a fade-out, so that block ends see every one
  play(0.5);
  const uint64_t before = rebuilds().adoptions;
  set(c.id, c.to);
  play(0.05);  // a stepped switch fades out and in here
  fadeOuts = 0;
  play(1.0);
  EXPECT_NE(rebuilds().adoptions, before);
  EXPECT_EQ(fadeOuts, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, QuietChange,
                         ::testing::Values(SwitchCase{"release", {}, RELEASE, 6, 0},
                                           SwitchCase{"highPass", {}, HPF_ON, 1, 0},
                                           SwitchCase{"taper", {}, TAPER, 2, 0},
                                           SwitchCase{"attackOff", {}, ATTACK, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio
