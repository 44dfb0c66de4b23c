/*
 * Fills a PresetIndex from a plug-in's preset-discovery factory, and loads a preset through an
 * instance's preset-load extension. Each provider gets an indexer whose declareLocation appends to
 * the index during init. Then every location that provider declared is crawled with get_metadata,
 * using a receiver whose data is a Crawl. The receiver callbacks add presets and attach metadata
 * to the last one begun. Null strings and out-of-order calls are logged in errors instead of
 * stopping the crawl.
 */
#include "tools/host/presets.h"

#include "tools/host/instance.h"

#include <cstring>

namespace clh {

namespace {

// Context of one get_metadata call: the index being filled, a copy of the location being crawled,
// and whether a preset has been begun, so that metadata calls have somewhere to go.
struct Crawl {
  PresetIndex &index;
  PresetLocation location;
  bool open = false;  // begin_preset was called for the last preset
};

// Recovers the Crawl that indexPresets stored in receiver_data; it is valid only while that loop
// iteration's Crawl is alive.
Crawl &crawl(const clap_preset_discovery_metadata_receiver_t *r) {
  return *static_cast<Crawl *>(r->receiver_data);
}

// The preset that the metadata calls describe; an error when none was begun.
PresetInfo *current(const clap_preset_discovery_metadata_receiver_t *r, const char *call) {
  Crawl &c = crawl(r);
  if (!c.open) {
    c.index.errors.push_back(std::string(call) + " before begin_preset");
    return nullptr;
  }
  // open stays true after the first begin_preset, so later metadata always lands on the most
  // recently begun preset.
  return &c.index.presets.back();
}

// Turns a possibly null C string into a std::string, with null giving empty, because building a
// std::string from null is undefined.
std::string text(const char *s) { return s ? s : ""; }

// The provider's error code is dropped; only the message is kept.
void CLAP_ABI onError(const clap_preset_discovery_metadata_receiver_t *r, int32_t,
                      const char *message) {
  crawl(r).index.errors.push_back("provider error: " + text(message));
}

bool CLAP_ABI beginPreset(const clap_preset_discovery_metadata_receiver_t *r, const char *name,
                          const char *key) {
  Crawl &c = crawl(r);
  PresetInfo p;
  p.name = text(name);
  p.loadKey = text(key);
  // The preset is still recorded, with an empty name or key, so later metadata calls have a
  // target.
  if (!name || !key) c.index.errors.push_back("a preset inside the plug-in without name or key");
  // Each preset takes the kind and location of the location being crawled, keeping a null location
  // apart from an empty one.
  p.locationKind = c.location.kind;
  p.locationNull = c.location.locationNull;
  p.location = c.location.location;
  c.index.presets.push_back(p);
  c.open = true;
  return true;
}

void CLAP_ABI addPluginId(const clap_preset_discovery_metadata_receiver_t *r,
                          const clap_universal_plugin_id_t *id) {
  // A null id is stored as ":", and null parts of an id become empty strings; for example, abi
  // "clap" with a null id gives "clap:".
  if (PresetInfo *p = current(r, "add_plugin_id"))
    p->pluginIds.push_back(id ? text(id->abi) + ":" + text(id->id) : ":");
}

// Soundpack, timestamps and extra info are only checked for call order; their values are
// discarded.
void CLAP_ABI setSoundpack(const clap_preset_discovery_metadata_receiver_t *r, const char *) {
  current(r, "set_soundpack_id");
}

void CLAP_ABI setFlags(const clap_preset_discovery_metadata_receiver_t *r, uint32_t flags) {
  if (PresetInfo *p = current(r, "set_flags")) {
    p->flags = flags;
    // flagsSet tells an explicit zero apart from flags that were never sent.
    p->flagsSet = true;
  }
}

void CLAP_ABI addCreator(const clap_preset_discovery_metadata_receiver_t *r, const char *who) {
  if (PresetInfo *p = current(r, "add_creator")) p->creators.push_back(text(who));
}

void CLAP_ABI setDescription(const clap_preset_discovery_metadata_receiver_t *r,
                             const char *description) {
  if (PresetInfo *p = current(r, "set_description")) p->description = text(description);
}

void CLAP_ABI setTimestamps(const clap_preset_discovery_metadata_receiver_t *r, clap_timestamp_t,
                            clap_timestamp_t) {
  current(r, "set_timestamps");
}

void CLAP_ABI addFeature(const clap_preset_discovery_metadata_receiver_t *r, const char *feature) {
  if (PresetInfo *p = current(r, "add_feature")) p->features.push_back(text(feature));
}

void CLAP_ABI addExtra(const clap_preset_discovery_metadata_receiver_t *r, const char *,
                       const char *) {
  current(r, "add_extra_info");
}

// File types and soundpacks are accepted when non-null but are not recorded.
bool CLAP_ABI declareFiletype(const clap_preset_discovery_indexer_t *,
                              const clap_preset_discovery_filetype_t *type) {
  return type != nullptr;
}

bool CLAP_ABI declareLocation(const clap_preset_discovery_indexer_t *ix,
                              const clap_preset_discovery_location_t *where) {
  if (!where) return false;
  PresetLocation l;
  l.flags = where->flags;
  l.name = text(where->name);
  l.kind = where->kind;
  // Remembers whether the location was null, so get_metadata can be handed null again rather than
  // an empty string.
  l.locationNull = where->location == nullptr;
  l.location = text(where->location);
  static_cast<PresetIndex *>(ix->indexer_data)->locations.push_back(l);
  return true;
}

bool CLAP_ABI declareSoundpack(const clap_preset_discovery_indexer_t *,
                               const clap_preset_discovery_soundpack_t *pack) {
  return pack != nullptr;
}

const void *CLAP_ABI indexerExtension(const clap_preset_discovery_indexer_t *, const char *) {
  return nullptr;
}

}  // namespace

const clap_preset_discovery_factory_t *presetFactory(const Library &lib) {
  const clap_plugin_entry_t *e = lib.entry();
  if (!e || !e->get_factory) return nullptr;
  // Tries the current factory id first, then the compat id; the result is null when the entry or
  // its get_factory is missing, or when neither id answers.
  const void *f = e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID);
  if (!f) f = e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT);
  return static_cast<const clap_preset_discovery_factory_t *>(f);
}

