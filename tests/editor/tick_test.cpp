// The timer tick's snapshot: status line refresh, histories and needle ballistics.
#include "fixture.h"

#include <cmath>

namespace {

// updateStatus recomputes the CPU figure only on every fifteenth call, counting in tick, and
// rebuilds the whole line at once whenever the text after the figure changes; key holds that tail,
// so a change of rate, idle state or detector text shows a fresh CPU figure at once too. For
// example, 0.031 shows as "3 %".
TEST(Status, CpuFigureEveryFifteenthTickOtherChangesAtOnce) {
  std::string status, key;
  int32_t tick = 0;
  u76gui::updateStatus(status, key, tick, 0.031, 48000, false);
  EXPECT_EQ(status, "CPU 3 % of one core \u00b7 48000 Hz");
  EXPECT_EQ(key, " \u00b7 48000 Hz");
  // Fourteen calls with a new load of 0.2 leave the first figure in place.
  for (int i = 1; i < 15; ++i) {
    u76gui::updateStatus(status, key, tick, 0.2, 48000, false);
    EXPECT_EQ(status, "CPU 3 % of one core \u00b7 48000 Hz") << i;
  }
  // The fifteenth call after the first refreshes the figure: 0.2 becomes "20 %".
  u76gui::updateStatus(status, key, tick, 0.2, 48000, false);
  EXPECT_EQ(status, "CPU 20 % of one core \u00b7 48000 Hz");
  u76gui::updateStatus(status, key, tick, 0.5, 48000, true);
  EXPECT_EQ(status, "CPU 50 % of one core \u00b7 48000 Hz \u00b7 idle (silent input)")
      << "idle shows at once";
  u76gui::updateStatus(status, key, tick, 0.6, 96000, true);
  EXPECT_EQ(status, "CPU 60 % of one core \u00b7 96000 Hz \u00b7 idle (silent input)")
      << "rate shows at once";
  u76gui::updateStatus(status, key, tick, 0.6, 96000, false, "no key: internal");
  EXPECT_EQ(status, "CPU 60 % of one core \u00b7 96000 Hz \u00b7 no key: internal")
      << "what drives the detector shows at once";
  // When idle, the idle note replaces the detector text rather than being added to it.
  u76gui::updateStatus(status, key, tick, 0.6, 96000, true, "no key: internal");
  EXPECT_EQ(status, "CPU 60 % of one core \u00b7 96000 Hz \u00b7 idle (silent input)")
      << "idle instead";
}

// bind links the fake instance to the editor, so tick reads instance values such as pid::METER.
class TickTest : public ::testing::Test {
 protected:
  void SetUp() override { inst.bind(gui); }
  FakeInstance inst;
  u76gui::Gui gui;
};

// takeHistory empties both sources, and tick keeps only the newest 240 values: of 0..299 the
// oldest kept is 60, and the newest of the second history is 1000 + 299.
TEST_F(TickTest, HistoriesTakeEverythingAndKeepTheLast240) {
  std::vector<double> src1(300), src2(300);
  for (int i = 0; i < 300; ++i) {
    src1[i] = i;
    src2[i] = 1000 + i;
  }
  gui.takeHistory(src1, src2);
  EXPECT_TRUE(src1.empty());
  EXPECT_TRUE(src2.empty());
  u76gui::Meters m;
  m.active = true;
  gui.tick(m);
  ASSERT_EQ(gui.hist1.size(), 240u);
  ASSERT_EQ(gui.hist2.size(), 240u);
  EXPECT_EQ(gui.hist1.front(), 60);
  EXPECT_EQ(gui.hist2.back(), 1299);
}

// Inactive meters make each tick push a zero while the length stays at 240, and move the needle
// toward its rest point by the ballistic factor: from -20 one tick reaches about -12.04, and 240
// ticks bring it to 0.
TEST_F(TickTest, InactiveAppendsZerosAndRestsTheNeedle) {
  gui.hist1.assign(240, 7.0);
  gui.hist2.assign(240, 7.0);
  gui.needle = -20;
  u76gui::Meters m;  // inactive
  gui.tick(m);
  EXPECT_FALSE(gui.running);
  EXPECT_EQ(gui.hist1.back(), 0);
  EXPECT_EQ(gui.hist1.size(), 240u);
  EXPECT_NEAR(gui.needle, -20 + 20 * 0.3981170619763076, 1e-12);
  for (int i = 0; i < 239; ++i) gui.tick(m);
  for (double v : gui.hist1) EXPECT_EQ(v, 0);
  for (double v : gui.hist2) EXPECT_EQ(v, 0);
  EXPECT_NEAR(gui.needle, 0, 1e-9) << "meter GR rests at 0 VU";
  // -999 marks that no peak has been seen.
  EXPECT_EQ(gui.peakDb, -999);

  // With the meter parameter at 1, the needle's rest point is -25 instead of 0.
  inst.values[pid::METER] = 1;
  for (int i = 0; i < 100; ++i) gui.tick(m);
  EXPECT_NEAR(gui.needle, -25, 1e-9) << "output meters rest at -25";
}

TEST_F(TickTest, ClampedInputMarkFollowsTheInstance) {
  u76gui::Meters m;
  m.inClamped = true;
  gui.tick(m);
  EXPECT_TRUE(gui.inClamped);
  m.inClamped = false;  // the peak learning restarted
  gui.tick(m);
  EXPECT_FALSE(gui.inClamped);
}

// One case: meter mode, first gain reduction, output level, idle flag and the needle target they
// must produce.
struct NeedleTarget {
  double meter;
  double gr1;
  double outLevel;
  bool idle;
  double target;
};

class NeedleTargets : public TickTest, public ::testing::WithParamInterface<NeedleTarget> {};

// The needle starts at 1, so one tick must land at 1 + (target - 1) times the factor; an input
// peak of 0.5 gives peakDb = 20·log10(0.5), about -6.02.
TEST_P(NeedleTargets, OneTickMovesByTheBallisticFactor) {
  const NeedleTarget &c = GetParam();
  inst.values[pid::METER] = c.meter;
  u76gui::Meters m;
  m.active = true;
  m.idle = c.idle;
  m.grMeter1 = c.gr1;
  m.outLevel = c.outLevel;
  m.inPeak = 0.5;
  gui.needle = 1.0;
  gui.tick(m);
  EXPECT_NEAR(gui.needle, 1.0 + (c.target - 1.0) * 0.3981170619763076, 1e-9);
  EXPECT_NEAR(gui.peakDb, 20 * std::log10(0.5), 1e-12);
}

// In mode 0 the target is the negated reduction (6 gives -6), bounded by these cases to between
// -26 and 5 (40 gives -26, -9 gives 5), and 0 when idle. In modes 1 and 2 the target follows
// outLevel, from -26 at zero up to 5. In modes 2 and 3, idle gives -25.
INSTANTIATE_TEST_SUITE_P(
    Modes, NeedleTargets,
    ::testing::Values(NeedleTarget{0, 6, 0, false, -6}, NeedleTarget{0, 40, 0, false, -26},
                      NeedleTarget{0, -9, 0, false, 5}, NeedleTarget{0, 6, 0, true, 0},
                      NeedleTarget{3, 0, 0, false, -26}, NeedleTarget{3, 0, 0, true, -25},
                      NeedleTarget{1, 0, 0.775 * 10, false, 5},
                      NeedleTarget{2, 0, 0.775, false, -4}, NeedleTarget{1, 0, 0, false, -26},
                      NeedleTarget{2, 0, 0.775, true, -25}));

}  // namespace
