// The embedded child window: creation in a real host window, sizing, mapping,
// the XEmbed declaration, and surviving a host that destroys its window.
#include "fixture.h"

#include <X11/Xatom.h>

namespace {

bool mapped(Display *d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

TEST_F(XTest, OpenShowResizeHideCloseRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    kmx::Guard guard;
    ASSERT_TRUE(gui.openWindow(editorDpy, hostWin, 1200, 704));
    ASSERT_NE(gui.win, 0u);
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

    Window old = gui.win;
    gui.closeWindow();
    XSync(editorDpy, False);
    EXPECT_EQ(gui.win, 0u);
    EXPECT_EQ(gui.surf, nullptr);
    EXPECT_FALSE(XGetWindowAttributes(editorDpy, old, &a));
  }
  EXPECT_NE(gui.panel, nullptr) << "the picture survives closing the window";
  EXPECT_EQ(cairo_image_surface_get_width(gui.panel), 2000);
  EXPECT_EQ(cairo_image_surface_get_height(gui.panel), 320);
}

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
  EXPECT_GT(kmx::reg().count.load(), before) << "errors were swallowed";
  EXPECT_EQ(pumpFrames(), -1) << "no drawing without a window";

  // A new host window brings the editor back.
  hostWin = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 1400, 900, 0, 0, 0);
  XSync(host, False);
  open(1200);
  EXPECT_NE(gui.win, 0u);
  send(Expose, 0, 0);
  EXPECT_EQ(pumpFrames(), 1);
}

TEST_F(XTest, OpeningWithoutDisplayFails) {
  EXPECT_FALSE(gui.openWindow(nullptr, 0, 1200, 704));
  EXPECT_EQ(gui.win, 0u);
}

}  // namespace
