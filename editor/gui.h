// The editor object: one embedded X11 child window drawn with cairo.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace u76gui {

// What the editor takes from the instance on each timer tick.
struct Meters {
  double inPeak = 0;       // learned input peak, linear full scale
  bool inClamped = false;  // input samples beyond law::PLAUSIBLE_PEAK were clamped
  double grMeter1 = 0;     // dB
  double grMeter2 = 0;     // dB
  double outLevel = 0;     // volts rms
  bool active = false;
  bool idle = false;
};

struct Gui {
  Display *dpy = nullptr;
  Window win = 0;
  Window parent = 0;
  cairo_surface_t *surf = nullptr;
  cairo_surface_t *panel = nullptr;
  int32_t w = 0, h = 0;
  std::function<double(int)> param;
  std::function<void(int, double)> setParam;
  std::function<std::string()> statusText;
  std::function<void(int, bool)> gesture;
  double peakDb = -999;
  bool inClamped = false;
  std::function<void()> resetPeak;
  std::function<void(int)> loadPreset;  // loads factory preset i
  double gr1 = 0, gr2 = 0;
  bool running = false;
  double needle = 0;
  std::vector<double> hist1, hist2;
  int32_t dragKnob = -1;
  double dragY0 = 0, dragPot0 = 0;
  int32_t hover = -1;
  bool hoverOn = false;
  double lastClickTime = 0;
  int32_t lastClickKnob = -2;
  cairo_surface_t *panelCache = nullptr;
  double panelScale = 0;
  std::string lastSig;
  int32_t presetChosen = -1;  // the preset last loaded from the editor
  bool presetMenu = false;
  int32_t presetRow = -1;  // menu row under the pointer

  Gui() = default;
  Gui(const Gui &) = delete;
  Gui &operator=(const Gui &) = delete;
  ~Gui();

  // Window life (call inside a kmx::Guard).
  bool openWindow(Display *display, Window hostWindow, int32_t width, int32_t height);
  void closeWindow();
  void resize(int32_t width, int32_t height);
  void show();
  void hide();
  void repaint();
  // Decodes the compiled-in panel picture into `panel`.
  bool loadPanel();

  // Drawing.
  void drawTo(cairo_t *cr);
  int ratio() const;
  void skText(int i, char *buf, size_t size) const;
  void hoverText(char *buf, size_t size) const;

  // Interaction.
  void pump();
  int hitKnob(double x, double y) const;
  int hitSwitch(double x, double y, int &half) const;
  double potOf(int id) const;
  void setKnob(int id, double pot);
  void moveSwitch(int index, int dir);
  std::string signature() const;

  // Presets: the one the values match, else -1; stepping (dir -1 previous,
  // +1 next, wrapping) and choosing load through `loadPreset`.
  int shownPreset() const;
  void stepPreset(int dir);
  void choosePreset(int index);

  // Timer tick: meters, running state, history and needle.
  void takeHistory(std::vector<double> &src1, std::vector<double> &src2);
  void tick(const Meters &m);

 private:
  void drawPanel(cairo_t *cr, const double *v);
  void drawStrip(cairo_t *cr, const double *v);
  void drawGraph(cairo_t *cr, bool stack);
  void drawHover(cairo_t *cr);
  void drawPresets(cairo_t *cr, const double *v);
  bool pressPresets(const XButtonEvent &e);
  bool movePresets(const XMotionEvent &e, bool &redraw);
  void press(const XButtonEvent &e, bool &redraw);
  void motion(const XMotionEvent &e, bool &redraw);
};

// Parameter id of a knob (0..3 on the panel, 60..68 in the strip).
int knobParam(int id);

// Double-click target pot position of a knob.
double resetPot(int id);

// Status line refresh: the CPU figure every fifteenth tick, anything else at once.
// `sidechain` is a note on what drives the detector (no longer than the idle
// note it gives way to), shown when not empty.
void updateStatus(std::string &status, std::string &key, int32_t &tick, double cpuLoad,
                  double sampleRate, bool idle, const char *sidechain = "");

// Window size for a proposed width, as offered to hosts.
void adjustSize(uint32_t &width, uint32_t &height);

// The editor's opening width at a scale factor (1 = the designed 1200
// pixels), within the sizes adjustSize offers.
uint32_t defaultWidth(double scale);
// The scale factor a display asks for: its Xft.dpi resource, else its
// screen's size in pixels per millimetre, over 96 dpi.
double displayScale(Display *d);
// The scale factor for a screen density; 1 for none or an implausible one.
double scaleForDpi(double dpi);
// The Xft.dpi value in an X resource string, or 0.
double xftDpi(const char *resources);

}  // namespace u76gui
