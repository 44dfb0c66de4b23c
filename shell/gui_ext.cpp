// The editor's CLAP extensions: window embedding and the host timer that
// drives the editor's idle, translated into the core's editor calls.
#include "shell/gui_ext.h"

#include "shell/u76plugin.h"

#include "editor/gui.h"
#include "editor/layout.h"

#include <cstring>

namespace {

// Timer period in milliseconds: one tick about every 33 ms, roughly 30 editor idles a second.
constexpr uint32_t TIMER_MS = 33;

// Null when the host offers no timer support, and keepTimer then leaves the timer alone.
const clap_host_timer_support_t *hostTimers(const ClapPlugin &c) {
  return hostExt<clap_host_timer_support_t>(c, CLAP_EXT_TIMER_SUPPORT);
}

// Only an embedded X11 window is accepted; a null api, any other window API or a floating window
// is refused.
bool CLAP_ABI g_supported(const clap_plugin_t *, const char *api, bool is_floating) {
  return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !is_floating;
}

// Either output pointer may be null and is then skipped; the answer is always embedded X11.
bool CLAP_ABI g_preferred(const clap_plugin_t *, const char **api, bool *is_floating) {
  if (api) *api = CLAP_WINDOW_API_X11;
  if (is_floating) *is_floating = false;
  return true;
}

// The window kind is checked before the editor is built; once it exists, keepTimer sees it open
// and registers the idle timer.
bool CLAP_ABI g_create(const clap_plugin_t *plugin, const char *api, bool is_floating) {
  if (!g_supported(plugin, api, is_floating)) return false;
  ClapPlugin &c = clapOf(plugin);
  if (!core::createEditor(*c.core)) return false;
  keepTimer(c);
  return true;
}

// The editor is closed first, so keepTimer finds it gone and drops the timer unless the instance
// is still active.
void CLAP_ABI g_destroy(const clap_plugin_t *plugin) {
  ClapPlugin &c = clapOf(plugin);
  core::closeEditor(*c.core);
  keepTimer(c);
}

bool CLAP_ABI g_set_scale(const clap_plugin_t *plugin, double scale) {
  return core::setEditorScale(*self(plugin), scale);
}

bool CLAP_ABI g_get_size(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height) {
  uint32_t w = 0, h = 0;
  core::editorSize(*self(plugin), w, h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool CLAP_ABI g_can_resize(const clap_plugin_t *) { return true; }

bool CLAP_ABI g_resize_hints(const clap_plugin_t *, clap_gui_resize_hints_t *hints) {
  if (!hints) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  hints->aspect_ratio_width = uint32_t(u76gui::PANEL_W);
  // Width PANEL_W against ASPECT times PANEL_W, truncated to whole pixels by the cast.
  hints->aspect_ratio_height = uint32_t(u76gui::ASPECT * u76gui::PANEL_W);
  return true;
}

bool CLAP_ABI g_adjust_size(const clap_plugin_t *, uint32_t *width, uint32_t *height) {
  if (!width || !height) return false;
  // Both pointers are required because adjustSize rewrites width and height in place.
  u76gui::adjustSize(*width, *height);
  return true;
}

bool CLAP_ABI g_set_size(const clap_plugin_t *plugin, uint32_t width, uint32_t height) {
  core::setEditorSize(*self(plugin), width, height);
  return true;
}

bool CLAP_ABI g_set_parent(const clap_plugin_t *plugin, const clap_window_t *window) {
  // A null window fails; otherwise the X11 window handle is passed on as an integer.
  return window && core::setEditorParent(*self(plugin), uintptr_t(window->x11));
}

bool CLAP_ABI g_set_transient(const clap_plugin_t *, const clap_window_t *) { return false; }

void CLAP_ABI g_suggest_title(const clap_plugin_t *, const char *) {}

bool CLAP_ABI g_show(const clap_plugin_t *plugin) { return core::showEditor(*self(plugin), true); }

bool CLAP_ABI g_hide(const clap_plugin_t *plugin) { return core::showEditor(*self(plugin), false); }

// Each tick runs the editor's idle; the id is not checked, since this file registers at most one
// timer per instance.
void CLAP_ABI on_timer(const clap_plugin_t *plugin, clap_id) { core::editorIdle(*self(plugin)); }

}  // namespace

const clap_plugin_gui_t EXT_GUI = {g_supported,     g_preferred, g_create,     g_destroy,
                                   g_set_scale,     g_get_size,  g_can_resize, g_resize_hints,
                                   g_adjust_size,   g_set_size,  g_set_parent, g_set_transient,
                                   g_suggest_title, g_show,      g_hide};

const clap_plugin_timer_support_t EXT_TIMER = {on_timer};

void keepTimer(ClapPlugin &c) {
  // The timer is wanted while the instance is active or the editor is open; hosts lacking either
  // timer call are left as they are.
  const bool wanted = c.core->active || core::editorOpen(*c.core);
  const clap_host_timer_support_t *timers = hostTimers(c);
  if (!timers) return;
  if (wanted && c.timerId == CLAP_INVALID_ID && timers->register_timer) {
    // A failed registration leaves timerId invalid, so "no timer held" stays true and a later call
    // tries again.
    if (!timers->register_timer(c.host, TIMER_MS, &c.timerId)) c.timerId = CLAP_INVALID_ID;
  } else if (!wanted && c.timerId != CLAP_INVALID_ID && timers->unregister_timer) {
    // Unregistering happens only while an id is held, so repeated calls never unregister twice.
    timers->unregister_timer(c.host, c.timerId);
    c.timerId = CLAP_INVALID_ID;
  }
}
