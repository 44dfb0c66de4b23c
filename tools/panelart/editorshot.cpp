// Renders the editor of the built plug-in to a PNG: the plug-in is loaded
// through clap_entry by our own host, plays a few seconds of a plucked test
// signal so the meters and the graph move, and the embedded window is read
// back from the X server. Needs a display (run under scripts/xvfb-run.sh).
//
// usage: u76editorshot PLUGIN.clap OUTPUT.png [WIDTH] [param=value ...]
#include "tools/host/clachost.h"

#include <clap/ext/gui.h>
#include <clap/ext/params.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A plucked note every half second, decaying, with a little second harmonic.
double pluck(uint64_t n, double rate) {
  double t = std::fmod(n / rate, 0.5);
  double env = std::exp(-t * 6.0);
  double ph = 2 * M_PI * 110.0 * (n / rate);
  return 0.7 * env * (std::sin(ph) + 0.3 * std::sin(2 * ph));
}

bool writeWindow(Display *d, Window w, int width, int height, const char *path) {
  XImage *img = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!img) return false;
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char *data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      uint32_t *out = reinterpret_cast<uint32_t *>(data + y * stride) + x;
      *out = uint32_t(px & 0xffffff);
    }
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  XDestroyImage(img);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PLUGIN.clap OUTPUT.png [WIDTH] [param=value ...]\n", argv[0]);
    return 2;
  }
  uint32_t width = argc > 3 ? uint32_t(std::atoi(argv[3])) : 1200, height = 0;
  clh::Library lib(argv[1]);
  if (!lib.ok()) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    return 1;
  }
  const clap_plugin_factory_t *f = lib.factory();
  const clap_plugin_descriptor_t *desc = f ? f->get_plugin_descriptor(f, 0) : nullptr;
  if (!desc) return 1;
  clh::Instance inst(lib, desc->id);
  auto gui = inst.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
  Display *d = XOpenDisplay(nullptr);
  if (!inst.ok() || !gui || !d) {
    std::fprintf(stderr, "no plug-in editor or no display\n");
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    int id = 0;
    double v = 0;
    if (std::sscanf(argv[i], "%d=%lf", &id, &v) != 2) continue;
    clh::InputEvents in;
    clh::OutputEvents out;
    in.paramValue(clap_id(id), v);
    inst.flush(in, out);
  }
  const double rate = 48000;
  const uint32_t frames = 400;  // 1/120 s
  inst.activate(rate, 1, frames);
  inst.startProcessing();

  gui->adjust_size(inst.plugin(), &width, &height);
  gui->set_size(inst.plugin(), width, height);
  gui->create(inst.plugin(), CLAP_WINDOW_API_X11, false);
  Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
  XMapWindow(d, host);
  XSync(d, False);
  clap_window_t win{};
  win.api = CLAP_WINDOW_API_X11;
  win.x11 = host;
  gui->set_parent(inst.plugin(), &win);
  gui->show(inst.plugin());

  clh::Block b(2, 2, frames);
  uint64_t n = 0;
  for (int block = 0; block < 120 * 4; ++block) {
    for (uint32_t i = 0; i < frames; ++i, ++n) {
      double s = pluck(n, rate);
      b.in.set(0, i, s);
      b.in.set(1, i, s);
    }
    inst.process(b);
    inst.pump();
    if (block % 4 == 0) inst.host().fireTimers();
  }
  inst.host().fireTimers();
  XSync(d, False);

  Window root, parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(d, host, &root, &parent, &children, &count);
  bool ok = count > 0 && writeWindow(d, children[0], int(width), int(height), argv[2]);
  if (children) XFree(children);
  gui->destroy(inst.plugin());
  inst.stopProcessing();
  inst.deactivate();
  XCloseDisplay(d);
  return ok ? 0 : 1;
}
