// Every text and control of a frame, as the drawing code lays it out with the
// real font's extents, at widths from the smallest to the largest a host may
// set: nothing overlaps or touches, nothing leaves its region, and every text
// is at least as large and as clear as a knob's value text.
#include "fixture.h"

#include "editor/draw_util.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

using u76gui::Drawn;
using u76gui::Layout;
using u76gui::Rgb;

// Nearest two things may come at a window width, in pixels: 3 units of the
// extension area's scale, and never under 2 pixels.
double minGap(int width) { return std::max(2.0, 3.0 * width / u76gui::EXT_W); }

const int WIDTHS[] = {700, 800, 900, 1000, 1200, 1500, 1800, 2200, 2600};

double luminance(Rgb c) {
  auto lin = [](int v) {
    double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Rgb a, Rgb b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A knob's value text on the strip: the least a text may offer.
const double KNOB_VALUE_CONTRAST = contrast(u76gui::VALUE, {25, 27, 31});

bool holds(const Drawn &outer, const Drawn &inner) {
  return inner.x0 >= outer.x0 - 0.5 && inner.x1 <= outer.x1 + 0.5 && inner.y0 >= outer.y0 - 0.5 &&
         inner.y1 <= outer.y1 + 0.5;
}

// Distance between two boxes; negative when they overlap.
double gap(const Drawn &a, const Drawn &b) {
  double dx = std::max(a.x0 - b.x1, b.x0 - a.x1);
  double dy = std::max(a.y0 - b.y1, b.y0 - a.y1);
  if (dx < 0 && dy < 0) return std::max(dx, dy);
  return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

// Distance from a line segment to a box (0 when it crosses it).
double lineGap(const Drawn &l, const Drawn &box) {
  double best = 1e300;
  for (int i = 0; i <= 400; ++i) {
    double x = l.x0 + (l.x1 - l.x0) * i / 400, y = l.y0 + (l.y1 - l.y0) * i / 400;
    double dx = std::max({box.x0 - x, x - box.x1, 0.0});
    double dy = std::max({box.y0 - y, y - box.y1, 0.0});
    best = std::min(best, std::hypot(dx, dy));
  }
  return best;
}

std::string name(const Drawn &d) {
  std::ostringstream os;
  os << (d.kind == Drawn::TEXT   ? "\"" + d.text + "\""
         : d.kind == Drawn::BODY ? "body"
                                 : "line")
     << " [" << std::lround(d.x0) << "," << std::lround(d.y0) << " - " << std::lround(d.x1) << ","
     << std::lround(d.y1) << "]";
  return os.str();
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.bind(gui);
    ASSERT_TRUE(gui.loadPanel());
  }

  // Lays out one frame at `width` and records what it drew.
  Layout frame(int width) {
    int height = int(std::lround(width * u76gui::ASPECT));
    cairo_surface_t *surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surf);
    gui.w = width;
    gui.h = height;
    Layout log;
    u76gui::recordLayout(&log);
    gui.drawTo(cr);
    u76gui::recordLayout(nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
    return log;
  }

  // The widest texts each control can show, everything switched on.
  void widest() {
    gui.running = true;
    gui.gr1 = gui.gr2 = 18;
    gui.peakDb = -100;
    gui.inClamped = true;
    gui.presetChosen = longestPreset();
    inst.status = "CPU 100 % of one core \u00b7 192000 Hz \u00b7 idle (silent input)";
    inst.values[pid::INPUT_LEVEL] = 10000;
    inst.values[pid::OUTPUT_LEVEL] = -36;
    inst.values[pid::VAR_RATIO] = 20;
    inst.values[pid::HPF_FREQ] = 600;
    inst.values[pid::HPF_ON] = 1;
    inst.values[pid::STACK] = 1;
    inst.values[pid::RATIO] = 5;
    inst.values[pid::INPUT] = 10;
  }

  static int longestPreset() {
    int best = 0;
    for (int i = 1; i < preset::COUNT; ++i)
      if (std::strlen(preset::ALL[i].name) > std::strlen(preset::ALL[best].name)) best = i;
    return best;
  }

  // Checks one frame; returns the smallest gap between two things that
  // are not a label inside its control.
  double check(const Layout &log, int width, const char *state) {
    double height = std::lround(width * u76gui::ASPECT);
    const double minimum = minGap(width);
    double smallest = 1e300;
    for (const u76gui::Region &r : log.regions) {
      EXPECT_TRUE(r.x0 >= -0.5 && r.y0 >= -0.5 && r.x1 <= width + 0.5 && r.y1 <= height + 0.5)
          << state << " at " << width << ": region " << r.name << " leaves the window";
    }
    const auto &items = log.items;
    for (size_t i = 0; i < items.size(); ++i) {
      const Drawn &a = items[i];
      if (a.region < 0) {
        ADD_FAILURE() << name(a) << " drawn outside every region";
        continue;
      }
      const u76gui::Region &r = log.regions[size_t(a.region)];
      Drawn area{Drawn::BODY, "", r.x0, r.y0, r.x1, r.y1, 0, 0, r.back, a.region};
      if (a.kind != Drawn::LINE) {
        EXPECT_TRUE(holds(area, a))
            << state << " at " << width << ": " << name(a) << " leaves " << r.name;
      }
      for (size_t j = i + 1; j < items.size(); ++j) {
        const Drawn &b = items[j];
        if (a.kind == Drawn::LINE || b.kind == Drawn::LINE) {
          const Drawn &l = a.kind == Drawn::LINE ? a : b, &t = a.kind == Drawn::LINE ? b : a;
          if (t.kind != Drawn::TEXT || t.region != l.region) continue;
          double g = lineGap(l, t);
          smallest = std::min(smallest, g);
          EXPECT_GE(g, minimum) << state << " at " << width << ": the needle and " << name(t);
          continue;
        }
        if ((a.kind == Drawn::BODY && holds(a, b)) || (b.kind == Drawn::BODY && holds(b, a)))
          continue;
        double g = gap(a, b);
        smallest = std::min(smallest, g);
        EXPECT_GE(g, minimum) << state << " at " << width << ": " << name(a) << " and " << name(b);
      }
    }
    return smallest;
  }

  FakeInstance inst;
  u76gui::Gui gui;
};

TEST_F(LayoutTest, NothingTouchesAtAnyWidth) {
  for (int width : WIDTHS) {
    inst = FakeInstance();
    gui.gr1 = gui.gr2 = 0;
    gui.peakDb = -999;
    gui.inClamped = false;
    gui.presetChosen = gui.hover = -1;
    gui.hoverOn = false;
    gui.running = false;
    gui.needle = -25;
    double rest = check(frame(width), width, "defaults at rest");

    gui.running = true;
    gui.needle = 0;
    double running = check(frame(width), width, "defaults, no reduction");

    widest();
    double wide = check(frame(width), width, "widest texts");

    inst.values[pid::INPUT_REF] = 1;
    gui.hoverOn = true;
    gui.hover = u76gui::ID_STRIP;
    inst.values[pid::METER] = 3;
    double hovered = check(frame(width), width, "fixed reference, hover, meter off");
    std::printf("width %4d: closest %.1f px at rest, %.1f running, %.1f widest, %.1f hovered\n",
                width, rest, running, wide, hovered);
  }
}

TEST_F(LayoutTest, EveryTextAsLargeAndClearAsAKnobValue) {
  widest();
  for (int width : {700, 1200, 2600}) {
    Layout log = frame(width);
    double strip = 12.0 * width / u76gui::EXT_W, panel = 14.0 * width / u76gui::PANEL_W;
    for (const Drawn &t : log.items) {
      if (t.kind != Drawn::TEXT) continue;
      const u76gui::Region &r = log.regions[size_t(t.region)];
      bool onPanel = r.name == "panel" || r.name == "meter";
      EXPECT_GE(t.px + 1e-9, onPanel ? panel : strip) << name(t) << " at " << width;
      Rgb back = r.back;
      for (const Drawn &b : log.items)
        if (b.kind == Drawn::BODY && holds(b, t)) back = b.colour;
      EXPECT_GE(contrast(t.colour, back), KNOB_VALUE_CONTRAST - 0.05)
          << name(t) << " at " << width << ": colour " << t.colour.r << "," << t.colour.g << ","
          << t.colour.b;
    }
  }
}

// Each lever switch's title is centred on its lever, and the titles of the
// levers in one row share a baseline.
TEST_F(LayoutTest, LeverTitlesCentredAndAligned) {
  for (int width : WIDTHS) {
    Layout log = frame(width);
    auto text = [&](const char *s) -> const Drawn * {
      for (const Drawn &d : log.items)
        if (d.kind == Drawn::TEXT && d.text == s) return &d;
      return nullptr;
    };
    // The lever housing right under a title.
    auto lever = [&](const Drawn &title) -> const Drawn * {
      const Drawn *best = nullptr;
      for (const Drawn &d : log.items)
        if (d.kind == Drawn::BODY && d.y0 > title.y1 && d.y0 < title.y1 + 30 * width / 1200.0 &&
            (!best || std::fabs(d.x0 + d.x1 - title.x0 - title.x1) <
                          std::fabs(best->x0 + best->x1 - title.x0 - title.x1)))
          best = &d;
      return best;
    };
    for (const char *name : {"RATIO", "SC HPF", "STACK", "POT TAPER", "OVERSAMPLING", "LINK"}) {
      const Drawn *t = text(name);
      ASSERT_NE(t, nullptr) << name;
      const Drawn *l = lever(*t);
      ASSERT_NE(l, nullptr) << name;
      EXPECT_NEAR((t->x0 + t->x1) / 2, (l->x0 + l->x1) / 2, 1.0) << name << " at " << width;
    }
    for (auto row : {std::pair{"OVERSAMPLING", "LINK"}, std::pair{"SC HPF", "STACK"},
                     std::pair{"RATIO", "STACK"}})
      EXPECT_NEAR(text(row.first)->baseline, text(row.second)->baseline, 0.01)
          << row.first << " and " << row.second << " at " << width;
  }
}

}  // namespace
