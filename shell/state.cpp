#include "params/laws.h"
#include "shell/u76plugin.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

constexpr int PEAK_KEY = 999;
constexpr size_t MAX_STATE = 65536;

// Saved numbers always use the C locale's decimal point, whatever locale the
// host runs in, so a session opens the same on every machine.
class CNumbers {
 public:
  CNumbers()
      : c_(newlocale(LC_ALL_MASK, "C", locale_t(0))), old_(c_ ? uselocale(c_) : locale_t(0)) {}
  ~CNumbers() {
    if (!c_) return;
    uselocale(old_);
    freelocale(c_);
  }
  CNumbers(const CNumbers &) = delete;
  CNumbers &operator=(const CNumbers &) = delete;

 private:
  locale_t c_;
  locale_t old_;
};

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
    if (text.size() > MAX_STATE) return false;
  }
}

// One line, without its line feed, ended by a NUL so number reading stops there.
void applyLine(Plugin &p, const char *line, size_t len, bool seen[]) {
  const char *eq = static_cast<const char *>(std::memchr(line, '=', len));
  if (!eq) return;
  const long key = std::strtol(line, nullptr, 10);
  const double value = std::strtod(eq + 1, nullptr);
  if (key == PEAK_KEY) {
    // A peak no audio can teach was learned from a corrupt sample by an
    // earlier version: learning starts anew rather than keep the input low.
    p.inPeak = value > 0 && value <= law::PLAUSIBLE_PEAK ? value : 0.0;
  } else if (key >= 0 && key < PARAM_COUNT && std::isfinite(value)) {
    p.values[key] = clampParam(int(key), value);
    seen[key] = true;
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

std::string core::saveText(const Instance &p) {
  char buf[1024];
  int len = 0;
  {
    CNumbers c;
    for (int i = 0; i < PARAM_COUNT; ++i)
      len +=
          std::snprintf(buf + len, sizeof buf - size_t(len), "%d=%.17g\n", i, p.values[i].load());
    len +=
        std::snprintf(buf + len, sizeof buf - size_t(len), "%d=%.17g\n", PEAK_KEY, p.inPeak.load());
  }
  return std::string(buf, size_t(len));
}

bool core::loadText(Instance &p, const std::string &text) {
  if (text.size() > MAX_STATE) return false;
  std::string lines = text;
  loadStateText(p, lines, TextKind::SAVED);
  return true;
}

void loadStateText(Plugin &p, std::string &text, TextKind kind) {
  if (kind == TextKind::SAVED) p.inPeak = 0.0;
  bool seen[PARAM_COUNT] = {};
  {
    CNumbers c;
    size_t start = 0;
    for (;;) {
      const size_t lf = text.find('\n', start);
      const size_t end = lf == std::string::npos ? text.size() : lf;
      text[end] = '\0';
      applyLine(p, &text[start], end - start, seen);
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }
  for (int i = 0; i < PARAM_COUNT; ++i)
    if (!seen[i]) p.values[i] = kind == TextKind::SAVED ? valueWhenAbsent(i) : PD[i].def;
  // A restart for another "Oversampling" is asked for later, from the main-thread
  // callback: a host may restart the plug-in inside the request, and not in here.
  p.dirty = true;
}

const clap_plugin_state_t EXT_STATE = {st_save, st_load};
