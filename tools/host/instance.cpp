/*
 * Creates one plug-in through a factory and drives it for the host. Each call into the plug-in
 * sits inside a Host::Call guard, so the host can record calls made inside other calls. Calls that
 * belong on the audio thread are wrapped in enterAudio and leaveAudio. restart() deactivates the
 * plug-in and activates it again at the settings saved by the last activate. pump() does three
 * things in order: it runs the host's pending callback, then any restart waiting for the pump,
 * then a pending flush.
 */
#include "tools/host/instance.h"

#include <clap/ext/state.h>

#include "shell/clap12.h"

#include <cmath>

namespace clh {

Instance::Instance(const Library &lib, const char *pluginId) : Instance(lib.factory(), pluginId) {}

Instance::Instance(const clap_plugin_factory_t *f, const char *pluginId) {
  if (!f) return;
  const clap_plugin_t *p = f->create_plugin(f, host_.clapHost(), pluginId);
  if (!p) return;
  host_.attach(p);
  // This is set before init, so a restart requested during init reaches restart(), which returns
  // at once because nothing is active yet.
  host_.restarter = [this] { restart(); };
  if (!p->init(p)) {
    // If init fails, the plug-in is destroyed and plugin_ stays null, so ok() reports false.
    p->destroy(p);
    host_.attach(nullptr);
    return;
  }
  plugin_ = p;
  params_ = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
}

Instance::~Instance() {
  if (!plugin_) return;
  if (active_) deactivate();
  plugin_->destroy(plugin_);
}

bool Instance::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  if (active_) deactivate();
  rate_ = sampleRate;
  minFrames_ = minFrames;
  maxFrames_ = maxFrames;
  Host::Call call(host_, "activate");
  // The previous flag is restored afterwards rather than cleared, because a restart inside
  // activate calls activate again, one level deeper.
  const bool outer = host_.activating();
  host_.setActivating(true);
  const bool ok = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
  host_.setActivating(outer);
  active_ = ok;
  return active_;
}

void Instance::deactivate() {
  if (processing_) stopProcessing();
  // While a nested activate is running, active_ is still false, but the plug-in has been activated
  // and must be deactivated.
  if (active_ || host_.activating()) {
    Host::Call call(host_, "deactivate");
    plugin_->deactivate(plugin_);
  }
  active_ = false;
}

void Instance::restart() {
  // Inside activate (a restart on latency.changed) the plug-in counts as active.
  if (!active_ && !host_.activating()) return;
  const bool wasProcessing = processing_;
  deactivate();
  ++restarts_;
  // Processing resumes only if the new activation succeeded.
  if (activate(rate_, minFrames_, maxFrames_) && wasProcessing) startProcessing();
}

bool Instance::loadPreset(const char *key) {
  auto load = ext<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD);
  if (!load) return false;
  Host::Call call(host_, "preset_load.from_location");
  return load->from_location(plugin_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key);
}

bool Instance::flush(const InputEvents &in, OutputEvents &out) {
  if (!params_) return false;
  Host::Call call(host_, "params.flush");
  params_->flush(plugin_, in.list(), out.list());
  return true;
}

double Instance::value(clap_id id) const {
  // The result is NaN when there is no params extension or when get_value leaves v unwritten.
  double v = std::nan("");
  if (params_) params_->get_value(plugin_, id, &v);
  return v;
}

void Instance::pump() {
  host_.pump();
  if (host_.takeRestart()) restart();
  // The && skips takeFlushRequest while processing, so the request stays pending until a later
  // pump.
  if (!processing_ && host_.takeFlushRequest()) {
    InputEvents none;
    flush(none, flushed);
  }
}

bool Instance::saveState(std::string &out) const {
  ChunkWriter w;
  const bool ok = saveState(w);
  out = std::move(w.text);
  return ok;
}

bool Instance::loadState(const std::string &in) const {
  ChunkReader r(in);
  return loadState(r);
}

bool Instance::saveState(ChunkWriter &w) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  Host::Call call(host_, "state.save");
  // The Call is recorded even when the plug-in has no state extension.
  return st && st->save(plugin_, &w.stream);
}

bool Instance::loadState(ChunkReader &r) const {
  auto st = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  Host::Call call(host_, "state.load");
  return st && st->load(plugin_, &r.stream);
}

bool Instance::startProcessing() {
  Host::Call call(host_, "start_processing");
  host_.enterAudio();
  processing_ = plugin_->start_processing(plugin_);
  host_.leaveAudio();
  return processing_;
}

void Instance::stopProcessing() {
  Host::Call call(host_, "stop_processing");
  host_.enterAudio();
  plugin_->stop_processing(plugin_);
  host_.leaveAudio();
  processing_ = false;
}

void Instance::reset() {
  host_.enterAudio();
  plugin_->reset(plugin_);
  host_.leaveAudio();
}

clap_process_status Instance::process(Block &block) { return process(block.call()); }

clap_process_status Instance::process(const clap_process_t &p) {
  Host::Call call(host_, "process");
  host_.enterAudio();
  // The thread pool serves requests only between these two calls.
  host_.setProcessing(true);
  const clap_process_status s = plugin_->process(plugin_, &p);
  host_.setProcessing(false);
  host_.leaveAudio();
  // Frames are counted after the call, which is what a delayed callback waits on.
  host_.countFrames(p.frames_count);
  return s;
}

}  // namespace clh
