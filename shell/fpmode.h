#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of the guard: the
// circuit's decaying states would otherwise crawl through denormal numbers.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class FlushDenormals {
 public:
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ_DAZ); }
  ~FlushDenormals() { _mm_setcsr(saved_); }
  FlushDenormals(const FlushDenormals &) = delete;
  FlushDenormals &operator=(const FlushDenormals &) = delete;

 private:
  static constexpr unsigned FTZ_DAZ = 0x8040;  // MXCSR bits 15 and 6
  unsigned saved_;
};
#else
class FlushDenormals {};
#endif
