// The editor through the built plug-in's "clap.gui" and "clap.timer-support",
// embedded in real X windows of this test standing for the host.
#include <gtest/gtest.h>

#include "params/presets.h"
#include "tests/xpointer.h"
#include "tools/host/clachost.h"

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *PLUGIN_ID = "dev.orvane76.u76";

clh::Library &library() {
  // Loaded once on first use and shared by every test in this file.
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

int hostErrors = 0;
int hostHandler(Display *, XErrorEvent *) {
  ++hostErrors;
  return 0;
}

class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().ok()) << library().error();
    ASSERT_TRUE(inst.ok());
    gui = inst.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(inst.ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT), nullptr);
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr) << "no X display (run under Xvfb)";
    hostErrors = 0;
    // Every X error on the test's own connection is counted, so a test can check that the editor's
    // errors never reach it.
    savedHandler = XSetErrorHandler(hostHandler);
    hostWin = newHostWindow();
  }
  void TearDown() override {
    if (x) {
      XSetErrorHandler(savedHandler);
      XCloseDisplay(x);
    }
  }
  Window newHostWindow() {
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1400, 900, 0, 0, 0);
    XMapWindow(x, w);
    XSync(x, False);
    return w;
  }
  bool embed(Window w) {
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_X11;
    win.x11 = w;
    return gui->set_parent(p(), &win);
  }
  // The editor's child window inside the host window, or 0.
  Window child() {
    // The sync lets any reparenting the editor has done become visible before the tree is queried;
    // the first child is taken as the editor's window.
    XSync(x, False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, hostWin, &root, &parent, &children, &n)) return 0;
    Window c = n ? children[0] : 0;
    if (children) XFree(children);
    return c;
  }
  void send(Window w, int type, int px, int py, unsigned button, Time time) {
    sendPointer(x, w, type, px, py, button, time);
  }
  double value(clap_id id) {
    double v = -1;
    params->get_value(p(), id, &v);
    return v;
  }
  // Event types the host received on its parameter flushes so far.
  std::vector<uint16_t> flushedTypes() {
    // Pumping first delivers any parameter events still pending to the host's flush log.
    inst.pump();
    std::vector<uint16_t> t;
    for (size_t i = 0; i < inst.flushed.size(); ++i) t.push_back(inst.flushed.at(i).type);
    return t;
  }
  const clap_plugin_t *p() { return inst.plugin(); }

  clh::Instance inst{library(), PLUGIN_ID};
  const clap_plugin_gui_t *gui = nullptr;
  const clap_plugin_params_t *params = nullptr;
  Display *x = nullptr;
  Window hostWin = 0;
  XErrorHandler savedHandler = nullptr;
};

TEST_F(EmbedTest, CreateEmbedShowResizeHideDestroyRepeatedly) {
  // Three rounds on one instance: a timer is registered on create and removed on destroy, and the
  // 1300 by 763 size set in a round is still the size on the next create.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
    EXPECT_EQ(inst.host().timerCount(), 1);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p(), &w, &h));
    EXPECT_EQ(w, round == 0 ? 1200u : 1300u);
    EXPECT_EQ(h, round == 0 ? 704u : 763u);
    ASSERT_TRUE(embed(hostWin));
    Window c = child();
    ASSERT_NE(c, 0u);
    ASSERT_TRUE(gui->show(p()));
    inst.host().fireTimers();
    ASSERT_TRUE(gui->set_size(p(), 1300, 763));
    XSync(x, False);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x, c, &a));
    EXPECT_EQ(a.width, 1300);
    EXPECT_EQ(a.map_state, IsViewable);
    ASSERT_TRUE(gui->hide(p()));
    XSync(x, False);
    ASSERT_TRUE(XGetWindowAttributes(x, c, &a));
    EXPECT_EQ(a.map_state, IsUnmapped);
    inst.host().fireTimers();
    gui->destroy(p());
    EXPECT_EQ(inst.host().timerCount(), 0);
    EXPECT_EQ(child(), 0u) << "the child window is gone";
    // After destroy there is no window left, so show and hide fail.
    EXPECT_FALSE(gui->show(p()));
    EXPECT_FALSE(gui->hide(p()));
  }
  EXPECT_EQ(hostErrors, 0);
}

TEST_F(EmbedTest, RefusesOtherApisAndMissingDisplay) {
  // A floating window and a non-X11 API are refused.
  EXPECT_FALSE(gui->create(p(), CLAP_WINDOW_API_X11, true));
  EXPECT_FALSE(gui->create(p(), "cocoa", false));
  EXPECT_FALSE(embed(hostWin)) << "set_parent before create";
  std::string display = std::getenv("DISPLAY");
  // Without DISPLAY the editor cannot open a connection, so create fails and must not leave a
  // timer registered.
  unsetenv("DISPLAY");
  bool created = gui->create(p(), CLAP_WINDOW_API_X11, false);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_FALSE(created);
  EXPECT_EQ(inst.host().timerCount(), 0);
  EXPECT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false)) << "a later create tries again";
  gui->destroy(p());
}

