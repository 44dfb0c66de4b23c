// Mouse handling and the redraw decision.
#include "gui.h"
#include "knob_law.h"
#include "layout.h"
#include "params/laws.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace u76gui {

// Turns X input into parameter changes and decides when to repaint. pump drains the event queue
// and sends presses to press and pointer moves to motion. The hit tests map window pixels into
// panel units (w / PANEL_W) or into strip units (w / EXT_W, below the panel's scaled height),
// matching where the drawing code places things. Knobs move through a 0..10 pot position: potOf
// converts a parameter into it, setKnob converts back, and a drag adds to the pot position saved
// at the press. After the events, the frame is redrawn only if an event asked for it or
// signature() has changed since the last repaint.
int knobParam(int id) {
  // Ids 0..3 are the panel knobs and strip knobs use ID_STRIP + index; any other id has no
  // parameter and gives -1.
  if (id >= 0 && id < 4) return KPARAM[id];
  if (id >= ID_STRIP && id < ID_STRIP + N_SK) return SK_P[id - ID_STRIP];
  return -1;
}

double resetPot(int id) {
  switch (id) {
    // These are pot positions, not values. Attack's 5.5 is value 4 under setKnob's law, the HPF
    // and input knobs return to the positions of 100 Hz and 300, and output level's 6.0 is 0 dB.
    case 2: return 5.5;
    case ID_STRIP + 0: return 2.5;
    case ID_STRIP + 1: return 0;
    case ID_STRIP + 2: return 10 * law::logShare(pid::HPF_FREQ, 100);
    case ID_STRIP + 4: return 5.5;
    case ID_STRIP + 7: return 10 * law::logShare(pid::INPUT_LEVEL, 300);
    case ID_STRIP + 8: return 6.0;
    default: return 5.0;
  }
}

double Gui::potOf(int id) const {
  int p = knobParam(id);
  if (p < 0) return 0;
  double v = param(p);
  switch (id) {
    case 0:
    case 1: return v;
    // Attack maps off to 0 and 1..7 onto 1..10, so 4 gives 5.5. Release maps 1..7 onto 0..10.
    // Strip knobs take ten times their drawn fraction.
    case 2: return v < 0.5 ? 0 : (v - 1) * 9 / 6 + 1;
    case 3: return (v - 1) / 6 * 10;
    default: return stripFraction(id - ID_STRIP, v) * 10;
  }
}

static double tenths(double x) { return std::round(x * 10) / 10; }

void Gui::setKnob(int id, double pot) {
  int param = knobParam(id);
  if (param < 0) return;
  // The pot is clamped to 0..10 first, so wheel steps and drags past either end stop there.
  double P = std::clamp(pot, 0.0, 10.0);
  double p = P / 10;
  double v = 0;
  switch (id) {
    case 0:
    case 1: v = tenths(P); break;
    case 2:
      // Attack is off below pot 0.5, holds at 1 from 0.5 to 1, then rises in tenths to 7 at pot
      // 10. Pot 5.5 gives q = 0.5, which yields 4.
      if (P < 0.5) {
        v = 0;
      } else {
        double q = (P - 1) / 9;
        v = q <= 0 ? 1 : q >= 1 ? 7 : tenths(q * 6 + 1);
      }
      break;
    case 3: v = tenths(P * 6 / 10 + 1); break;
    case ID_STRIP + 0: v = tenths(p * 16 + 4); break;
    case ID_STRIP + 2: v = std::round(law::logValue(pid::HPF_FREQ, p)); break;
    // Stage 2 attack is off below 5 % of travel and 1 up to 10 %, matching stripFraction's 0.1
    // offset. For example, p = 0.55 gives 0.45 * 6 / 0.9 + 1 = 4.
    case ID_STRIP + 4:
      if (p < 0.05) {
        v = 0;
      } else {
        double r = p - 0.1;
        v = r <= 0 ? 1 : tenths(r * 6 / 0.9 + 1);
      }
      break;
    case ID_STRIP + 5: v = tenths(p * 6 + 1); break;
    case ID_STRIP + 7: v = std::round(law::logValue(pid::INPUT_LEVEL, p)); break;
    // Output level moves in half-dB steps over -36..24 dB.
    case ID_STRIP + 8: v = std::round((p * 60 - 36) * 2) * 0.5; break;
    default: v = std::round(p * 100) / 10; break;
  }
  setParam(param, v);
}

