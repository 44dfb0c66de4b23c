#pragma once
// One plug-in instance created through a library's factory, with its own host.

#include "tools/host/events.h"
#include "tools/host/host.h"
#include "tools/host/library.h"
#include "tools/host/port.h"
#include "tools/host/streams.h"

#include <clap/ext/params.h>

#include <atomic>
#include <string>

namespace clh {

class Instance {
 public:
  // Creates and initialises the plug-in; check ok().
  Instance(const Library &lib, const char *pluginId);
  Instance(const clap_plugin_factory_t *factory, const char *pluginId);
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  bool ok() const { return plugin_ != nullptr; }
  const clap_plugin_t *plugin() const { return plugin_; }
  Host &host() { return host_; }
  const clap_plugin_params_t *params() const { return params_; }

  template <class T>
  const T *ext(const char *id) const {
    return static_cast<const T *>(plugin_->get_extension(plugin_, id));
  }

  // Main thread.
  bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void deactivate();
  bool active() const { return active_; }
  bool processing() const { return processing_; }
  // Parameter flush outside processing.
  bool flush(const InputEvents &in, OutputEvents &out);
  // A parameter's value, NaN when unknown.
  double value(clap_id id) const;

  // Main-thread housekeeping: a requested callback, a restart that waits
  // for it, then a requested flush (its output events land in `flushed`)
  // when not processing.
  void pump();
  // Deactivates and activates again at the last activation's settings,
  // processing again if it was; what a host does when it restarts a plug-in.
  void restart();
  int restarts() const { return restarts_; }
  // A factory preset by its load key, through the plug-in's preset-load extension.
  bool loadPreset(const char *key);
  OutputEvents flushed;

  // State through the plug-in's "clap.state" extension, whole or through the given streams.
  bool saveState(std::string &out) const;
  bool loadState(const std::string &in) const;
  bool saveState(ChunkWriter &w) const;
  bool loadState(ChunkReader &r) const;

  // The calling thread counts as the audio thread for these calls.
  bool startProcessing();
  void stopProcessing();
  void reset();
  clap_process_status process(Block &block);
  clap_process_status process(const clap_process_t &p);

 private:
  mutable Host host_;  // records calls made through const members too
  const clap_plugin_t *plugin_ = nullptr;
  const clap_plugin_params_t *params_ = nullptr;
  bool active_ = false;
  std::atomic<bool> processing_{false};
  double rate_ = 0;
  uint32_t minFrames_ = 0;
  uint32_t maxFrames_ = 0;
  int restarts_ = 0;
};

}  // namespace clh
