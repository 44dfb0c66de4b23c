#pragma once
// An editor bound to a stand-in instance: parameter values, the queue of
// value and gesture records, and counters for peak resets and frames.

// GoogleTest comes first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "editor/gui.h"
#include "editor/kmx.h"
#include "editor/layout.h"
#include "params/presets.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

struct Rec {
  int param;
  double value;
  int kind;  // 0 value, 1 gesture begin, 2 gesture end
  bool operator==(const Rec &o) const {
    return param == o.param && value == o.value && kind == o.kind;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Rec &r) {
  return os << "{" << r.param << ", " << r.value << ", " << r.kind << "}";
}

// Behaves like the plug-in's side of the editor callbacks.
struct FakeInstance {
  double values[PARAM_COUNT];
  int gestureParam = -1;
  std::vector<Rec> queue;
  int peakResets = 0;
  std::vector<int> presetLoads;
  int statusCalls = 0;
  std::string status = "CPU 3 % of one core \u00b7 48000 Hz";

  FakeInstance() {
    for (int i = 0; i < PARAM_COUNT; ++i) values[i] = PD[i].def;
  }

  void bind(u76gui::Gui &g) {
    g.param = [this](int i) { return values[i]; };
    g.setParam = [this](int i, double v) {
      v = std::max(std::min(v, PD[i].max), PD[i].min);
      if (v == values[i]) return;
      values[i] = v;
      if (gestureParam == i) {
        queue.push_back({i, v, 0});
      } else {
        queue.push_back({i, 0, 1});
        queue.push_back({i, v, 0});
        queue.push_back({i, 0, 2});
      }
    };
    g.statusText = [this] {
      ++statusCalls;
      return status;
    };
    g.gesture = [this](int i, bool begin) {
      if (begin) {
        if (gestureParam >= 0) queue.push_back({gestureParam, 0, 2});
        gestureParam = i;
        queue.push_back({i, 0, 1});
      } else if (i == gestureParam) {
        gestureParam = -1;
        queue.push_back({i, 0, 2});
      }
    };
    g.resetPeak = [this] { ++peakResets; };
    g.loadPreset = [this](int i) {
      presetLoads.push_back(i);
      preset::values(i, values);
    };
  }
};

// An X connection of the test's own, standing for the host, with a window to embed into.
class XTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr) << "no X display (run under Xvfb)";
    editorDpy = XOpenDisplay(nullptr);
    ASSERT_NE(editorDpy, nullptr);
    kmx::watch(editorDpy);
    hostWin = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 1400, 900, 0, 0, 0);
    XMapWindow(host, hostWin);
    XSync(host, False);
    inst.bind(gui);
  }

  void TearDown() override {
    {
      kmx::Guard guard;
      gui.closeWindow();
      if (editorDpy) XSync(editorDpy, False);
    }
    if (editorDpy) {
      kmx::unwatch(editorDpy);
      XCloseDisplay(editorDpy);
    }
    if (host) XCloseDisplay(host);
  }

  // Embeds the editor at the given width with the fixed aspect ratio.
  void open(int width) {
    kmx::Guard guard;
    ASSERT_TRUE(gui.openWindow(editorDpy, hostWin, width, int(width * u76gui::ASPECT + 0.5)));
    gui.show();
    XSync(editorDpy, False);
    gui.pump();
  }

  // Sends a pointer event to the editor's window the way the server would deliver it.
  void send(int type, int x, int y, unsigned button = 0, Time time = 0) {
    XEvent e{};
    e.type = type;
    e.xany.display = editorDpy;
    e.xany.window = gui.win;
    if (type == ButtonPress || type == ButtonRelease) {
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = button;
      e.xbutton.time = time;
      e.xbutton.same_screen = True;
    } else if (type == MotionNotify) {
      e.xmotion.x = x;
      e.xmotion.y = y;
      e.xmotion.time = time;
      e.xmotion.same_screen = True;
    } else if (type == LeaveNotify) {
      e.xcrossing.x = x;
      e.xcrossing.y = y;
    } else if (type == Expose) {
      e.xexpose.width = 10;
      e.xexpose.height = 10;
    }
    XSendEvent(editorDpy, gui.win, False, 0, &e);
    XSync(editorDpy, False);
  }

  // Pumps once and tells how many frames were drawn.
  int pumpFrames() {
    int before = inst.statusCalls;
    gui.pump();
    return inst.statusCalls - before - 1;  // one call builds the signature
  }

  FakeInstance inst;
  u76gui::Gui gui;
  Display *host = nullptr;
  Display *editorDpy = nullptr;
  Window hostWin = 0;
};
