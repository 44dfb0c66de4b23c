// The preset bar on the strip's header row: previous, name, next, and the
// menu of every factory preset that drops down from the name.
#include "draw_util.h"
#include "gui.h"
#include "layout.h"
#include "params/presets.h"

#include <cstdio>

namespace u76gui {

static const Rgb FACE{32, 34, 39};
static const Rgb EDGE{62, 65, 72};
static const Rgb AMBER{255, 211, 77};

// One 20-unit row per preset plus 8 units of padding, 4 above the rows and 4 below.
static const Box MENU{PRESET_NAME.x, PRESET_MENU_Y, PRESET_NAME.w, PRESET_ROW *preset::COUNT + 8};

// A window point in extension units.
static void extPoint(const Gui &g, double x, double y, double &bx, double &by) {
  // The extension area starts under the panel, at PANEL_H * s in window pixels. For example, at
  // width 1200, s = 0.6 and t = 1, so the point (100, 250) maps to (100, 58).
  double s = g.w / PANEL_W, t = g.w / EXT_W;
  bx = x / t;
  by = (y - PANEL_H * s) / t;
}

static int menuRow(double bx, double by) {
  if (!MENU.holds(bx, by)) return -1;
  // Truncation toward zero puts the top 4 units of padding on row 0. A point in the bottom padding
  // yields row COUNT, which becomes -1.
  int row = int((by - MENU.y - 4) / PRESET_ROW);
  return row >= 0 && row < preset::COUNT ? row : -1;
}

int Gui::shownPreset() const {
  double v[PARAM_COUNT];
  // Uses the live parameter values; callers treat a negative result as no matching preset.
  for (int i = 0; i < PARAM_COUNT; ++i) v[i] = param(i);
  return preset::matching(v);
}

void Gui::choosePreset(int index) {
  if (index < 0 || index >= preset::COUNT) return;
  // presetChosen is kept so the bar can name the last choice as changed once the values drift.
  presetChosen = index;
  loadPreset(index);
}

void Gui::stepPreset(int dir) {
  int at = shownPreset();
  // Steps from the preset the values match, else from the last one chosen. With neither, forward
  // goes to the first preset and back goes to the last.
  if (at < 0) at = presetChosen;
  if (at < 0) {
    choosePreset(dir > 0 ? 0 : preset::COUNT - 1);
    return;
  }
  // Adding COUNT keeps the index non-negative before the modulo: at 0 with dir -1 this gives COUNT
  // - 1.
  choosePreset((at + dir + preset::COUNT) % preset::COUNT);
}

// While the menu is open every press goes to it: a row loads its preset,
// anything else only closes the menu.
bool Gui::pressPresets(const XButtonEvent &e) {
  double bx, by;
  extPoint(*this, e.x, e.y, bx, by);
  if (presetMenu) {
    presetMenu = false;
    int row = menuRow(bx, by);
    if (e.button == Button1 && row >= 0) choosePreset(row);
    // The hover row is cleared so the next opening starts with no highlight.
    presetRow = -1;
    return true;
  }
  // Only the left button steps or opens the menu. Other presses return false so they go to other
  // controls.
  if (e.button != Button1) return false;
  if (PRESET_PREV.holds(bx, by)) {
    stepPreset(-1);
  } else if (PRESET_NEXT.holds(bx, by)) {
    stepPreset(+1);
  } else if (PRESET_NAME.holds(bx, by)) {
    presetMenu = true;
    presetRow = -1;
  } else {
    return false;
  }
  return true;
}

bool Gui::movePresets(const XMotionEvent &e, bool &redraw) {
  // Motion is consumed only while the menu is open, and it asks for a redraw only when the hovered
  // row changes.
  if (!presetMenu) return false;
  double bx, by;
  extPoint(*this, e.x, e.y, bx, by);
  int row = menuRow(bx, by);
  if (row != presetRow) redraw = true;
  presetRow = row;
  return true;
}

static void button(cairo_t *cr, const Box &b) {
  body(cr, b.x, b.y, b.w, b.h, FACE);
  roundRect(cr, b.x, b.y, b.w, b.h, 4);
  setRgb(cr, FACE);
  cairo_fill_preserve(cr);
  setRgb(cr, EDGE);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// A small triangle pointing left (dir -1), right (+1) or down (0) around (x, y).
static void arrow(cairo_t *cr, double x, double y, int dir) {
  cairo_new_path(cr);
  if (dir == 0) {
    cairo_move_to(cr, x - 5, y - 3);
    cairo_line_to(cr, x + 5, y - 3);
    cairo_line_to(cr, x, y + 3);
  } else {
    cairo_move_to(cr, x - 3 * dir, y - 5);
    cairo_line_to(cr, x - 3 * dir, y + 5);
    cairo_line_to(cr, x + 4 * dir, y);
  }
  cairo_close_path(cr);
  setRgb(cr, LABEL);
  cairo_fill(cr);
}

// Draws in extension units, translating below the panel and scaling by t, the same mapping that
// extPoint inverts. The name comes from the values passed in, not from param().
void Gui::drawPresets(cairo_t *cr, const double *v) {
  const int shown = preset::matching(v);
  double s = w / PANEL_W, t = w / EXT_W;
  cairo_save(cr);
  cairo_translate(cr, 0, PANEL_H * s);
  cairo_scale(cr, t, t);
  region(cr, "header", 0, 0, 1200, 30, {25, 27, 31});

  button(cr, PRESET_PREV);
  arrow(cr, PRESET_PREV.x + PRESET_PREV.w / 2, PRESET_PREV.y + PRESET_PREV.h / 2, -1);
  button(cr, PRESET_NEXT);
  arrow(cr, PRESET_NEXT.x + PRESET_NEXT.w / 2, PRESET_NEXT.y + PRESET_NEXT.h / 2, +1);
  button(cr, PRESET_NAME);
  arrow(cr, PRESET_NAME.x + PRESET_NAME.w - 12, PRESET_NAME.y + PRESET_NAME.h / 2, 0);

  // snprintf cuts names that do not fit the 96 bytes.
  char name[96];
  if (shown >= 0)
    std::snprintf(name, sizeof name, "%s", preset::ALL[shown].name);
  else if (presetChosen >= 0)
    std::snprintf(name, sizeof name, "%s (changed)", preset::ALL[presetChosen].name);
  else
    std::snprintf(name, sizeof name, "No preset");
  // Bold only while the values match a preset exactly.
  font(cr, 12, shown >= 0);
  setRgb(cr, CAPTION);
  textLeft(cr, PRESET_NAME.x + 10, PRESET_NAME.y + 14.5, name);

  if (presetMenu) {
    roundRect(cr, MENU.x, MENU.y, MENU.w, MENU.h, 4);
    setRgb(cr, {20, 22, 26});
    cairo_fill_preserve(cr);
    setRgb(cr, EDGE);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (int k = 0; k < preset::COUNT; ++k) {
      double y = MENU.y + 4 + PRESET_ROW * k;
      // Row k spans MENU.y + 4 + 20k to 20 units lower, matching menuRow. The hovered row gets a
      // band, and the preset that matches is set in bold.
      if (k == presetRow) {
        cairo_rectangle(cr, MENU.x + 2, y, MENU.w - 4, PRESET_ROW);
        setRgb(cr, {44, 40, 30});
        cairo_fill(cr);
      }
      font(cr, 12, k == shown);
      setRgb(cr, k == presetRow ? AMBER : CAPTION);
      textLeft(cr, MENU.x + 10, y + 14.5, preset::ALL[k].name);
    }
  }
  cairo_restore(cr);
}

}  // namespace u76gui
