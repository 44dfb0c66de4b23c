// Mouse handling through real X events delivered to the editor's window.
#include "fixture.h"

namespace {

using u76gui::ID_STRIP;
using u76gui::LEVER_Y;
using u76gui::LINK_X;
using u76gui::OVER_X;

class PointerTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    open(1200);
    // Opening the editor can itself queue records, so the queue is emptied here and each test's
    // expectations start from its own gestures only.
    inst.queue.clear();
  }
  // Window pixel of a panel point and of an extension point at width 1200.
  static int px(double x) { return int(x * 0.6 + 0.5); }
  // Extension units are taken as pixels at this width, offset 192 pixels down and rounded; e.g.
  // ex(78) = 270.
  static int ex(double y) { return int(192 + y + 0.5); }
};

// INPUT starts at 2.0 and the pointer ends 15 pixels above the press, so the value must land on
// 3.0.
TEST_F(PointerTest, DragInputUpFifteenPixelsRaisesItByOne) {
  int x = px(420), y = px(178);
  send(ButtonPress, x, y, Button1, 1000);
  // This intermediate motion may set an in-between value; it must appear only as a plain value
  // record between the gesture's begin and end.
  send(MotionNotify, x + 7, y - 8);
  send(MotionNotify, x + 9, y - 15);
  send(ButtonRelease, x + 9, y - 15, Button1, 1400);
  // send only queues the events on the connection; nothing is handled until the editor pumps.
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[pid::INPUT], 3.0);
  ASSERT_GE(inst.queue.size(), 3u);
  EXPECT_EQ(inst.queue.front(), (Rec{0, 0, 1}));
  EXPECT_EQ(inst.queue.back(), (Rec{0, 0, 2}));
  // While the gesture is open, the instance's setParam queues single value records, so any
  // begin/end record in the middle would mean the drag split into several gestures.
  for (size_t i = 1; i + 1 < inst.queue.size(); ++i) EXPECT_EQ(inst.queue[i].kind, 0) << i;
  EXPECT_EQ(inst.queue[inst.queue.size() - 2], (Rec{0, 3.0, 0}));
  // After the release no knob is being dragged any more.
  EXPECT_EQ(gui.dragKnob, -1);
}

// The pot position is checked while the button is still held, before the release ends the drag.
TEST_F(PointerTest, DragStripKnobTwentyPixelsAddsOnePotUnit) {
  // Strip knob x positions are used directly as pixels, as ex does for y.
  int x = int(u76gui::SK_X[2]), y = ex(78);
  double pot0 = gui.potOf(ID_STRIP + 2);
  send(ButtonPress, x, y, Button1, 1000);
  send(MotionNotify, x, y - 20);
  gui.pump();
  EXPECT_NEAR(gui.potOf(ID_STRIP + 2), pot0 + 1.0, 0.02);
  send(ButtonRelease, x, y - 20, Button1, 1200);
  gui.pump();
}

struct WheelCase {
  int knob;
  int param;
  double start;
  unsigned button;
  double expected;
};

class WheelTest : public PointerTest, public ::testing::WithParamInterface<WheelCase> {};

