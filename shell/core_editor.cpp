// The editor of an instance: its window and display connection, its size,
// its tick, and the callbacks through which it reads and changes the instance.
#include "shell/core_editor.h"

#include "shell/core.h"

#include "params/laws.h"
#include "shell/instance.h"

#include "editor/gui.h"
#include "editor/kmx.h"
#include "editor/layout.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>

namespace {

using Kind = core::EditorEventKind;

void requestFlush(const Plugin &p) {
  if (p.services.editorEvents) p.services.editorEvents(p.services.ctx);
}

void setParam(Plugin &p, int i, double v) {
  if (i < 0 || i >= PARAM_COUNT) return;
  v = clampParam(i, v);
  if (v == p.values[i].load()) return;
  p.values[i].store(v);
  p.dirty.store(true);
  {
    std::lock_guard<std::mutex> lock(p.evMutex);
    if (p.gestureParam == i) {
      p.guiEvents.push_back({Kind::VALUE, i, v});
    } else {
      p.guiEvents.push_back({Kind::BEGIN, i, 0});
      p.guiEvents.push_back({Kind::VALUE, i, v});
      p.guiEvents.push_back({Kind::END, i, 0});
    }
  }
  requestFlush(p);
}

void gesture(Plugin &p, int i, bool begin) {
  if (i < 0 || i >= PARAM_COUNT) return;
  {
    std::lock_guard<std::mutex> lock(p.evMutex);
    if (begin) {
      if (p.gestureParam >= 0) p.guiEvents.push_back({Kind::END, p.gestureParam, 0});
      p.gestureParam = i;
      p.guiEvents.push_back({Kind::BEGIN, i, 0});
    } else {
      if (i != p.gestureParam) return;
      p.gestureParam = -1;
      p.guiEvents.push_back({Kind::END, i, 0});
    }
  }
  requestFlush(p);
}

u76gui::Gui *newGui(Plugin &p) {
  auto *g = new u76gui::Gui();
  g->param = [&p](int i) { return i >= 0 && i < PARAM_COUNT ? p.values[i].load() : 0.0; };
  g->setParam = [&p](int i, double v) { setParam(p, i, v); };
  g->statusText = [&p] { return p.status; };
  g->gesture = [&p](int i, bool begin) { gesture(p, i, begin); };
  g->resetPeak = [&p] { restartPeak(p); };
  g->loadPreset = [&p](int i) { core::loadPreset(p, i); };
  return g;
}

// Frees the editor object and its window (guiMutex held, inside a guard).
void freeGui(Plugin &p) {
  delete p.gui;
  p.gui = nullptr;
  if (p.display) XSync(p.display, False);
}

void tick(Plugin &p) {
  kmx::Guard guard;
  std::unique_lock<std::recursive_mutex> lock(p.guiMutex, std::try_to_lock);
  if (!lock.owns_lock() || !p.gui) return;
  try {
    gui_tick(p);
    p.gui->pump();
  } catch (...) {
    // A failed tick leaves the editor as it was; the next tick tries again.
  }
}

}  // namespace

namespace core {

bool createEditor(Instance &p) {
  kmx::Guard guard;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.display) {
    Display *d = nullptr;
    {
      kmx::Guard opening;
      d = XOpenDisplay(nullptr);
      if (!d) return false;
      kmx::watch(d);
    }
    p.display = d;
  }
  if (!p.gui) p.gui = newGui(p);
  // Without a scale from the host, the screen's density sizes the window.
  if (!p.guiSized && p.guiScale == 0)
    p.guiW = u76gui::defaultWidth(u76gui::displayScale(p.display));
  p.guiH = u76gui::ASPECT * p.guiW;
  return true;
}

bool editorOpen(Instance &p) {
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  return p.gui != nullptr;
}

