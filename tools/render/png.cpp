/*
 * Encodes a Cairo surface as PNG through a PendingFile, so the target appears under its name only
 * after the whole image is written and committed.
 */
#include "tools/render/png.h"

#include "tools/render/paths.h"

#include <cerrno>
#include <unistd.h>

namespace render {

namespace {

// Cairo's stream callback: writes until every byte is out, retries on EINTR, and reports other
// failures so encoding stops.
cairo_status_t writeAll(void *closure, const unsigned char *data, unsigned int length) {
  const int fd = *static_cast<int *>(closure);
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= unsigned(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string writePng(cairo_surface_t *surface, const std::string &path) {
  PendingFile file;
  std::string err = file.create(path);
  if (!err.empty()) return err;
  int fd = file.fd();
  // On failure nothing is committed, so the PendingFile's destructor removes the temporary.
  if (cairo_surface_write_to_png_stream(surface, writeAll, &fd) != CAIRO_STATUS_SUCCESS)
    return path + ": cannot write the PNG";
  return file.commit();
}

}  // namespace render
