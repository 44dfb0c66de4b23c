/*
 * Finds factory presets through the library's preset discovery factory and either lists them as
 * text or loads one by name into an instance; both go through discover(), which turns a missing
 * factory or an empty index into an error text.
 */
#include "tools/render/presets.h"

#include <strings.h>

namespace render {

namespace {

// The index, or an error text in `err`.
clh::PresetIndex discover(const clh::Library &lib, std::string &err) {
  const clap_preset_discovery_factory_t *f = clh::presetFactory(lib);
  if (!f) {
    err = "the plug-in offers no preset discovery";
    return {};
  }
  clh::PresetIndex index = clh::indexPresets(f);
  if (index.presets.empty()) err = "the plug-in lists no presets";
  return index;
}

}  // namespace

std::string presetList(const clh::Library &lib) {
  std::string err;
  const clh::PresetIndex index = discover(lib, err);
  if (!err.empty()) return "error: " + err;
  std::string text;
  for (const clh::PresetInfo &p : index.presets)
    text += p.name + std::string(p.name.size() < 26 ? 26 - p.name.size() : 1, ' ') + p.loadKey +
            "\n" + std::string(26, ' ') + p.description + "\n";
  return text;
}

std::string loadNamedPreset(const clh::Library &lib, const clh::Instance &inst,
                            const std::string &name, std::string &loaded) {
  std::string err;
  const clh::PresetIndex index = discover(lib, err);
  if (!err.empty()) return "--preset: " + err;
  const clh::PresetInfo *found = nullptr;
  int prefixes = 0;
  // An exact name in any case or an exact load key wins at once; otherwise every case-insensitive
  // prefix match is counted and the last one is kept.
  for (const clh::PresetInfo &p : index.presets) {
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0 || p.loadKey == name) {
      found = &p;
      prefixes = 1;
      break;
    }
    // An empty name is never taken as a prefix.
    if (!name.empty() && strncasecmp(p.name.c_str(), name.c_str(), name.size()) == 0) {
      found = &p;
      ++prefixes;
    }
  }
  if (!found) return "--preset " + name + ": no such preset (see --list-presets)";
  if (prefixes > 1) return "--preset " + name + ": several presets start so (see --list-presets)";
  if (!clh::loadPreset(inst, found->locationKind,
                       found->locationNull ? nullptr : found->location.c_str(),
                       found->loadKey.c_str()))
    return "--preset " + name + ": the plug-in refused to load it";
  loaded = found->name;
  return "";
}

}  // namespace render
