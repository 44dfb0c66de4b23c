/*
 * Owns the editor's X11 window and its Cairo surfaces. openWindow creates a child of the host
 * window (or of the root) with the parent's depth and visual, marks it as an XEmbed client and
 * wraps it in an Xlib surface. loadPanel decodes the built-in JPEG panel once into an RGB24 image.
 * repaint draws each frame in memory through drawTo and copies it to the window with one paint.
 * closeWindow frees the surface, panelCache and window, and runs before each reopen and in the
 * destructor; panel lasts until destruction.
 */
#include "gui.h"
#include "layout.h"

#include <X11/Xatom.h>
#include <cairo-xlib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" const unsigned char U76PANEL_JPG[];
extern "C" const unsigned long U76PANEL_JPG_SIZE;

namespace u76gui {

Gui::~Gui() {
  closeWindow();
  if (panel) cairo_surface_destroy(panel);
}

bool Gui::loadPanel() {
  int pw = 0, ph = 0, n = 0;
  // Three channels are requested whatever the file holds; n receives the file's own channel count.
  unsigned char *px = stbi_load_from_memory(U76PANEL_JPG, int(U76PANEL_JPG_SIZE), &pw, &ph, &n, 3);
  if (!px) return false;
  panel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
  // Cairo needs a flush before direct pixel access and mark_dirty after it.
  cairo_surface_flush(panel);
  unsigned char *dst = cairo_image_surface_get_data(panel);
  int stride = cairo_image_surface_get_stride(panel);
  // dst is null when the surface could not be created, and the copy is then skipped.
  if (dst) {
    for (int y = 0; y < ph; ++y) {
      const unsigned char *s = px + size_t(y) * pw * 3;
      unsigned char *d = dst + size_t(y) * stride;
      // Bytes go out as B, G, R, 255, which is how a little-endian machine lays out Cairo's 32-bit
      // RGB24 pixel.
      for (int x = 0; x < pw; ++x, s += 3, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
    }
  }
  cairo_surface_mark_dirty(panel);
  stbi_image_free(px);
  return true;
}

// Declares the window an XEmbed client that wants to be mapped, so hosts
// that follow the protocol show it.
static void declareXEmbed(Display *d, Window w) {
  Atom info = XInternAtom(d, "_XEMBED_INFO", False);
  // XEmbed info: protocol version 0 with the mapped flag set.
  long data[2] = {0, 1};
  XChangeProperty(d, w, info, info, 32, PropModeReplace, reinterpret_cast<unsigned char *>(data),
                  2);
}

bool Gui::openWindow(Display *display, Window hostWindow, int32_t width, int32_t height) {
  closeWindow();
  if (!display) return false;
  dpy = display;
  w = width;
  h = height;
  parent = hostWindow;
  // A zero host window makes a top-level window on the default screen's root.
  Window within = hostWindow ? hostWindow : RootWindow(dpy, DefaultScreen(dpy));
  XWindowAttributes pa;
  int depth = CopyFromParent;
  Visual *visual = CopyFromParent;
  Visual *drawVisual = DefaultVisual(dpy, DefaultScreen(dpy));
  // If the parent's attributes cannot be read, the window copies depth and visual from its parent
  // and Cairo draws with the default visual.
  if (XGetWindowAttributes(dpy, within, &pa)) {
    depth = pa.depth;
    visual = pa.visual;
    drawVisual = pa.visual;
  }
  XSetWindowAttributes a;
  std::memset(&a, 0, sizeof a);
  // No background pixmap, so the server paints nothing over the window before an expose is
  // repainted.
  a.background_pixmap = None;
  a.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                 ExposureMask | StructureNotifyMask;
  // Sizes are raised to at least 1, since X rejects zero-sized windows.
  win = XCreateWindow(dpy, within, 0, 0, unsigned(std::max(1, w)), unsigned(std::max(1, h)), 0,
                      depth, InputOutput, visual, CWBackPixmap | CWEventMask, &a);
  declareXEmbed(dpy, win);
  surf = cairo_xlib_surface_create(dpy, win, drawVisual, std::max(1, w), std::max(1, h));
  if (!panel) loadPanel();
  return true;
}

void Gui::closeWindow() {
  if (surf) cairo_surface_destroy(surf);
  surf = nullptr;
  if (panelCache) cairo_surface_destroy(panelCache);
  panelCache = nullptr;
  if (win && dpy) XDestroyWindow(dpy, win);
  win = 0;
}

void Gui::resize(int32_t width, int32_t height) {
  if (!win) return;
  // The size is recorded even when there is no surface, and only then is the window resized and
  // repainted.
  w = width;
  h = height;
  if (!surf) return;
  XResizeWindow(dpy, win, unsigned(std::max(1, w)), unsigned(std::max(1, h)));
  cairo_xlib_surface_set_size(surf, std::max(1, w), std::max(1, h));
  repaint();
}

void Gui::show() {
  // The window is mapped only when both the window and its surface exist.
  if (win && surf) {
    XMapWindow(dpy, win);
    XFlush(dpy);
  }
  if (surf) repaint();
}

void Gui::hide() {
  if (!win) return;
  XUnmapWindow(dpy, win);
  XFlush(dpy);
}

// The frame is composed in memory and copied to the window in one operation.
// Composing it on the X server instead (a group on the Xlib surface) leaks in
// cairo 1.16: text of one font and size drawn through several X connections,
// one per instance, keeps adding glyph records for as long as it is drawn.
void Gui::repaint() {
  if (!surf) return;
  cairo_surface_t *frame =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, w), std::max(1, h));
  cairo_t *fc = cairo_create(frame);
  drawTo(fc);
  cairo_destroy(fc);
  cairo_t *cr = cairo_create(surf);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  cairo_surface_flush(surf);
  XFlush(dpy);
}

// Width is clamped to 700..2600, and height is derived from it, ignoring its input: width 1200
// gives height 704.
void adjustSize(uint32_t &width, uint32_t &height) {
  if (width > 2600) width = 2600;
  if (width <= 700) width = 700;
  height = uint32_t(std::lround(width * ASPECT));
}

}  // namespace u76gui
