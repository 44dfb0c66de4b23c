#pragma once
// A PNG picture of input level, output level and gain reduction over time.

#include "tools/render/render.h"

#include <string>

namespace render {

// Draws the levels of `stats` (windows of `stats.in.window` frames at `rate`)
// into a PNG at `path`, through a temporary file. Returns an error text or empty.
std::string writePlot(const std::string &path, const RenderStats &stats, int rate,
                      const std::string &title);

}  // namespace render
