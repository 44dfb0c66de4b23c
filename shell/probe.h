#pragma once
// A private extension through which our own tests, stress program and
// benchmarks observe an instance without knowing how its record is laid out.
// It answers only to its own id, which no host asks for.

#include <clap/plugin.h>

#include <stdbool.h>
#include <stdint.h>

static const char U76_EXT_PROBE[] = "dev.orvane76.u76.test-probe/1";

#ifdef __cplusplus
extern "C" {
#endif

// What the editor is shown, published by the audio thread; any thread may read it.
typedef struct u76_probe_meters {
  double inPeak;     // learned input peak, linear full scale
  bool inPeakReset;  // a restart of the peak learning waits for the next block
  double grMeter1;   // dB
  double grMeter2;   // dB
  double outLevel;   // volts rms
  double cpuLoad;
  bool idle;
  bool inClamped;  // input samples beyond the plausible peak were clamped since the last restart
} u76_probe_meters_t;

// The gain-reduction histories.
typedef struct u76_probe_history {
  uint32_t size1;
  uint32_t size2;
  double last1;  // newest point of stage 1, 0 when empty
} u76_probe_history_t;

// State the audio thread owns: read it between process calls or on the audio thread.
typedef struct u76_probe_audio {
  int32_t fadeDir;   // -1 fading out, +1 fading in, 0 none
  bool switchFade;   // a circuit switch waits for the end of its fade-out
  bool rightCopies;  // the right channel is a copy of the left one
  bool rightStale;   // the right amplifier must be copied from the left before it runs
  bool linked;       // the two channels' gain-reduction lines are joined
} u76_probe_audio_t;

// Background rebuilds of the settled circuit; any thread.
typedef struct u76_probe_rebuilds {
  uint64_t requests;   // rebuilds asked for by the audio thread
  uint64_t starts;     // worker runs started
  uint64_t adoptions;  // settled circuits taken over by the audio thread
  bool pending;        // a rebuild is asked for, running, or waiting to be taken
  bool busy;           // the worker is building
  bool delivered;      // a result waits for the audio thread
  bool retired;        // replaced circuits wait for the main thread to free them
} u76_probe_rebuilds_t;

// Control positions of one stage circuit, as in the model's settings.
typedef struct u76_probe_setting {
  double input;
  double output;
  double attack;
  double release;
  int32_t ratio;
  double varRatio;
  bool hpfOn;
  double hpfPos;
  int32_t taper;
  bool key;  // the detector takes the sidechain's key
} u76_probe_setting_t;

// Which amplifier's setting: the left channel's targets or circuit in force, or the settled one.
enum { U76_PROBE_TARGET = 0, U76_PROBE_RUNNING = 1, U76_PROBE_SETTLED = 2 };

// Values the left amplifier mixes and scales with.
typedef struct u76_probe_mix {
  double inScale;    // volts at the circuit input for a sample of 1
  double dryTarget;  // 0..1
  bool stack;
  int32_t factor;  // oversampling: the circuit runs at factor × the host's rate
} u76_probe_mix_t;

typedef struct u76_plugin_probe {
  void(CLAP_ABI *meters)(const clap_plugin_t *plugin, u76_probe_meters_t *out);
  // Waits for the history lock.
  void(CLAP_ABI *history)(const clap_plugin_t *plugin, u76_probe_history_t *out);
  // Takes (true) or releases (false) the history lock, as the editor does while copying.
  void(CLAP_ABI *hold_history)(const clap_plugin_t *plugin, bool hold);
  void(CLAP_ABI *audio)(const clap_plugin_t *plugin, u76_probe_audio_t *out);
  void(CLAP_ABI *rebuilds)(const clap_plugin_t *plugin, u76_probe_rebuilds_t *out);
  // Main thread: whether a worker thread is there to be joined.
  bool(CLAP_ABI *worker_thread)(const clap_plugin_t *plugin);
  // Between process calls: the setting of stage 0 or 1; false when there is no such amplifier.
  bool(CLAP_ABI *setting)(const clap_plugin_t *plugin, int32_t which, int32_t stage,
                          u76_probe_setting_t *out);
  // Between process calls; false while inactive.
  bool(CLAP_ABI *mix)(const clap_plugin_t *plugin, u76_probe_mix_t *out);
  // Restarts the peak learning, as the editor's peak line does.
  void(CLAP_ABI *restart_peak)(const clap_plugin_t *plugin);
  // Between process calls: the next call sees no host pause before it, however long it was.
  void(CLAP_ABI *forget_pause)(const clap_plugin_t *plugin);
} u76_plugin_probe_t;

#ifdef __cplusplus
}
#endif
