// The CLAP state extension: the host's streams to and from the core's state text.
#include "shell/u76plugin.h"

#include <string>

namespace {

bool CLAP_ABI st_save(const clap_plugin_t *plugin, const clap_ostream_t *stream) {
  if (!stream || !stream->write) return false;
  std::string text;
  try {
    text = core::saveText(*self(plugin));
  } catch (...) {
    return false;
  }
  const char *at = text.data();
  uint64_t left = text.size();
  while (left > 0) {
    const int64_t n = stream->write(stream, at, left);
    if (n <= 0) return false;
    const uint64_t done = uint64_t(n) < left ? uint64_t(n) : left;
    at += done;
    left -= done;
  }
  return true;
}

// Reads until end of stream or a read error; false when the text is too long.
bool readAll(const clap_istream_t *stream, std::string &text) {
  char piece[256];
  for (;;) {
    const int64_t n = stream->read(stream, piece, sizeof piece);
    if (n <= 0) return true;
    text.append(piece, uint64_t(n) < sizeof piece ? size_t(n) : sizeof piece);
    if (text.size() > core::MAX_STATE_TEXT) return false;
  }
}

bool CLAP_ABI st_load(const clap_plugin_t *plugin, const clap_istream_t *stream) {
  if (!stream || !stream->read) return false;
  try {
    std::string text;
    return readAll(stream, text) && core::loadText(*self(plugin), text);
  } catch (...) {
    return false;
  }
}

}  // namespace

const clap_plugin_state_t EXT_STATE = {st_save, st_load};
