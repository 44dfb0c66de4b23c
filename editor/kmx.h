// X error trap: swallows X errors on the editor's own display connections
// while any guard is alive, and passes other errors on to whatever handler
// the host had installed.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace kmx {

struct Reg {
  std::mutex m;
  std::set<Display *> displays;
  std::atomic<int32_t> count{0};
};

// Process-wide registry, built on first use.
Reg &reg();

// This thread's handler from before its outermost guard (null when none).
XErrorHandler &prevH();

// This thread's guard nesting depth.
int &depth();

int onError(Display *display, XErrorEvent *event);

// Adds or removes a connection whose errors are swallowed.
void watch(Display *display);
void unwatch(Display *display);

class Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
};

}  // namespace kmx
