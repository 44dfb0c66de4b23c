#pragma once
// What the LV2 UI reaches of a plug-in instance it shares the process with.

#include "shell/core.h"

#include <lv2/core/lv2.h>

namespace lv2 {

// The core of an instance that the LV2 shell made.
core::Instance &coreOf(LV2_Handle instance);

}  // namespace lv2
