// Frames rendered into image surfaces, checked at pixels whose colour the
// drawing fixes.
#include "fixture.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>

namespace {

// A pixel colour with channels 0 to 255.
struct Px {
  int r, g, b;
};

// Renders the gui once, at the given width, into an RGB24 image. Its height is width × ASPECT
// rounded to the nearest pixel; gui.w is set before drawing so the gui lays out for that width.
class Frame {
 public:
  Frame(u76gui::Gui &gui, int width) {
    int height = int(std::lround(width * u76gui::ASPECT));
    surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surf);
    gui.w = width;
    gui.drawTo(cr);
    cairo_destroy(cr);
    // Flushed so that pending drawing has reached the pixel data before at() reads it.
    cairo_surface_flush(surf);
  }
  ~Frame() { cairo_surface_destroy(surf); }
  // Truncates the coordinates to whole pixels. An RGB24 pixel is a native-endian 32-bit word, so
  // on a little-endian machine its bytes are blue, green, red and unused, hence p[2], p[1], p[0].
  Px at(double x, double y) const {
    const unsigned char *d = cairo_image_surface_get_data(surf);
    int stride = cairo_image_surface_get_stride(surf);
    const unsigned char *p = d + int(y) * stride + 4 * int(x);
    return {p[2], p[1], p[0]};
  }
  // True when each of the three channels is within tol of the colour.
  bool near(double x, double y, Px c, int tol = 6) const {
    Px p = at(x, y);
    return std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
  }
  // Whether any pixel in the box is close to the colour.
  bool any(double x0, double y0, double x1, double y1, Px c, int tol = 12) const {
    // Steps one pixel at a time with both ends included, so a box from (x-1, y-1) to (x+1, y+1)
    // checks nine pixels.
    for (double y = y0; y <= y1; ++y)
      for (double x = x0; x <= x1; ++x)
        if (near(x, y, c, tol)) return true;
    return false;
  }
  void save(const char *path) const { cairo_surface_write_to_png(surf, path); }
  cairo_surface_t *surf;
};

const Px PRESSED{190, 196, 206};
const Px LED_ON{242, 242, 242};
const Px LED_OFF{42, 44, 49};
const Px STAGE1{98, 160, 230};

class DrawTest : public ::testing::Test {
 protected:
  // The fake instance is bound to the gui before the panel is loaded, so drawing reads parameter
  // values from inst.values.
  void SetUp() override {
    inst.bind(gui);
    ASSERT_TRUE(gui.loadPanel());
  }
  // The face of a panel button at width 2000, beside the label.
  Px buttonFace(const Frame &f, int k) {
    const u76gui::ButtonSpot &b = u76gui::U76BTN[k];
    return f.at(b.x - b.w / 2 + 8, b.y - b.h / 2 + 10);
  }
  bool pressed(const Frame &f, int k) {
    const u76gui::ButtonSpot &b = u76gui::U76BTN[k];
    // Uses a tight tolerance of 2, so only the pressed face colour counts as pressed.
    return f.near(b.x - b.w / 2 + 8, b.y - b.h / 2 + 10, PRESSED, 2);
  }
  FakeInstance inst;
  u76gui::Gui gui;
};

// A Ratio parameter value and whether each of buttons 0 to 3 should be drawn pressed.
struct RatioCase {
  double ratio;
  bool pressed[4];
};

class RatioButtons : public DrawTest, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(RatioButtons, PressedFaces) {
  inst.values[pid::RATIO] = GetParam().ratio;
  Frame f(gui, 2000);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(pressed(f, k), GetParam().pressed[k]) << "button " << k;
}

// Ratio 3 presses only button 0, ratio 0 only button 3, ratio 4 all four, and ratio 5 none.
INSTANTIATE_TEST_SUITE_P(Values, RatioButtons,
                         ::testing::Values(RatioCase{0, {false, false, false, true}},
                                           RatioCase{3, {true, false, false, false}},
                                           RatioCase{4, {true, true, true, true}},
                                           RatioCase{5, {false, false, false, false}}));

