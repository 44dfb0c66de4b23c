#pragma once

#include <cairo.h>

#include <string>

namespace render {

// Writes `surface` as a PNG at `path` through a temporary file; returns an
// error text or empty.
std::string writePng(cairo_surface_t *surface, const std::string &path);

}  // namespace render