// Button4 is one wheel step up and Button5 one step down, each delivered as a single press with no
// release.
TEST_P(WheelTest, OneStepIsOneFiftiethOfTheTravel) {
  const WheelCase &c = GetParam();
  inst.values[c.param] = c.start;
  double x, y;
  // Knob indices below 4 are panel knobs placed in panel units through px; the rest are strip
  // knobs in extension units.
  if (c.knob < 4) {
    x = px(u76gui::U76KNOB[c.knob].x);
    y = px(u76gui::U76KNOB[c.knob].y);
  } else {
    // A log-taper knob's step multiplies the value: one fiftieth of a 1000:1 travel is a factor of
    // 1000^0.02, about 1.148, so 3000 becomes 3444.
    x = u76gui::SK_X[c.knob - ID_STRIP];
    y = ex(u76gui::SK_Y[c.knob - ID_STRIP]);
  }
  send(ButtonPress, int(x), int(y), c.button, 5000);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[c.param], c.expected);
  // A changed value must reach the instance as exactly one begin, value and end triple; an
  // unchanged one (a knob already at its stop) must queue nothing at all, not even gesture
  // records.
  if (c.expected != c.start) {
    std::vector<Rec> triple = {{c.param, 0, 1}, {c.param, c.expected, 0}, {c.param, 0, 2}};
    EXPECT_EQ(inst.queue, triple);
  } else {
    EXPECT_TRUE(inst.queue.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, WheelTest,
    ::testing::Values(WheelCase{0, 0, 2.0, Button4, 2.2}, WheelCase{0, 0, 2.0, Button5, 1.8},
                      WheelCase{2, 2, 0.0, Button4, 0.0},                // attack stays off
                      WheelCase{ID_STRIP + 4, 12, 0.0, Button4, 0.0},    // attack 2 stays off
                      WheelCase{ID_STRIP + 7, 15, 3000, Button4, 3444},  // x 1000^0.02
                      WheelCase{ID_STRIP + 8, 17, 0.0, Button5, -1.0}));

// Two presses on one knob 300 ms apart reset it to 5.0; 400 ms apart they stay two separate drags.
TEST_F(PointerTest, DoubleClickResetsSlowPairsDrag) {
  int x = px(420), y = px(178);
  inst.values[0] = 7.3;
  send(ButtonPress, x, y, Button1, 10000);
  send(ButtonRelease, x, y, Button1, 10100);
  send(ButtonPress, x, y, Button1, 10300);
  send(ButtonRelease, x, y, Button1, 10350);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[0], 5.0) << "300 ms apart resets";

  inst.values[0] = 7.3;
  inst.queue.clear();
  // Without motion each press/release opens and closes a gesture but sets no value, hence four
  // records and no value change.
  send(ButtonPress, x, y, Button1, 20000);
  send(ButtonRelease, x, y, Button1, 20050);
  send(ButtonPress, x, y, Button1, 20400);
  send(ButtonRelease, x, y, Button1, 20450);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[0], 7.3) << "400 ms apart are two drags";
  std::vector<Rec> drags = {{0, 0, 1}, {0, 0, 2}, {0, 0, 1}, {0, 0, 2}};
  EXPECT_EQ(inst.queue, drags);

  // A press on another knob in between breaks the pair.
  send(ButtonPress, x, y, Button1, 30000);
  send(ButtonRelease, x, y, Button1, 30010);
  send(ButtonPress, px(610), y, Button1, 30100);
  send(ButtonRelease, px(610), y, Button1, 30110);
  send(ButtonPress, x, y, Button1, 30200);
  send(ButtonRelease, x, y, Button1, 30210);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[0], 7.3);
}

TEST_F(PointerTest, DoubleClickTargets) {
  struct Case {
    int knob;
    int param;
    double expected;
  };
  const Case CASES[] = {{1, 1, 5.0},           {2, 2, 4.0},           {3, 3, 4.0},
                        {ID_STRIP, 5, 8.0},    {ID_STRIP + 1, 7, 0},  {ID_STRIP + 2, 9, 100},
                        {ID_STRIP + 4, 12, 4}, {ID_STRIP + 5, 13, 4}, {ID_STRIP + 7, 15, 300},
                        {ID_STRIP + 8, 17, 0}};
  for (const Case &c : CASES) {
    // Each parameter is first moved away from its reset value so that the reset shows as a change.
    inst.values[c.param] = c.param == 7 ? 6 : 6.5;
    // The reset is driven through setKnob with the knob's reset pot position instead of through
    // clicks, covering every target in one test.
    gui.setKnob(c.knob, u76gui::resetPot(c.knob));
    EXPECT_DOUBLE_EQ(inst.values[c.param], c.expected) << "knob " << c.knob;
  }
}

// The four button rows map in opposite directions: ratio rows from top to bottom give 3, 2, 1, 0,
// while meter rows give 0, 1, 2, 3.
TEST_F(PointerTest, RatioAndMeterButtons) {
  const double ROWS[4] = {82, 136, 190, 244};
  for (int r = 0; r < 4; ++r) {
    send(ButtonPress, px(1070), px(ROWS[r]), Button1, 100 * r);
    gui.pump();
    EXPECT_DOUBLE_EQ(inst.values[pid::RATIO], 3 - r);
    send(ButtonPress, px(1640), px(ROWS[r]), Button1, 100 * r + 50);
    gui.pump();
    EXPECT_DOUBLE_EQ(inst.values[pid::METER], r);
  }
  // RATIO 4 is the all-buttons state; a click on one button leaves it and selects just that row's
  // ratio.
  inst.values[pid::RATIO] = 4;
  send(ButtonPress, px(1070), px(244), Button1, 900);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[pid::RATIO], 0) << "a button selects one ratio out of all-buttons";
  inst.values[pid::METER] = 2;
  send(ButtonPress, px(1640), px(82), Button4, 1000);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[pid::METER], 2) << "the wheel does nothing on buttons";
}