TEST_F(EmbedTest, SizesKeepTheAspectRatio) {
  struct Case {
    uint32_t in, w, h;
  };
  // Widths are clamped to 700 to 2600 and the given height is ignored; height = width × 1173 /
  // 2000 rounded, e.g. 1200 × 0.5865 = 703.8 gives 704 and 2600 gives 1525.
  for (Case c : {Case{5000, 2600, 1525}, Case{100, 700, 411}, Case{701, 701, 411},
                 Case{700, 700, 411}, Case{1200, 1200, 704}}) {
    uint32_t w = c.in, h = 1;
    ASSERT_TRUE(gui->adjust_size(p(), &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  clap_gui_resize_hints_t hints{};
  ASSERT_TRUE(gui->get_resize_hints(p(), &hints));
  EXPECT_TRUE(hints.preserve_aspect_ratio);
  EXPECT_EQ(hints.aspect_ratio_width, 2000u);
  EXPECT_EQ(hints.aspect_ratio_height, 1173u);
  // set_size stores what it is given without correcting the aspect; the next create recomputes the
  // height: 1000 × 0.5865 = 586.5 gives 587.
  ASSERT_TRUE(gui->set_size(p(), 1000, 400));
  uint32_t w = 0, h = 0;
  gui->get_size(p(), &w, &h);
  EXPECT_EQ(h, 400u) << "stored unchanged";
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  gui->get_size(p(), &w, &h);
  EXPECT_EQ(h, 587u) << "create recomputes the height";
  gui->destroy(p());
}

TEST_F(EmbedTest, HostDestroyingItsWindowIsSurvived) {
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(embed(hostWin));
  ASSERT_TRUE(gui->show(p()));
  inst.host().fireTimers();
  // The host destroys the parent under the editor; the timer ticks, resizing, show and hide that
  // follow must all still succeed.
  XDestroyWindow(x, hostWin);
  XSync(x, False);
  for (int i = 0; i < 3; ++i) inst.host().fireTimers();
  ASSERT_TRUE(gui->set_size(p(), 1300, 763));
  ASSERT_TRUE(gui->show(p()));
  ASSERT_TRUE(gui->hide(p()));
  inst.host().fireTimers();

  // A request that fails with BadWindow; exactly one error reaching the host's handler shows that
  // none of the editor's errors leaked to it.
  XMapWindow(x, 0x3ffffff);  // the host's own error still reaches the host's handler
  XSync(x, False);
  EXPECT_EQ(hostErrors, 1);

  hostWin = newHostWindow();
  ASSERT_TRUE(embed(hostWin));
  EXPECT_NE(child(), 0u) << "a new parent brings the editor back";
  ASSERT_TRUE(gui->show(p()));
  inst.host().fireTimers();
  gui->destroy(p());
}

TEST_F(EmbedTest, DraggingInputSendsOneGesture) {
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(embed(hostWin));
  ASSERT_TRUE(gui->show(p()));
  inst.host().fireTimers();
  Window c = child();
  // These are px(420) and px(178) of the interaction tests, the INPUT knob at width 1200.
  int kx = 252, ky = 107;  // INPUT at width 1200
  send(c, ButtonPress, kx, ky, Button1, 1000);
  send(c, MotionNotify, kx, ky - 15, 0, 0);
  // Firing the timers between the motion and the release lets the editor handle the motion while
  // the button is still held.
  inst.host().fireTimers();
  send(c, ButtonRelease, kx, ky - 15, Button1, 1300);
  inst.host().fireTimers();
  EXPECT_DOUBLE_EQ(value(0), 3.0);
  // A single motion gives one value between the begin and end, and the drag from 2.0 up 15 pixels
  // lands on 3.0.
  std::vector<uint16_t> expected = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE,
                                    CLAP_EVENT_PARAM_GESTURE_END};
  EXPECT_EQ(flushedTypes(), expected);
  EXPECT_GT(inst.host().flushRequests(), 0);
  gui->destroy(p());
}

// The preset bar loads through the instance, which tells the host.
TEST_F(EmbedTest, NextPresetLoadsTheFirstPresetAndTellsTheHost) {
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(embed(hostWin));
  ASSERT_TRUE(gui->show(p()));
  inst.host().fireTimers();
  // The extension area starts 192 pixels down, as in the interaction tests' ex.
  const int nx = 771, ny = 192 + 16;  // the next button at width 1200
  send(child(), ButtonPress, nx, ny, Button1, 1000);
  send(child(), ButtonRelease, nx, ny, Button1, 1100);
  inst.host().fireTimers();
  double want[PARAM_COUNT];
  preset::values(0, want);
  // Every parameter must match preset 0, the host must have been asked to rescan values, and the
  // load must be reported by the preset's key.
  for (clap_id id = 0; id < PARAM_COUNT; ++id) EXPECT_EQ(value(id), want[id]) << id;
  EXPECT_GT(inst.host().valueRescans(), 0);
  EXPECT_EQ(inst.host().presetsLoaded(), std::vector<std::string>{preset::ALL[0].key});
  gui->destroy(p());
}

TEST_F(EmbedTest, DestroyDuringDragEndsTheGesture) {
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(embed(hostWin));
  ASSERT_TRUE(gui->show(p()));
  inst.host().fireTimers();
  // 366 is px(610), the OUTPUT knob.
  send(child(), ButtonPress, 366, 107, Button1, 1000);  // OUTPUT
  inst.host().fireTimers();
  gui->destroy(p());
  // A press with no motion opens a gesture without a value; destroying the editor must still close
  // it.
  std::vector<uint16_t> expected = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_GESTURE_END};
  EXPECT_EQ(flushedTypes(), expected);
}

// The host's scale factor sizes the window the editor opens at; sizes stay
// ones adjust_size offers, and a size the host set stays.
TEST_F(EmbedTest, HostScaleSizesTheOpeningWindow) {
  // Zero, negative and NaN scales are refused.
  for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(gui->set_scale(p(), bad)) << bad;
  struct Case {
    double scale;
    uint32_t w, h;
  };
  // The opening width is 1200 × scale clamped to 2600, with the height from the aspect ratio: 1.5
  // gives 1800 and 1800 × 0.5865 = 1055.7 gives 1056; 3 gives 3600 clamped to 2600.
  for (Case c :
       {Case{2, 2400, 1408}, Case{1.5, 1800, 1056}, Case{3, 2600, 1525}, Case{1, 1200, 704}}) {
    ASSERT_TRUE(gui->set_scale(p(), c.scale));
    ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p(), &w, &h));
    EXPECT_EQ(w, c.w) << c.scale;
    EXPECT_EQ(h, c.h) << c.scale;
    uint32_t aw = w, ah = 1;
    ASSERT_TRUE(gui->adjust_size(p(), &aw, &ah));
    EXPECT_EQ(aw, w) << "an offered size";
    EXPECT_EQ(ah, h);
    gui->destroy(p());
  }
  ASSERT_TRUE(gui->set_scale(p(), 2));
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_size(p(), 1000, 587));
  // Once the host has set a size, a later scale change must not resize the window.
  ASSERT_TRUE(gui->set_scale(p(), 1.5));
  uint32_t w = 0, h = 0;
  gui->get_size(p(), &w, &h);
  EXPECT_EQ(w, 1000u) << "the host's own size stays";
  EXPECT_EQ(h, 587u);
  gui->destroy(p());
}

