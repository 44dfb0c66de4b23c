// The extension area: switches, strip knobs, gain-reduction meters and the graph.
#include "draw_util.h"
#include "gui.h"
#include "kmw.h"
#include "knob_law.h"
#include "layout.h"
#include "params/laws.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace u76gui {

// Draws the extension area under the panel, scaled by the window width over EXT_W and shifted down
// by the panel's scaled height. It holds a header with the status text, the lever switches, the
// strip knobs, the input-peak note, one or two rows of gain-reduction LEDs, and a graph of the
// gain-reduction history. Whether stage 2 is shown, and which knobs are dimmed, come from the
// STACK, HPF and ratio values in the array that drawTo filled. stripFraction and skText turn
// parameter values into a knob angle and a caption; the hover text and the pot mapping in the
// interaction code reuse them.
static const Rgb DIM{106, 106, 104};
static const Rgb RULE{42, 45, 51};
static const Rgb STAGE1{98, 160, 230};
static const Rgb STAGE2{232, 178, 60};
static const Rgb STRIP{25, 27, 31};
static const Rgb GRAPH{20, 22, 26};

// Share of a strip knob's 300 degree travel for its parameter value.
double stripFraction(int k, double v) {
  // Each case maps its parameter's range onto 0..1. Knob 0 spans 4..20, so 12 gives 0.5. Knob 4
  // gives 0 when off (below 0.5) and 0.1..1 for 1..7. Knob 8 spans -36..24 dB, so 0 dB gives 0.6.
  // Knobs 2 and 7 use their parameter's log law. Values outside a range are not clamped here.
  switch (k) {
    case 0: return (v - 4) / 16;
    case 2: return law::logShare(pid::HPF_FREQ, v);
    case 4: return v < 0.5 ? 0 : 0.1 + 0.9 * (v - 1) / 6;
    case 5: return (v - 1) / 6;
    case 7: return law::logShare(pid::INPUT_LEVEL, v);
    case 8: return (v + 36) / 60;
    default: return v / 10;
  }
}

void Gui::skText(int i, char *buf, size_t size) const {
  // The buffer is emptied before the index check, so an index outside 0..N_SK-1 yields an empty
  // string, not stale text.
  if (!buf || size == 0) return;
  buf[0] = 0;
  if (i < 0 || i >= N_SK) return;
  double v = param(SK_P[i]);
  switch (i) {
    case 0: std::snprintf(buf, size, "%.1f : 1", v); break;
    case 2: std::snprintf(buf, size, "%.0f Hz", v); break;
    case 4:
      if (v < 0.5)
        std::snprintf(buf, size, "OFF");
      else
        std::snprintf(buf, size, "%.1f", v);
      break;
    case 7: std::snprintf(buf, size, "%.0f mV \u00b7 %+.1f dBu", v, law::dbu(v)); break;
    case 8: std::snprintf(buf, size, "%+.1f dB", v); break;
    default: std::snprintf(buf, size, "%.1f", v); break;
  }
}

static void drawSwitches(cairo_t *cr, int r, const double *v) {
  static const char *const RATIO_NAMES[] = {"BUTTONS", "ALL", "VARIABLE"};
  static const char *const ONOFF[] = {"OFF", "ON"};
  // The ratio lever has three positions: any single-button ratio (0..3) shows BUTTONS, 4 shows ALL
  // and 5 shows VARIABLE.
  kmw::toggle(cr, 60, 98, r <= 3 ? 0 : r - 3, 3, "RATIO", RATIO_NAMES);
  kmw::toggle(cr, 470, 98, law::on(v[pid::HPF_ON]) ? 1 : 0, 2, "SC HPF", ONOFF);
  kmw::toggle(cr, 690, 98, law::on(v[pid::STACK]) ? 1 : 0, 2, "STACK", ONOFF);
  kmw::toggle(cr, 60, 238, law::taperIndex(v[pid::TAPER]), TAPER_COUNT, "POT TAPER", TAPER_LEVER);
  kmw::toggle(cr, OVER_X, LEVER_Y, law::oversamplingIndex(v[pid::OVERSAMPLING]), OVERSAMPLING_COUNT,
              "OVERSAMPLING", OVER_LEVER);
  kmw::toggle(cr, LINK_X, LEVER_Y, law::on(v[pid::STEREO_LINK]) ? 1 : 0, 2, "LINK", ONOFF);
}

