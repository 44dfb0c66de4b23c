// The preset bar through real X events: previous and next step through the
// factory presets, the name opens a menu that loads the row clicked.
#include "fixture.h"

namespace {

using u76gui::Box;

class PresetBar : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    open(1200);
  }
  // At width 1200 an extension unit is one pixel and the area starts at y 192.
  void click(double bx, double by) {
    send(ButtonPress, int(bx), int(192 + by), Button1, 1000);
    send(ButtonRelease, int(bx), int(192 + by), Button1, 1100);
    gui.pump();
  }
  void click(const Box &b) { click(b.x + b.w / 2, b.y + b.h / 2); }
  double rowY(int k) const { return u76gui::PRESET_MENU_Y + 4 + u76gui::PRESET_ROW * (k + 0.5); }
};

TEST_F(PresetBar, NextAndPreviousStepThroughThePresetsAndWrap) {
  ASSERT_EQ(gui.shownPreset(), -1) << "the defaults are no preset";
  click(u76gui::PRESET_NEXT);
  click(u76gui::PRESET_NEXT);
  click(u76gui::PRESET_PREV);
  click(u76gui::PRESET_PREV);
  EXPECT_EQ(inst.presetLoads, (std::vector<int>{0, 1, 0, preset::COUNT - 1}));
  EXPECT_EQ(gui.shownPreset(), preset::COUNT - 1);
  click(u76gui::PRESET_NEXT);
  EXPECT_EQ(gui.shownPreset(), 0) << "next after the last wraps to the first";
}

TEST_F(PresetBar, AChangedValueKeepsTheNameAndStepsFromIt) {
  click(u76gui::PRESET_NEXT);
  click(u76gui::PRESET_NEXT);
  ASSERT_EQ(gui.shownPreset(), 1);
  inst.values[pid::OUTPUT] += 0.5;
  gui.pump();
  EXPECT_EQ(gui.shownPreset(), -1);
  EXPECT_EQ(gui.presetChosen, 1);
  click(u76gui::PRESET_NEXT);
  EXPECT_EQ(gui.shownPreset(), 2);
}

TEST_F(PresetBar, MenuLoadsTheRowClickedAndCloses) {
  click(u76gui::PRESET_NAME);
  ASSERT_TRUE(gui.presetMenu);
  send(MotionNotify, int(u76gui::PRESET_NAME.x + 40), int(192 + rowY(5)));
  EXPECT_GE(pumpFrames(), 1) << "the row under the pointer is not shown";
  EXPECT_EQ(gui.presetRow, 5);
  click(u76gui::PRESET_NAME.x + 40, rowY(5));
  EXPECT_FALSE(gui.presetMenu);
  EXPECT_EQ(inst.presetLoads, std::vector<int>{5});
  EXPECT_EQ(gui.shownPreset(), 5);
}

// The menu lies over strip knobs: a click outside it only closes it, and
// nothing under it is touched.
TEST_F(PresetBar, AClickBesideTheOpenMenuOnlyClosesIt) {
  click(u76gui::PRESET_NAME);
  ASSERT_TRUE(gui.presetMenu);
  inst.queue.clear();
  click(u76gui::SK_X[1], u76gui::SK_Y[1]);
  EXPECT_FALSE(gui.presetMenu);
  EXPECT_TRUE(inst.presetLoads.empty());
  EXPECT_TRUE(inst.queue.empty()) << "the click reached the knob under it";
  EXPECT_EQ(gui.dragKnob, -1);
}

}  // namespace
