// A switched value changed at an awkward moment (while the settled circuit is
// rebuilt, as its result is taken, during a switch's fade-out or fade-in,
// while the running circuit moves onto a new rest point, with a reset) is what
// the instance plays once the rebuilds and fades are done: the host's values
// and the sound never part.

#include "audio.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double FS = 48000;
constexpr uint32_t SMALL = 32;  // well inside the 3 ms fade-out (144 samples) and 4 ms fade-in
constexpr uint32_t BLOCK = 256;
// Samples without a rebuild or a fade after which nothing is left to come: a
// knob's stillness (5 ms) and both fades, with room.
constexpr int64_t QUIET = int64_t(FS * 0.05);
constexpr int TRIALS = 100;

enum class Moment { BUILDING, DELIVERED, FADE_OUT, BACK_IN_FADE_OUT, FADE_IN, MOVING, RESET };

const char *nameOf(Moment m) {
  switch (m) {
    case Moment::BUILDING: return "while the worker builds";
    case Moment::DELIVERED: return "as the built circuit is taken";
    case Moment::FADE_OUT: return "during another switch's fade-out";
    case Moment::BACK_IN_FADE_OUT: return "and back during its own fade-out";
    case Moment::FADE_IN: return "during another switch's fade-in";
    case Moment::MOVING: return "while the running circuit moves to a new rest point";
    case Moment::RESET: return "with a reset";
  }
  return "";
}

struct Change {
  Id id;
  double from, to;
};

const Change CHANGES[] = {{STEREO_LINK, 1, 0}, {HPF_ON, 0, 1}, {TAPER, 0, 2},
                          {RATIO, 0, 3},       {STACK, 0, 1},  {OVERSAMPLING, 0, 1}};

class Kept : public Driven {
 public:
  explicit Kept(const Change &c) : change(c) {
    for (int i = 0; i < PARAM_COUNT; ++i) values[i] = PD[i].def;
    EXPECT_TRUE(start(FS, 512));
  }

  void put(Id id, double v) {
    set(id, v);
    values[id] = v;
  }

  // One block, then the host's main-thread turn.
  void step(uint32_t n) {
    block(n, sig);
    inst.pump();
  }

  // A switch other than the one under test, which moves the rest point: a
  // rebuild is asked for at once and the running circuit moves onto its result.
  void other() { put(RATIO, change.id == RATIO ? 1 : 2); }

