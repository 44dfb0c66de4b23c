#include "shell/u76plugin.h"

#include <chrono>
#include <cstring>

namespace {

void zeroOut(const clap_process_t *process) {
  for (uint32_t port = 0; port < process->audio_outputs_count; ++port) {
    const clap_audio_buffer_t &b = process->audio_outputs[port];
    for (uint32_t ch = 0; ch < b.channel_count; ++ch) {
      if (b.data32 && b.data32[ch])
        std::memset(b.data32[ch], 0, process->frames_count * sizeof(float));
      else if (b.data64 && b.data64[ch])
        std::memset(b.data64[ch], 0, process->frames_count * sizeof(double));
    }
  }
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void runBlock(Plugin &p, const clap_process_t *process) {
  apply_events(p, process->in_events);
  emit_gui(p, process->out_events);
  zeroOut(process);
}

}  // namespace

clap_process_status CLAP_ABI pl_process(const clap_plugin_t *plugin, const clap_process_t *process) {
  if (!process) return CLAP_PROCESS_CONTINUE;
  Plugin &p = *self(plugin);
  try {
    runBlock(p, process);
  } catch (...) {
    zeroOut(process);
  }
  p.lastProcessEnd = nowNs();
  return CLAP_PROCESS_CONTINUE;
}
