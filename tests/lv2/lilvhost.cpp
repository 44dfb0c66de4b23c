/*
 * Hosts the built LV2 bundle through lilv for the tests. A static world loads the bundle on its
 * first use, and plugin() finds a URI in it. Urids gives out URIDs from 1 in the order URIs are
 * first asked for, and its feature list goes to instantiation. Instance connects each port below
 * lv2::AUDIO to controls_ at lilv's defaults, and each audio port to an in or out buffer of
 * maxFrames samples. connectKey must run before run() whenever the sidechain is fed.
 */
#include "tests/lv2/lilvhost.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <cstring>

namespace lvh {

Urids::Urids() {
  // Both handles are this object, which the static callbacks cast back.
  map_ = {this, mapUri};
  unmap_ = {this, unmapUrid};
  mapFeature_ = {LV2_URID__map, &map_};
  unmapFeature_ = {LV2_URID__unmap, &unmap_};
  features_[0] = &mapFeature_;
  features_[1] = &unmapFeature_;
  features_[2] = nullptr;
}

LV2_URID Urids::mapUri(LV2_URID_Map_Handle h, const char *uri) {
  Urids &u = *static_cast<Urids *>(h);
  auto it = u.ids_.find(uri);
  if (it != u.ids_.end()) return it->second;
  u.uris_.push_back(uri);
  // URIDs start at 1, not 0: the first new URI gets 1 and the second gets 2, so unmap finds URID n
  // at uris_[n - 1].
  return u.ids_[uri] = LV2_URID(u.uris_.size());
}

const char *Urids::unmapUrid(LV2_URID_Unmap_Handle h, LV2_URID urid) {
  Urids &u = *static_cast<Urids *>(h);
  // URID 0, or any URID never given out, gives nullptr.
  return urid >= 1 && urid <= u.uris_.size() ? u.uris_[urid - 1].c_str() : nullptr;
}

LilvWorld *world() {
  static LilvWorld *w = [] {
    LilvWorld *made = lilv_world_new();
    LilvNode *bundle = lilv_new_file_uri(made, nullptr, U76_LV2_BUNDLE "/");
    lilv_world_load_bundle(made, bundle);
    lilv_node_free(bundle);
    return made;
  }();
  return w;
}

const LilvPlugin *plugin(const char *uri) {
  LilvNode *node = lilv_new_uri(world(), uri);
  const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), node);
  lilv_node_free(node);
  return p;
}

Instance::Instance(const char *uri, double rate, uint32_t maxFrames, const LV2_Feature *extra) {
  plugin_ = lvh::plugin(uri);
  if (!plugin_) return;
  // Any URI other than URI_MONO counts as stereo.
  channels_ = std::strcmp(uri, lv2::URI_MONO) == 0 ? 1 : 2;
  // A null `extra` just ends the list one entry early.
  const LV2_Feature *features[] = {urids_.features()[0], urids_.features()[1], extra, nullptr};
  inst_ = lilv_plugin_instantiate(plugin_, rate, features);
  if (!inst_) return;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
  controls_.assign(ports, 0.0f);
  std::vector<float> defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
  // Only control ports are connected here; the audio ports follow below.
  for (uint32_t i = 0; i < lv2::AUDIO; ++i) {
    controls_[i] = defaults[i];
    lilv_instance_connect_port(inst_, i, &controls_[i]);
  }
  in.assign(channels_, std::vector<float>(maxFrames));
  out.assign(channels_, std::vector<float>(maxFrames));
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    lilv_instance_connect_port(inst_, lv2::audioIn(ch), in[ch].data());
    lilv_instance_connect_port(inst_, lv2::audioOut(channels_, ch), out[ch].data());
  }
}

Instance::~Instance() {
  if (inst_) lilv_instance_free(inst_);
}

float &Instance::control(const char *symbol) {
  LilvNode *sym = lilv_new_string(world(), symbol);
  const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin_, sym);
  lilv_node_free(sym);
  static float nowhere;
  // An unknown symbol gives one shared dummy, so a write to it reaches no port.
  return port ? controls_[lilv_port_get_index(plugin_, port)] : nowhere;
}

void Instance::run(uint32_t frames) { lilv_instance_run(inst_, frames); }

void Instance::connectKey() {
  // Key buffers are as long as the input buffers, or empty when instantiation failed.
  key.assign(channels_, std::vector<float>(in.empty() ? 0 : in[0].size()));
  for (uint32_t ch = 0; ch < channels_; ++ch)
    lilv_instance_connect_port(inst_, lv2::keyIn(channels_, ch), key[ch].data());
}

namespace {

LV2_State_Status storeText(LV2_State_Handle handle, uint32_t, const void *value, size_t size,
                           uint32_t, uint32_t) {
  // strnlen drops a trailing NUL inside `size`.
  static_cast<std::string *>(handle)->assign(static_cast<const char *>(value),
                                             strnlen(static_cast<const char *>(value), size));
  return LV2_STATE_SUCCESS;
}

}  // namespace

std::string Instance::stateText() {
  auto state = static_cast<const LV2_State_Interface *>(
      lilv_instance_get_extension_data(inst_, LV2_STATE__interface));
  std::string text;
  // With no state interface, the text stays empty.
  if (state) state->save(lilv_instance_get_handle(inst_), storeText, &text, 0, nullptr);
  return text;
}

}  // namespace lvh