  void untilStarted() {
    const uint64_t before = rebuilds().starts;
    const auto t0 = Clock::now();
    while (rebuilds().starts == before) {
      step(SMALL);
      ASSERT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), WAIT_LIMIT);
    }
  }

  // Waits, without processing, until the worker's result waits to be taken.
  void untilDelivered() {
    const auto t0 = Clock::now();
    while (!rebuilds().delivered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), WAIT_LIMIT);
    }
  }

  // Brings the instance to the moment at which the value under test changes.
  void reach(Moment m) {
    switch (m) {
      case Moment::BUILDING:
      case Moment::DELIVERED:
        other();
        untilStarted();
        if (m == Moment::DELIVERED) untilDelivered();
        break;
      case Moment::FADE_OUT:
        other();
        step(SMALL);
        ASSERT_TRUE(audio().switchFade);
        break;
      case Moment::BACK_IN_FADE_OUT:
        put(change.id, change.to);
        step(SMALL);
        break;
      case Moment::FADE_IN:
        other();
        do block(SMALL, sig);
        while (audio().switchFade);
        ASSERT_EQ(audio().fadeDir, 1);
        break;
      case Moment::MOVING: {
        // A rebuild that lands after the switch's own fades moves the running
        // circuit behind a fade of its own; one that lands during them moves
        // it at the switch. Switch until one lands after.
        const auto t0 = Clock::now();
        for (int k = 0;; ++k) {
          const uint64_t before = rebuilds().adoptions;
          put(RATIO, 1 + k % 2);
          bool ownFadeOver = false;
          for (;;) {
            step(SMALL);
            const u76_probe_audio_t a = audio();
            if (!a.switchFade) ownFadeOver = true;
            if (rebuilds().adoptions != before && (a.switchFade || a.fadeDir == 0)) break;
            ASSERT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), WAIT_LIMIT);
          }
          if (ownFadeOver && audio().switchFade) break;
        }
        break;
      }
      case Moment::RESET: inst.reset(); break;
    }
  }

  void at(Moment m) {
    reach(m);
    put(change.id, m == Moment::BACK_IN_FADE_OUT ? change.from : change.to);
    step(SMALL);
  }

  // Plays until nothing has been asked for, built, taken or faded for a while.
  void settle() {
    const auto t0 = Clock::now();
    int64_t quiet = 0;
    while (quiet < QUIET) {
      const uint64_t asked = rebuilds().requests;
      step(BLOCK);
      const u76_probe_rebuilds_t r = rebuilds();
      const u76_probe_audio_t a = audio();
      const bool still = r.requests == asked && !r.pending && !r.busy && !r.delivered &&
                         a.fadeDir == 0 && !a.switchFade;
      quiet = still ? quiet + BLOCK : 0;
      if (r.pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), WAIT_LIMIT);
    }
  }

  // What plays, and the circuit a reset would start from, is what the values say.
  void expectPlayed() {
    for (int32_t which : {U76_PROBE_RUNNING, U76_PROBE_TARGET, U76_PROBE_SETTLED}) {
      for (int32_t stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE("amplifier " + std::to_string(which) + ", stage " + std::to_string(stage));
        const u76_probe_setting_t s = setting(which, stage);
        EXPECT_EQ(s.ratio, int(values[RATIO]));
        EXPECT_EQ(s.hpfOn, values[HPF_ON] != 0);
        EXPECT_EQ(s.taper, int(values[TAPER]));
      }
    }
    EXPECT_EQ(audio().linked, values[STEREO_LINK] != 0);
    EXPECT_EQ(mix().stack, values[STACK] != 0);
    EXPECT_EQ(mix().factor, 1 << int(values[OVERSAMPLING]));
  }

  const Change change;
  double values[PARAM_COUNT];
  const Signal sig = tones(0.3, FS);  // the channels differ: both amplifiers run
};

TEST(Kept, SwitchedValueChangedAtAnyMoment) {
  ASSERT_TRUE(library().ok());
  for (const Change &c : CHANGES) {
    for (const Moment m :
         {Moment::BUILDING, Moment::DELIVERED, Moment::FADE_OUT, Moment::BACK_IN_FADE_OUT,
          Moment::FADE_IN, Moment::MOVING, Moment::RESET}) {
      SCOPED_TRACE(std::string(PD[c.id].name) + " " + nameOf(m));
      Kept k(c);
      k.put(c.id, c.from);
      k.settle();
      k.at(m);
      k.settle();
      k.expectPlayed();
    }
  }
}

// A change the main thread makes (the editor, a state load) while the audio
// thread starts over from the settled circuit after a reset is played. The
// main thread loads a state that switches the sidechain high-pass while the
// audio thread resets before every short block; it stops resetting once the
// load returns and plays on past a switch's fades. Where the change landed
// while the reset was applying the values, it was once lost for good (some
// 7 % of the trials on an idle machine).
TEST(Kept, MainThreadChangeDuringAResetIsPlayed) {
  ASSERT_TRUE(library().ok());
  Driven d;
  ASSERT_TRUE(d.start(FS, 512));
  const Signal sig = tones(0.3, FS);
  int lost = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const bool on = trial % 2 == 0;
    std::atomic<bool> racing{true};
    std::atomic<int> resets{0};
    std::thread audioThread([&] {
      while (racing) {
        d.inst.reset();
        d.block(SMALL, sig);
        ++resets;
      }
      d.run(2 * BLOCK, BLOCK, sig);
    });
    while (resets < 1 + trial % 3) std::this_thread::yield();
    ASSERT_TRUE(d.inst.loadState(std::string("8=") + (on ? "1" : "0") + "\n"));
    racing = false;
    audioThread.join();
    if (d.setting(U76_PROBE_RUNNING, 0).hpfOn != on) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << TRIALS;
}

}  // namespace
}  // namespace audio