TEST_F(DrawTest, MeterButtonAndShade) {
  gui.running = true;
  inst.values[pid::METER] = 1;
  Frame lit(gui, 2000);
  EXPECT_TRUE(pressed(lit, 5));
  EXPECT_FALSE(pressed(lit, 4));
  // A pixel inside the meter window, read with the meter lit as the unshaded reference.
  Px open = lit.at(1190, 60);

  inst.values[pid::METER] = 3;
  Frame off(gui, 2000);
  EXPECT_TRUE(pressed(off, 7));
  Px shaded = off.at(1190, 60);
  // The shaded red must be within 2 of 55% of the lit red, e.g. 200 lit gives about 110.
  EXPECT_NEAR(shaded.r, open.r * 0.55, 2) << "meter off shades the window";

  inst.values[pid::METER] = 0;
  gui.running = false;
  Frame idle(gui, 2000);
  EXPECT_NEAR(idle.at(1190, 60).r, open.r * 0.55, 2) << "not running shades too";
}

// End of the needle for a VU reading, at width 2000.
struct NeedleCase {
  double needle;
  double meter;
  double theta;  // degrees
};

class Needle : public DrawTest, public ::testing::WithParamInterface<NeedleCase> {};

TEST_P(Needle, PointsAtTheScale) {
  gui.running = true;
  gui.needle = GetParam().needle;
  inst.values[pid::METER] = GetParam().meter;
  Frame f(gui, 2000);
  double a = GetParam().theta * M_PI / 180;
  // The needle point 195 pixels from the pivot at (1355, 330). For example, θ = -45 gives x ≈ 1355
  // - 137.9 = 1217.1 and y ≈ 330 - 137.9 = 192.1.
  double x = 1355 + 195 * std::sin(a), y = 330 - 195 * std::cos(a);
  EXPECT_TRUE(f.any(x - 1, y - 1, x + 1, y + 1, {22, 22, 26}, 40))
      << "needle at " << GetParam().theta;
  // Six degrees further clockwise must not show the needle colour, checked at the tighter
  // tolerance of 10.
  double b = (GetParam().theta + 6) * M_PI / 180;
  EXPECT_FALSE(f.any(1355 + 195 * std::sin(b) - 1, 330 - 195 * std::cos(b) - 1,
                     1355 + 195 * std::sin(b) + 1, 330 - 195 * std::cos(b) + 1, {22, 22, 26}, 10));
}

INSTANTIATE_TEST_SUITE_P(Angles, Needle,
                         ::testing::Values(NeedleCase{-30, 0, -45}, NeedleCase{-22, 0, -43.2},
                                           NeedleCase{0, 0, 15.6}, NeedleCase{3, 0, 42},
                                           NeedleCase{5, 0, 49}, NeedleCase{0, 3, -49}));

TEST_F(DrawTest, KnobPointerAngles) {
  struct Case {
    int knob;
    double value;
    double angle;
  };
  // Each case gives a knob index, a value and the expected pointer angle, with 0 straight up and
  // ±150 at the ends.
  const Case CASES[] = {{0, 10, 150}, {0, 0, -150}, {1, 5, 0},    {2, 0.3, -150},
                        {2, 1, -120}, {2, 7, 150},  {3, 1, -150}, {3, 4, 0}};
  for (const Case &c : CASES) {
    inst.values[u76gui::KPARAM[c.knob]] = c.value;
    Frame f(gui, 2000);
    const u76gui::KnobSpot &k = u76gui::U76KNOB[c.knob];
    // The pointer is sampled at 0.82 of the knob radius. A point 25 degrees further round must not
    // be white, so the pointer's direction is actually pinned down.
    double a = c.angle * M_PI / 180, r = 0.82 * k.r;
    EXPECT_TRUE(f.near(k.x + r * std::sin(a), k.y - r * std::cos(a), {242, 242, 242}, 30))
        << "knob " << c.knob << " value " << c.value;
    double b = (c.angle + 25) * M_PI / 180;
    EXPECT_FALSE(f.near(k.x + r * std::sin(b), k.y - r * std::cos(b), {242, 242, 242}, 30));
  }
}

