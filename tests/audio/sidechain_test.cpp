// The sidechain input: a key on the second input port drives the detector
// amplifier in place of the stage's own signal, when "Sidechain source" says
// External and the host feeds the port.

#include "audio.h"

#include <algorithm>
#include <cstdio>

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr uint32_t BLOCK = 480;
constexpr double TONE_HZ = 1000;
constexpr int PERIOD = 48;  // samples of one period of the tone
constexpr double MINUS_6_DB = 0.5011872336272722;

// The key port as the host gives it in a block.
enum class KeyPort {
  NONE,       // no second input port
  NO_DATA,    // a second port with channels but no buffers
  CONNECTED,  // a second port carrying the key
};

// An instance driven with a key on its sidechain port.
class Keyed : public Driven {
 public:
  // One block; the key fills the sidechain port when it is connected.
  Out keyedBlock(uint32_t frames, const Signal &sig, const Signal &key, KeyPort port,
                 uint32_t channels = 1) {
    clh::Block b(channels, channels, frames);
    for (uint32_t ch = 0; ch < channels; ++ch)
      for (uint32_t i = 0; i < frames; ++i) b.in.set(ch, i, sig(ch, pos + i));
    if (port != KeyPort::NONE) {
      b.addKey(channels);
      for (uint32_t ch = 0; ch < channels; ++ch)
        for (uint32_t i = 0; i < frames; ++i) b.key->set(ch, i, key(ch, pos + i));
    }
    clap_process_t call = b.call();
    // A port the host lists but does not feed: channels, no buffers.
    clap_audio_buffer_t inputs[2] = {b.in.buffer(), {}};
    if (port == KeyPort::NO_DATA) {
      inputs[1].channel_count = channels;
      call.audio_inputs = inputs;
      call.audio_inputs_count = 2;
    }
    return play(b, call);
  }

  // Sets parameters and starts: activation settles the circuit at them, so
  // that no fade or creep from another rest point follows.
  // A learned input peak above 0 is loaded with them.
  void startWith(const std::vector<std::pair<clap_id, double>> &values, double learned = 0) {
    if (learned > 0) {
      ASSERT_TRUE(inst.loadState("999=" + std::to_string(learned) + "\n"));
    }
    clh::InputEvents ev;
    for (const auto &[id, v] : values) ev.paramValue(id, v);
    clh::OutputEvents none;
    ASSERT_TRUE(inst.flush(ev, none));
    ASSERT_TRUE(start(FS, BLOCK));
  }

  // `total` frames in blocks of BLOCK, outputs joined.
  Out keyedRun(int64_t total, const Signal &sig, const Signal &key, KeyPort port,
               uint32_t channels = 1) {
    Out all(channels);
    for (int64_t done = 0; done < total; done += BLOCK) {
      const uint32_t n = uint32_t(std::min<int64_t>(BLOCK, total - done));
      const Out o = keyedBlock(n, sig, key, port, channels);
      for (uint32_t ch = 0; ch < channels; ++ch)
        all[ch].insert(all[ch].end(), o[ch].begin(), o[ch].end());
    }
    return all;
  }
};
double tone(double amp, int64_t i) { return amp * std::sin(2 * PI * TONE_HZ * double(i) / FS); }

const Signal MAIN = [](uint32_t, int64_t i) { return tone(MINUS_6_DB, i); };
const Signal SILENT = [](uint32_t, int64_t) { return 0.0; };

// Output level per period of the tone, dB.
std::vector<double> levels(const std::vector<double> &x) {
  std::vector<double> db;
  for (size_t at = 0; at + PERIOD <= x.size(); at += PERIOD) {
    double s = 0;
    for (size_t i = at; i < at + PERIOD; ++i) s += x[i] * x[i];
    db.push_back(10 * std::log10(s / PERIOD + 1e-30));
  }
  return db;
}

// A 300 Hz key at -6 dBFS from `from` to `to` seconds, silence around it.
Signal burst(double from, double to) {
  return [from, to](uint32_t, int64_t i) {
    const double t = double(i) / FS;
    return t >= from && t < to ? MINUS_6_DB * std::sin(2 * PI * 300 * t) : 0.0;
  };
}

