// Draws the 2000 x 320 front-panel picture of the editor and writes it as a
// baseline JPEG. Knob centres, button rectangles and the meter window sit
// where the editor draws its pointers and hit-tests, so keep them in step.
//
// usage: u76panelart OUTPUT.jpg   (an OUTPUT ending in .png writes a PNG for viewing)
#include "editor/draw_util.h"

#include <cairo.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using u76gui::roundRect;

// Size of the picture in pixels; every coordinate below is absolute in this frame.
constexpr int W = 2000, H = 320;
const char *const FACE = "DejaVu Sans Condensed";

struct Rgb {
  double r, g, b;
};

void rgb(cairo_t *cr, Rgb c, double a = 1) {
  cairo_set_source_rgba(cr, c.r / 255, c.g / 255, c.b / 255, a);
}

void font(cairo_t *cr, double size, bool bold) {
  cairo_select_font_face(cr, FACE, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Text centred on x (share 0.5), left (0) or right (1), with extra letter spacing.
void text(cairo_t *cr, double x, double y, const char *s, double share = 0.5, double spacing = 0) {
  // The glyph count n is the number of UTF-8 code points: bytes of the form 10xxxxxx continue a
  // code point and are not counted.
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  int n = 0;
  for (const char *p = s; *p; ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  // The total width adds spacing only between glyphs. "VU" at spacing 3 is its advance plus 3, and
  // share 0.5 starts it half that width left of x.
  double width = e.x_advance + spacing * (n - 1);
  double cx = x - width * share;
  char one[5];
  // Draws each code point on its own, so the spacing can be added after its advance; one holds up
  // to four bytes plus the terminator.
  for (const char *p = s; *p;) {
    int len = 1;
    while ((p[len] & 0xC0) == 0x80) ++len;
    for (int i = 0; i < len; ++i) one[i] = p[i];
    one[len] = 0;
    cairo_text_extents_t ce;
    cairo_text_extents(cr, one, &ce);
    cairo_move_to(cr, cx, y);
    cairo_show_text(cr, one);
    cx += ce.x_advance + spacing;
    p += len;
  }
}

// Deterministic noise so the picture is the same on every run.
uint32_t seed = 0x5eed0d1eu;
// The seed is shared by every caller, so the grain and the knob spin marks depend on the order of
// drawing; one extra noise() call anywhere earlier changes everything after it.
double noise() {
  // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
  seed = seed * 1664525u + 1013904223u;
  // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1).
  return (seed >> 8) / double(1u << 24);
}

// Dark anodised face with a fine horizontal brush grain.
void face(cairo_t *cr) {
  cairo_pattern_t *g = cairo_pattern_create_linear(0, 0, 0, H);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.205, 0.212, 0.225);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.165, 0.170, 0.182);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.125, 0.129, 0.139);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  // Each row is covered by runs 40 to 440 px long, each tinted white or black with an alpha below
  // 0.035.
  for (int y = 0; y < H; ++y) {
    double x = 0;
    while (x < W) {
      double len = 40 + noise() * 400;
      double a = (noise() - 0.5) * 0.07;
      // A positive a lightens with white and a negative a darkens with black; its size is the
      // alpha.
      cairo_set_source_rgba(cr, a > 0 ? 1 : 0, a > 0 ? 1 : 0, a > 0 ? 1 : 0, std::fabs(a));
      cairo_rectangle(cr, x, y, len, 1);
      cairo_fill(cr);
      x += len;
    }
  }
  // Bevelled edges of the plate.
  rgb(cr, {255, 255, 255}, 0.16);
  cairo_rectangle(cr, 0, 0, W, 2);
  cairo_fill(cr);
  rgb(cr, {0, 0, 0}, 0.55);
  cairo_rectangle(cr, 0, H - 3, W, 3);
  cairo_fill(cr);
  rgb(cr, {0, 0, 0}, 0.35);
  cairo_rectangle(cr, 0, 0, 2, H);
  cairo_rectangle(cr, W - 2, 0, 2, H);
  cairo_fill(cr);
}

