#pragma once
// The editor's CLAP face: "clap.gui", "clap.timer-support", the timer and the editor's teardown.

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

struct Plugin;

extern const clap_plugin_gui_t EXT_GUI;
extern const clap_plugin_timer_support_t EXT_TIMER;

// Restarts the learning of the input peak, as a click on the editor's peak line does.
void restartPeak(Plugin &p);

// Copies meters, histories and the status line into the editor (main thread).
void gui_tick(Plugin &p);

// Holds the host timer while the editor exists or the instance is active, and
// only then (main thread). Its tick also asks a restart that is due: the one
// main-thread call a host without on_main_thread still makes.
void keepTimer(Plugin &p);

// Frees the editor and closes its display connection; the timer must be gone already.
void gui_teardown(Plugin &p);