// Level of the period that holds second t.
double at(const std::vector<double> &db, double t) { return db[size_t(t * FS) / PERIOD]; }

struct BurstCase {
  const char *what;
  double attack, release;
};

// The key's burst, not the tone, sets the gain reduction, with the attack and
// release of the circuit: faster settings react and recover sooner.
TEST(SidechainKey, BurstDrivesTheReductionAndTheToneDoesNot) {
  ASSERT_TRUE(library().ok());
  const BurstCase cases[] = {{"slow", 1, 1}, {"fast", 7, 7}};
  double halfAttack[2], recovered[2];
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].what);
    Keyed keyed, own;
    const std::vector<std::pair<clap_id, double>> values = {{ATTACK, cases[c].attack},
                                                            {RELEASE, cases[c].release}};
    own.startWith(values);
    keyed.startWith(values);
    keyed.set(SIDECHAIN, 1);
    const int64_t n = int64_t(1.6 * FS);
    const auto k = levels(keyed.keyedRun(n, MAIN, burst(0.5, 0.8), KeyPort::CONNECTED)[0]);
    const auto i = levels(own.keyedRun(n, MAIN, SILENT, KeyPort::NONE)[0]);
    const double open = at(k, 0.49);
    // Before the key: the tone passes unreduced, though on its own it is reduced.
    for (double t = 0.1; t < 0.49; t += 0.01) ASSERT_NEAR(at(k, t), open, 0.1) << t;
    EXPECT_GT(open - at(i, 0.49), 5) << "the tone alone drives the internal detector";
    const double most = open - at(k, 0.795);
    EXPECT_GT(most, 10);
    double t = 0.5;
    while (open - at(k, t) < most / 2) t += double(PERIOD) / FS;
    halfAttack[c] = t - 0.5;
    recovered[c] = 1 - (open - at(k, 1.0)) / most;
    std::printf(
        "%s: the tone alone %.1f dB, the key %.1f dB, half of it after %.1f ms, %.0f %% recovered "
        "0.2 s after the key\n",
        cases[c].what, open - at(i, 0.49), most, 1000 * halfAttack[c], 100 * recovered[c]);
    EXPECT_LT(halfAttack[c], 0.05);
    EXPECT_GT(open - at(k, 0.81), 0.7 * most) << "the release is not instantaneous";
    EXPECT_NEAR(at(k, 1.59), at(k, 1.58) - 0.0, 1.0);
  }
  EXPECT_LT(halfAttack[1], halfAttack[0]);
  EXPECT_GT(recovered[1], recovered[0] + 0.2);
}

struct EqualCase {
  const char *what;
  std::vector<std::pair<clap_id, double>> set;
  double learned;  // input peak learned before, or 0
};

// The calibration: a key equal to the output drives the detector as the
// output's own signal does, so the keyed unit plays what the internal one played.
TEST(SidechainKey, KeyEqualToTheOutputReproducesInternalDetection) {
  ASSERT_TRUE(library().ok());
  const EqualCase cases[] = {
      {"fixed reference", {{INPUT_REF, 1}}, 0},
      {"input 6, output 5, 20:1", {{INPUT_REF, 1}, {INPUT, 6}, {OUTPUT, 5}, {RATIO, 3}}, 0},
      {"high-pass 300 Hz, fast attack",
       {{INPUT_REF, 1}, {HPF_ON, 1}, {HPF_FREQ, 300}, {ATTACK, 7}},
       0},
      {"linear taper, output 8, input 6", {{INPUT_REF, 1}, {TAPER, 2}, {OUTPUT, 8}, {INPUT, 6}}, 0},
      {"learned reference", {}, MINUS_6_DB},
      {"reference learned while playing", {}, 0},
  };
  // A tone that steps from -6 dBFS to -20 dBFS and back: release and attack.
  // Its peak comes first, so that a learned reference holds from the first block on.
  const Signal steps = [](uint32_t, int64_t i) {
    const double t = double(i) / FS;
    return tone(t >= 1 && t < 2 ? 0.1 : MINUS_6_DB, i);
  };
  for (const EqualCase &c : cases) {
    SCOPED_TRACE(c.what);
    Keyed own, keyed;
    own.startWith(c.set, c.learned);
    keyed.startWith(c.set, c.learned);
    keyed.set(SIDECHAIN, 1);
    const int64_t n = int64_t(3 * FS);
    const std::vector<double> out = own.keyedRun(n, steps, SILENT, KeyPort::NONE)[0];
    const Signal key = [&out](uint32_t, int64_t i) { return out[size_t(i)]; };
    const std::vector<double> again = keyed.keyedRun(n, steps, key, KeyPort::CONNECTED)[0];
    const auto a = levels(out), b = levels(again);
    double worst = 0;
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    // The input rises by 14 dB at 2 s, the output by less.
    const double reduction = 14 - (at(a, 2.99) - at(a, 1.99));
    std::printf("%s: levels within %.4f dB of internal detection (up to %.1f dB of reduction)\n",
                c.what, worst, reduction);
    EXPECT_GT(reduction, 2);
    EXPECT_LT(worst, 0.1);
  }
}

