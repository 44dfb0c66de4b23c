#pragma once
// A picture of the plug-in's editor: the editor is embedded into a window of
// ours through "clap.gui", driven by its timer and then read back from X.

#include "tools/host/clachost.h"

#include <string>

typedef struct _XDisplay Display;

namespace render {

// An X display for the editor: the one in DISPLAY, or a private Xvfb server
// started (and stopped again) when DISPLAY is unset.
class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer &) = delete;
  XServer &operator=(const XServer &) = delete;

  // Returns an error text or empty.
  std::string open();
  Display *display() const { return display_; }

 private:
  std::string startXvfb();
  Display *display_ = nullptr;
  int xvfbPid_ = -1;
};

// Opens the editor of `inst` on `x`, lets it draw and writes it as a PNG at
// `path` through a temporary file. Returns an error text or empty.
std::string writeScreenshot(clh::Instance &inst, XServer &x, const std::string &path);

}  // namespace render
