#include "tools/host/library.h"

#include <dlfcn.h>

namespace clh {

Library::Library(const std::string &path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char *e = dlerror();
    error_ = e ? e : "dlopen failed";
    return;
  }
  auto entry = static_cast<const clap_plugin_entry_t *>(dlsym(handle_, "clap_entry"));
  if (!entry) {
    error_ = "no clap_entry symbol";
    return;
  }
  if (!clap_version_is_compatible(entry->clap_version)) {
    error_ = "incompatible CLAP version";
    return;
  }
  if (!entry->init || !entry->init(path.c_str())) {
    error_ = "clap_entry.init failed";
    return;
  }
  entry_ = entry;
  // A plug-in is never unmapped, so that sanitizer reports at exit can still
  // name its code and that of the libraries it pulled in. Anything else is
  // unloaded whole.
  if (void *pin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
    dlclose(pin);
}

Library::~Library() {
  if (entry_ && entry_->deinit) entry_->deinit();
  if (handle_) dlclose(handle_);
}

const clap_plugin_factory_t *Library::factory() const {
  if (!entry_ || !entry_->get_factory) return nullptr;
  return static_cast<const clap_plugin_factory_t *>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

}  // namespace clh