using Values = std::vector<std::pair<clap_id, double>>;

// A loud key all along.
const Signal LOUD_KEY = [](uint32_t, int64_t i) {
  return MINUS_6_DB * std::sin(2 * PI * 300 * double(i) / FS);
};

struct PortCase {
  const char *what;
  double source;
  KeyPort port;
};

// Without a key to take, the detector takes the stage's signal: sample for
// sample what the internal source plays, in stereo, the right channel included.
TEST(SidechainKey, NoKeyConnectedIsInternalSampleForSample) {
  ASSERT_TRUE(library().ok());
  const PortCase cases[] = {{"External, no second port", 1, KeyPort::NONE},
                            {"External, a second port without buffers", 1, KeyPort::NO_DATA},
                            {"Internal, a loud key connected", 0, KeyPort::CONNECTED}};
  const Signal music = [](uint32_t ch, int64_t i) {
    return (ch ? 0.3 : MINUS_6_DB) * std::sin(2 * PI * (ch ? 700 : 1000) * double(i) / FS);
  };
  Keyed own;
  own.startWith({});
  const Out want = own.keyedRun(int64_t(0.5 * FS), music, SILENT, KeyPort::NONE, 2);
  for (const PortCase &c : cases) {
    SCOPED_TRACE(c.what);
    Keyed d;
    d.startWith({{SIDECHAIN, c.source}});
    const Out got = d.keyedRun(int64_t(0.5 * FS), music, LOUD_KEY, c.port, 2);
    EXPECT_EQ(got, want);
    for (int stage : {0, 1}) EXPECT_FALSE(d.setting(U76_PROBE_RUNNING, stage).key) << stage;
  }
}

struct SwitchCase {
  const char *what;
  Values before;
  KeyPort portBefore;
  Values change;
  KeyPort portAfter;
};

