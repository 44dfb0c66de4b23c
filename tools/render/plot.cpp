/*
 * Renders level statistics as a 1200 by 720 PNG with two stacked panels on one time axis: input
 * and output RMS level in dBFS on top, gain reduction below. writePlot derives each panel's range
 * from the data, builds an Axis for it, draws grid and labels with frame() and the data with
 * curve(); smoothedDb and gainReduction turn per-window mean squares into plotted points. The
 * finished Cairo surface goes to writePng, which writes it through a temporary file.
 */
#include "tools/render/plot.h"

#include "tools/render/png.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 720;
constexpr double LEFT = 80, RIGHT = 30, TOP = 50, GAP = 60, BOTTOM = 60;
// Odd so the average centres on its point: 5 covers the point and two windows each side.
constexpr int SMOOTHING = 5;  // windows averaged for each point

// Maps seconds and values to pixels; v0 maps to the top edge and v1 to the bottom, so the level
// panel passes its high value as v0 and the reduction panel passes 0, making reduction grow
// downwards.
struct Axis {
  double x0, y0, w, h;  // plot area
  double t1;            // seconds at the right edge
  double v0, v1;        // values at the top and bottom edge
  double x(double t) const { return x0 + w * t / t1; }
  double y(double v) const { return y0 + h * (v - v0) / (v1 - v0); }
};

// Rounds span over wanted up to 1, 2, 5 or 10 times a power of ten: a span of 37 s with 10 wanted
// gives raw 3.7, magnitude 1 and a step of 5.
double niceStep(double span, int wanted) {
  const double raw = span / wanted;
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

// alignX is the share of the text's advance placed left of x: 0 left-aligns, 0.5 centres, 1
// right-aligns; y is the baseline.
void text(cairo_t *cr, double x, double y, const std::string &s, double alignX, double size = 13) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.x_advance * alignX, y);
  cairo_show_text(cr, s.c_str());
}

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void frame(cairo_t *cr, const Axis &a, const std::string &yLabel, double vStep) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, a.x0, a.y0, a.w, a.h);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  const double tStep = niceStep(a.t1, 10);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  // The 1e-9 slack keeps the last grid line when repeated addition lands just above t1.
  for (double t = 0; t <= a.t1 + 1e-9; t += tStep) {
    // Rounding to a whole pixel and adding 0.5 puts one-pixel lines on pixel centres so they stay
    // sharp.
    cairo_move_to(cr, std::round(a.x(t)) + 0.5, a.y0);
    cairo_line_to(cr, std::round(a.x(t)) + 0.5, a.y0 + a.h);
  }
  const double lo = std::min(a.v0, a.v1), hi = std::max(a.v0, a.v1);
  // Horizontal lines start at the first multiple of vStep inside the range, whichever of v0 and v1
  // is the larger.
  for (double v = std::ceil(lo / vStep) * vStep; v <= hi + 1e-9; v += vStep) {
    cairo_move_to(cr, a.x0, std::round(a.y(v)) + 0.5);
    cairo_line_to(cr, a.x0 + a.w, std::round(a.y(v)) + 0.5);
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_rectangle(cr, a.x0 + 0.5, a.y0 + 0.5, a.w, a.h);
  cairo_stroke(cr);
  for (double t = 0; t <= a.t1 + 1e-9; t += tStep)
    text(cr, a.x(t), a.y0 + a.h + 16, fmt(tStep < 1 ? "%.1f" : "%.0f", t), 0.5, 11);
  for (double v = std::ceil(lo / vStep) * vStep; v <= hi + 1e-9; v += vStep)
    text(cr, a.x0 - 6, a.y(v) + 4, fmt("%.0f", v), 1, 11);
  cairo_save(cr);
  cairo_translate(cr, a.x0 - 45, a.y0 + a.h / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, yLabel, 0.5);
  cairo_restore(cr);
  text(cr, a.x0 + a.w / 2, a.y0 + a.h + 34, "time (s)", 0.5);
}

// Draws one curve; points that are not numbers break the line.
void curve(cairo_t *cr, const Axis &a, const std::vector<double> &v, double secondsPerPoint) {
  bool open = false;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) {
      open = false;
      continue;
    }
    // Values outside the panel are clamped to its edge rather than drawn beyond it.
    const double y = a.y(std::clamp(v[i], std::min(a.v0, a.v1), std::max(a.v0, a.v1)));
    // Each point sits in the middle of its window: point i covers windows i to i+1.
    const double x = a.x((double(i) + 0.5) * secondsPerPoint);
    if (open)
      cairo_line_to(cr, x, y);
    else
      cairo_move_to(cr, x, y);
    open = true;
  }
  cairo_stroke(cr);
}

