#pragma once
// Finding orvane76.clap where CLAP hosts look for plug-ins.

#include <string>
#include <vector>

namespace render {

constexpr char PLUGIN_FILE[] = "orvane76.clap";

// The folders searched, in order: each folder of CLAP_PATH (colon-separated),
// then ~/.clap, /usr/lib/clap and /usr/local/lib/clap.
std::vector<std::string> pluginFolders(const char *clapPath, const char *home);

// The first PLUGIN_FILE in `folders`, each searched with its subfolders as
// CLAP's entry header asks, or empty when none holds one.
std::string findPlugin(const std::vector<std::string> &folders);

// The error line for a plug-in found in none of `folders`.
std::string notFoundMessage(const std::vector<std::string> &folders);

}  // namespace render
