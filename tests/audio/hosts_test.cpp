// Real hosts differ from ours where CLAP leaves them free: some never call
// the plug-in back on the main thread or only late, some restart it inside
// request_restart or on every latency.changed, some drop requests made on the
// audio thread, some load a project while the plug-in is active, others while
// it is not. Every such host meets every case here: a project saved at each
// "Oversampling" factor, a ratio switch while playing, a preset. Each must
// end with no thread rule broken, no plug-in call made inside another one
// where the plug-in was not ready for it, no chain of restarts, the sound at
// the saved factor and the level where a fresh instance has it.

#include "audio.h"

#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

namespace audio {
namespace {

using Restart = clh::Behaviour::Restart;

constexpr double FS = 48000;
constexpr uint32_t BLOCK = 480;
constexpr double TONE_HZ = 1000;
constexpr double AMP = 0.5;                    // -6 dBFS
constexpr int64_t WINDOW = int64_t(FS / 100);  // 10 ms, whole cycles of the tone
// Long enough for a restart asked again from the audio thread (after 2 s) to land.
constexpr double PLAY = 2.5;
constexpr uint32_t LATENCY[] = {0, 71, 81};  // per "Oversampling" index

// How the host brings a saved project into the instance.
enum class Load {
  ACTIVE,    // state loaded while the instance plays
  INACTIVE,  // state loaded before the first activation
  BETWEEN,   // deactivated, state loaded and a flush with no process, activated again
  EVENTS,    // the saved values sent as parameter events with a block
};

struct Mode {
  const char *name;
  clh::Behaviour host;
  Load load;
};

clh::Behaviour behaviour(bool callsBack, int64_t callbackDelay, Restart restart,
                         bool dropsAudioRestart, bool restartsOnLatency) {
  clh::Behaviour b;
  b.callsBack = callsBack;
  b.callbackDelay = callbackDelay;
  b.restart = restart;
  b.dropsAudioRestart = dropsAudioRestart;
  b.restartsOnLatency = restartsOnLatency;
  return b;
}

constexpr Restart LATER = Restart::AT_PUMP;
constexpr Restart INSIDE = Restart::INSIDE;

const Mode MODES[] = {
    {"ours", behaviour(true, 0, LATER, false, false), Load::ACTIVE},
    {"neverCallsBack", behaviour(false, 0, LATER, false, false), Load::ACTIVE},
    {"callsBackAfterASecond", behaviour(true, int64_t(FS), LATER, false, false), Load::ACTIVE},
    {"restartsInsideTheRequest", behaviour(true, 0, INSIDE, false, false), Load::ACTIVE},
    {"restartsOnLatencyChanged", behaviour(true, 0, LATER, false, true), Load::ACTIVE},
    {"dropsAudioThreadRestarts", behaviour(true, 0, LATER, true, false), Load::EVENTS},
    {"loadsWhileInactive", behaviour(true, 0, LATER, false, false), Load::INACTIVE},
    {"flushesBetweenActivations", behaviour(true, 0, LATER, false, false), Load::BETWEEN},
    // All of it at once, as Qtractor 0.9.31 does: no main-thread callback, a
    // restart inside the request and again on latency.changed, none asked
    // from the audio thread; it activates before it loads the project.
    {"noCallbackRestartsInside", behaviour(false, 0, INSIDE, true, true), Load::ACTIVE},
};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

enum class Kind { STATE, RATIO_SWITCH, PRESET };

struct Case {
  const char *name;
  Kind kind;
  int oversampling;  // index: 0 Off, 1 2x, 2 4x
};

const Case CASES[] = {
    {"savedOff", Kind::STATE, 0},          {"saved2x", Kind::STATE, 1}, {"saved4x", Kind::STATE, 2},
    {"ratio4To20", Kind::RATIO_SWITCH, 0}, {"preset", Kind::PRESET, 0},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr char PRESET_KEY[] = "lead-vocal";

// The saved project: 20:1 at the factor, fixed input reference.
std::string savedState(int oversampling) {
  return "4=3\n16=1\n19=" + std::to_string(oversampling) + "\n";
}

double dB(double x) { return 20 * std::log10(x); }

Signal tone() {
  return [](uint32_t, int64_t i) { return AMP * std::sin(2 * PI * TONE_HZ * double(i) / FS); };
}

// Amplitude of the tone in y[from .. from + WINDOW).
double toneAmp(const std::vector<double> &y, int64_t from) {
  std::complex<double> s = 0;
  for (int64_t k = from; k < from + WINDOW; ++k)
    s += y[size_t(k)] * std::polar(1.0, -2 * PI * TONE_HZ * double(k) / FS);
  return 2 * std::abs(s) / double(WINDOW);
}

// Plays the tone through an instance as its host would: a block, then the
// host's main-thread turn. A rebuild asked for in a block is waited for before
// the next one, as in real time, where it lands within a block or two.
class Played : public Driven {
 public:
  void play(double seconds, const std::vector<std::pair<Id, double>> &events = {}) {
    for (const auto &e : events) set(e.first, e.second);
    for (int64_t done = 0; done < int64_t(seconds * FS); done += BLOCK) {
      const Out o = block(BLOCK, tone(), 1, 1);
      y.insert(y.end(), o[0].begin(), o[0].end());
      inst.pump();
      inst.host().fireTimers();
      awaitRebuild();
    }
  }

  // Activates and starts processing with a fixed input reference.
  void begin() {
    set(INPUT_REF, 1);
    ASSERT_TRUE(start(FS, BLOCK));
  }

  std::vector<double> y;
};

// The tone's amplitude through a fresh instance in our own host, loaded before
// activation and played until long settled; cached per case.
double settledAmp(const Case &c) {
  static std::map<std::string, double> cache;
  auto it = cache.find(c.name);
  if (it != cache.end()) return it->second;
  Played d;
  if (c.kind == Kind::PRESET) {
    EXPECT_TRUE(d.inst.loadPreset(PRESET_KEY));
    EXPECT_TRUE(d.start(FS, BLOCK));
  } else {
    EXPECT_TRUE(d.inst.loadState(savedState(c.oversampling)));
    d.begin();
  }
  d.play(PLAY);
  return cache[c.name] = toneAmp(d.y, int64_t(d.y.size()) - WINDOW);
}

class Hosts : public ::testing::TestWithParam<std::tuple<Mode, Case>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().ok()) << library().error();
    ASSERT_TRUE(d.inst.ok());
    d.inst.host().behaviour = mode().host;
  }