// Engraved line: a dark groove with a light lower lip.
void groove(cairo_t *cr, double x0, double y0, double x1, double y1) {
  cairo_set_line_width(cr, 1);
  rgb(cr, {0, 0, 0}, 0.6);
  // The half-pixel offset centres the 1 px line on a pixel row, so it stays sharp instead of
  // spreading over two rows.
  cairo_move_to(cr, x0, y0 + 0.5);
  cairo_line_to(cr, x1, y1 + 0.5);
  cairo_stroke(cr);
  rgb(cr, {255, 255, 255}, 0.09);
  // The light lip sits one pixel to the right of the groove and one below it.
  cairo_move_to(cr, x0 + 1, y0 + 1.5);
  cairo_line_to(cr, x1 + 1, y1 + 1.5);
  cairo_stroke(cr);
}

void screw(cairo_t *cr, double x, double y) {
  // Clears any leftover path, so the arc does not start with a line from a previous current point.
  cairo_new_path(cr);
  cairo_arc(cr, x + 1, y + 2, 12, 0, 2 * M_PI);
  rgb(cr, {0, 0, 0}, 0.5);
  cairo_fill(cr);
  cairo_arc(cr, x, y, 11.5, 0, 2 * M_PI);
  cairo_pattern_t *g = cairo_pattern_create_radial(x - 4, y - 5, 1, x, y, 12);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.93, 0.93, 0.94);
  cairo_pattern_add_color_stop_rgb(g, 0.55, 0.66, 0.67, 0.69);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.33, 0.34, 0.36);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  rgb(cr, {20, 20, 22});
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // save and restore undo the translate and rotate, so later drawing is unaffected.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, 0.35);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Each pass turns a further quarter turn, so the two strokes form a cross tilted by 0.35
  // radians.
  for (int i = 0; i < 2; ++i) {
    cairo_rotate(cr, M_PI / 2);
    rgb(cr, {30, 31, 34});
    cairo_set_line_width(cr, 3.2);
    cairo_move_to(cr, -7, 0);
    cairo_line_to(cr, 7, 0);
    cairo_stroke(cr);
    rgb(cr, {255, 255, 255}, 0.35);
    cairo_set_line_width(cr, 0.8);
    cairo_move_to(cr, -6.5, 1.8);
    cairo_line_to(cr, 6.5, 1.8);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// Ink colours of the plate printing: main, softer for minor marks, and the accent bars.
const Rgb PRINT{226, 228, 232};
const Rgb PRINT_SOFT{150, 155, 165};
const Rgb ACCENT{214, 160, 36};

// Printed scale around a knob: ticks and numbers between -150 and +150 degrees.
void knobScale(cairo_t *cr, double cx, double cy, double r, const std::vector<double> &angles,
               const std::vector<const char *> &labels, int minorPerStep) {
  // Angles are in degrees clockwise from straight up (x uses sin, y uses minus cos); labels needs
  // one entry per angle, and angles must not be empty.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Knobs with a radius over 50 get longer ticks and labels set further out; radius 64 gives ticks
  // from 70 to 79 and labels at 88.
  double tickIn = r + 6, tickOut = r + (r > 50 ? 15 : 14), numR = r + (r > 50 ? 24 : 22);
  for (size_t i = 0; i < angles.size(); ++i) {
    double a = angles[i] * M_PI / 180;
    rgb(cr, PRINT);
    cairo_set_line_width(cr, 2.2);
    cairo_move_to(cr, cx + tickIn * std::sin(a), cy - tickIn * std::cos(a));
    cairo_line_to(cr, cx + tickOut * std::sin(a), cy - tickOut * std::cos(a));
    cairo_stroke(cr);
    font(cr, r > 50 ? 14 : 13, true);
    cairo_text_extents_t e;
    cairo_text_extents(cr, labels[i], &e);
    double tx = cx + numR * std::sin(a), ty = cy - numR * std::cos(a);
    // Offsets by half the ink box and by the bearing, so the label's visible box is centred on the
    // point.
    cairo_move_to(cr, tx - e.width / 2 - e.x_bearing, ty - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, labels[i]);
    if (i + 1 < angles.size()) {
      // minorPerStep minor ticks split each gap evenly; with 30-degree gaps and one minor, each
      // minor sits 15 degrees past a major tick, reaching 55 % of the major length.
      double step = (angles[i + 1] - angles[i]) / (minorPerStep + 1);
      for (int m = 1; m <= minorPerStep; ++m) {
        double b = (angles[i] + m * step) * M_PI / 180;
        rgb(cr, PRINT_SOFT);
        cairo_set_line_width(cr, 1.2);
        double o = tickIn + (tickOut - tickIn) * 0.55;
        cairo_move_to(cr, cx + tickIn * std::sin(b), cy - tickIn * std::cos(b));
        cairo_line_to(cr, cx + o * std::sin(b), cy - o * std::cos(b));
        cairo_stroke(cr);
      }
    }
  }
  // Thin arc joining the ticks.
  rgb(cr, PRINT_SOFT, 0.8);
  cairo_set_line_width(cr, 1);
  cairo_new_path(cr);
  // Cairo angles start at three o'clock, so 90 degrees are subtracted to match the from-the-top
  // convention.
  cairo_arc(cr, cx, cy, tickIn, (angles.front() - 90) * M_PI / 180,
            (angles.back() - 90) * M_PI / 180);
  cairo_stroke(cr);
}

// Knob without pointer: a dark knurled skirt and a brushed aluminium cap.
void knob(cairo_t *cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  // The shadow is shifted 2 px right and 5 px down and is 2 px wider than the skirt.
  cairo_arc(cr, cx + 2, cy + 5, r + 2, 0, 2 * M_PI);
  rgb(cr, {0, 0, 0}, 0.5);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_pattern_t *g = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.22, 0.225, 0.24);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.05, 0.05, 0.055);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // Knurling on the skirt's rim.
  int teeth = int(r * 1.6);
  // The tooth count is about 1.6 per pixel of radius: radius 64 gives 102 teeth and radius 42
  // gives 67.
  for (int i = 0; i < teeth; ++i) {
    double a = 2 * M_PI * i / teeth;
    // Brightness peaks where a + 2.3 is a multiple of 2π, so alpha ranges from 0.04 to 0.14 around
    // the rim.
    double light = 0.5 + 0.5 * std::cos(a + 2.3);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04 + 0.10 * light);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, cx + (r - 6) * std::sin(a), cy - (r - 6) * std::cos(a));
    cairo_line_to(cr, cx + (r - 1) * std::sin(a), cy - (r - 1) * std::cos(a));
    cairo_stroke(cr);
  }
  cairo_arc(cr, cx, cy, r - 0.5, 0, 2 * M_PI);
  rgb(cr, {0, 0, 0});
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Step between skirt and cap.
  double cap = 0.64 * r;
  // The cap radius is 0.64 * r, about 41 px for the large knobs; a black ring 3 px wider marks the
  // step.
  cairo_arc(cr, cx, cy, cap + 3, 0, 2 * M_PI);
  rgb(cr, {0, 0, 0}, 0.6);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, cap, 0, 2 * M_PI);
  g = cairo_pattern_create_linear(cx - cap, cy - cap, cx + cap, cy + cap);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.86, 0.87, 0.89);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.70, 0.71, 0.73);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.50, 0.51, 0.53);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // Concentric spin marks of a machined cap.
  for (double rr = 3; rr < cap; rr += 1.6) {
    // Rings run every 1.6 px from 3 px out to the cap; each ring takes three noise() values, which
    // move the shared seed.
    cairo_arc(cr, cx, cy, rr, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, noise() > 0.5 ? 1 : 0, noise() > 0.5 ? 1 : 0, 1,
                          0.025 + 0.03 * noise());
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
  }
  cairo_arc(cr, cx, cy, cap, 0, 2 * M_PI);
  rgb(cr, {255, 255, 255}, 0.35);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// An unpressed push button: light grey plastic standing out of a dark well.
