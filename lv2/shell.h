#pragma once
// What the LV2 plug-in and its UI, which share the process, share of the LV2 shell.

#include "shell/core.h"

#include <lv2/core/lv2.h>

#include <cstring>

namespace lv2 {

// The core of an instance that the LV2 shell made.
core::Instance &coreOf(LV2_Handle instance);

// The data of the host's feature `uri`, or null when the host does not offer it.
inline const void *feature(const LV2_Feature *const *features, const char *uri) {
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  return nullptr;
}

}  // namespace lv2