void closeEditor(Instance &p) {
  kmx::Guard guard;
  int open = p.gestureParam;
  if (open >= 0 && open < PARAM_COUNT) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(p.evMutex);
      if (p.gestureParam == open) {
        p.gestureParam = -1;
        p.guiEvents.push_back({Kind::END, open, 0});
        ended = true;
      }
    }
    if (ended) requestFlush(p);
  }
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  freeGui(p);
}

// The host's scale factor sizes the window the editor opens at, until the
// host sets a size of its own.
bool setEditorScale(Instance &p, double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return false;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  p.guiScale = scale;
  if (!p.guiSized) {
    p.guiW = u76gui::defaultWidth(scale);
    p.guiH = u76gui::ASPECT * p.guiW;
  }
  return true;
}

void editorSize(Instance &p, uint32_t &width, uint32_t &height) {
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  width = uint32_t(std::lround(p.guiW));
  height = uint32_t(std::lround(p.guiH));
}

void setEditorSize(Instance &p, uint32_t width, uint32_t height) {
  kmx::Guard guard;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  p.guiW = width;
  p.guiH = height;
  p.guiSized = true;
  if (p.gui) p.gui->resize(int32_t(width), int32_t(height));
}

bool setEditorParent(Instance &p, uintptr_t parent) {
  kmx::Guard guard;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.gui) return false;
  p.gui->closeWindow();
  if (!p.display) return false;
  return p.gui->openWindow(p.display, Window(parent), int32_t(std::lround(p.guiW)),
                           int32_t(std::lround(p.guiH)));
}

bool showEditor(Instance &p, bool shown) {
  kmx::Guard guard;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.gui) return false;
  if (shown)
    p.gui->show();
  else
    p.gui->hide();
  return true;
}

// A host that never calls the plug-in back on its main thread still runs the
// editor's idle: the restart a new "Oversampling" needs is asked from here too.
void editorIdle(Instance &p) {
  tick(p);
  askRestart(p);
}

uintptr_t openEditor(Instance &p, uintptr_t parent, uint32_t &width, uint32_t &height) {
  if (!createEditor(p)) return 0;
  editorSize(p, width, height);
  if (!setEditorParent(p, parent)) {
    closeEditor(p);
    return 0;
  }
  showEditor(p, true);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  return p.gui ? uintptr_t(p.gui->win) : 0;
}

}  // namespace core

void restartPeak(Plugin &p) {
  p.inPeak.store(0.0);
  p.inPeakReset.store(true);
  p.inClamped.store(false);
}

namespace {

// With "Sidechain source" external: whether the host feeds the sidechain port.
const char *sidechainNote(const Plugin &p) {
  if (!law::on(p.values[pid::SIDECHAIN].load())) return "";
  return p.keyPort ? "key: sidechain" : "no key: internal";
}

}  // namespace

void gui_tick(Plugin &p) {
  std::unique_lock<std::recursive_mutex> lock(p.guiMutex, std::try_to_lock);
  if (!lock.owns_lock() || !p.gui) return;
  u76gui::Gui &g = *p.gui;
  u76gui::updateStatus(p.status, p.statusKey, p.statusTick, p.cpuLoad.load(), p.sampleRate,
                       p.idle.load(), sidechainNote(p));
  {
    std::lock_guard<std::mutex> hist(p.histMutex);
    g.takeHistory(p.grHist1, p.grHist2);
  }
  u76gui::Meters m;
  m.inPeak = p.inPeak.load();
  m.inClamped = p.inClamped.load();
  m.grMeter1 = p.grMeter1.load();
  m.grMeter2 = p.grMeter2.load();
  m.outLevel = p.outLevel.load();
  m.active = p.active.load();
  m.idle = p.idle.load();
  g.tick(m);
}

void gui_teardown(Plugin &p) {
  kmx::Guard guard;
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  freeGui(p);
  if (!p.display) return;
  {
    kmx::Guard closing;
    XSync(p.display, False);
    kmx::unwatch(p.display);
    XCloseDisplay(p.display);
  }
  p.display = nullptr;
}