void button(cairo_t *cr, double cx, double cy, const char *label) {
  // The button is 64 by 38 px centred on (cx, cy); the dark well around it is 2 px larger on each
  // side.
  double w = 64, h = 38, x0 = cx - w / 2, y0 = cy - h / 2;
  roundRect(cr, x0 - 2, y0 - 2, w + 4, h + 4, 6);
  rgb(cr, {10, 10, 12});
  cairo_fill(cr);
  roundRect(cr, x0, y0, w, h, 5);
  cairo_pattern_t *g = cairo_pattern_create_linear(0, y0, 0, y0 + h);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.90, 0.91, 0.92);
  cairo_pattern_add_color_stop_rgb(g, 0.8, 0.74, 0.75, 0.77);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.52, 0.53, 0.55);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  roundRect(cr, x0 + 3, y0 + 2, w - 6, h - 9, 4);
  g = cairo_pattern_create_linear(0, y0, 0, y0 + h);
  cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.45);
  cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0.0);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  font(cr, 15, true);
  rgb(cr, {40, 42, 48});
  text(cr, cx, cy + 4, label);
}

// Maps a VU reading to a needle angle in degrees from straight up, growing with 10^(v/20). For
// example, -20 gives 10^-1 - 0.1 = 0, hence -42 degrees.
double vuAngle(double v) { return (std::pow(10.0, v / 20) - 0.1) * 84 / 1.3125375446227543 - 42; }

