// How large the editor opens: the host's scale factor, else the X server's
// screen density.
#include "gui.h"
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace u76gui {

double xftDpi(const char *resources) {
  static const char KEY[] = "Xft.dpi:";
  for (const char *line = resources; line && *line;) {
    while (*line == ' ' || *line == '\t') ++line;
    if (std::strncmp(line, KEY, sizeof KEY - 1) == 0) {
      char *end = nullptr;
      double dpi = std::strtod(line + sizeof KEY - 1, &end);
      if (end != line + sizeof KEY - 1 && std::isfinite(dpi) && dpi > 0) return dpi;
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return 0;
}

// 96 dpi is the density at which the default width reads as designed;
// quarter steps keep the panel picture's scaling simple, and a screen
// reported below 96 dpi (or absurdly dense) keeps the designed size.
double scaleForDpi(double dpi) {
  if (!(dpi >= 48 && dpi <= 960)) return 1;
  return std::max(1.0, std::round(dpi / 96 * 4) / 4);
}

double displayScale(Display *d) {
  if (!d) return 1;
  double dpi = xftDpi(XResourceManagerString(d));
  if (dpi <= 0) {
    int screen = DefaultScreen(d);
    int mm = DisplayWidthMM(d, screen);
    if (mm > 0) dpi = DisplayWidth(d, screen) * 25.4 / mm;
  }
  return scaleForDpi(dpi);
}

uint32_t defaultWidth(double scale) {
  if (!(std::isfinite(scale) && scale > 0)) scale = 1;
  uint32_t width = uint32_t(std::lround(std::min(DEFAULT_W * scale, 1e5))), height = 0;
  adjustSize(width, height);
  return width;
}

}  // namespace u76gui
