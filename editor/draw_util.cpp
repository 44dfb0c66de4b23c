#include "draw_util.h"

#include <cmath>

namespace u76gui {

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
  cairo_move_to(cr, x - e.width * widthShare - e.x_bearing, y);
  cairo_show_text(cr, s);
}

void textLeft(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 0.0); }
void textCentre(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 0.5); }
void textRight(cairo_t *cr, double x, double y, const char *s) { textAt(cr, x, y, s, 1.0); }

void roundRect(cairo_t *cr, double x, double y, double w, double h, double r) {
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
