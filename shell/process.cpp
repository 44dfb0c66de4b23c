// The CLAP block: the host's ports and events translated into the core's block.
#include "shell/u76plugin.h"

namespace {

template <class P>
P portOf(const clap_audio_buffer_t &buf) {
  return {buf.data32, buf.data64, buf.channel_count};
}

core::Block blockOf(const clap_process_t &process) {
  core::Block block;
  block.frames = process.frames_count;
  const uint32_t inputs = process.audio_inputs ? process.audio_inputs_count : 0;
  if (inputs > 0) block.in = portOf<core::InPort>(process.audio_inputs[0]);
  if (inputs > SIDECHAIN_PORT)
    block.key = portOf<core::InPort>(process.audio_inputs[SIDECHAIN_PORT]);
  if (process.audio_outputs && process.audio_outputs_count > 0)
    block.out = portOf<core::OutPort>(process.audio_outputs[0]);
  return block;
}

}  // namespace

clap_process_status CLAP_ABI pl_process(const clap_plugin_t *plugin,
                                        const clap_process_t *process) {
  if (!process) return CLAP_PROCESS_CONTINUE;
  Plugin &p = *self(plugin);
  try {
    apply_events(p, process->in_events);
    emit_gui(p, process->out_events);
  } catch (...) {
    // A failed lock leaves the editor's events for the next block.
  }
  core::process(p, blockOf(*process));
  return CLAP_PROCESS_CONTINUE;
}