struct SwitchCase {
  int param;
  double start;
  // bx is used as a pixel x directly, while by goes through ex.
  double bx, by;  // extension units
  double expected;
};

class SwitchTest : public PointerTest, public ::testing::WithParamInterface<SwitchCase> {};

// One click on the upper or lower half of a lever moves it by at most one position toward that
// half; a click at an end stop or outside the lever leaves the value as it is.
TEST_P(SwitchTest, ClickOnAHalf) {
  const SwitchCase &c = GetParam();
  inst.values[c.param] = c.start;
  send(ButtonPress, int(c.bx), ex(c.by), Button1, 100);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[c.param], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levers, SwitchTest,
    ::testing::Values(SwitchCase{4, 2, 60, 130, 4},   // BUTTONS, lower half -> ALL
                      SwitchCase{4, 4, 60, 130, 5},   // ALL, lower half -> VARIABLE
                      SwitchCase{4, 5, 60, 130, 5},   // VARIABLE stays
                      SwitchCase{4, 5, 60, 60, 4},    // VARIABLE, upper half -> ALL
                      SwitchCase{4, 4, 60, 60, 0},    // ALL, upper half -> 4:1
                      SwitchCase{4, 2, 60, 60, 2},    // a single ratio stays
                      SwitchCase{18, 2, 60, 270, 2},  // LINEAR, lower half stays
                      SwitchCase{18, 0, 60, 200, 0},  // LOG 15 %, upper half stays
                      SwitchCase{18, 0, 60, 270, 1},  // LOG 15 %, lower half -> LOG 10 %
                      SwitchCase{18, 2, 60, 200, 1},  // LINEAR, upper half -> LOG 10 %
                      SwitchCase{8, 0, 470, 60, 1},   // SC HPF toggles anywhere
                      SwitchCase{8, 1, 470, 130, 0},
                      SwitchCase{10, 0, 700, 140, 1},  // STACK toggles
                      SwitchCase{10, 1, 520, 50, 1},   // outside both switches
                      // OFF, lower half -> 2x; 2x, lower half -> 4x; 4x, upper half -> 2x
                      SwitchCase{pid::OVERSAMPLING, 0, OVER_X + 12, LEVER_Y + 38, 1},
                      SwitchCase{pid::OVERSAMPLING, 1, OVER_X + 12, LEVER_Y + 38, 2},
                      SwitchCase{pid::OVERSAMPLING, 2, OVER_X + 12, LEVER_Y - 32, 1},
                      SwitchCase{pid::OVERSAMPLING, 0, OVER_X + 12, LEVER_Y - 32, 0},  // stays
                      SwitchCase{pid::OVERSAMPLING, 0, OVER_X + 36, LEVER_Y + 28, 1},  // "4x"
                      SwitchCase{pid::OVERSAMPLING, 0, OVER_X - 60, LEVER_Y + 38, 0},  // left of it
                      // LINK: the upper half is OFF, the lower ON, the lever and
                      // the names alike
                      SwitchCase{pid::STEREO_LINK, 1, LINK_X + 12, LEVER_Y - 22, 0},
                      SwitchCase{pid::STEREO_LINK, 0, LINK_X + 12, LEVER_Y + 28, 1},
                      SwitchCase{pid::STEREO_LINK, 1, LINK_X + 36, LEVER_Y - 26, 0},  // "OFF"
                      SwitchCase{pid::STEREO_LINK, 0, LINK_X + 36, LEVER_Y + 28, 1},  // "ON"
                      SwitchCase{pid::STEREO_LINK, 1, LINK_X + 36, LEVER_Y + 28, 1},
                      SwitchCase{pid::STEREO_LINK, 0, LINK_X + 36, LEVER_Y - 26, 0},
                      SwitchCase{pid::STEREO_LINK, 1, LINK_X + 80, LEVER_Y, 1}  // beside it
                      ));

// A wheel step down on the ratio lever acts like a click on its lower half, going from 0 to ALL
// (4) and then to VARIABLE (5); on SC HPF it toggles like any click.
TEST_F(PointerTest, WheelOnSwitches) {
  inst.values[4] = 0;
  send(ButtonPress, 60, ex(98), Button5, 10);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[4], 4);
  send(ButtonPress, 60, ex(98), Button5, 20);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[4], 5);
  send(ButtonPress, 470, ex(98), Button5, 30);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[8], 1);
}