void meter(cairo_t *cr) {
  // The face window sits at (x, y) with size w by h. The needle pivot (px, py) lies below its
  // bottom edge at y + h = 286, so only the upper part of the arcs shows.
  const double x = 1170, y = 40, w = 370, h = 246, px = 1355, py = 330;
  // Bezel.
  roundRect(cr, x - 12, y - 12, w + 24, h + 24, 8);
  cairo_pattern_t *g = cairo_pattern_create_linear(0, y - 12, 0, y + h + 12);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.30, 0.31, 0.33);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.07, 0.07, 0.08);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  roundRect(cr, x - 3, y - 3, w + 6, h + 6, 4);
  rgb(cr, {8, 8, 9});
  cairo_fill(cr);
  // Cream face, warmer towards the bottom.
  cairo_rectangle(cr, x, y, w, h);
  g = cairo_pattern_create_radial(px, y + 40, 20, px, y + 120, 300);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.985, 0.955, 0.855);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.900, 0.850, 0.700);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);

  // Clips to the face, so ticks, numbers and arcs that reach past the window are cut off; the
  // restore at the end lifts the clip.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  const double arcR = 206, tickIn = 206, tickOut = 224, numR = 240;
  // Uses the same angle convention as knobScale, about the meter's pivot.
  auto at = [&](double deg, double rad, double &ox, double &oy) {
    double a = deg * M_PI / 180;
    ox = px + rad * std::sin(a);
    oy = py - rad * std::cos(a);
  };
  // Red band from 0 to +3.
  cairo_new_path(cr);
  // A forward arc at arcR + 4 and a backward arc at arcR + 14, then close: together they fill a
  // ring segment between those radii from 0 to +3.
  cairo_arc(cr, px, py, arcR + 4, (vuAngle(0) - 90) * M_PI / 180, (vuAngle(3) - 90) * M_PI / 180);
  cairo_arc_negative(cr, px, py, arcR + 14, (vuAngle(3) - 90) * M_PI / 180,
                     (vuAngle(0) - 90) * M_PI / 180);
  cairo_close_path(cr);
  rgb(cr, {196, 30, 28});
  cairo_fill(cr);
  // Main arc.
  rgb(cr, {25, 22, 20});
  cairo_set_line_width(cr, 1.6);
  cairo_new_path(cr);
  cairo_arc(cr, px, py, arcR, (vuAngle(-20) - 90) * M_PI / 180, (vuAngle(0) - 90) * M_PI / 180);
  cairo_stroke(cr);
  rgb(cr, {196, 30, 28});
  cairo_new_path(cr);
  cairo_arc(cr, px, py, arcR, (vuAngle(0) - 90) * M_PI / 180, (vuAngle(3) - 90) * M_PI / 180);
  cairo_stroke(cr);

  struct Mark {
    double v;
    const char *label;
  };
  // Labels give only the magnitude; the end signs and the red colour of positive marks show the
  // sign.
  const Mark MARKS[] = {{-20, "20"}, {-10, "10"}, {-7, "7"}, {-5, "5"}, {-3, "3"}, {-2, "2"},
                        {-1, "1"},   {0, "0"},    {1, "1"},  {2, "2"},  {3, "3"}};
  for (const Mark &m : MARKS) {
    double a = vuAngle(m.v), x0, y0, x1, y1;
    at(a, tickIn, x0, y0);
    at(a, tickOut, x1, y1);
    // The 0 mark itself is drawn dark; only marks above it are red.
    bool red = m.v > 0;
    rgb(cr, red ? Rgb{196, 30, 28} : Rgb{25, 22, 20});
    cairo_set_line_width(cr, 2.2);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    double tx, ty;
    at(a, numR, tx, ty);
    font(cr, m.v == 0 ? 17 : 14, true);
    cairo_text_extents_t e;
    cairo_text_extents(cr, m.label, &e);
    cairo_move_to(cr, tx - e.width / 2 - e.x_bearing, ty - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, m.label);
  }
  // Minor ticks.
  for (double v : {-15.0, -8.5, -6.0, -4.0, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5}) {
    // Minor ticks are 9 px long, against 18 px for the labelled marks.
    double a = vuAngle(v), x0, y0, x1, y1;
    at(a, tickIn, x0, y0);
    at(a, tickIn + 9, x1, y1);
    rgb(cr, v > 0 ? Rgb{196, 30, 28} : Rgb{25, 22, 20});
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
  }
  // Minus and plus signs at the ends of the scale.
  font(cr, 20, true);
  rgb(cr, {25, 22, 20});
  // U+2212 is a three-byte UTF-8 sequence, which text() keeps together as one glyph.
  text(cr, 1196, 84, "\u2212");
  rgb(cr, {196, 30, 28});
  text(cr, 1516, 84, "+");
  font(cr, 30, true);
  rgb(cr, {25, 22, 20});
  // "VU" is centred under the pivot with 3 px letter spacing.
  text(cr, px, 232, "VU", 0.5, 3);
  cairo_restore(cr);

  // Glass glare.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w * 0.55, y);
  cairo_curve_to(cr, x + w * 0.35, y + h * 0.3, x + w * 0.15, y + h * 0.45, x, y + h * 0.55);
  cairo_close_path(cr);
  g = cairo_pattern_create_linear(x, y, x + w * 0.3, y + h * 0.4);
  cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.22);
  cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0.0);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // Inner shadow along the top edge.
  g = cairo_pattern_create_linear(0, y, 0, y + 14);
  cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.45);
  cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.0);
  cairo_set_source(cr, g);
  cairo_rectangle(cr, x, y, w, 14);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_restore(cr);
}