void Gui::moveSwitch(int index, int dir) {
  // dir < 0 moves a lever toward its first position, as does clicking its upper half or wheeling
  // up. For the ratio lever, variable goes back to all, and all goes to button index 0. A positive
  // step goes from all to variable, or from a button ratio to all; a negative step on a button
  // ratio keeps it.
  switch (index) {
    case 0: {
      long r = std::lround(param(pid::RATIO));
      double v;
      if (r == 5)
        v = dir < 0 ? 4 : dir > 0 ? 5 : 0;
      else if (r == 4)
        v = dir < 0 ? 0 : 5;
      else
        v = dir < 0 ? double(r) : dir > 1 ? 5 : 4;
      setParam(pid::RATIO, v);
      break;
    }
    case 1:
    case 2:
    case 5: {
      int p = index == 1 ? pid::HPF_ON : index == 2 ? pid::STACK : pid::STEREO_LINK;
      // A plain click (dir 0) flips the switch; a directed step sets it off or on.
      double v = dir < 0 ? 0 : dir > 0 ? 1 : (law::on(param(p)) ? 0 : 1);
      setParam(p, v);
      break;
    }
    case 3: {
      // Taper and oversampling step one position per move, and a plain click advances by one. The
      // result is clamped at the ends instead of wrapping.
      long n = std::lround(param(pid::TAPER)) + (dir == 0 ? 1 : dir);
      setParam(pid::TAPER, double(std::clamp(n, 0L, long(TAPER_COUNT - 1))));
      break;
    }
    case 4: {
      long n = law::oversamplingIndex(param(pid::OVERSAMPLING)) + (dir == 0 ? 1 : dir);
      setParam(pid::OVERSAMPLING, double(std::clamp(n, 0L, long(OVERSAMPLING_COUNT - 1))));
      break;
    }
    default: break;
  }
}

int Gui::hitKnob(double x, double y) const {
  double s = w / PANEL_W, t = w / EXT_W;
  double px = x / s, py = y / s;
  // Panel knobs are tested first, in panel units, with a radius 1.2 times the drawn one. Strip
  // knobs take a 30-unit radius in strip units.
  for (int k = 0; k < 4; ++k) {
    double dx = px - U76KNOB[k].x, dy = py - U76KNOB[k].y, r = 1.2 * U76KNOB[k].r;
    if (dx * dx + dy * dy <= r * r) return k;
  }
  double bx = x / t, by = (y - PANEL_H * s) / t;
  for (int k = 0; k < N_SK; ++k) {
    double dx = bx - SK_X[k], dy = by - SK_Y[k];
    if (dx * dx + dy * dy <= 30 * 30) return ID_STRIP + k;
  }
  return -1;
}

int Gui::hitSwitch(double x, double y, int &half) const {
  double s = w / PANEL_W, t = w / EXT_W;
  double bx = x / t, by = (y - PANEL_H * s) / t;
  // half reports which half of a lever was hit: 0 for the upper, 1 for the lower, and -1 when
  // nothing was hit.
  half = -1;
  int hit = -1;
  if (bx < 28) return -1;
  // The oversampling lever is tested before the left column's ratio and taper levers, which share
  // the x range up to 166.
  if (leverArea(OVER_X).holds(bx, by)) {
    half = by >= LEVER_Y;
    return 4;
  }
  if (bx <= 166) {
    if (by < 36) return -1;
    if (by <= 158) {
      hit = 0;
      half = by >= 98;
    } else if (by >= 176 && by <= 298) {
      hit = 3;
      half = by >= 238;
    }
    return hit;
  }
  if (leverArea(LINK_X).holds(bx, by)) {
    half = by >= LEVER_Y;
    return 5;
  }
  if (by < 36 || by > 158) return -1;
  if (bx >= 438 && bx <= 536) hit = 1;
  if (bx >= 658 && bx <= 756) hit = 2;
  if (hit >= 0) half = by >= 98;
  return hit;
}