// Sets the root window's resources for connections opened from now on.
void setResources(Display *x, const char *text) {
  // Xlib reads the root window's RESOURCE_MANAGER property when a connection opens, so only
  // connections opened after this call see the change.
  if (text)
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text), int(std::strlen(text)));
  else
    XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
  XSync(x, False);
}

// Without a scale from the host, the X server's Xft.dpi sizes the window.
TEST_F(EmbedTest, XftDpiSizesTheOpeningWindow) {
  // An Xft.dpi of 192 is read as scale 2, so the window opens at 2 × 1200.
  setResources(x, "Xcursor.size:\t24\nXft.dpi:\t192\n");
  bool created = gui->create(p(), CLAP_WINDOW_API_X11, false);
  // The property is removed right after create so that connections opened later by other tests do
  // not pick it up.
  setResources(x, nullptr);
  ASSERT_TRUE(created);
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(gui->get_size(p(), &w, &h));
  EXPECT_EQ(w, 2400u);
  EXPECT_EQ(h, 1408u);
  gui->destroy(p());
  ASSERT_TRUE(gui->set_scale(p(), 1.25));
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  gui->get_size(p(), &w, &h);
  // 1.25 × 1200 = 1500.
  EXPECT_EQ(w, 1500u) << "the host's scale comes first";
  gui->destroy(p());
}

// Without either, the screen's size: the suite's X server has 100 dpi
// (scale 1); the same test runs again on a 192 dpi server, which says so in
// U76_SCREEN_DPI.
TEST_F(EmbedTest, ScreenDensitySizesTheOpeningWindow) {
  const char *dpi = std::getenv("U76_SCREEN_DPI");
  // At 180 dpi or more the screen counts as scale 2 (2400); otherwise the width stays 1200.
  const uint32_t expected = dpi && std::atof(dpi) >= 180 ? 2400 : 1200;
  ASSERT_TRUE(gui->create(p(), CLAP_WINDOW_API_X11, false));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(gui->get_size(p(), &w, &h));
  EXPECT_EQ(w, expected);
  ASSERT_TRUE(embed(hostWin));
  ASSERT_TRUE(gui->show(p()));
  XSync(x, False);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x, child(), &a));
  // The width must hold for the real child window too, not just for get_size.
  EXPECT_EQ(uint32_t(a.width), expected) << "the window opens at that width";
  gui->destroy(p());
}

}  // namespace