static void drawStripKnob(cairo_t *cr, const Gui &g, int k, bool dimmed) {
  double x = SK_X[k], y = SK_Y[k];
  body(cr, x - 28, y - 28, 56, 56, {12, 12, 12});
  cairo_new_path(cr);
  cairo_arc(cr, x, y, 22, 0, 2 * M_PI);
  setRgb(cr, {12, 12, 12});
  cairo_fill_preserve(cr);
  setRgb(cr, {69, 71, 76});
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);

  // The pointer turns p*300 - 150 degrees, so a fraction of 0.5 points straight up and 0 and 1 sit
  // 150 degrees to either side.
  double p = stripFraction(k, g.param(SK_P[k]));
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, (p * 300 - 150) * M_PI / 180);
  setRgb(cr, {242, 242, 238});
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, 0, -6);
  cairo_line_to(cr, 0, -19);
  cairo_stroke(cr);
  cairo_restore(cr);

  if (g.dragKnob == ID_STRIP + k || g.hover == ID_STRIP + k) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 28, 0, 2 * M_PI);
    setRgb(cr, {255, 211, 77});
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
  }
  font(cr, 13, true);
  setRgb(cr, dimmed ? DIM : CAPTION);
  textCentre(cr, x, y + 42, SK_NAME[k]);
  char text[64];
  g.skText(k, text, sizeof text);
  font(cr, 12, false);
  setRgb(cr, dimmed ? DIM : VALUE);
  textCentre(cr, x, y + 61, text);
}

static void drawMeterRow(cairo_t *cr, double y0, double value, bool running, const char *name) {
  static const Rgb LIT[10] = {{242, 242, 242}, {242, 242, 242}, {242, 242, 242}, {242, 242, 242},
                              {242, 242, 242}, {242, 242, 242}, {255, 217, 138}, {255, 217, 138},
                              {255, 138, 106}, {255, 138, 106}};
  if (name) {
    font(cr, 12, false);
    setRgb(cr, LABEL);
    textLeft(cr, GR_X, y0 + 14, name);
  }
  body(cr, LED_X, y0, 292, 18, {42, 44, 49});
  for (int k = 0; k < 10; ++k) {
    // LED k lights from 2k+1 dB. So 7.5 dB lights the first four LEDs (1, 3, 5 and 7 dB), and 19
    // dB or more lights all ten. Nothing lights, and the value reads "-", while not running.
    bool lit = running && value >= 2 * k + 1;
    roundRect(cr, LED_X + 30 * k, y0, 22, 18, 3);
    setRgb(cr, lit ? LIT[k] : Rgb{42, 44, 49});
    cairo_fill(cr);
  }
  char text[32];
  if (running)
    std::snprintf(text, sizeof text, "%.1f dB", value);
  else
    std::snprintf(text, sizeof text, "-");
  font(cr, 12, false);
  setRgb(cr, VALUE);
  textLeft(cr, GR_VALUE_X, y0 + 14, text);
}