void caption(cairo_t *cr, double x, double y, const char *s) {
  font(cr, 14, true);
  rgb(cr, PRINT);
  text(cr, x, y, s, 0.5, 2.2);
}

// labels must hold four entries; the buttons sit at y 82, 136, 190 and 244, under the title at 46.
void buttonColumn(cairo_t *cr, double cx, const char *title, const char *const *labels) {
  caption(cr, cx, 46, title);
  for (int k = 0; k < 4; ++k) button(cr, cx, 82 + 54 * k, labels[k]);
}

void draw(cairo_t *cr) {
  // Layers are painted in order, each over the last, and this order also fixes the noise sequence.
  face(cr);
  // Framing grooves around the control area and between the sections.
  groove(cr, 36, 16, W - 36, 16);
  groove(cr, 36, H - 18, W - 36, H - 18);
  groove(cr, 300, 30, 300, H - 30);
  groove(cr, 1130, 30, 1130, H - 30);
  groove(cr, 1580, 30, 1580, H - 30);
  groove(cr, 1700, 30, 1700, H - 30);
  for (double x : {24.0, W - 24.0})
    for (double y : {24.0, H - 24.0}) screw(cr, x, y);

  // Name block.
  font(cr, 34, true);
  rgb(cr, {236, 238, 242});
  text(cr, 62, 120, "ORVANE 76", 0, 2);
  rgb(cr, ACCENT);
  cairo_rectangle(cr, 64, 136, 200, 3);
  cairo_fill(cr);
  font(cr, 15, true);
  rgb(cr, PRINT);
  text(cr, 64, 166, "LIMITING AMPLIFIER", 0, 2.6);
  font(cr, 14, false);
  rgb(cr, PRINT);
  text(cr, 64, 206, "transistor-level model", 0, 0.4);
  text(cr, 64, 228, "FET gain reduction", 0, 0.4);
  text(cr, 64, 250, "class AB output", 0, 0.4);

  // Knobs and their scales.
  std::vector<double> tenA;
  std::vector<const char *> tenL = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  // Eleven positions from -150 to +150 degrees in 30-degree steps.
  for (int i = 0; i <= 10; ++i) tenA.push_back(i * 30.0 - 150);
  for (double cx : {420.0, 610.0}) {
    // The scale goes first, so the knob and its shadow paint over it.
    knobScale(cr, cx, 178, 64, tenA, tenL, 1);
    knob(cr, cx, 178, 64);
  }
  caption(cr, 420, 46, "INPUT");
  caption(cr, 610, 46, "OUTPUT");

  std::vector<double> atkA = {-150};
  std::vector<const char *> atkL = {"OFF", "1", "2", "3", "4", "5", "6", "7"};
  // OFF sits alone at -150; 1 to 7 follow at -120, -75, and on to +150 in 45-degree steps. The
  // first gap is therefore only 30 degrees, and no minor ticks are drawn.
  for (int i = 0; i < 7; ++i) atkA.push_back(i * 45.0 - 120);
  knobScale(cr, 790, 178, 42, atkA, atkL, 0);
  knob(cr, 790, 178, 42);
  std::vector<double> relA;
  std::vector<const char *> relL = {"1", "2", "3", "4", "5", "6", "7"};
  // Seven positions from -150 to +150 degrees in 50-degree steps.
  for (int i = 0; i < 7; ++i) relA.push_back(i * 50.0 - 150);
  knobScale(cr, 930, 178, 42, relA, relL, 1);
  knob(cr, 930, 178, 42);
  caption(cr, 790, 46, "ATTACK");
  caption(cr, 930, 46, "RELEASE");
  font(cr, 14, true);
  rgb(cr, PRINT);
  // Arrows under the attack and release scales, centred at x 860, between the knobs at 790 and
  // 930.
  text(cr, 860, 290, "SLOW  \u2190  \u2192  FAST", 0.5, 1.2);

  static const char *const RATIO[] = {"20", "12", "8", "4"};
  static const char *const METER[] = {"GR", "+8", "+4", "OFF"};
  // The columns sit between the section grooves: 1070 left of the groove at 1130, and 1640 between
  // 1580 and 1700.
  buttonColumn(cr, 1070, "RATIO", RATIO);
  buttonColumn(cr, 1640, "METER", METER);

  meter(cr);

  // Right-hand plate text.
  font(cr, 14, true);
  rgb(cr, PRINT);
  text(cr, 1722, 120, "SOLID STATE", 0, 2.0);
  text(cr, 1722, 142, "LIMITING AMPLIFIER", 0, 2.0);
  rgb(cr, ACCENT);
  cairo_rectangle(cr, 1724, 154, 150, 2);
  cairo_fill(cr);
  // A power lamp.
  cairo_new_path(cr);
  cairo_arc(cr, 1740, 250, 9, 0, 2 * M_PI);
  rgb(cr, {10, 10, 10});
  cairo_fill(cr);
  cairo_arc(cr, 1740, 250, 6.5, 0, 2 * M_PI);
  cairo_pattern_t *g = cairo_pattern_create_radial(1738, 248, 0.5, 1740, 250, 7);
  cairo_pattern_add_color_stop_rgb(g, 0, 1.0, 0.85, 0.6);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.95, 0.45, 0.12);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.55, 0.18, 0.05);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  font(cr, 14, true);
  rgb(cr, PRINT);
  text(cr, 1760, 255, "POWER", 0, 1.5);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
    return 2;
  }
  // RGB24 keeps 32 bits per pixel, with the top byte unused.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t *cr = cairo_create(s);
  cairo_font_options_t *fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
  draw(cr);
  cairo_destroy(cr);
  // Flushes so that pending drawing is in the pixel buffer before it is read directly.
  cairo_surface_flush(s);
  std::string out = argv[1];
  // Only names longer than four characters that end in .png go to PNG; anything else is written as
  // JPEG.
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
    bool ok = cairo_surface_write_to_png(s, argv[1]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok ? 0 : 1;
  }

  // RGB24 pixels are native-endian 32-bit words with red in bits 16 to 23, so on a little-endian
  // machine the bytes run blue, green, red, unused; the copy reorders them into packed RGB.
  const unsigned char *data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> rgbBytes(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned char *p = data + size_t(y) * stride + 4 * x;
      unsigned char *q = &rgbBytes[(size_t(y) * W + x) * 3];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  cairo_surface_destroy(s);
  // Writes three components per pixel at quality 92; a zero from stbi_write_jpg means failure.
  int ok = stbi_write_jpg(argv[1], W, H, 3, rgbBytes.data(), 92);
  return ok ? 0 : 1;
}
