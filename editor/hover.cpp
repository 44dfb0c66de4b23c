// One-line description of the dragged or hovered control, shown over the graph header.
#include "draw_util.h"
#include "gui.h"
#include "layout.h"
#include "params/laws.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace u76gui {

// Builds the one-line text for the control being dragged or, if none is, the one hovered, and
// draws it as a boxed note in the graph's title row. hoverText takes its id from dragKnob or
// hover: panel knobs 0..3, the eight panel buttons from ID_BUTTON, and the strip knobs from
// ID_STRIP. Each id indexes the text tables here, and strip knobs reuse skText for their values.
// An empty text means nothing is drawn, which is also the case while hoverOn is false.
static const char *const BUTTON_TEXT[8] = {"RATIO 20:1",
                                           "RATIO 12:1",
                                           "RATIO 8:1",
                                           "RATIO 4:1",
                                           "METER: gain reduction",
                                           "METER: output, 0 VU = +8 dBu",
                                           "METER: output, 0 VU = +4 dBu",
                                           "METER: off"};
static const char *const STRIP_TEXT[N_SK] = {
    "VAR RATIO: continuous 4:1 ... 20:1, tap slides along both ratio chains",
    "DRY: uncompressed input mixed in",
    "SIDECHAIN HPF",
    "THRU: input of stage 2",
    "ATTACK stage 2",
    "RELEASE stage 2",
    "OUTPUT stage 2",
    "INPUT LEVEL",
    "OUTPUT LEVEL (digital)"};

void Gui::hoverText(char *buf, size_t size) const {
  if (!buf || size == 0) return;
  buf[0] = 0;
  if (!hoverOn) return;
  int id = dragKnob >= 0 ? dragKnob : hover;
  if (id == 0 || id == 1) {
    double v = param(KPARAM[id]);
    int taper = law::taperIndex(param(pid::TAPER));
    // Share of the pot's rotation that the value stands for, in percent.
    double rotation = 100 * law::taper(v / 10, taper);
    std::snprintf(buf, size, "%s  %.1f  (pot %.0f %%, %s)", KNAME[id], v, rotation,
                  TAPER_HOVER[taper]);
  } else if (id == 2) {
    double v = param(pid::ATTACK);
    // At the attack knob's off position (below 0.5) the buffer stays empty, so no note is drawn
    // for it; values under 1 show as 1.
    if (v >= 0.5)
      std::snprintf(buf, size, "%s  %.1f  (%s)", KNAME[id], std::max(v, 1.0),
                    "1 slow ... 7 fast, about 0.8 ms ... 20 us");
  } else if (id == 3) {
    std::snprintf(buf, size, "%s  %.1f  (%s)", KNAME[id], std::max(param(pid::RELEASE), 1.0),
                  "1 slow ... 7 fast, about 1.1 s ... 50 ms");
  } else if (id >= ID_BUTTON && id < ID_BUTTON + 8) {
    int k = id - ID_BUTTON;
    const char *note = "";
    // Ratio index 4 or 5 overrides the single buttons, and the note for buttons 0..3 says so.
    if (k < 4 && ratio() == 4) note = "  (all buttons in)";
    if (k < 4 && ratio() == 5) note = "  (variable ratio active)";
    std::snprintf(buf, size, "%s%s", BUTTON_TEXT[k], note);
  } else if (id >= ID_STRIP && id < ID_STRIP + N_SK) {
    char value[64];
    skText(id - ID_STRIP, value, sizeof value);
    std::snprintf(buf, size, "%s  %s", STRIP_TEXT[id - ID_STRIP], value);
  }
}

// Shown in the graph's title row, between the title and the legend, so the
// exact value can be read while dragging.
void Gui::drawHover(cairo_t *cr) {
  char text[160];
  hoverText(text, sizeof text);
  if (!text[0]) return;
  double s = w / PANEL_W, t = w / EXT_W;
  cairo_save(cr);
  cairo_translate(cr, 0, PANEL_H * s);
  cairo_scale(cr, t, t);
  font(cr, 12, false);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // The box width follows the text's advance but stops at 700 units; the clip below cuts longer
  // text at the box edge.
  double x = 290, width = std::min(e.x_advance, 700.0);
  // The region is opened again here so the note's body and text are recorded under the graph
  // region.
  region(cr, "graph", 0, 312, 1200, 200, {20, 22, 26});
  body(cr, x - 8, 312 + 7, width + 16, 21, {44, 40, 30});
  roundRect(cr, x - 8, 312 + 7, width + 16, 21, 4);
  setRgb(cr, {44, 40, 30});
  cairo_fill_preserve(cr);
  setRgb(cr, {208, 154, 16});
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_rectangle(cr, x - 8, 312 + 7, width + 16, 21);
  cairo_clip(cr);
  setRgb(cr, {255, 211, 77});
  textLeft(cr, x, 312 + 22, text);
  cairo_restore(cr);
}

}  // namespace u76gui
