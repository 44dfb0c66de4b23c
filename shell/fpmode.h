#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of the guard: the
// circuit's decaying states would otherwise crawl through denormal numbers.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class FtzScope {
 public:
  FtzScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ_DAZ); }
  ~FtzScope() { _mm_setcsr(saved_); }
  FtzScope(const FtzScope &) = delete;
  FtzScope &operator=(const FtzScope &) = delete;

 private:
  static constexpr unsigned FTZ_DAZ = 0x8040;  // MXCSR bits 15 and 6
  unsigned saved_;
};
#else
class FtzScope {};
#endif
