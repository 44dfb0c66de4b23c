// The front panel: the picture, pressed buttons, the VU needle and the knob pointers.
#include "draw_util.h"
#include "gui.h"
#include "layout.h"
#include "params/laws.h"

#include <algorithm>
#include <cmath>

namespace u76gui {

// Draws the top panel over a cached, scaled copy of the panel picture, then adds the eight
// buttons, the VU meter with its needle, and the four knob pointers. Everything is in panel units,
// scaled by the window width over PANEL_W. drawTo is the entry point for a frame: it reads every
// parameter once into an array, paints the background, and passes that array to drawPanel,
// drawStrip, drawPresets and finally drawHover, so the hover note is painted on top. The Gui's
// hover and drag state decide which button or knob gets the amber outline.
static const Rgb AMBER{208, 154, 16};
static const Rgb PRESSED{190, 196, 206};

static int rounded(double v) { return int(std::lround(v)); }

int Gui::ratio() const { return law::ratioIndex(param(pid::RATIO)); }

// Needle angle in degrees (0 straight up) for a VU reading.
static double needleAngle(double v) {
  // Readings above 4.5 are held at 4.5, and the result is capped at 49 degrees. Below -25 the
  // needle rests at -45. From -25 to -20 it moves linearly: -22 gives -42 - 0.6*2 = -43.2. At -20
  // both branches give -42, because 10^(-1) - 0.1 is 0.
  v = std::min(v, 4.5);
  if (v <= -25) return -45;
  if (v < -20) return -42 - 0.6 * (-20 - v);
  return std::min((std::pow(10.0, v / 20) - 0.1) * 84 / 1.3125375446227543 - 42, 49.0);
}

// Pointer angle of a panel knob in degrees.
static double knobAngle(int k, double v) {
  // Knobs 0 and 1 turn 30 degrees per unit, so 5 points straight up. Knob 2 sits at -150 below 0.5
  // and otherwise spans 1..7 over -120..150. The last knob spans 1..7 over -150..150, 50 degrees
  // per step.
  switch (k) {
    case 0:
    case 1: return v * 30 - 150;
    case 2:
      if (v < 0.5) return -150;
      return (std::clamp(v, 1.0, 7.0) - 1) * 45 - 120;
    default: return (std::clamp(v, 1.0, 7.0) - 1) * 50 - 150;
  }
}

static void blitPanel(cairo_t *cr, Gui &g, double s) {
  if (!g.panel) return;
  // The scaled picture is rebuilt only when there is none yet or the scale has changed, so
  // ordinary frames copy one surface instead of resampling the picture. The old cache is destroyed
  // first. The size is rounded up so the last partial pixel row is covered.
  if (!g.panelCache || g.panelScale != s) {
    if (g.panelCache) cairo_surface_destroy(g.panelCache);
    g.panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(PANEL_W * s)),
                                              int(std::ceil(PANEL_H * s)));
    cairo_t *c = cairo_create(g.panelCache);
    cairo_scale(c, s, s);
    cairo_set_source_surface(c, g.panel, 0, 0);
    cairo_rectangle(c, 0, 0, PANEL_W, PANEL_H);
    cairo_fill(c);
    cairo_destroy(c);
    g.panelScale = s;
  }
  cairo_set_source_surface(cr, g.panelCache, 0, 0);
  cairo_rectangle(cr, 0, 0, PANEL_W * s, PANEL_H * s);
  cairo_fill(cr);
}