  void TearDown() override {
    clh::Host &h = d.inst.host();
    for (const std::string &v : h.violations()) ADD_FAILURE() << "host call: " << v;
    // A restart or a latency told is the last thing the plug-in does in a
    // call, so a host may answer it with calls of its own: only inside the
    // main-thread callbacks and activation, one deep, or two where the host
    // restarts inside the request and again inside the activation's
    // latency.changed; the activation inside that one tells nothing.
    const bool restartsTwice = mode().host.restart == INSIDE && mode().host.restartsOnLatency;
    EXPECT_LE(h.maxNesting(), restartsTwice ? 2 : 1);
    for (const std::string &n : h.nestedCalls()) {
      const std::string outer = n.substr(0, n.find(' '));
      EXPECT_TRUE(outer == "on_main_thread" || outer == "on_timer" || outer == "activate")
          << "plug-in call made inside another: " << n;
    }
    EXPECT_LE(d.inst.restarts(), 3) << "a chain of restarts";
  }

  const Mode &mode() const { return std::get<0>(GetParam()); }
  const Case &kase() const { return std::get<1>(GetParam()); }

  // Brings in the saved project the mode's way.
  void loadSaved(int oversampling) {
    const std::string state = savedState(oversampling);
    switch (mode().load) {
      case Load::INACTIVE:
        ASSERT_TRUE(d.inst.loadState(state));
        d.begin();
        break;
      case Load::ACTIVE:
        d.begin();
        d.play(0.5);
        ASSERT_TRUE(d.inst.loadState(state));
        break;
      case Load::BETWEEN: {
        d.begin();
        d.play(0.5);
        d.inst.deactivate();
        ASSERT_TRUE(d.inst.loadState(state));
        clh::InputEvents in;
        clh::OutputEvents out;
        in.paramValue(INPUT_REF, 1);
        ASSERT_TRUE(d.inst.flush(in, out));
        ASSERT_TRUE(d.start(FS, BLOCK));
        break;
      }
      case Load::EVENTS:
        d.begin();
        d.play(0.5);
        d.play(double(BLOCK) / FS, {{RATIO, 3}, {INPUT_REF, 1}, {OVERSAMPLING, oversampling}});
        break;
    }
  }

  Played d;
};

TEST_P(Hosts, OpensPlaysAndSettles) {
  const Case &c = kase();
  const double target = settledAmp(c);
  switch (c.kind) {
    case Kind::STATE: {
      loadSaved(c.oversampling);
      d.play(PLAY);
      EXPECT_EQ(d.mix().factor, 1 << c.oversampling) << "the sound at the saved factor";
      EXPECT_EQ(latencyOf(d), LATENCY[c.oversampling]) << "the latency, once restarted";
      const double error = dB(toneAmp(d.y, int64_t(d.y.size()) - WINDOW)) - dB(target);
      EXPECT_LE(std::fabs(error), 0.5) << "level against a fresh instance: " << error << " dB";
      break;
    }
    case Kind::RATIO_SWITCH: {
      // The README's figure: from 4:1 to 20:1 the level is right within 50 ms.
      d.begin();
      d.play(1.0);
      const size_t at = d.y.size();
      d.play(0.1, {{RATIO, 3}});
      const double error = dB(toneAmp(d.y, int64_t(at) + int64_t(0.05 * FS))) - dB(target);
      std::printf("%s: 4:1 to 20:1, %+.2f dB 50 ms after\n", mode().name, error);
      EXPECT_LE(std::fabs(error), 0.5) << "50 ms after the switch";
      break;
    }
    case Kind::PRESET: {
      d.begin();
      d.play(0.5);
      ASSERT_TRUE(d.inst.loadPreset(PRESET_KEY));
      d.play(PLAY);
      const double error = dB(toneAmp(d.y, int64_t(d.y.size()) - WINDOW)) - dB(target);
      EXPECT_LE(std::fabs(error), 0.5) << "level against a fresh instance: " << error << " dB";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Hosts,
                         ::testing::Combine(::testing::ValuesIn(MODES), ::testing::ValuesIn(CASES)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace audio