// Largest difference between neighbouring samples.
double largestStep(const std::vector<double> &x, size_t from, size_t to) {
  double m = 0;
  for (size_t i = from + 1; i < to; ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
  return m;
}

// The source switches, and the host connecting or disconnecting the port
// switches it too: behind the switch fade, which a Ratio switch takes.
TEST(SidechainKey, SwitchingTheSourceGoesThroughTheSwitchFade) {
  ASSERT_TRUE(library().ok());
  const SwitchCase cases[] = {
      {"source to External", {}, KeyPort::CONNECTED, {{SIDECHAIN, 1}}, KeyPort::CONNECTED},
      {"source to Internal",
       {{SIDECHAIN, 1}},
       KeyPort::CONNECTED,
       {{SIDECHAIN, 0}},
       KeyPort::CONNECTED},
      {"the host connects the sidechain", {{SIDECHAIN, 1}}, KeyPort::NONE, {}, KeyPort::CONNECTED},
      {"the host disconnects it", {{SIDECHAIN, 1}}, KeyPort::CONNECTED, {}, KeyPort::NONE},
      {"Ratio to 20:1, for comparison", {}, KeyPort::CONNECTED, {{RATIO, 3}}, KeyPort::CONNECTED},
  };
  for (const SwitchCase &c : cases) {
    SCOPED_TRACE(c.what);
    Keyed d;
    d.startWith(c.before);
    std::vector<double> out = d.keyedRun(int64_t(0.3 * FS), MAIN, LOUD_KEY, c.portBefore)[0];
    const size_t from = out.size();
    const double steady = largestStep(out, from - 2400, from);
    for (const auto &[id, v] : c.change) d.set(id, v);
    for (int k = 0; k < 40; ++k) {
      const std::vector<double> o = d.keyedBlock(64, MAIN, LOUD_KEY, c.portAfter)[0];
      out.insert(out.end(), o.begin(), o.end());
      d.awaitRebuild();
      // The fade-out (3 ms) outlasts the first block of 64 samples.
      if (k == 0) {
        EXPECT_TRUE(d.audio().switchFade);
      }
    }
    EXPECT_FALSE(d.audio().switchFade);
    // The switch itself, silent at the end of the fade-out.
    EXPECT_NE(std::find(out.begin() + long(from), out.end(), 0.0), out.end());
    // No step larger than the tone's own, as it plays before and after. (A
    // ratio's rebuilt circuit lands within this stretch, and its reduction
    // builds again from the new rest point: a few per cent louder for a moment.)
    const double after = largestStep(out, out.size() - 480, out.size());
    const double step = largestStep(out, from - 1, out.size());
    std::printf("%s: largest step %.4f, the tone's %.4f before and %.4f after\n", c.what, step,
                steady, after);
    EXPECT_LE(step, 1.05 * std::max(steady, after));
  }
}

// With Stack, the key drives both stages' detectors.
TEST(SidechainKey, StackKeysBothStages) {
  ASSERT_TRUE(library().ok());
  Keyed d;
  d.startWith({{STACK, 1}, {SIDECHAIN, 1}});
  d.keyedRun(int64_t(0.3 * FS), MAIN, burst(0.3, 1), KeyPort::CONNECTED);
  for (int stage : {0, 1}) EXPECT_TRUE(d.setting(U76_PROBE_RUNNING, stage).key) << stage;
  const u76_probe_meters_t quiet = d.meters();
  d.keyedRun(int64_t(0.3 * FS), MAIN, burst(0.3, 1), KeyPort::CONNECTED);
  const u76_probe_meters_t keyed = d.meters();
  std::printf("stage 1 %.1f dB -> %.1f dB, stage 2 %.1f dB -> %.1f dB\n", quiet.grMeter1,
              keyed.grMeter1, quiet.grMeter2, keyed.grMeter2);
  // The meters read how much a stage's gain dropped, the driven preamplifiers'
  // own compression included: a few dB for the second stage with the key silent.
  EXPECT_GT(keyed.grMeter1, quiet.grMeter1 + 10);
  EXPECT_GT(keyed.grMeter2, quiet.grMeter2 + 10);
}

struct LinkCase {
  const char *what;
  double link;
  bool rightReduced;
};

// Each channel's detector takes its own key channel; linked, the joined
// gain-reduction lines carry a key on the left to the right channel too.
TEST(SidechainKey, LinkedChannelsShareTheKeyedReduction) {
  ASSERT_TRUE(library().ok());
  const Signal leftKey = [](uint32_t ch, int64_t i) { return ch ? 0.0 : LOUD_KEY(0, i); };
  for (const LinkCase &c : {LinkCase{"linked", 1, true}, LinkCase{"not linked", 0, false}}) {
    SCOPED_TRACE(c.what);
    Keyed d;
    d.startWith({{STEREO_LINK, c.link}, {SIDECHAIN, 1}});
    const Out open = d.keyedRun(int64_t(0.2 * FS), MAIN, SILENT, KeyPort::CONNECTED, 2);
    const Out keyed = d.keyedRun(int64_t(0.2 * FS), MAIN, leftKey, KeyPort::CONNECTED, 2);
    double gr[2];
    for (int ch : {0, 1}) gr[ch] = levels(open[ch]).back() - levels(keyed[ch]).back();
    std::printf("%s: left %.1f dB, right %.1f dB\n", c.what, gr[0], gr[1]);
    EXPECT_GT(gr[0], 5);
    if (c.rightReduced) {
      EXPECT_NEAR(gr[1], gr[0], 1.0);
    } else {
      EXPECT_LT(gr[1], 0.1);
    }
  }
}

}  // namespace
}  // namespace audio
