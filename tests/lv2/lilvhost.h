#pragma once
// A small LV2 host on lilv for the tests: the built bundle in a world of its
// own, a URID map, and one instance with every port connected to our buffers.

#include "lv2/ports.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

namespace lvh {

// The URID map and unmap features, for instances and for lilv's state.
class Urids {
 public:
  Urids();
  LV2_URID_Map *map() { return &map_; }
  LV2_URID_Unmap *unmap() { return &unmap_; }
  const LV2_Feature *const *features() const { return features_; }

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle h, const char *uri);
  static const char *unmapUrid(LV2_URID_Unmap_Handle h, LV2_URID urid);
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
  LV2_Feature mapFeature_{};
  LV2_Feature unmapFeature_{};
  const LV2_Feature *features_[3]{};
};

// The world holding the built bundle, loaded once per test program.
LilvWorld *world();
const LilvPlugin *plugin(const char *uri);

class Instance {
 public:
  // Instantiates `uri` at `rate` with every control at its default, offering
  // the URID map and unmap and `extra` if given; check ok().
  Instance(const char *uri, double rate, uint32_t maxFrames, const LV2_Feature *extra = nullptr);
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  bool ok() const { return inst_ != nullptr; }
  LilvInstance *lilv() const { return inst_; }
  Urids &urids() { return urids_; }
  const LilvPlugin *plugin() const { return plugin_; }
  uint32_t channels() const { return channels_; }

  // The control port with this index, input or output.
  float &control(uint32_t index) { return controls_[index]; }
  float &control(const char *symbol);
  void activate() { lilv_instance_activate(inst_); }
  void deactivate() { lilv_instance_deactivate(inst_); }
  // Runs `frames` (at most maxFrames) of in[ch] into out[ch].
  void run(uint32_t frames);
  std::vector<std::vector<float>> in;
  std::vector<std::vector<float>> out;
  // Connects the sidechain inputs to `key` (left unconnected until then).
  void connectKey();
  std::vector<std::vector<float>> key;

  // The state text through the plug-in's state interface.
  std::string stateText();

 private:
  Urids urids_;
  const LilvPlugin *plugin_ = nullptr;
  LilvInstance *inst_ = nullptr;
  uint32_t channels_ = 2;
  std::vector<float> controls_;
};

}  // namespace lvh
