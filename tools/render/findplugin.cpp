#include "tools/render/findplugin.h"

#include <algorithm>
#include <sys/stat.h>

namespace render {

std::vector<std::string> pluginFolders(const char *clapPath, const char *home) {
  std::vector<std::string> folders;
  const std::string list = clapPath ? clapPath : "";
  for (size_t start = 0; start <= list.size();) {
    const size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) folders.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  if (home && *home) folders.push_back(std::string(home) + "/.clap");
  folders.push_back("/usr/lib/clap");
  folders.push_back("/usr/local/lib/clap");
  return folders;
}

std::string findPlugin(const std::vector<std::string> &folders) {
  for (const std::string &folder : folders) {
    const std::string path = folder + "/" + PLUGIN_FILE;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

std::string notFoundMessage(const std::vector<std::string> &folders) {
  std::string m = std::string(PLUGIN_FILE) + " is in none of ";
  for (size_t i = 0; i < folders.size(); ++i) m += (i ? ", " : "") + folders[i];
  return m + " (install it, or give --plugin PATH or CLAP_PATH)";
}

}  // namespace render
