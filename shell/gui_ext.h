#pragma once
// The editor's CLAP face: "clap.gui" and "clap.timer-support".

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

extern const clap_plugin_gui_t EXT_GUI;
extern const clap_plugin_timer_support_t EXT_TIMER;
