// Small cairo helpers shared by the panel and strip drawing.
#pragma once

#include <cairo.h>

namespace u76gui {

struct Rgb {
  int r, g, b;
};

// Text colours the strip's captions and softer labels share.
inline constexpr Rgb CAPTION{220, 222, 226};
inline constexpr Rgb SOFT{141, 145, 154};

void setRgb(cairo_t *cr, Rgb c, double alpha = 1.0);
void font(cairo_t *cr, double size, bool bold);
void textLeft(cairo_t *cr, double x, double y, const char *s);
void textCentre(cairo_t *cr, double x, double y, const char *s);
void textRight(cairo_t *cr, double x, double y, const char *s);
void roundRect(cairo_t *cr, double x, double y, double w, double h, double r);
void fillRect(cairo_t *cr, double x, double y, double w, double h, Rgb c);

}  // namespace u76gui