TEST_F(DrawTest, HighlightRingOnHoveredKnob) {
  gui.hover = 1;
  Frame f(gui, 2000);
  const u76gui::KnobSpot &k = u76gui::U76KNOB[1];
  // A ring colour 1.1 radii above the hovered knob 1's centre; knob 0, not hovered, must lack it.
  EXPECT_TRUE(f.near(k.x, k.y - 1.1 * k.r, {208, 154, 16}, 20));
  EXPECT_FALSE(f.near(u76gui::U76KNOB[0].x, u76gui::U76KNOB[0].y - 1.1 * 64, {208, 154, 16}, 20));
}

// A gain-reduction value, whether the gui is running, and how many of the ten segments should be
// lit.
struct LedCase {
  double gr;
  bool running;
  int lit;  // segments lit
};

class Leds : public DrawTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(Leds, SegmentsByThreshold) {
  gui.running = GetParam().running;
  gui.gr1 = GetParam().gr;
  Frame f(gui, 1200);  // extension space at one pixel per unit, origin y = 192
  for (int k = 0; k < 10; ++k) {
    bool lit = k < GetParam().lit;
    // Segment k is centred at x = LED_X + 11 + 30k and y = 192 + 204 + 9 = 405. Unlit segments
    // must show LED_OFF and lit ones must not.
    double x = u76gui::LED_X + 11 + 30 * k, y = 192 + 204 + 9;
    EXPECT_EQ(f.near(x, y, LED_OFF, 3), !lit) << "segment " << k;
  }
  if (GetParam().lit > 0) {
    EXPECT_TRUE(f.near(u76gui::LED_X + 11, 192 + 213, LED_ON, 3));
  }
}

// 4.9 lights 2 segments but 5.0 lights 3, so a threshold lies between them. With running false
// nothing is lit, even at 30.
INSTANTIATE_TEST_SUITE_P(Values, Leds,
                         ::testing::Values(LedCase{4.9, true, 2}, LedCase{5.0, true, 3},
                                           LedCase{30, true, 10}, LedCase{30, false, 0},
                                           LedCase{0.5, true, 0}));

TEST_F(DrawTest, StackAddsSecondRowTraceAndLegend) {
  gui.running = true;
  gui.gr1 = 12;
  gui.gr2 = 12;
  gui.hist1.assign(240, 10.0);
  gui.hist2.assign(240, 20.0);
  auto legend = [](const Frame &f) {
    return f.any(1000, 192 + 312 + 10, 1100, 192 + 312 + 23, STAGE1);
  };
  // Trace y for 10 dB and 20 dB in the graph.
  double y1 = 192 + 312 + 34 + 136.0 * 10 / 30, y2 = 192 + 312 + 34 + 136.0 * 20 / 30;

  Frame off(gui, 1200);
  EXPECT_FALSE(legend(off));
  EXPECT_TRUE(off.any(600, y1 - 1, 600, y1 + 1, STAGE1));
  EXPECT_FALSE(off.any(600, y2 - 1, 600, y2 + 1, {232, 178, 60}));
  // The second LED row is at y = 192 + 234 + 9 = 435. It, the legend and the second trace appear
  // only once Stack is set to 1.
  EXPECT_FALSE(off.near(u76gui::LED_X + 11, 192 + 234 + 9, LED_ON, 3)) << "no second row";

  inst.values[pid::STACK] = 1;
  Frame on(gui, 1200);
  EXPECT_TRUE(legend(on));
  EXPECT_TRUE(on.any(600, y2 - 1, 600, y2 + 1, {232, 178, 60}));
  EXPECT_TRUE(on.near(u76gui::LED_X + 11, 192 + 234 + 9, LED_ON, 3)) << "second row lit";
}

TEST_F(DrawTest, ShortHistoryEndsAtNow) {
  gui.hist1 = {30, 30};
  Frame f(gui, 1200);
  // 30 dB lies at the graph's bottom: 538 + 136 = 674 = 192 + 312 + 170.
  double y = 192 + 312 + 170;
  // With two points the trace must sit at the right edge, around x 1177 to 1181, and stay absent
  // from 1100 to 1160. A short history is thus drawn ending at now, not stretched across the
  // graph.
  EXPECT_TRUE(f.any(1177, y - 1, 1181, y + 1, STAGE1));
  EXPECT_FALSE(f.any(1100, y - 1, 1160, y + 1, STAGE1));
  gui.hist1 = {30};
  Frame single(gui, 1200);
  EXPECT_FALSE(single.any(1170, y - 1, 1181, y + 1, STAGE1)) << "one point draws no trace";
}

