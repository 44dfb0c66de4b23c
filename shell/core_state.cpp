// The state as text: what every shell saves and restores.
#include "params/laws.h"
#include "shell/instance.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

constexpr int PEAK_KEY = 999;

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
  if (text.size() > MAX_STATE_TEXT) return false;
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
