/*
 * Swallows X errors on registered connections. The outermost Guard on a thread installs onError
 * and keeps the handler it replaced in that thread's prevH. onError counts and drops errors on
 * displays added by watch and hands the rest to the kept handler. When the outermost guard ends,
 * every watched display is synced so pending errors still reach onError, and then the earlier
 * handler is reinstated.
 */
#include "kmx.h"

#include <vector>

namespace kmx {

Reg &reg() {
  static Reg r;
  return r;
}

XErrorHandler &prevH() {
  thread_local XErrorHandler h = nullptr;
  return h;
}

int &depth() {
  thread_local int d = 0;
  return d;
}

int onError(Display *display, XErrorEvent *event) {
  {
    std::lock_guard<std::mutex> lock(reg().m);
    if (reg().displays.count(display)) {
      reg().count.fetch_add(1);
      return 0;
    }
  }
  XErrorHandler prev = prevH();
  // Calling prev only when it differs from onError keeps the handler from recursing into itself.
  if (prev && prev != onError) return prev(display, event);
  return 0;
}

void watch(Display *display) {
  std::lock_guard<std::mutex> lock(reg().m);
  reg().displays.insert(display);
}

void unwatch(Display *display) {
  std::lock_guard<std::mutex> lock(reg().m);
  reg().displays.erase(display);
}

Guard::Guard() {
  if (depth()++ == 0) {
    XErrorHandler replaced = XSetErrorHandler(onError);
    prevH() = replaced == onError ? nullptr : replaced;
  }
}

Guard::~Guard() {
  if (--depth() != 0) return;
  std::vector<Display *> copy;
  {
    std::lock_guard<std::mutex> lock(reg().m);
    copy.assign(reg().displays.begin(), reg().displays.end());
  }
  // Errors of requests made inside the guard must reach onError now.
  for (Display *d : copy) XSync(d, False);
  XErrorHandler replaced = XSetErrorHandler(prevH());
  // If a different handler was installed while the guard was alive, that handler is put back.
  if (replaced != onError) XSetErrorHandler(replaced);
  prevH() = nullptr;
}

}  // namespace kmx
