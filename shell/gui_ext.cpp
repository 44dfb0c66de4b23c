// The editor's CLAP extensions: window embedding, host timer, and the
// callbacks through which the editor reads and changes the instance.
#include "shell/gui_ext.h"

#include "params/laws.h"
#include "shell/u76plugin.h"

#include "editor/gui.h"
#include "editor/kmx.h"
#include "editor/layout.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t TIMER_MS = 33;

const clap_host_timer_support_t *hostTimers(const Plugin &p) {
  if (!p.host || !p.host->get_extension) return nullptr;
  return static_cast<const clap_host_timer_support_t *>(
      p.host->get_extension(p.host, CLAP_EXT_TIMER_SUPPORT));
}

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
      p.guiEvents.push_back({i, v, 0});
    } else {
      p.guiEvents.push_back({i, 0, 1});
      p.guiEvents.push_back({i, v, 0});
      p.guiEvents.push_back({i, 0, 2});
    }
  }
  requestFlush(p);
}

void gesture(Plugin &p, int i, bool begin) {
  if (i < 0 || i >= PARAM_COUNT) return;
  {
    std::lock_guard<std::mutex> lock(p.evMutex);
    if (begin) {
      if (p.gestureParam >= 0) p.guiEvents.push_back({p.gestureParam, 0, 2});
      p.gestureParam = i;
      p.guiEvents.push_back({i, 0, 1});
    } else {
      if (i != p.gestureParam) return;
      p.gestureParam = -1;
      p.guiEvents.push_back({i, 0, 2});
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

bool CLAP_ABI g_supported(const clap_plugin_t *, const char *api, bool is_floating) {
  return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !is_floating;
}

bool CLAP_ABI g_preferred(const clap_plugin_t *, const char **api, bool *is_floating) {
  if (api) *api = CLAP_WINDOW_API_X11;
  if (is_floating) *is_floating = false;
  return true;
}

bool CLAP_ABI g_create(const clap_plugin_t *plugin, const char *api, bool is_floating) {
  kmx::Guard guard;
  if (!g_supported(plugin, api, is_floating)) return false;
  Plugin &p = *self(plugin);
  {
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
  }
  const clap_host_timer_support_t *timers = hostTimers(p);
  if (timers && timers->register_timer && p.timerId == CLAP_INVALID_ID)
    timers->register_timer(p.host, TIMER_MS, &p.timerId);
  return true;
}

void CLAP_ABI g_destroy(const clap_plugin_t *plugin) {
  kmx::Guard guard;
  Plugin &p = *self(plugin);
  int open = p.gestureParam;
  if (open >= 0 && open < PARAM_COUNT) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(p.evMutex);
      if (p.gestureParam == open) {
        p.gestureParam = -1;
        p.guiEvents.push_back({open, 0, 2});
        ended = true;
      }
    }
    if (ended) requestFlush(p);
  }
  const clap_host_timer_support_t *timers = hostTimers(p);
  if (timers && timers->unregister_timer && p.timerId != CLAP_INVALID_ID) {
    timers->unregister_timer(p.host, p.timerId);
    p.timerId = CLAP_INVALID_ID;
  }
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  freeGui(p);
}

// The host's scale factor sizes the window the editor opens at, until the
// host sets a size of its own.
bool CLAP_ABI g_set_scale(const clap_plugin_t *plugin, double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return false;
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  p.guiScale = scale;
  if (!p.guiSized) {
    p.guiW = u76gui::defaultWidth(scale);
    p.guiH = u76gui::ASPECT * p.guiW;
  }
  return true;
}

bool CLAP_ABI g_get_size(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height) {
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (width) *width = uint32_t(std::lround(p.guiW));
  if (height) *height = uint32_t(std::lround(p.guiH));
  return true;
}

bool CLAP_ABI g_can_resize(const clap_plugin_t *) { return true; }

bool CLAP_ABI g_resize_hints(const clap_plugin_t *, clap_gui_resize_hints_t *hints) {
  if (!hints) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  hints->aspect_ratio_width = uint32_t(u76gui::PANEL_W);
  hints->aspect_ratio_height = uint32_t(u76gui::ASPECT * u76gui::PANEL_W);
  return true;
}

bool CLAP_ABI g_adjust_size(const clap_plugin_t *, uint32_t *width, uint32_t *height) {
  if (!width || !height) return false;
  u76gui::adjustSize(*width, *height);
  return true;
}

bool CLAP_ABI g_set_size(const clap_plugin_t *plugin, uint32_t width, uint32_t height) {
  kmx::Guard guard;
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  p.guiW = width;
  p.guiH = height;
  p.guiSized = true;
  if (p.gui) p.gui->resize(int32_t(width), int32_t(height));
  return true;
}

bool CLAP_ABI g_set_parent(const clap_plugin_t *plugin, const clap_window_t *window) {
  kmx::Guard guard;
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.gui || !window) return false;
  p.gui->closeWindow();
  if (!p.display) return false;
  return p.gui->openWindow(p.display, Window(window->x11), int32_t(std::lround(p.guiW)),
                           int32_t(std::lround(p.guiH)));
}

bool CLAP_ABI g_set_transient(const clap_plugin_t *, const clap_window_t *) { return false; }

void CLAP_ABI g_suggest_title(const clap_plugin_t *, const char *) {}

bool CLAP_ABI g_show(const clap_plugin_t *plugin) {
  kmx::Guard guard;
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.gui) return false;
  p.gui->show();
  return true;
}

bool CLAP_ABI g_hide(const clap_plugin_t *plugin) {
  kmx::Guard guard;
  Plugin &p = *self(plugin);
  std::lock_guard<std::recursive_mutex> lock(p.guiMutex);
  if (!p.gui) return false;
  p.gui->hide();
  return true;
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

// A host that never calls the plug-in back on its main thread still runs the
// editor's timer: the restart a new "Oversampling" needs is asked from here too.
void CLAP_ABI on_timer(const clap_plugin_t *plugin, clap_id) {
  Plugin &p = *self(plugin);
  tick(p);
  askRestart(p);
}

}  // namespace

const clap_plugin_gui_t EXT_GUI = {g_supported,     g_preferred, g_create,     g_destroy,
                                   g_set_scale,     g_get_size,  g_can_resize, g_resize_hints,
                                   g_adjust_size,   g_set_size,  g_set_parent, g_set_transient,
                                   g_suggest_title, g_show,      g_hide};

const clap_plugin_timer_support_t EXT_TIMER = {on_timer};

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
