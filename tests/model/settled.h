#pragma once

#include "model/amp.h"

namespace u76test {

// An amplifier settled at the defaults at 48 kHz, built once per test run.
const u76::Amp &settledAmp();

// settledAmp() with both stages' detectors on the key input, or not.
u76::Amp settledAmpKeyed(bool keyed);

// A stage core initialised and settled for setting s at 48 kHz.
u76::Core settledCore(const u76::Setting &s);

}  // namespace u76test
