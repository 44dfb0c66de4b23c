#pragma once
// The editor's CLAP face: "clap.gui", "clap.timer-support" and the timer.

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

struct ClapPlugin;

extern const clap_plugin_gui_t EXT_GUI;
extern const clap_plugin_timer_support_t EXT_TIMER;

// Holds the host timer while the editor exists or the instance is active, and
// only then (main thread). Its tick also asks a restart that is due: the one
// main-thread call a host without on_main_thread still makes.
void keepTimer(ClapPlugin &c);
