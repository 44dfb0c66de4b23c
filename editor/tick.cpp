// The timer tick's snapshot of the instance: meters, histories and the VU needle.
#include "gui.h"
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace u76gui {

static constexpr size_t HISTORY_POINTS = 240;  // 4 s at 60 points per second

// The text is rebuilt on every call, but status is replaced only when the part from the first
// separator on changes, when status is empty, or on every 15th call (tick counts 1 to 15, then
// resets). So the CPU figure refreshes slowly while a new note shows at once. sidechain must not
// be null when idle is false.
void updateStatus(std::string &status, std::string &key, int32_t &tick, double cpuLoad,
                  double sampleRate, bool idle, const char *sidechain) {
  // Idle, nothing plays: what would drive the detector does not matter then.
  const char *note = idle ? "idle (silent input)" : sidechain;
  char buf[160];
  std::snprintf(buf, sizeof buf, "CPU %.0f %% of one core \u00b7 %.0f Hz%s%s", cpuLoad * 100,
                sampleRate, *note ? " \u00b7 " : "", note);
  std::string text(buf);
  size_t dot = text.find(" \u00b7 ");
  std::string newKey = dot == std::string::npos ? std::string() : text.substr(dot);
  if (++tick > 14 || newKey != key || status.empty()) {
    tick = 0;
    key = newKey;
    status = text;
  }
}

// hist2 gets a zero wherever src2 is shorter, so both histories grow by the same count; extra src2
// entries are dropped.
void Gui::takeHistory(std::vector<double> &src1, std::vector<double> &src2) {
  for (size_t i = 0; i < src1.size(); ++i) {
    hist1.push_back(src1[i]);
    hist2.push_back(i < src2.size() ? src2[i] : 0.0);
  }
  src1.clear();
  src2.clear();
}

void Gui::tick(const Meters &m) {
  peakDb = m.inPeak > 0 ? 20 * std::log10(m.inPeak) : -999;
  inClamped = m.inClamped;
  running = m.active && !m.idle;
  gr1 = m.grMeter1;
  gr2 = m.grMeter2;
  // While stopped, zeros are pushed so the graphs keep scrolling.
  if (!running) {
    hist1.push_back(0);
    hist2.push_back(0);
  }
  size_t longest = std::max(hist1.size(), hist2.size());
  // The drop count comes from the longer history, and both are trimmed from the front by up to
  // that amount.
  if (longest > HISTORY_POINTS) {
    size_t drop = longest - HISTORY_POINTS;
    hist1.erase(hist1.begin(), hist1.begin() + std::min(drop, hist1.size()));
    hist2.erase(hist2.begin(), hist2.begin() + std::min(drop, hist2.size()));
  }
  long meter = std::lround(param(pid::METER));
  double target;
  if (meter == 0) {
    // METER 0 shows gain reduction and 3 parks the needle. Other settings show the output level
    // against 0.775, offset by 8 or 4, all clamped to -26..5.
    target = running ? std::clamp(-gr1, -26.0, 5.0) : 0;
  } else if (meter == 3) {
    target = running ? -26 : -25;
  } else {
    // Levels at or below 1e-6 are replaced by a fixed floor, so log10 never sees zero.
    double level = 20 * std::log10(m.outLevel > 1e-6 ? m.outLevel / 0.775 : 1.2903225806451612e-06);
    target = running ? std::clamp(level - (meter == 1 ? 8 : 4), -26.0, 5.0) : -25;
  }
  // The needle covers a fixed fraction of the remaining distance each tick: from 0 toward -10 it
  // moves to about -3.98.
  needle += (target - needle) * 0.3981170619763076;
}

}  // namespace u76gui
