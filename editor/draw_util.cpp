/*
 * Provides the cairo drawing helpers plus a per-thread layout log. While recordLayout has set a
 * Layout on the drawing thread, region, body, line and the text functions append their boxes in
 * device pixels, so tests can check what a frame put where. region opens a named area, and every
 * later item stores the index of the last region opened, or -1 if none was. With no Layout set,
 * the recording calls do nothing and the text functions only draw.
 */
#include "draw_util.h"

#include <algorithm>
#include <cmath>

namespace u76gui {

// The log is thread_local, so a log set on one thread does not capture drawing done on another.
static thread_local Layout *g_log = nullptr;

void recordLayout(Layout *log) { g_log = log; }

// Device box of a user-space box under the current transformation.
static void deviceBox(cairo_t *cr, double x, double y, double w, double h, double &x0, double &y0,
                      double &x1, double &y1) {
  // All four corners are transformed and their min and max taken, so a rotated or flipped
  // transformation still gives an axis-aligned device box.
  x0 = y0 = 1e300;
  x1 = y1 = -1e300;
  for (double cx : {x, x + w})
    for (double cy : {y, y + h}) {
      double dx = cx, dy = cy;
      cairo_user_to_device(cr, &dx, &dy);
      x0 = std::min(x0, dx);
      y0 = std::min(y0, dy);
      x1 = std::max(x1, dx);
      y1 = std::max(y1, dy);
    }
}

void region(cairo_t *cr, const char *name, double x, double y, double w, double h, Rgb back) {
  if (!g_log) return;
  Region r{name, 0, 0, 0, 0, back};
  deviceBox(cr, x, y, w, h, r.x0, r.y0, r.x1, r.y1);
  g_log->regions.push_back(r);
}

static void record(cairo_t *cr, Drawn::Kind kind, const char *text, double x, double y, double w,
                   double h, double px, Rgb colour) {
  // Requires g_log to be set; every caller checks it before calling.
  Drawn d{kind, text, 0, 0, 0, 0, px, 0, colour, int(g_log->regions.size()) - 1};
  deviceBox(cr, x, y, w, h, d.x0, d.y0, d.x1, d.y1);
  g_log->items.push_back(d);
}

void body(cairo_t *cr, double x, double y, double w, double h, Rgb face) {
  if (g_log) record(cr, Drawn::BODY, "", x, y, w, h, 0, face);
}

void line(cairo_t *cr, double x0, double y0, double x1, double y1) {
  if (!g_log) return;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  g_log->items.push_back(
      {Drawn::LINE, "", x0, y0, x1, y1, 0, 0, {}, int(g_log->regions.size()) - 1});
}

static void recordText(cairo_t *cr, double x, double y, const char *s,
                       const cairo_text_extents_t &e) {
  cairo_matrix_t fm;
  cairo_get_font_matrix(cr, &fm);
  // The font size in device pixels is the font matrix's vertical scale passed through the
  // user-to-device distance transform. The fabs below keeps it positive under a flipped y axis.
  double px = fm.yy, zero = 0;
  cairo_user_to_device_distance(cr, &zero, &px);
  double r = 0, g = 0, b = 0, a = 1;
  // If the source is not a solid colour, this call fails and the opaque black defaults are
  // recorded.
  cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a);
  Rgb colour{int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255))};
  record(cr, Drawn::TEXT, s, x + e.x_bearing, y + e.y_bearing, e.width, e.height, std::fabs(px),
         colour);
  double bx = x, by = y;
  cairo_user_to_device(cr, &bx, &by);
  // record has just appended this text's item, so back() is the item that receives the baseline.
  g_log->items.back().baseline = by;
}

void setRgb(cairo_t *cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void font(cairo_t *cr, double size, bool bold) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

static void textAt(cairo_t *cr, double x, double y, const char *s, double widthShare) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  // A widthShare of 0, 0.5 or 1 aligns the ink box's left edge, centre or right edge to x.
  // Subtracting x_bearing converts from the ink edge to the pen origin. For example, 40-unit-wide
  // ink centred at x 100 with zero bearing starts drawing at 80.
  double x0 = x - e.width * widthShare - e.x_bearing;
  cairo_move_to(cr, x0, y);
  cairo_show_text(cr, s);
  if (g_log) recordText(cr, x0, y, s, e);
}

void textLeft(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 0.0); }
void textCentre(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 0.5); }
void textRight(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 1.0); }

void roundRect(cairo_t *cr, double x, double y, double w, double h, double r) {
  // new_sub_path keeps the rectangle from joining a path already under construction. The four
  // quarter arcs run clockwise from the top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fillRect(cairo_t *cr, double x, double y, double w, double h, Rgb c) {
  setRgb(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

}  // namespace u76gui
