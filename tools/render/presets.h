#pragma once
// Factory presets as a host finds them: through the plug-in file's preset
// discovery, loaded through the instance's preset-load extension.

#include "tools/host/clachost.h"

#include <string>

namespace render {

// One line per preset: name, load key and description; or an error text
// starting with "error: ".
std::string presetList(const clh::Library &lib);

// Loads the preset named `name` (its name, a unique prefix of it in any
// case, or its load key) into `inst` and sets `loaded` to its full name.
// Returns an error text or empty.
std::string loadNamedPreset(const clh::Library &lib, const clh::Instance &inst,
                            const std::string &name, std::string &loaded);

}  // namespace render