static void drawButton(cairo_t *cr, int k, bool pressed, bool hovered) {
  const ButtonSpot &b = U76BTN[k];
  double x0 = b.x - b.w / 2, y0 = b.y - b.h / 2;
  // A pressed button is drawn as a dark recess with a lighter face shifted down, its label and a
  // yellow rim. An unpressed button shows only the panel picture. body() only records the box for
  // the layout log.
  if (pressed) {
    body(cr, x0, y0, b.w, b.h, PRESSED);
    roundRect(cr, x0, y0, b.w, b.h, 5);
    setRgb(cr, {35, 38, 44});
    cairo_fill(cr);
    roundRect(cr, x0 + 3, y0 + 6, b.w - 6, b.h - 8, 4);
    setRgb(cr, PRESSED);
    cairo_fill(cr);
    font(cr, 15, true);
    setRgb(cr, {0, 0, 0});
    textCentre(cr, b.x, b.y + 8, BTN_LABEL[k]);
    roundRect(cr, x0 + 1, y0 + 1, b.w - 2, b.h - 2, 5);
    setRgb(cr, {242, 193, 78});
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
  }
  // The hover outline sits 4 units outside the button, so it shows whether or not the button is
  // pressed.
  if (hovered) {
    roundRect(cr, x0 - 4, y0 - 4, b.w + 8, b.h + 8, 7);
    setRgb(cr, AMBER);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
}

static void drawNeedle(cairo_t *cr, double theta) {
  double rad = theta * M_PI / 180;
  double l0 = 44 / std::cos(rad) + 2;
  cairo_save(cr);
  cairo_translate(cr, 1355, 330);
  cairo_rotate(cr, rad);
  // A faint copy 3 units to the side is stroked first as a shadow under the needle.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, 3, -l0);
  cairo_line_to(cr, 3, -240);
  cairo_stroke(cr);
  setRgb(cr, {22, 22, 26});
  cairo_set_line_width(cr, 2.2);
  cairo_move_to(cr, 0, -l0);
  cairo_line_to(cr, 0, -240);
  cairo_stroke(cr);
  line(cr, 0, -l0, 0, -240);
  cairo_restore(cr);
}

static void drawPointer(cairo_t *cr, const KnobSpot &k, double angle, double width) {
  cairo_save(cr);
  cairo_translate(cr, k.x, k.y);
  cairo_rotate(cr, angle * M_PI / 180);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  setRgb(cr, {22, 24, 28});
  cairo_move_to(cr, 0, -0.12 * k.r);
  cairo_line_to(cr, 0, -0.58 * k.r);
  cairo_stroke(cr);
  setRgb(cr, {242, 242, 242});
  cairo_move_to(cr, 0, -0.7 * k.r);
  cairo_line_to(cr, 0, -0.95 * k.r);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Gui::drawPanel(cairo_t *cr, const double *v) {
  double s = w / PANEL_W;
  blitPanel(cr, *this, s);
  cairo_save(cr);
  cairo_scale(cr, s, s);
  region(cr, "panel", 0, 0, PANEL_W, PANEL_H, {43, 44, 47});

  // Buttons 0..3 light when ratio index 4 (all in) is set, or when the index equals 3 - k, so
  // index 3 lights button 0. Buttons 4..7 follow the meter setting 0..3.
  int r = ratio();
  int meter = std::clamp(rounded(param(pid::METER)), 0, 3);
  for (int k = 0; k < 8; ++k) {
    bool pressed = k < 4 ? (r == 4 || r == 3 - k) : (k - 4 == meter);
    drawButton(cr, k, pressed, hover == ID_BUTTON + k);
  }

  region(cr, "meter", 1170, 40, 370, 246, {230, 217, 179});
  // The meter's legend sits right of both places the needle rests: 0 in the
  // gain-reduction mode, the left stop otherwise.
  font(cr, 14, false);
  setRgb(cr, {25, 22, 20});
  textCentre(cr, 1462, 244, "GR: 0 =");
  textCentre(cr, 1462, 266, "no gain reduction");
  // Meter setting 3 darkens the meter and parks the needle at -49 degrees. The same darkening also
  // applies while the processor is not running.
  bool meterOff = rounded(param(pid::METER)) > 2;
  if (meterOff || !running) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_rectangle(cr, 1170, 40, 370, 246);
    cairo_fill(cr);
  }
  drawNeedle(cr, rounded(param(pid::METER)) == 3 ? -49 : needleAngle(needle));

  for (int k = 0; k < 4; ++k) {
    const KnobSpot &spot = U76KNOB[k];
    drawPointer(cr, spot, knobAngle(k, v[KPARAM[k]]), k < 2 ? 5 : 4);
    // The amber ring shows both during a drag and on hover.
    if (dragKnob == k || hover == k) {
      cairo_new_path(cr);
      cairo_arc(cr, spot.x, spot.y, 1.1 * spot.r, 0, 2 * M_PI);
      setRgb(cr, AMBER);
      cairo_set_line_width(cr, 3);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

void Gui::drawTo(cairo_t *cr) {
  // Reading all parameters once keeps the panel, strip and preset drawing consistent within one
  // frame.
  double v[PARAM_COUNT];
  for (int i = 0; i < PARAM_COUNT; ++i) v[i] = param(i);
  cairo_save(cr);
  setRgb(cr, {10, 10, 10});
  cairo_paint(cr);
  drawPanel(cr, v);
  drawStrip(cr, v);
  drawPresets(cr, v);
  drawHover(cr);
  cairo_restore(cr);
}

}  // namespace u76gui