PresetIndex indexPresets(const clap_preset_discovery_factory_t *factory) {
  PresetIndex index;
  if (!factory) return index;
  // indexer_data points at the local index for declareLocation to fill; the indexer's name is
  // "clachost", and its vendor, url and version are empty.
  clap_preset_discovery_indexer_t ix = {
      {1, 2, 2},        "clachost",      "", "", "", &index, declareFiletype, declareLocation,
      declareSoundpack, indexerExtension};
  const uint32_t count = factory->count(factory);
  for (uint32_t i = 0; i < count; ++i) {
    const clap_preset_discovery_provider_descriptor_t *d = factory->get_descriptor(factory, i);
    // Such a provider is skipped with an error naming its position, and nothing is created for it.
    if (!d || !d->id) {
      index.errors.push_back("provider " + std::to_string(i) + " without descriptor or id");
      continue;
    }
    index.providerIds.push_back(d->id);
    const clap_preset_discovery_provider_t *p = factory->create(factory, &ix, d->id);
    if (!p) {
      index.errors.push_back(std::string("provider ") + d->id + " not created");
      continue;
    }
    // Locations are appended during init, so those from firstLocation on belong to this provider.
    // A failed init is logged, but any locations it declared are still crawled.
    const size_t firstLocation = index.locations.size();
    if (!p->init(p)) index.errors.push_back(std::string("provider ") + d->id + " failed init");
    for (size_t k = firstLocation; k < index.locations.size(); ++k) {
      // The Crawl holds its own copy of the location, and the receiver lives on the stack for just
      // this get_metadata call.
      Crawl c{index, index.locations[k]};
      const clap_preset_discovery_metadata_receiver_t r = {
          &c,         onError,        beginPreset,   addPluginId, setSoundpack, setFlags,
          addCreator, setDescription, setTimestamps, addFeature,  addExtra};
      const PresetLocation &l = index.locations[k];
      if (!p->get_metadata(p, l.kind, l.locationNull ? nullptr : l.location.c_str(), &r))
        index.errors.push_back("location " + l.name + ": no metadata");
    }
    // The provider is destroyed after crawling, whether or not its init succeeded.
    p->destroy(p);
  }
  return index;
}

// Looks up the current preset-load extension, then the compat one; returns false when neither
// exists, when from_location is null, or when the plug-in returns false.
bool loadPreset(const Instance &inst, uint32_t kind, const char *location, const char *loadKey) {
  auto ext = inst.ext<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD);
  if (!ext) ext = inst.ext<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD_COMPAT);
  return ext && ext->from_location && ext->from_location(inst.plugin(), kind, location, loadKey);
}

}  // namespace clh
