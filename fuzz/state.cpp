// Saved state read through a stream. The first byte picks how the stream cuts
// the rest into reads and whether it ends with a read error; the rest is the
// state text. A load must keep every value in range, refuse only oversized
// text, and whatever it loads must save and load back to the same bytes.

#include "fuzz/plugin.h"

#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <string>
#include <vector>

namespace {

const std::vector<uint32_t> CUTS[] = {{},       {1},   {2, 3},   {5, 7, 11, 13},
                                      {255, 1}, {256}, {257, 3}, {4096}};

struct Target {
  chk::Host host;
  const clap_plugin_t *plugin = fuzzPlugin(host);
  const clap_plugin_state_t *state =
      static_cast<const clap_plugin_state_t *>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  const clap_plugin_params_t *params =
      static_cast<const clap_plugin_params_t *>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
};

std::string save(const Target &t) {
  chk::ChunkWriter w;
  if (!t.state->save(t.plugin, &w.stream)) fail("save");
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Target t;
  if (size == 0) return 0;
  chk::ChunkReader r(std::string(reinterpret_cast<const char *>(data) + 1, size - 1),
                     CUTS[data[0] % 8]);
  if (data[0] & 0x80) r.failAt = size - 1;
  const std::string before = save(t);
  if (!t.state->load(t.plugin, &r.stream)) {
    if (size - 1 <= 65536) fail("state of", std::to_string(size - 1) + " bytes refused");
    if (save(t) != before) fail("a refused load changed the instance");
    return 0;
  }
  checkValues(t.plugin, t.params);
  const std::string once = save(t);
  chk::ChunkReader again(once, {3});
  if (!t.state->load(t.plugin, &again.stream)) fail("reloading a saved state");
  if (save(t) != once) fail("save, load and save again differ", once);
  return 0;
}