// Panel button under a window point, 0..7, or -1.
static int hitButton(const Gui &g, double x, double y) {
  double s = g.w / PANEL_W;
  double px = x / s, py = y / s;
  // Buttons sit in two columns at x 1070 and 1640, with rows at 82..244. Each cell reaches 35
  // units to either side and 22 above and below. The left column gives 0..3 and the right gives
  // 4..7.
  int column = std::fabs(px - 1070) <= 35 ? 0 : std::fabs(px - 1640) <= 35 ? 1 : -1;
  if (column < 0) return -1;
  static const double ROWS[4] = {82, 136, 190, 244};
  for (int r = 0; r < 4; ++r)
    if (std::fabs(py - ROWS[r]) <= 22) return column * 4 + r;
  return -1;
}

static bool hitPeakLine(const Gui &g, double x, double y) {
  double s = g.w / PANEL_W, t = g.w / EXT_W;
  double bx = x / t, by = (y - PANEL_H * s) / t;
  // The band reaches 100 units either side of the input knob and runs from just above the peak
  // note to just below the clamp note.
  return std::fabs(bx - SK_X[7]) < 100 && by > PEAK_Y - 12 && by < CLAMP_Y + 4;
}

void Gui::press(const XButtonEvent &e, bool &redraw) {
  // The preset menu gets the click first, so an open menu covers the controls beneath it.
  if (pressPresets(e)) {
    redraw = true;
    return;
  }
  int half = -1;
  if (e.button == Button4 || e.button == Button5) {
    int k = hitKnob(e.x, e.y);
    if (k >= 0) {
      // Wheel up (Button4) adds 0.2 to the pot position and wheel down subtracts it; over a lever,
      // the wheel steps the lever instead.
      setKnob(k, potOf(k) + (e.button == Button4 ? 0.2 : -0.2));
    } else {
      int sw = hitSwitch(e.x, e.y, half);
      if (sw >= 0) moveSwitch(sw, e.button == Button4 ? -1 : 1);
    }
    redraw = true;
    return;
  }
  if (e.button != Button1) return;
  if (hitPeakLine(*this, e.x, e.y)) {
    if (law::fixedReference(param(pid::INPUT_REF)))
      setParam(pid::INPUT_REF, 0);
    else
      resetPeak();
    redraw = true;
    return;
  }
  int k = hitKnob(e.x, e.y);
  if (k >= 0) {
    // X event times are in milliseconds. A second click on the same knob within 0.35 s jumps to
    // its reset position instead of starting a drag. Only a drag opens a host gesture, which the
    // button release closes.
    double t = e.time / 1000.0;
    if (k == lastClickKnob && t - lastClickTime < 0.35) {
      setKnob(k, resetPot(k));
    } else {
      dragKnob = k;
      dragY0 = e.y;
      dragPot0 = potOf(k);
      gesture(knobParam(k), true);
    }
    hoverOn = true;
    lastClickTime = t;
    lastClickKnob = k;
    redraw = true;
    return;
  }
  int b = hitButton(*this, e.x, e.y);
  if (b >= 0) {
    // Button 0 selects ratio index 3 and button 3 selects index 0, the inverse of the lit test in
    // the panel drawing.
    if (b < 4)
      setParam(pid::RATIO, 3 - b);
    else
      setParam(pid::METER, b - 4);
    redraw = true;
    return;
  }
  int sw = hitSwitch(e.x, e.y, half);
  if (sw >= 0) {
    // Multi-position levers step toward the clicked half; the on/off switches flip on any click.
    if (sw == 0 || sw == 3 || sw == 4 || sw == 5)
      moveSwitch(sw, half == 0 ? -1 : 1);
    else
      moveSwitch(sw, 0);
    redraw = true;
  }
}