std::vector<double> smoothedDb(const Levels &l) {
  const size_t n = l.meanSquare.size();
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    // The average takes up to two windows each side, fewer at the ends: at i = 0 it covers windows
    // 0 to 2.
    const size_t a = i >= SMOOTHING / 2 ? i - SMOOTHING / 2 : 0;
    const size_t b = std::min(n, i + SMOOTHING / 2 + 1);
    double s = 0;
    for (size_t k = a; k < b; ++k) s += l.meanSquare[k];
    // The floor of 1e-30 keeps the logarithm finite for silence, giving -300 dB, which curve()
    // clamps to the panel's bottom.
    out[i] = 10 * std::log10(std::max(s / double(b - a), 1e-30));
  }
  return out;
}

void legend(cairo_t *cr, double x, double y, double r, double g, double b, const std::string &s) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, x, y - 4);
  cairo_line_to(cr, x + 24, y - 4);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, x + 30, y, s, 0);
}

}  // namespace

std::string writePlot(const std::string &path, const RenderStats &stats, int rate,
                      const std::string &title) {
  // One plotted point per level window: a 2400-frame window at 48000 Hz gives 0.05 s a point.
  const double secondsPerPoint = double(stats.in.window) / rate;
  // At least one window long, so the time axis never has zero width.
  const double seconds = std::max(secondsPerPoint, stats.in.meanSquare.size() * secondsPerPoint);
  const std::vector<double> inDb = smoothedDb(stats.in), outDb = smoothedDb(stats.out);
  std::vector<double> gr;
  // Without a measured small-signal gain the reduction panel stays empty.
  if (stats.gainKnown) gr = gainReduction(stats.in, stats.out, stats.smallSignalGainDb, SMOOTHING);
  // The reduction axis spans at least 6 dB, grows to the largest finite value rounded up to a
  // multiple of 3 dB, and stops at 60 dB: a maximum of 10.2 dB gives 12.
  double grMax = 6;
  for (double v : gr)
    if (std::isfinite(v)) grMax = std::max(grMax, v);
  grMax = std::min(60.0, std::ceil(grMax / 3) * 3);
  // The level panel's top is the larger peak rounded up to a 6 dB step but never below 0 dBFS; its
  // bottom is fixed at -72.
  const double top =
      std::max(0.0, std::ceil(std::max(stats.in.peakDb(), stats.out.peakDb()) / 6) * 6);

  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.94);
  cairo_paint(cr);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, LEFT, 28, title, 0, 16);

  // The panels share the height left after the margins and the gap: (720 - 50 - 60 - 60) / 2 = 275
  // pixels each.
  const double areaH = (HEIGHT - TOP - GAP - BOTTOM) / 2;
  const Axis levels{LEFT, TOP, WIDTH - LEFT - RIGHT, areaH, seconds, top, -72};
  frame(cr, levels, "level, RMS over 50 ms (dBFS)", 12);
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0.25, 0.45, 0.8);
  curve(cr, levels, inDb, secondsPerPoint);
  cairo_set_source_rgb(cr, 0.9, 0.45, 0.1);
  curve(cr, levels, outDb, secondsPerPoint);
  legend(cr, LEFT + 10, TOP + 18, 0.25, 0.45, 0.8, "input");
  legend(cr, LEFT + 110, TOP + 18, 0.9, 0.45, 0.1, "output");

  const Axis reduction{LEFT, TOP + areaH + GAP, WIDTH - LEFT - RIGHT, areaH, seconds, 0, grMax};
  frame(cr, reduction, "gain reduction (dB)", niceStep(grMax, 6));
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0.75, 0.1, 0.15);
  curve(cr, reduction, gr, secondsPerPoint);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, LEFT, reduction.y0 - 8,
       stats.gainKnown
           ? "derived from the levels: small-signal gain (" +
                 fmt("%+.1f", stats.smallSignalGainDb) +
                 " dB, 1 kHz tone) minus output level over input level; both stages together"
           : "not measurable: the plug-in's output was silent for a test tone",
       0, 12);

  // The context is destroyed and the surface flushed before encoding, so all drawing has reached
  // the pixels.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const std::string written = writePng(surface, path);
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace render
