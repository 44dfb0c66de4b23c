#pragma once
// Processor time of the calling thread, or of the whole process. Comparing
// two pieces of work by it holds on a busy machine, where wall time also
// counts the waiting.

#include <ctime>

namespace clh {

inline double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// Of every thread of the process: a host's worker threads count too.
inline double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace clh
