#pragma once
// Measurements taken before the stress threads start: memory per instance and
// per cached sample rate, and the cost of subnormal input.

#include <clap/plugin-factory.h>

namespace stress {

struct Probe {
  double firstInstanceMb = 0;  // first instance at a rate: cached circuit plus the instance
  double instanceMb = 0;       // each further instance at a cached rate
  double rateMb = 0;           // each further cached sample rate
  double subnormalRatio = 0;   // processing time with subnormal input / with a normal signal
};

// Resident memory of the process now, in MB.
double residentMb();
// Heap memory the C library's allocator has handed out and not had back, in MB.
double heapMb();
// Peak resident memory of the process so far, in MB.
double peakMb();

// Uses rates 32000 and 64000, which the stress lanes never use, so that the
// cache holds neither beforehand.
Probe runProbe(const clap_plugin_factory_t *factory);

}  // namespace stress