TEST_F(PointerTest, PeakLineInBothReferenceModes) {
  // With INPUT_REF at 0 (auto), a click on the peak line only restarts the peak and changes no
  // parameter.
  send(ButtonPress, 960, ex(289), Button1, 10);
  gui.pump();
  EXPECT_EQ(inst.peakResets, 1) << "auto mode: restart the peak";
  EXPECT_TRUE(inst.queue.empty());

  // 0.5 counts as fixed mode, so a click here returns INPUT_REF to auto instead of restarting the
  // peak.
  inst.values[pid::INPUT_REF] = 0.5;  // fixed from exactly half way, as the audio thread reads it
  send(ButtonPress, 960, ex(289), Button1, 20);
  gui.pump();
  EXPECT_DOUBLE_EQ(inst.values[pid::INPUT_REF], 0) << "fixed mode: back to auto";
  EXPECT_EQ(inst.peakResets, 1);

  // 115 pixels to the right is past the end of the line, so the click does nothing.
  send(ButtonPress, 960 + 115, ex(289), Button1, 30);
  gui.pump();
  EXPECT_EQ(inst.peakResets, 1) << "outside the line";
}

TEST_F(PointerTest, HoverRedrawsOnlyWhenTheControlChanges) {
  int x = px(420), y = px(178);
  send(MotionNotify, x, y);
  // pumpFrames subtracts the one statusText call made for the signature, so each remaining call is
  // one drawn frame.
  EXPECT_EQ(pumpFrames(), 1);
  EXPECT_EQ(gui.hover, 0);
  EXPECT_TRUE(gui.hoverOn);
  send(MotionNotify, x + 5, y + 3);
  send(MotionNotify, x - 5, y + 8);
  EXPECT_EQ(pumpFrames(), 0) << "moving within one knob";
  // The second ratio row is hover id 41.
  send(MotionNotify, px(1070), px(136));
  EXPECT_EQ(pumpFrames(), 1);
  EXPECT_EQ(gui.hover, 41);
  send(MotionNotify, px(250), px(40));
  EXPECT_EQ(pumpFrames(), 1) << "to empty panel";
  EXPECT_EQ(gui.hover, -1);
  EXPECT_FALSE(gui.hoverOn);
  send(MotionNotify, px(260), px(40));
  EXPECT_EQ(pumpFrames(), 0);
  // The fixture's Expose covers a 10 by 10 area; that is enough to force one frame.
  send(Expose, 0, 0);
  EXPECT_EQ(pumpFrames(), 1) << "an expose redraws once";
  EXPECT_EQ(pumpFrames(), 0);
  send(MotionNotify, x, y);
  // This moves the hover back onto the knob so the LeaveNotify has a hover to clear.
  gui.pump();
  send(LeaveNotify, x, y);
  EXPECT_EQ(pumpFrames(), 1);
  EXPECT_EQ(gui.hover, -1);
  EXPECT_FALSE(gui.hoverOn);
}

TEST_F(PointerTest, HoverDescriptionFollowsTheControl) {
  char text[160];
  gui.hoverText(text, sizeof text);
  EXPECT_STREQ(text, "");
  send(MotionNotify, px(420), px(178));
  gui.pump();
  gui.hoverText(text, sizeof text);
  EXPECT_STREQ(text, "INPUT  2.0  (pot 3 %, log 15 %)");
  inst.values[pid::INPUT] = 5;
  // No pump in between: the hover text reads the parameter's current value each time it is built.
  gui.hoverText(text, sizeof text);
  EXPECT_STREQ(text, "INPUT  5.0  (pot 15 %, log 15 %)");
  inst.values[pid::RATIO] = 4;
  send(MotionNotify, px(1070), px(82));
  gui.pump();
  gui.hoverText(text, sizeof text);
  EXPECT_STREQ(text, "RATIO 20:1  (all buttons in)");
  send(MotionNotify, int(u76gui::SK_X[7]), ex(216));
  gui.pump();
  gui.hoverText(text, sizeof text);
  EXPECT_STREQ(text, "INPUT LEVEL  3000 mV \u00b7 +8.8 dBu");
}

TEST_F(PointerTest, EventsForOtherWindowsAreIgnored) {
  XEvent e{};
  e.type = ButtonPress;
  e.xbutton.window = hostWin;
  e.xbutton.x = px(420);
  e.xbutton.y = px(178);
  e.xbutton.button = Button1;
  // XPutBackEvent places the event straight into the editor connection's queue, addressed to the
  // host's window; the editor must skip it and start no drag.
  XPutBackEvent(editorDpy, &e);
  gui.pump();
  EXPECT_EQ(gui.dragKnob, -1);
  EXPECT_TRUE(inst.queue.empty());
}

}  // namespace