TEST_F(DrawTest, PanelPictureCachedPerWidth) {
  Frame a(gui, 1200);
  cairo_surface_t *cache = gui.panelCache;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(cache), 1200);
  // The cached panel picture is 192 pixels high at width 1200 and 208 at width 1300: 0.16 of the
  // width in both cases.
  EXPECT_EQ(cairo_image_surface_get_height(cache), 192);
  Frame b(gui, 1200);
  EXPECT_EQ(gui.panelCache, cache) << "same width reuses the cache";
  Frame c(gui, 1300);
  EXPECT_EQ(cairo_image_surface_get_width(gui.panelCache), 1300);
  EXPECT_EQ(cairo_image_surface_get_height(gui.panelCache), 208);
  // Samples (780, 175.5) in the 1300-wide frame, which must be bright enough to show the picture
  // was drawn.
  EXPECT_GT(c.at(1200 * 0.65, 270 * 0.65).r, 100) << "picture drawn: the meter's cream face";
}

TEST_F(DrawTest, HoverDescriptionShownOverTheGraphTitleRow) {
  // The box sits right of the graph title, in the extension area's row 319..340.
  auto shown = [](const Frame &f) {
    // Looks for the description box's colour right of the graph title, in rows 512 to 530 of the
    // frame.
    return f.any(290, 192 + 320, 500, 192 + 338, {255, 211, 77}, 30);
  };
  gui.hover = 0;
  Frame plain(gui, 1200);
  EXPECT_FALSE(shown(plain)) << "hover alone without hoverOn shows nothing";
  gui.hoverOn = true;
  Frame hovered(gui, 1200);
  EXPECT_TRUE(shown(hovered));
  inst.values[pid::ATTACK] = 0;
  gui.hover = 2;
  Frame attackOff(gui, 1200);
  EXPECT_FALSE(shown(attackOff)) << "attack off has no description";
}

// Clamped corrupt input is marked on a line of its own under the peak line.
TEST_F(DrawTest, PeakLineMarksClampedInput) {
  auto marked = [](const Frame &f) {
    // Searches the 8 rows just above CLAMP_Y for the marking's colour.
    return f.any(900, 192 + u76gui::CLAMP_Y - 8, 1020, 192 + u76gui::CLAMP_Y, {207, 209, 214}, 40);
  };
  gui.peakDb = -6;
  Frame plain(gui, 1200);
  EXPECT_FALSE(marked(plain));
  gui.inClamped = true;
  Frame clamped(gui, 1200);
  EXPECT_TRUE(marked(clamped));
  inst.values[pid::INPUT_REF] = 1;
  Frame fixed(gui, 1200);
  EXPECT_TRUE(marked(fixed)) << "with the fixed reference too";
}

TEST_F(DrawTest, StripTexts) {
  char buf[64];
  struct Case {
    int knob;
    int param;
    double value;
    const char *text;
  };
  // Each case gives a knob's strip index, the parameter it reads, a value and the exact text
  // expected.
  const Case CASES[] = {{0, 5, 8, "8.0 : 1"},
                        {2, 9, 100, "100 Hz"},
                        {4, 12, 0.3, "OFF"},
                        {4, 12, 1, "1.0"},
                        {7, 15, 3000, "3000 mV \u00b7 +8.8 dBu"},
                        {8, 17, -3.5, "-3.5 dB"},
                        {8, 17, 0, "+0.0 dB"}};
  for (const Case &c : CASES) {
    inst.values[c.param] = c.value;
    gui.skText(c.knob, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
  }
  // A 6-byte buffer holds five characters and the nul, so "3000 mV …" is cut to "3000 ".
  gui.skText(7, buf, 6);
  EXPECT_STREQ(buf, "3000 ");
}

}  // namespace
