/*
 * Takes a picture of a plug-in's CLAP editor through X11. XServer::open uses the display in
 * DISPLAY, or forks a private Xvfb, reads its display number from a pipe and exports it in DISPLAY
 * before XOpenDisplay; the destructor closes the connection and stops and reaps that server.
 * writeScreenshot creates the editor, embeds it in an override-redirect window of the editor's
 * reported size, then fires host timers and pumps the instance for DRAW_TICKS rounds. It reads the
 * window back with XGetImage, removes the editor and window, converts the image to a cairo RGB24
 * surface and hands it to writePng.
 */
#include "tools/render/screenshot.h"

#include "tools/render/png.h"

#include <clap/ext/gui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace render {

namespace {

// 15 ticks of 33 ms give the editor about half a second of timer callbacks and pumping to draw.
constexpr int DRAW_TICKS = 15;  // timer ticks of 33 ms before the picture is taken

// Reads the display number Xvfb writes to `fd` once it accepts connections.
std::string readDisplayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // poll waits at most 100 ms, so the 10 s deadline is rechecked; a timeout or interrupted poll
    // just loops.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // End of file, as when Xvfb exits before writing, ends the wait with an empty result.
    if (read(fd, &c, 1) != 1) break;
    // The digits before the newline are the number, e.g. "1\n" gives "1".
    if (c == '\n') return number;
    number += c;
  }
  return "";
}

// Counts the trailing zero bits of a channel mask, e.g. 0xff00 gives 8; a zero mask gives 0.
int shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Converts an X image to a cairo image surface (any true-colour depth).
cairo_surface_t *toSurface(XImage *img) {
  // RGB24 keeps each pixel in a 32-bit word with red in bits 16 to 23, green in 8 to 15, blue in 0
  // to 7.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img->width, img->height);
  // Flushed before the pixel data is written directly.
  cairo_surface_flush(s);
  unsigned char *data = cairo_image_surface_get_data(s);
  // Rows are addressed by stride, which can exceed width times 4.
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
  for (int y = 0; y < img->height; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(data + y * stride);
    for (int x = 0; x < img->width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const unsigned long m = masks[c];
        const unsigned long max = m >> shift(m);
        // Scales each channel from its own bit width to 0..255: a mask 0xf800 has shift 11 and max
        // 31, so 31 gives 255 and 16 gives 131.
        const uint32_t v = max ? uint32_t(((px & m) >> shift(m)) * 255 / max) : 0;
        // c = 0 (red) goes to bit 16, green to 8, blue to 0.
        out |= v << (16 - 8 * c);
      }
      row[x] = out;
    }
  }
  // Tells cairo the data changed outside its drawing calls.
  cairo_surface_mark_dirty(s);
  return s;
}

// Discards events until the MapNotify for w or 2 s pass; a timeout returns just the same.
void waitForMap(Display *d, Window w) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  XEvent ev;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.window == w) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

XServer::~XServer() {
  if (display_) XCloseDisplay(display_);
  // Only a server this object started is stopped; the pid stays -1 when DISPLAY was used.
  if (xvfbPid_ > 0) {
    kill(xvfbPid_, SIGTERM);
    waitpid(xvfbPid_, nullptr, 0);
  }
}

// -displayfd lets Xvfb pick a free display and write its number to the pipe when it accepts
// connections.
std::string XServer::startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return "cannot start Xvfb";
  const pid_t pid = fork();
  if (pid < 0) return "cannot start Xvfb";
  if (pid == 0) {
    close(fds[0]);
    // Xvfb's own output goes to /dev/null instead of the tool's streams.
    const int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    // The write end is passed by its descriptor number; pipe() does not set close-on-exec, so it
    // survives execlp.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1536x24", "-nolisten",
           "tcp", static_cast<char *>(nullptr));
    // Reached only when exec fails; the parent then reads end of file.
    _exit(127);
  }
  // The parent closes its write end, else a dead Xvfb would never produce end of file and the read
  // would wait the full 10 s.
  close(fds[1]);
  // Recorded before the wait so the destructor stops the server even when no number arrives.
  xvfbPid_ = pid;
  const std::string number = readDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty())
    return "--screenshot needs an X display: DISPLAY is unset and Xvfb did not start";
  // XOpenDisplay(nullptr) in open() then connects to it, e.g. ":1".
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return "";
}

std::string XServer::open() {
  const char *env = std::getenv("DISPLAY");
  // An unset or empty DISPLAY starts Xvfb.
  if (!env || !*env) {
    std::string err = startXvfb();
    if (!err.empty()) return err;
  }
  display_ = XOpenDisplay(nullptr);
  if (!display_)
    return std::string("--screenshot: cannot open X display ") + std::getenv("DISPLAY");
  return "";
}

std::string writeScreenshot(clh::Instance &inst, XServer &x, const std::string &path) {
  auto gui = inst.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (!gui || !gui->is_api_supported(inst.plugin(), CLAP_WINDOW_API_X11, false))
    return "--screenshot: the plug-in has no embeddable X11 editor";
  if (!gui->create(inst.plugin(), CLAP_WINDOW_API_X11, false))
    return "--screenshot: the plug-in could not create its editor";
  uint32_t w = 0, h = 0;
  // Zero sizes and sizes above 8192 are refused; the created editor is destroyed first.
  if (!gui->get_size(inst.plugin(), &w, &h) || w == 0 || h == 0 || w > 8192 || h > 8192) {
    gui->destroy(inst.plugin());
    return "--screenshot: the editor reported no usable size";
  }
  Display *d = x.display();
  // Override-redirect: on a desktop, no window manager moves, decorates or
  // covers the window while it is read back.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  // Selects the MapNotify that waitForMap looks for.
  attrs.event_mask = StructureNotifyMask;
  const Window parent =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapWindow(d, parent);
  waitForMap(d, parent);
  clap_window_t win{};
  win.api = CLAP_WINDOW_API_X11;
  win.x11 = parent;
  std::string err;
  // show is tried only when set_parent succeeded.
  if (!gui->set_parent(inst.plugin(), &win) || !gui->show(inst.plugin()))
    err = "--screenshot: the editor could not be embedded";
  for (int i = 0; err.empty() && i < DRAW_TICKS; ++i) {
    inst.host().fireTimers();
    inst.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  // Waits until the server has handled all requests before the read-back.
  XSync(d, False);
  XImage *img = err.empty() ? XGetImage(d, parent, 0, 0, w, h, AllPlanes, ZPixmap) : nullptr;
  if (err.empty() && !img) err = "--screenshot: cannot read the editor window";
  // Cleanup runs on every path after create, whether or not an error is set.
  gui->hide(inst.plugin());
  gui->destroy(inst.plugin());
  XDestroyWindow(d, parent);
  XSync(d, False);
  // A null image always comes with an error text.
  if (!img) return err;
  cairo_surface_t *surface = toSurface(img);
  XDestroyImage(img);
  const std::string written = writePng(surface, path);
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace render
