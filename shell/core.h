#pragma once
// The plug-in without a plug-in format: what a format's shell translates its
// host's calls into. Plain channel pointers, parameter changes already
// decoded into ids and values, the state as its text. The threads are those
// of the matching calls of any plug-in format: create, destroy, activate,
// deactivate, state and presets on the main thread; process and reset on the
// audio thread; idle on any thread but the audio thread.

#include "params/table.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct Plugin;

namespace core {

// What an instance asks of the shell that hosts it. Any function may be null.
struct Services {
  void *ctx = nullptr;
  // The instance has work for `idle` (freeing replaced circuits, asking for a
  // restart). Called from any thread, the audio thread included.
  void (*wantIdle)(void *ctx) = nullptr;
  // An active instance wants deactivating and activating again, to run at
  // another latency. Main or audio thread; may restart the instance inside.
  void (*wantRestart)(void *ctx) = nullptr;
  // The instance became active or inactive (main thread; before the latency
  // is told, when it changed).
  void (*activeChanged)(void *ctx) = nullptr;
  // The latency changed while active (last thing activation does; a host may
  // restart the instance inside). Main thread.
  void (*latencyChanged)(void *ctx) = nullptr;
  // Factory preset `index` has set every parameter. Main thread.
  void (*presetLoaded)(void *ctx, int index) = nullptr;
  // The editor queued events for the host (see takeEditorEvents). Main thread.
  void (*editorEvents)(void *ctx) = nullptr;
  // Asks the host to run runTask(inst, 0 .. count - 1) on its worker threads
  // and returns when they ran, or at once when the host refuses (as it may,
  // any time): the core runs whatever task did not run itself. Audio thread,
  // inside process.
  void (*runTasks)(void *ctx, uint32_t count) = nullptr;
};

// The instance's state: the plug-in record the shells share.
using Instance = ::Plugin;

// Null when out of memory.
Instance *create(const Services &services);
void destroy(Instance *inst);

// False for a rate that is not positive and finite, or when out of memory.
bool activate(Instance &inst, double sampleRate, uint32_t maxFrames);
void deactivate(Instance &inst);
// The next block starts from the settled circuit.
void reset(Instance &inst);

struct Change {
  int32_t id;
  double value;
};

// Channel ch of a port is read from (written to) the single-precision
// pointer when there is one, else the double-precision one; neither is
// silence. A port without either array is absent: no input or no output
// makes a silent block.
// One port of a block, read or written a channel at a time: 32-bit or 64-bit
// buffers, whichever the host gives.
template <class F, class D>
struct Port {
  F f32 = nullptr;
  D f64 = nullptr;
  uint32_t channels = 0;
};
using InPort = Port<const float *const *, const double *const *>;
using OutPort = Port<float *const *, double *const *>;

struct Block {
  InPort in;
  OutPort out;
  // The sidechain key: fed when its first channel is there.
  InPort key;
  uint32_t frames = 0;
  // Take effect at the start of the block.
  const Change *changes = nullptr;
  uint32_t changeCount = 0;
  // The host renders faster or slower than real time (an export): the time
  // since the last block then says nothing of a pause in playback.
  bool offline = false;
};
void process(Instance &inst, const Block &block);
// Task `index` of the request process is making through Services::runTasks;
// at any other time it does nothing. Any thread.
void runTask(Instance &inst, uint32_t index);

// Main-thread work the instance asked for through Services::wantIdle.
void idle(Instance &inst);

// What the editor did, for the host: a value, or the start or end of a gesture.
enum class EditorEventKind { VALUE, BEGIN, END };
struct EditorEvent {
  EditorEventKind kind;
  int32_t id;
  double value;
};
// Hands the editor's queued events to `push` in order, or drops them when
// `push` is null. Any thread.
void takeEditorEvents(Instance &inst, void (*push)(void *ctx, const EditorEvent &ev), void *ctx);

// Sets parameters outside processing (clamped as host values are); they
// reach the circuit with the next block, or with activation.
void set(Instance &inst, const Change *changes, uint32_t count);
double value(const Instance &inst, int id);

// Delay of the output behind the input, in samples.
uint32_t latency(Instance &inst);

struct Meters {
  double gr1Db;     // gain reduction of stage 1 over the last meter interval
  double gr2Db;     // of stage 2
  double outVolts;  // rms output of the modelled unit, volts
};
Meters meters(const Instance &inst);

// The longest state text an instance loads.
constexpr size_t MAX_STATE_TEXT = 65536;
// The saved state: every parameter and the learned input peak.
std::string saveText(const Instance &inst);
// False when the text is too long (nothing changes then).
bool loadText(Instance &inst, const std::string &text);
double learnedPeak(const Instance &inst);
// Factory preset `index`; keeps the learned input peak. False when out of range.
bool loadPreset(Instance &inst, int index);

// The editor, in an X11 child window; every call runs on the thread the host
// runs its windows on. Creating it opens the display connection and sizes it;
// false when there is no display.
bool createEditor(Instance &inst);
bool editorOpen(Instance &inst);
// Ends a gesture left open and frees the editor and its window.
void closeEditor(Instance &inst);
// The host's scale factor sizes the editor until the host sets a size; false
// for a factor that is not positive and finite.
bool setEditorScale(Instance &inst, double scale);
void editorSize(Instance &inst, uint32_t &width, uint32_t &height);
void setEditorSize(Instance &inst, uint32_t width, uint32_t height);
// Opens the window inside `parent`; false when the editor is not created.
bool setEditorParent(Instance &inst, uintptr_t parent);
bool showEditor(Instance &inst, bool shown);
// About every 33 ms while open: meters, histories, mouse and redraw.
void editorIdle(Instance &inst);
// Creates, embeds in `parent` and shows the editor at its default size
// (returned in width and height). Returns the window's id, or 0 when no
// editor could open.
uintptr_t openEditor(Instance &inst, uintptr_t parent, uint32_t &width, uint32_t &height);

}  // namespace core
