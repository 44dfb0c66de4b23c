#pragma once
// The host's side of preset discovery: indexes what a plug-in file's
// preset-discovery factory declares, and loads a preset through an
// instance's preset-load extension.

#include "shell/clap12.h"
#include "tools/host/library.h"

#include <cstdint>
#include <string>
#include <vector>

namespace clh {

class Instance;

// One preset as a provider described it.
struct PresetInfo {
  std::string name;
  std::string loadKey;
  std::string description;
  std::vector<std::string> pluginIds;  // "abi:id"
  std::vector<std::string> creators;
  std::vector<std::string> features;
  uint32_t flags = 0;
  bool flagsSet = false;
  uint32_t locationKind = 0;
  std::string location;  // empty for a location inside the plug-in
  bool locationNull = true;
};

struct PresetLocation {
  uint32_t flags = 0;
  std::string name;
  uint32_t kind = 0;
  bool locationNull = true;
  std::string location;
};

struct PresetIndex {
  std::vector<std::string> providerIds;
  std::vector<PresetLocation> locations;
  std::vector<PresetInfo> presets;
  std::vector<std::string> errors;  // what went wrong while indexing
};

// The plug-in file's preset-discovery factory (current id, else the draft one), or null.
const clap_preset_discovery_factory_t *presetFactory(const Library &lib);

// Runs every provider of the factory, crawls every declared location inside
// the plug-in and collects what it reports.
PresetIndex indexPresets(const clap_preset_discovery_factory_t *factory);

// Asks the instance to load a preset; false when it has no preset-load
// extension or refuses.
bool loadPreset(const Instance &inst, uint32_t kind, const char *location, const char *loadKey);

}  // namespace clh
