// The embedded child window: creation in a real host window, sizing, mapping,
// the XEmbed declaration, and surviving a host that destroys its window.
#include "fixture.h"

#include <X11/Xatom.h>

#include <cmath>

namespace {

// IsViewable needs the window and all its ancestors mapped; a failed attribute query also counts
// as not mapped.
bool mapped(Display *d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Three full rounds check that closing leaves nothing behind that would stop the next open.
TEST_F(XTest, OpenShowResizeHideCloseRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    kmx::Guard guard;
    ASSERT_TRUE(gui.openWindow(editorDpy, hostWin, 1200, 704));
    ASSERT_NE(gui.win, 0u);
    // The checks query through the separate host connection, so the editor's requests must reach
    // the server first.
    XSync(editorDpy, False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(host, gui.win, &root, &parent, &children, &n));
    if (children) XFree(children);
    EXPECT_EQ(parent, hostWin);
    EXPECT_FALSE(mapped(host, gui.win)) << "opening does not map";

    gui.show();
    XSync(editorDpy, False);
    EXPECT_TRUE(mapped(host, gui.win));

    // resize must change both the X window and the editor's own width.
    gui.resize(1300, 763);
    XSync(editorDpy, False);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(host, gui.win, &a));
    EXPECT_EQ(a.width, 1300);
    EXPECT_EQ(a.height, 763);
    EXPECT_EQ(gui.w, 1300);

    gui.hide();
    XSync(editorDpy, False);
    EXPECT_FALSE(mapped(host, gui.win));

    // The id is kept so the server can be asked afterwards whether the window still exists.
    Window old = gui.win;
    gui.closeWindow();
    XSync(editorDpy, False);
    EXPECT_EQ(gui.win, 0u);
    EXPECT_EQ(gui.surf, nullptr);
    EXPECT_FALSE(XGetWindowAttributes(editorDpy, old, &a));
  }
  // The panel picture is kept across all three closes, at its fixed size.
  EXPECT_NE(gui.panel, nullptr) << "the picture survives closing the window";
  EXPECT_EQ(cairo_image_surface_get_width(gui.panel), 2000);
  EXPECT_EQ(cairo_image_surface_get_height(gui.panel), 320);
}

// Xlib returns 32-bit property data as an array of long, hence the cast below.
TEST_F(XTest, DeclaresItselfAnXEmbedClient) {
  open(1200);
  Atom info = XInternAtom(host, "_XEMBED_INFO", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  ASSERT_EQ(XGetWindowProperty(host, gui.win, info, 0, 2, False, AnyPropertyType, &type, &format,
                               &count, &after, &data),
            Success);
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(format, 32);
  const long *v = reinterpret_cast<const long *>(data);
  EXPECT_EQ(v[0], 0) << "protocol version";
  EXPECT_EQ(v[1], 1) << "mapped flag";
  XFree(data);
}

// Destroying the host window also destroys the editor's child window, so the following resize and
// pump run against a window the server no longer has.
TEST_F(XTest, SurvivesTheHostDestroyingItsWindow) {
  open(1200);
  XDestroyWindow(host, hostWin);
  XSync(host, False);
  hostWin = 0;
  int before = kmx::reg().count.load();
  {
    kmx::Guard guard;
    gui.resize(1300, 763);  // requests on a window that no longer exists
    gui.pump();
  }
  EXPECT_EQ(gui.win, 0u) << "DestroyNotify drops the window";
  EXPECT_EQ(gui.surf, nullptr);
  // The error count must grow, showing the X errors were received and did not end the process.
  EXPECT_GT(kmx::reg().count.load(), before) << "errors were swallowed";
  EXPECT_EQ(pumpFrames(), -1) << "no drawing without a window";

  // A new host window brings the editor back.
  hostWin = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 1400, 900, 0, 0, 0);
  XSync(host, False);
  // Reopening under a fresh host window must work as on first open, and one Expose must give
  // exactly one frame.
  open(1200);
  EXPECT_NE(gui.win, 0u);
  send(Expose, 0, 0);
  EXPECT_EQ(pumpFrames(), 1);
}

TEST_F(XTest, OpeningWithoutDisplayFails) {
  // A null display must fail without creating a window.
  EXPECT_FALSE(gui.openWindow(nullptr, 0, 1200, 704));
  EXPECT_EQ(gui.win, 0u);
}

// xftDpi reads the Xft.dpi value from the resource string. Null, empty, missing, non-numeric or
// negative values give 0. The key may follow other lines or leading spaces, but a longer name that
// ends in it (MyXft.dpi) does not count.
TEST(Scale, XftDpiFromTheResourceString) {
  struct Case {
    const char *resources;
    double dpi;
  };
  const Case CASES[] = {{nullptr, 0},
                        {"", 0},
                        {"Xft.dpi:\t192\n", 192},
                        {"Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
                        {"  Xft.dpi: 120", 120},
                        {"Xft.dpi:\t\n", 0},
                        {"Xft.dpi:\tlarge\n", 0},
                        {"Xft.dpi:\t-96\n", 0},
                        {"MyXft.dpi:\t192\n", 0}};
  for (const Case &c : CASES)
    EXPECT_EQ(u76gui::xftDpi(c.resources), c.dpi) << (c.resources ? c.resources : "(null)");
}

// Scale is dpi/96 in quarter steps (120 gives 1.25, 144 gives 1.5, 100 gives 1); values below 96,
// very large values, NaN and infinity give 1.
TEST(Scale, QuarterStepsFromNinetySixDpiUp) {
  struct Case {
    double dpi, scale;
  };
  const Case CASES[] = {{96, 1},  {100, 1}, {72, 1}, {0, 1},    {120, 1.25}, {144, 1.5},
                        {192, 2}, {288, 3}, {20, 1}, {5000, 1}, {NAN, 1},    {INFINITY, 1}};
  for (const Case &c : CASES) EXPECT_EQ(u76gui::scaleForDpi(c.dpi), c.scale) << c.dpi;
}

// The width is 1200 times the scale, kept between 700 and 2600: 3 gives 2600, 0.5 gives 700, and
// zero, negative or NaN scales give 1200.
TEST(Scale, DefaultWidthStaysWithinTheOfferedSizes) {
  struct Case {
    double scale;
    uint32_t width;
  };
  const Case CASES[] = {{1, 1200}, {1.5, 1800}, {2, 2400},   {3, 2600},    {0.5, 700},
                        {0, 1200}, {-2, 1200},  {NAN, 1200}, {1e300, 2600}};
  for (const Case &c : CASES) EXPECT_EQ(u76gui::defaultWidth(c.scale), c.width) << c.scale;
}

}  // namespace
