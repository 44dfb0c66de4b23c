#pragma once
// A .clap file opened with dlopen, its entry initialised while the object lives.

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <string>

namespace clh {

class Library {
 public:
  explicit Library(const std::string &path);
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool ok() const { return entry_ != nullptr; }
  const std::string &error() const { return error_; }
  const clap_plugin_entry_t *entry() const { return entry_; }
  // The plug-in factory, or null.
  const clap_plugin_factory_t *factory() const;

 private:
  void *handle_ = nullptr;
  const clap_plugin_entry_t *entry_ = nullptr;
  std::string error_;
};

}  // namespace clh
