#pragma once
// Processor time of the calling thread. Comparing two pieces of work by it
// holds on a busy machine, where wall time also counts the waiting.

#include <ctime>

namespace clh {

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace clh
