// The host's thread pool: an unlinked stereo instance hands its two channels
// to the host's workers, and comes out the same to the bit however the host
// answers (its own threads, the tasks run inside the request, refusal, or
// part of the tasks run), with no thread rule broken.

#include "audio.h"

#include "shell/clap12.h"

#include <string>

namespace audio {
namespace {

constexpr double FS = 48000;
using Pool = clh::Host::Pool;

// Channels that differ all the time: a thump every 0.2 s under a tone on the
// left, a slower thump under another tone on the right. The key, fed from the
// sidechain port, differs from both.
double music(uint32_t ch, int64_t i) {
  const double t = double(i) / FS;
  const double beat = ch ? 0.31 : 0.2;
  const double since = std::fmod(t, beat);
  const double thump = std::exp(-since * 30) * std::sin(2 * PI * (ch ? 70.0 : 55.0) * since);
  return 0.6 * thump + 0.3 * std::sin(2 * PI * (ch ? 1130.0 : 997.0) * t);
}

double keySignal(uint32_t ch, int64_t i) {
  return 0.5 * std::sin(2 * PI * (ch ? 210.0 : 150.0) * double(i) / FS);
}

// Block sizes as hosts send them, the short ones below what goes to the pool.
constexpr uint32_t SIZES[] = {256, 256, 100, 7, 512, 1, 256, 300};

// A parameter change delivered with block `at`.
struct Change {
  int at;
  clap_id id;
  double value;
};
// Gliding values, switches that split a block behind their fade, Stack
// (second stages on both sides), the external key, the link on and off again.
constexpr Change SCRIPT[] = {
    {6, INPUT, 8},      {12, RATIO, 3},     {20, STACK, 1},       {28, ATTACK, 7},
    {34, SIDECHAIN, 1}, {44, SIDECHAIN, 0}, {50, STEREO_LINK, 1}, {56, STEREO_LINK, 0},
    {62, RELEASE, 7},   {70, STACK, 0},
};
constexpr int BLOCKS = 80;

// Where two runs first differ, or empty when they agree to the bit.
std::string firstDifference(const Out &a, const Out &b) {
  if (a.size() != b.size()) return "channel counts differ";
  for (size_t ch = 0; ch < a.size(); ++ch) {
    if (a[ch].size() != b[ch].size()) return "lengths differ";
    for (size_t i = 0; i < a[ch].size(); ++i)
      if (a[ch][i] != b[ch][i])
        return "channel " + std::to_string(ch) + ", sample " + std::to_string(i) + ": " +
               std::to_string(a[ch][i]) + " against " + std::to_string(b[ch][i]);
  }
  return "";
}

// How the host answers, and whether it calls the plug-in's exec on its own
// between blocks, as a careless host might.
struct Way {
  const char *what;
  Pool pool;
  bool switching;  // every block another answer
  bool strayExec;
};

class Pooled : public Driven {
 public:
  explicit Pooled(const Way &w) : way(w) {
    inst.host().setPool(w.pool);
    preset(*this, STEREO_LINK, 0);
    EXPECT_TRUE(start(FS, 512));
  }

  // The script's blocks, both output channels joined.
  Out play() {
    Out all(2);
    const Pool answers[] = {Pool::THREADS, Pool::REFUSES, Pool::IN_REQUEST, Pool::PARTIAL};
    for (int k = 0; k < BLOCKS; ++k) {
      for (const Change &c : SCRIPT)
        if (c.at == k) set(c.id, c.value);
      if (way.switching) inst.host().setPool(answers[k % 4]);
      const uint32_t n = SIZES[k % std::size(SIZES)];
      clh::Block b(2, 2, n);
      b.addKey(2);
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < n; ++i) {
          b.in.set(ch, i, music(ch, pos + i));
          b.key->set(ch, i, keySignal(ch, pos + i));
        }
      const Out o = Driven::play(b, b.call());
      for (uint32_t ch = 0; ch < 2; ++ch) all[ch].insert(all[ch].end(), o[ch].begin(), o[ch].end());
      // A rebuild a switch asked for lands at the same block in every run.
      awaitRebuild();
      if (way.strayExec) stray();
    }
    return all;
  }

  // exec outside any request: it must find nothing to run.
  void stray() {
    auto pool = inst.ext<clap_plugin_thread_pool_t>(CLAP_EXT_THREAD_POOL);
    ASSERT_NE(pool, nullptr);
    for (uint32_t task : {0u, 1u, 2u, 1000u}) pool->exec(inst.plugin(), task);
  }

  Way way;
};

TEST(Pool, EveryAnswerOfTheHostGivesTheSameOutput) {
  ASSERT_TRUE(library().ok()) << library().error();
  Pooled reference({"no pool", Pool::NONE, false, false});
  const Out expected = reference.play();
  EXPECT_EQ(reference.inst.host().execRequests(), 0);
  ASSERT_GT(peak(expected[0]), 0.05);
  ASSERT_NE(expected[0], expected[1]);

  for (const Way &w : {Way{"worker threads", Pool::THREADS, false, false},
                       Way{"tasks inside the request", Pool::IN_REQUEST, false, false},
                       Way{"every request refused", Pool::REFUSES, false, false},
                       Way{"the first task run, the rest refused", Pool::PARTIAL, false, false},
                       Way{"another answer every block", Pool::THREADS, true, false},
                       Way{"exec called between blocks", Pool::THREADS, false, true}}) {
    SCOPED_TRACE(w.what);
    Pooled run(w);
    const Out got = run.play();
    EXPECT_EQ(firstDifference(got, expected), "");
    const clh::Host &host = run.inst.host();
    EXPECT_TRUE(host.violations().empty()) << host.violations().front();
    // Unlinked blocks of 64 frames or more ask; the linked stretch and short blocks do not.
    const int requests = host.execRequests();
    EXPECT_GT(requests, BLOCKS / 2);
    EXPECT_LT(requests, BLOCKS);
    switch (w.pool) {
      case Pool::THREADS:
        if (!w.switching) {
          EXPECT_EQ(host.tasksOffAudio(), 2 * requests);
          EXPECT_EQ(host.tasksOnAudio(), 0);
        }
        break;
      case Pool::IN_REQUEST: EXPECT_EQ(host.tasksOnAudio(), 2 * requests); break;
      case Pool::PARTIAL: EXPECT_EQ(host.tasksOnAudio(), requests); break;
      default: EXPECT_EQ(host.tasksOnAudio() + host.tasksOffAudio(), 0);
    }
  }
}

// Work that is not two independent channels stays on the audio thread: the
// linked pair (coupled every circuit sample), one channel, equal channels.
TEST(Pool, NoRequestWithoutTwoIndependentChannels) {
  ASSERT_TRUE(library().ok()) << library().error();
  struct Case {
    const char *what;
    double link;
    uint32_t channels;
    Signal sig;
  };
  const Signal same = [](uint32_t, int64_t i) { return music(0, i); };
  for (const Case &c : {Case{"linked", 1, 2, music}, Case{"mono", 0, 1, music},
                        Case{"equal channels", 0, 2, same}}) {
    SCOPED_TRACE(c.what);
    Driven d;
    d.inst.host().setPool(Pool::THREADS);
    preset(d, STEREO_LINK, c.link);
    ASSERT_TRUE(d.start(FS, 512));
    const Out o = d.run(int64_t(0.2 * FS), 256, c.sig, c.channels, c.channels);
    EXPECT_GT(peak(o[0]), 0.05);
    EXPECT_EQ(d.inst.host().execRequests(), 0);
    EXPECT_TRUE(d.inst.host().violations().empty());
  }
}

}  // namespace
}  // namespace audio
