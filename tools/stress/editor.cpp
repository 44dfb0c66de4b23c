/*
 * Gives each lane one host window on an X display and, on a random schedule driven by step,
 * creates the plug-in's editor inside it and later hides and destroys it. Open flags and due times
 * are kept per index, so the lane list passed to step and closeAll must line up with the count
 * given to the constructor. Without a display the constructor and step do nothing, and the flags
 * stay false.
 */
#include "tools/stress/editor.h"

#include <clap/ext/gui.h>

#include <X11/Xlib.h>

namespace stress {

namespace {

const clap_plugin_gui_t *guiOf(Lane &lane) {
  return lane.rig().ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
}

}  // namespace

Editors::Editors(size_t lanes, Faults &faults)
    : faults_(faults), parents_(lanes, 0), open_(lanes, false), due_(lanes, 0) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  for (size_t i = 0; i < lanes; ++i) {
    // One parent window per lane, shifted 40 pixels per index so that the windows do not lie
    // exactly on top of each other.
    parents_[i] = XCreateSimpleWindow(display_, DefaultRootWindow(display_), int(i) * 40, 0, 1200,
                                      704, 0, 0, 0);
    XMapWindow(display_, parents_[i]);
  }
  // Flushes the window creation to the server before any editor is given one of these windows as
  // its parent.
  XSync(display_, False);
}

Editors::~Editors() {
  if (!display_) return;
  for (unsigned long w : parents_) XDestroyWindow(display_, w);
  XCloseDisplay(display_);
}

bool Editors::open(Lane &lane, size_t i) {
  const clap_plugin_gui_t *gui = guiOf(lane);
  const clap_plugin_t *p = lane.rig().plugin();
  // The editor is embedded (not floating) with the X11 API; without a gui extension, or on
  // refusal, open returns false and step records a fault.
  if (!gui || !gui->create(p, CLAP_WINDOW_API_X11, false)) return false;
  uint32_t w = 0, h = 0;
  gui->get_size(p, &w, &h);
  // The requested size grows with the lane index, e.g. lane 2 asks for 800 by 300; it is applied
  // only if the plug-in can resize and adjust_size accepts it.
  uint32_t aw = 600 + uint32_t(i) * 100, ah = 300;
  if (gui->can_resize(p) && gui->adjust_size(p, &aw, &ah)) gui->set_size(p, aw, ah);
  clap_window_t win{};
  win.api = CLAP_WINDOW_API_X11;
  win.x11 = parents_[i];
  // On a failed embed or show, the created editor is destroyed so that the next attempt starts
  // again from create.
  if (!gui->set_parent(p, &win) || !gui->show(p)) {
    gui->destroy(p);
    return false;
  }
  return true;
}

// Called only for lanes whose editor opened, so the gui extension is known to exist here.
void Editors::close(Lane &lane, size_t) {
  const clap_plugin_gui_t *gui = guiOf(lane);
  gui->hide(lane.rig().plugin());
  gui->destroy(lane.rig().plugin());
  ++cycles;
}

void Editors::step(std::vector<Lane *> &lanes, std::mt19937_64 &rng, double now) {
  if (!display_) return;
  for (size_t i = 0; i < lanes.size(); ++i) {
    Lane &lane = *lanes[i];
    if (now >= due_[i]) {
      if (open_[i]) {
        close(lane, i);
        open_[i] = false;
        // A closed editor stays closed for 0.2 to 0.999 s, and an opened one stays open for 0.3 to
        // 2.299 s.
        due_[i] = now + 0.2 + double(rng() % 800) / 1000;
      } else {
        open_[i] = open(lane, i);
        if (!open_[i]) faults_.add("lane " + std::to_string(i) + ": editor did not open");
        due_[i] = now + 0.3 + double(rng() % 2000) / 1000;
      }
    }
    if (open_[i]) ticks += uint64_t(lane.rig().host().fireTimers());
  }
  // Drains and discards pending X events so that the connection's queue does not grow.
  while (XPending(display_)) {
    XEvent e;
    XNextEvent(display_, &e);
  }
}

void Editors::closeAll(std::vector<Lane *> &lanes) {
  for (size_t i = 0; i < lanes.size(); ++i)
    if (open_[i]) {
      close(*lanes[i], i);
      open_[i] = false;
    }
}

}  // namespace stress
