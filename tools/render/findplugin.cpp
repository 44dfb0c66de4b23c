/*
 * Builds the folder list a CLAP host would search and looks for PLUGIN_FILE in each folder in
 * turn: first directly in the folder, then anywhere beneath it. The first folder that yields a
 * file wins. notFoundMessage lists the folders it is given, so callers pass it the same list they
 * searched.
 */
#include "tools/render/findplugin.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace render {

std::vector<std::string> pluginFolders(const char *clapPath, const char *home) {
  std::vector<std::string> folders;
  const std::string list = clapPath ? clapPath : "";
  // The loop runs once past the last colon so the final segment is kept. Empty segments, as in
  // "a::b" or an unset CLAP_PATH, are skipped because colon then equals start.
  for (size_t start = 0; start <= list.size();) {
    const size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) folders.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  // An unset or empty HOME adds no folder.
  if (home && *home) folders.push_back(std::string(home) + "/.clap");
  folders.push_back("/usr/lib/clap");
  folders.push_back("/usr/local/lib/clap");
  return folders;
}

namespace {

bool isFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// PLUGIN_FILE in `folder` itself, else in its subfolders, searched in name order.
std::string findIn(const std::string &folder) {
  const std::string here = folder + "/" + PLUGIN_FILE;
  if (isFile(here)) return here;
  std::error_code ec;
  std::vector<std::string> found;
  const auto opts = std::filesystem::directory_options::skip_permission_denied;
  // Errors end the walk quietly, and unreadable subfolders are skipped; whatever was found by then
  // is still used.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, opts, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == PLUGIN_FILE && isFile(it->path().string()))
      found.push_back(it->path().string());
  // Sorting makes the choice independent of the order the filesystem lists entries in; the
  // smallest full path in byte order wins.
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

}  // namespace

std::string findPlugin(const std::vector<std::string> &folders) {
  for (const std::string &folder : folders) {
    const std::string path = findIn(folder);
    if (!path.empty()) return path;
  }
  return "";
}

std::string notFoundMessage(const std::vector<std::string> &folders) {
  std::string m = std::string(PLUGIN_FILE) + " is in none of ";
  for (size_t i = 0; i < folders.size(); ++i) m += (i ? ", " : "") + folders[i];
  return m + " (install it, or give --plugin PATH or CLAP_PATH)";
}

}  // namespace render
