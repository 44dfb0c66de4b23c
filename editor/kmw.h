// Lever (toggle) switch drawing.
#pragma once

#include <cairo.h>

namespace kmw {

// Draws a lever switch with `count` positions (2 or 3) centred at (x, y);
// `value` is the active position, counted from the top. A null title draws none.
void toggle(cairo_t *cr, double x, double y, int value, int count, const char *title,
            const char *const *names);

}  // namespace kmw
