// Factory presets the CLAP way: a discovery factory whose one provider lists
// the presets kept inside the plug-in, and the preset-load extension that
// loads one by its load key.
#include "shell/u76plugin.h"

#include "params/presets.h"

#include <clap/ext/params.h>

#include <cstring>
#include <new>

namespace {

// Also given as the creator of every listed preset.
constexpr char VENDOR[] = "Kelmor";
constexpr char LOCATION_NAME[] = "Orvane 76 factory presets";

// The first field is the CLAP version the descriptor is built against; pf_create compares its id
// string.
const clap_preset_discovery_provider_descriptor_t PROVIDER_DESC = {
    {1, 2, 2},
    "dev.orvane76.u76.factory-presets",
    LOCATION_NAME,
    VENDOR,
};

const clap_preset_discovery_indexer_t *indexerOf(const clap_preset_discovery_provider_t *p) {
  // pf_create stores the indexer in provider_data.
  return static_cast<const clap_preset_discovery_indexer_t *>(p->provider_data);
}

bool CLAP_ABI pv_init(const clap_preset_discovery_provider_t *provider) {
  const clap_preset_discovery_indexer_t *ix = indexerOf(provider);
  // Without the indexer's declare_location no location can be declared, so init fails.
  if (!ix || !ix->declare_location) return false;
  // Declares one factory location of kind PLUGIN with a null location, which is the only pair
  // pv_metadata accepts.
  const clap_preset_discovery_location_t where = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                  LOCATION_NAME,
                                                  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
  return ix->declare_location(ix, &where);
}

// Frees the provider that pf_create allocated with new.
void CLAP_ABI pv_destroy(const clap_preset_discovery_provider_t *provider) { delete provider; }

// Each ';'-separated tag of `features` as one feature.
void addFeatures(const clap_preset_discovery_metadata_receiver_t *r, const char *features) {
  if (!r->add_feature) return;
  char tag[64];
  // "a;b" yields "a" and "b". Empty tags, as from ";;", and tags of 64 characters or more are
  // skipped. at steps past each ';' and stops at the terminator.
  for (const char *at = features; *at;) {
    const char *end = std::strchr(at, ';');
    const size_t len = end ? size_t(end - at) : std::strlen(at);
    if (len > 0 && len < sizeof tag) {
      std::memcpy(tag, at, len);
      tag[len] = '\0';
      r->add_feature(r, tag);
    }
    at += len + (end ? 1 : 0);
  }
}

bool CLAP_ABI pv_metadata(const clap_preset_discovery_provider_t *, uint32_t kind,
                          const char *location,
                          const clap_preset_discovery_metadata_receiver_t *r) {
  // Refuses any kind other than the plug-in location, a non-null location, and receivers without
  // begin_preset.
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !r || !r->begin_preset)
    return false;
  const clap_universal_plugin_id_t id = {"clap", PLUGIN_ID};
  for (const preset::Preset &p : preset::ALL) {
    // The receiver can stop the listing by returning false; the call still reports success.
    if (!r->begin_preset(r, p.name, p.key)) break;
    // Each optional receiver callback is checked before it is called.
    if (r->add_plugin_id) r->add_plugin_id(r, &id);
    if (r->set_flags) r->set_flags(r, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    if (r->add_creator) r->add_creator(r, VENDOR);
    if (r->set_description) r->set_description(r, p.description);
    // Every preset is tagged audio-effect ahead of its own tags.
    if (r->add_feature) r->add_feature(r, "audio-effect");
    addFeatures(r, p.features);
  }
  return true;
}

const void *CLAP_ABI pv_extension(const clap_preset_discovery_provider_t *, const char *) {
  // The provider offers no extensions.
  return nullptr;
}

// The factory exposes a single provider, at index 0.
uint32_t CLAP_ABI pf_count(const clap_preset_discovery_factory_t *) { return 1; }

const clap_preset_discovery_provider_descriptor_t *CLAP_ABI
pf_descriptor(const clap_preset_discovery_factory_t *, uint32_t index) {
  return index == 0 ? &PROVIDER_DESC : nullptr;
}

const clap_preset_discovery_provider_t *CLAP_ABI
pf_create(const clap_preset_discovery_factory_t *, const clap_preset_discovery_indexer_t *indexer,
          const char *provider_id) {
  // Only PROVIDER_DESC's id yields a provider.
  if (!indexer || !provider_id || std::strcmp(provider_id, PROVIDER_DESC.id) != 0) return nullptr;
  // nothrow makes an allocation failure return null instead of throwing across the C boundary.
  auto *p = new (std::nothrow) clap_preset_discovery_provider_t{};
  if (!p) return nullptr;
  p->desc = &PROVIDER_DESC;
  p->provider_data = const_cast<clap_preset_discovery_indexer_t *>(indexer);
  p->init = pv_init;
  p->destroy = pv_destroy;
  p->get_metadata = pv_metadata;
  p->get_extension = pv_extension;
  return p;
}

const clap_host_preset_load_t *hostPresetLoad(const ClapPlugin &c) {
  auto host = hostExt<clap_host_preset_load_t>(c, CLAP_EXT_PRESET_LOAD);
  // Falls back to the compatibility id when the host lacks the current one.
  return host ? host : hostExt<clap_host_preset_load_t>(c, CLAP_EXT_PRESET_LOAD_COMPAT);
}

// Our presets live inside the plug-in, so the location itself is not looked at.
bool CLAP_ABI pl_from_location(const clap_plugin_t *plugin, uint32_t kind, const char *location,
                               const char *key) {
  const ClapPlugin &c = clapOf(plugin);
  // Keys are looked up only for the plug-in kind; any other kind gives -1.
  const int index = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? preset::byKey(key) : -1;
  // On success the host is not notified here; an unknown key or a failed load goes to on_error
  // with an OS error of 0.
  if (index >= 0 && core::loadPreset(*c.core, index)) return true;
  auto host = hostPresetLoad(c);
  if (host && host->on_error)
    host->on_error(c.host, kind, location, key, 0,
                   kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN
                       ? "Orvane 76 keeps its presets inside the plug-in"
                       : "no Orvane 76 preset has this load key");
  return false;
}

}  // namespace

void presetLoaded(void *ctx, int index) {
  // ctx must point to a ClapPlugin, and index must be a valid position in preset::ALL, because it
  // is used without a check.
  const ClapPlugin &c = *static_cast<const ClapPlugin *>(ctx);
  auto params = hostExt<clap_host_params_t>(c, CLAP_EXT_PARAMS);
  // Asks the host to read every parameter value again after the preset has changed them.
  if (params && params->rescan) params->rescan(c.host, CLAP_PARAM_RESCAN_VALUES);
  // Keeps a host's preset browser on the preset the editor chose.
  auto host = hostPresetLoad(c);
  if (host && host->loaded)
    host->loaded(c.host, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset::ALL[index].key);
}

const clap_plugin_preset_load_t EXT_PRESET_LOAD = {pl_from_location};

// Order follows clap_preset_discovery_factory_t: count, descriptor, create.
const clap_preset_discovery_factory_t PRESET_FACTORY = {pf_count, pf_descriptor, pf_create};
