// The CLAP block: the host's ports and events translated into the core's block.
#include "shell/u76plugin.h"

namespace {

core::Block blockOf(const clap_process_t &process) {
  core::Block block;
  block.frames = process.frames_count;
  if (process.audio_inputs && process.audio_inputs_count > 0) {
    const clap_audio_buffer_t &in = process.audio_inputs[0];
    block.in = in.data32;
    block.in64 = in.data64;
    block.inChannels = in.channel_count;
  }
  if (process.audio_inputs && process.audio_inputs_count > SIDECHAIN_PORT) {
    const clap_audio_buffer_t &key = process.audio_inputs[SIDECHAIN_PORT];
    block.key = key.data32;
    block.key64 = key.data64;
    block.keyChannels = key.channel_count;
  }
  if (process.audio_outputs && process.audio_outputs_count > 0) {
    const clap_audio_buffer_t &out = process.audio_outputs[0];
    block.out = out.data32;
    block.out64 = out.data64;
    block.outChannels = out.channel_count;
  }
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