void Gui::motion(const XMotionEvent &e, bool &redraw) {
  if (dragKnob >= 0) {
    // Drag sensitivity is 0.04 pot units per panel unit and 0.05 per strip unit, converted to
    // window pixels. At panel scale 1, a 100-pixel drag upward adds 4 to the pot position.
    double k = dragKnob < 4 ? 0.04 / (w / PANEL_W) : 0.05 / (w / EXT_W);
    setKnob(dragKnob, (dragY0 - e.y) * k + dragPot0);
    redraw = true;
    return;
  }
  if (movePresets(e, redraw)) return;
  int id = hitKnob(e.x, e.y);
  if (id < 0) {
    // A button is only hovered where no knob is hit; a changed hover id asks for a redraw.
    int b = hitButton(*this, e.x, e.y);
    if (b >= 0) id = ID_BUTTON + b;
  }
  hoverOn = id != -1;
  if (id != hover) redraw = true;
  hover = id;
}

std::string Gui::signature() const {
  // Output is held to 1023 characters; once the buffer is full, later fields are dropped and the
  // string stays valid.
  char buf[1024];
  size_t used = 0;
  auto append = [&](const char *fmt, auto... args) {
    if (used >= 1023) return;
    int n = std::snprintf(buf + used, sizeof buf - used, fmt, args...);
    if (n > 0) used = std::min(used + size_t(n), size_t(1023));
  };
  // The fields cover what a frame draws from: parameters, meters, needle, history, hover and drag
  // state, width, preset menu and status text.
  for (int i = 0; i < PARAM_COUNT; ++i) append("%.4g|", param(i));
  append("%.1f|%d|%.1f|%.1f|%.2f|", peakDb, int(inClamped), gr1, gr2, needle);
  double sum = 0;
  for (double v : hist1) sum += v;
  // Stage 2 samples count three times, so an amount that moves from one history to the other still
  // changes the sum.
  for (double v : hist2) sum += 3 * v;
  append("%.1f|%zu|%d|%d|%d|%d|%d|%d|%d|%d", sum, hist1.size(), int(running), int(dragKnob),
         int(hover), int(hoverOn), int(w), int(presetChosen), int(presetMenu), int(presetRow));
  std::string status = statusText();
  append("%s", status.c_str());
  return std::string(buf, used);
}

void Gui::pump() {
  if (!dpy) return;
  bool redraw = false;
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    // Events that arrive after the window is gone are still drained but ignored.
    if (!win) continue;
    if (e.type == DestroyNotify) {
      if (e.xdestroywindow.window == win) {
        // The surface belongs to the destroyed window, so it is freed and win is cleared; later
        // pumps then skip repainting.
        if (surf) cairo_surface_destroy(surf);
        surf = nullptr;
        win = 0;
      }
      continue;
    }
    if (e.xany.window != win) continue;
    switch (e.type) {
      case ButtonPress: press(e.xbutton, redraw); break;
      case ButtonRelease:
        // Releasing the left button ends a drag and closes the host gesture opened at the press.
        if (e.xbutton.button == Button1 && dragKnob >= 0) {
          gesture(knobParam(dragKnob), false);
          dragKnob = -1;
          redraw = true;
        }
        break;
      case MotionNotify: motion(e.xmotion, redraw); break;
      case LeaveNotify: {
        bool wasHovered = hover != -1;
        hover = -1;
        // Leaving the window clears hover, but the hover note stays while a drag continues.
        if (dragKnob < 0) hoverOn = false;
        if (wasHovered) redraw = true;
        break;
      }
      case Expose: redraw = true; break;
      default: break;
    }
  }
  if (!win) return;
  std::string sig = signature();
  // Timer ticks that change no drawn value leave the signature equal, so no repaint happens.
  if (!redraw && sig == lastSig) return;
  lastSig = sig;
  if (surf) repaint();
}

}  // namespace u76gui