static void drawTrace(cairo_t *cr, const std::vector<double> &h, Rgb c) {
  size_t n = h.size();
  if (n < 2) return;
  cairo_new_path(cr);
  for (size_t i = 0; i < n; ++i) {
    double v = h[i];
    // Gain reduction of 0..30 dB maps onto y 34..170, clamped at both ends. The newest sample sits
    // at x 1182 and each older one 1124/239 units further left, so 240 samples fill the plot
    // width.
    double y = v <= 0 ? 34 : v >= 30 ? 170 : 34 + 136 * v / 30;
    cairo_line_to(cr, 1182 - double(n - 1 - i) * 1124 / 239, y);
  }
  setRgb(cr, c);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

// A trace's colour as a short bar, then its name in the caption colour.
static void legend(cairo_t *cr, double x, const char *name, Rgb c) {
  fillRect(cr, x, 16, 14, 3, c);
  setRgb(cr, CAPTION);
  textLeft(cr, x + 19, 22, name);
}

void Gui::drawGraph(cairo_t *cr, bool stack) {
  cairo_save(cr);
  cairo_translate(cr, 0, 312);
  // The graph sits 312 units below the strip's top, the same offset drawHover uses for its note in
  // the graph's title row.
  region(cr, "graph", 0, 0, 1200, 200, GRAPH);
  fillRect(cr, 0, 0, 1200, 200, GRAPH);
  body(cr, 58, 34, 1124, 137, GRAPH);
  font(cr, 13, true);
  setRgb(cr, {200, 204, 212});
  textLeft(cr, 58, 22, "GAIN REDUCTION  (last 4 s)");

  char text[32];
  font(cr, 12, false);
  // Grid rules run every 6 dB from 0 to 30, using the same y mapping as drawTrace. The time labels
  // are a quarter of the width apart, with "now" at the right.
  for (int d = 0; d <= 30; d += 6) {
    double y = 34 + 136.0 * d / 30;
    fillRect(cr, 58, y, 1124, 1, RULE);
    if (d == 0)
      std::snprintf(text, sizeof text, "0");
    else
      std::snprintf(text, sizeof text, "-%d", d);
    setRgb(cr, LABEL);
    textRight(cr, 50, y + 4, text);
  }
  for (int l = 0; l <= 4; ++l) {
    if (l == 0)
      std::snprintf(text, sizeof text, "now");
    else
      std::snprintf(text, sizeof text, "-%d s", l);
    textCentre(cr, 1182 - l * 1124 * 0.25, 194, text);
  }
  // Stage 2 is drawn before stage 1, so the stage 1 trace stays on top where they overlap.
  if (stack) drawTrace(cr, hist2, STAGE2);
  drawTrace(cr, hist1, STAGE1);
  if (stack) {
    font(cr, 12, true);
    legend(cr, 1012, "stage 1", STAGE1);
    legend(cr, 1094, "stage 2", STAGE2);
  }
  cairo_restore(cr);
}

void Gui::drawStrip(cairo_t *cr, const double *v) {
  // s scales the panel and t the strip; the strip begins below the panel's scaled height.
  double s = w / PANEL_W, t = w / EXT_W;
  cairo_save(cr);
  cairo_translate(cr, 0, PANEL_H * s);
  cairo_scale(cr, t, t);

  region(cr, "header", 0, 0, 1200, 30, STRIP);
  fillRect(cr, 0, 0, 1200, 312, STRIP);
  fillRect(cr, 0, 0, 1200, 1, RULE);
  font(cr, 13, true);
  setRgb(cr, LABEL);
  textLeft(cr, 16, 20, "EXTENSIONS");
  font(cr, 12, false);
  textLeft(cr, 200, 20, "PLUGIN VERSION 1.5");
  std::string status = statusText();
  textRight(cr, 1184, 20, status.c_str());

  region(cr, "strip", 0, 30, 1200, 282, STRIP);
  int r = ratio();
  drawSwitches(cr, r, v);

  bool stack = law::on(v[pid::STACK]);
  for (int k = 0; k < N_SK; ++k) {
    // The variable-ratio knob dims unless ratio index 5 is set. The HPF frequency knob dims while
    // the HPF is off. The stage 2 knobs 3..6 dim unless STACK is on.
    bool dimmed =
        (k == 0 && r != 5) || (k == 2 && !law::on(v[pid::HPF_ON])) || (k >= 3 && k <= 6 && !stack);
    drawStripKnob(cr, *this, k, dimmed);
  }

  char text[80];
  // The note names the click action that the interaction code handles: with a fixed reference a
  // click switches to the learned peak, otherwise it resets the peak. A peakDb below -900, such as
  // the initial -999, means no peak has been learned yet.
  if (law::fixedReference(v[pid::INPUT_REF]))
    std::snprintf(text, sizeof text, "at 0 dBFS (old) \u00b7 click: auto");
  else if (peakDb < -900)
    std::snprintf(text, sizeof text, "at your peak (not heard yet)");
  else
    std::snprintf(text, sizeof text, "at your peak (%.1f dBFS) \u00b7 reset", peakDb);
  font(cr, 12, false);
  setRgb(cr, LABEL);
  textCentre(cr, SK_X[7], PEAK_Y, text);
  // The clamp threshold is shown in dBFS, as 20 log10 of law::PLAUSIBLE_PEAK.
  if (inClamped) {
    std::snprintf(text, sizeof text, "input over %+.0f dBFS clamped",
                  20 * std::log10(law::PLAUSIBLE_PEAK));
    textCentre(cr, SK_X[7], CLAMP_Y, text);
  }

  font(cr, 13, true);
  setRgb(cr, CAPTION);
  textLeft(cr, GR_X, 192, "GAIN REDUCTION");
  // With STACK off, only one unnamed row is drawn, and the scale labels beneath it move up from y
  // 300 to 274.
  drawMeterRow(cr, 204, gr1, running, stack ? "stage 1" : nullptr);
  if (stack) drawMeterRow(cr, 234, gr2, running, "stage 2");
  font(cr, 12, false);
  setRgb(cr, LABEL);
  for (int n = 2; n <= 18; n += 4) {
    std::snprintf(text, sizeof text, "%d", n);
    // Label n sits at LED_X + 11 + 15n, which is the centre of LED n/2.
    textCentre(cr, LED_X + 11 + 15 * n, stack ? 300 : 274, text);
  }

  drawGraph(cr, stack);
  cairo_restore(cr);
}

}  // namespace u76gui
