// Parameter text parsing and value formatting. Byte 0 picks the parameter
// (ids past the last one included), byte 1 the text buffer size, bytes 2 to 9
// a value; the rest is a text to read. Texts must never overrun the buffer
// and must end inside it.

#include "fuzz/plugin.h"

#include <clap/ext/params.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

struct Target {
  chk::Host host;
  const clap_plugin_t *plugin = fuzzPlugin(host);
  const clap_plugin_params_t *params =
      static_cast<const clap_plugin_params_t *>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
};

void format(const Target &t, clap_id id, double v, uint32_t size) {
  char buf[300];
  std::memset(buf, 0x5C, sizeof buf);
  const bool ok = t.params->value_to_text(t.plugin, id, v, buf, size);
  for (size_t i = size; i < sizeof buf; ++i)
    if (buf[i] != 0x5C) fail("text written past its buffer", std::to_string(id));
  if (ok && size > 0 && !std::memchr(buf, 0, size)) fail("text not terminated", std::to_string(id));
  if (ok != (id < t.params->count(t.plugin))) fail("value_to_text answer", std::to_string(id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Target t;
  if (size < 10) return 0;
  const clap_id id = data[0] % 24;
  const uint32_t bufSize = data[1];
  double v;
  std::memcpy(&v, data + 2, sizeof v);
  const std::string text(reinterpret_cast<const char *>(data) + 10, size - 10);

  format(t, id, v, bufSize);
  double read = 0;
  const bool ok = t.params->text_to_value(t.plugin, id, text.c_str(), &read);
  if (ok != (id < t.params->count(t.plugin))) fail("text_to_value answer", std::to_string(id));
  if (!ok) return 0;
  format(t, id, read, bufSize);
  // What reading gave must be accepted as a value, clamped into range.
  clh::InputEvents in;
  in.paramValue(id, read);
  clh::OutputEvents out;
  t.params->flush(t.plugin, in.list(), out.list());
  checkValues(t.plugin, t.params);
  return 0;
}
