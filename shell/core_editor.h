#pragma once
// The parts of the editor's upkeep that the rest of the core calls.

struct Plugin;

// Restarts the learning of the input peak, as a click on the editor's peak line does.
void restartPeak(Plugin &p);

// Copies meters, histories and the status line into the editor (main thread).
void gui_tick(Plugin &p);

// Frees the editor and closes its display connection; a host timer driving it must be gone already.
void gui_teardown(Plugin &p);
