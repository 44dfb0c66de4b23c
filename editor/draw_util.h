// Small cairo helpers shared by the panel and strip drawing.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace u76gui {

struct Rgb {
  int r, g, b;
};

// Text colours the strip's captions, values and labels share. Every label is
// at least as bright as a knob's value text, so it reads as well.
inline constexpr Rgb CAPTION{220, 222, 226};
inline constexpr Rgb VALUE{207, 209, 214};
inline constexpr Rgb LABEL = VALUE;

// What a frame put where, in window pixels, recorded while a Layout is set
// on the drawing thread: the layout tests read it.
struct Drawn {
  enum Kind { TEXT, BODY, LINE } kind;
  std::string text;
  double x0, y0, x1, y1;  // box; a LINE's end points
  double px;              // text size in pixels
  double baseline;        // a text's baseline
  Rgb colour;             // a text's colour, a body's face
  int region;             // index into Layout::regions
};
struct Region {
  std::string name;
  double x0, y0, x1, y1;
  Rgb back;
};
struct Layout {
  std::vector<Region> regions;
  std::vector<Drawn> items;
};
void recordLayout(Layout *log);
// Starts a region of the frame (box in user units) with its background colour.
void region(cairo_t *cr, const char *name, double x, double y, double w, double h, Rgb back);
// A control's body (box in user units) and its face colour.
void body(cairo_t *cr, double x, double y, double w, double h, Rgb face);
void line(cairo_t *cr, double x0, double y0, double x1, double y1);

void setRgb(cairo_t *cr, Rgb c, double alpha = 1.0);
void font(cairo_t *cr, double size, bool bold);
void textLeft(cairo_t *cr, double x, double y, const char *s);
void textCentre(cairo_t *cr, double x, double y, const char *s);
void textRight(cairo_t *cr, double x, double y, const char *s);
void roundRect(cairo_t *cr, double x, double y, double w, double h, double r);
void fillRect(cairo_t *cr, double x, double y, double w, double h, Rgb c);

}  // namespace u76gui
