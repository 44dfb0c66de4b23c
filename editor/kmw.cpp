/*
 * Draws a lever toggle switch with Cairo. toggle paints an optional title, a dark body and
 * gradient housing, one lamp per position, a hex nut, the lever in its current slot, and last the
 * position names beside the lamps. Positions map onto three vertical slots 27 units apart (top,
 * centre, bottom), and a two-position switch uses only the top and bottom slots. The whole drawing
 * sits inside cairo_save/cairo_restore, so the caller's graphics state comes back unchanged.
 */
#include "kmw.h"

#include "draw_util.h"

#include <cmath>

namespace kmw {

using u76gui::Rgb;

static const Rgb TITLE{220, 222, 226};
static const Rgb ACTIVE{255, 217, 138};
static const Rgb IDLE_LAMP{80, 83, 90};
static const Rgb IDLE_NAME = u76gui::LABEL;

// A 38 by 72 rounded rectangle centred on (x, y), filled with a top-to-bottom dark gradient.
// fill_preserve keeps the path so the same outline can then be stroked.
static void housing(cairo_t *cr, double x, double y) {
  u76gui::roundRect(cr, x - 19, y - 36, 38, 72, 6);
  cairo_pattern_t *g = cairo_pattern_create_linear(0, y - 36, 0, y + 36);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.17, 0.18, 0.20);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.085, 0.095);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  u76gui::setRgb(cr, {62, 65, 72});
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
}

static void nut(cairo_t *cr, double x, double y) {
  // The path is cleared so the first cairo_line_to, made with no current point, acts as a move_to
  // at the first vertex.
  cairo_new_path(cr);
  for (int i = 0; i < 6; ++i) {
    // Vertices start at 30 degrees in steps of 60 on a radius of 13, so one vertex points straight
    // down (90 degrees) and the sides at left and right are vertical.
    double a = (30.0 + 60.0 * i) * M_PI / 180.0;
    cairo_line_to(cr, x + 13 * std::cos(a), y + 13 * std::sin(a));
  }
  cairo_close_path(cr);
  cairo_pattern_t *g = cairo_pattern_create_linear(x - 13, y - 13, x + 13, y + 13);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.9, 0.9, 0.91);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.62, 0.63, 0.65);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.38, 0.39, 0.41);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  u76gui::setRgb(cr, {43, 44, 48});
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The dark disc of radius 7.5 is the bore the lever comes out of, drawn over the nut's face.
  u76gui::setRgb(cr, {27, 28, 31});
  cairo_arc(cr, x, y, 7.5, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Builds a closed path through n points but does not fill it; callers set the source and fill.
static void polygon(cairo_t *cr, const double (*p)[2], int n) {
  cairo_new_path(cr);
  for (int i = 0; i < n; ++i) cairo_line_to(cr, p[i][0], p[i][1]);
  cairo_close_path(cr);
}

static void leverOut(cairo_t *cr, double x, double y, bool top) {
  // d flips the geometry: -1 draws the lever up, +1 down. The tip yt lies 31 units from the pivot,
  // e.g. y = 100 with top gives yt = 69.
  double d = top ? -1 : 1;
  double yt = y + 31 * d;
  // The translucent shadow is offset to the right and reaches 3 units past the tip; it is filled
  // first so the bat covers its inner part.
  const double shadow[4][2] = {{x - 2, y}, {x + 6, yt + 3}, {x + 12, yt + 3}, {x + 5, y}};
  polygon(cr, shadow, 4);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
  cairo_fill(cr);

  // The bat tapers from 7 units wide at the pivot to 11 at the tip.
  const double bat[4][2] = {{x - 3.5, y}, {x - 5.5, yt}, {x + 5.5, yt}, {x + 3.5, y}};
  polygon(cr, bat, 4);
  cairo_pattern_t *g = cairo_pattern_create_linear(x - 6, 0, x + 6, 0);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.5, 0.51, 0.53);
  cairo_pattern_add_color_stop_rgb(g, 0.45, 0.97, 0.97, 0.98);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.45, 0.46, 0.48);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);

  cairo_new_path(cr);
  cairo_arc(cr, x, yt, 7, 0, 2 * M_PI);
  // The highlight's focus moves with d: (x - 2, yt + 1) for an upward lever, (x - 2, yt - 3) for a
  // downward one.
  g = cairo_pattern_create_radial(x - 2, yt - 2 * d - 1, 1, x, yt, 7.5);
  cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(g, 0.6, 0.78, 0.79, 0.81);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.45, 0.46, 0.48);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// The centre position seen end-on: a shaded ball of radius 9 over the nut.
static void leverMiddle(cairo_t *cr, double x, double y) {
  cairo_new_path(cr);
  cairo_arc(cr, x, y, 9, 0, 2 * M_PI);
  cairo_pattern_t *g = cairo_pattern_create_radial(x - 3, y - 3, 1, x, y, 10);
  cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(g, 0.6, 0.75, 0.76, 0.78);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.42, 0.43, 0.45);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

void toggle(cairo_t *cr, double x, double y, int value, int count, const char *title,
            const char *const *names) {
  cairo_save(cr);
  if (title) {
    u76gui::font(cr, 14, true);
    u76gui::setRgb(cr, TITLE);
    u76gui::textCentre(cr, x, y - 48, title);
  }
  u76gui::body(cr, x - 19, y - 38, 38, 76, {27, 28, 31});
  housing(cr, x, y);
  // With three positions each position is its own slot; with two, position 1 maps to slot 2, so
  // the lever is only ever up or down. Lamp centres fall at y - 27 + 27 * slot, i.e. y - 27, y and
  // y + 27.
  auto slotOf = [count](int pos) { return count == 3 ? pos : pos * 2; };
  for (int pos = 0; pos < count; ++pos) {
    u76gui::setRgb(cr, pos == value ? ACTIVE : IDLE_LAMP);
    cairo_new_path(cr);
    cairo_arc(cr, x + 13, y - 27 + 27 * slotOf(pos), 2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  nut(cr, x, y);
  int slot = slotOf(value);
  // Slot 1 can only come from value 1 on a three-position switch.
  if (slot == 1)
    leverMiddle(cr, x, y);
  else
    leverOut(cr, x, y, slot == 0);
  for (int pos = 0; pos < count; ++pos) {
    bool on = pos == value;
    u76gui::font(cr, 12.5, on);
    u76gui::setRgb(cr, on ? ACTIVE : IDLE_NAME);
    // Each name's baseline sits 5 units below its lamp's centre. names needs at least count
    // entries.
    u76gui::textLeft(cr, x + 24, y - 22 + 27 * slotOf(pos), names[pos]);
  }
  cairo_restore(cr);
}

}  // namespace kmw
