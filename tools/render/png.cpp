#include "tools/render/png.h"

#include "tools/render/paths.h"

#include <unistd.h>

namespace render {

std::string writePng(cairo_surface_t *surface, const std::string &path) {
  PendingFile file;
  std::string err = file.create(path);
  if (!err.empty()) return err;
  close(file.releaseFd());
  if (cairo_surface_write_to_png(surface, file.tempPath().c_str()) != CAIRO_STATUS_SUCCESS)
    return path + ": cannot write the PNG";
  return file.commit();
}

}  // namespace render
