#pragma once

namespace dk {

// Four doubles handled as one value: one AVX register in the AVX2 builds, two SSE2
// registers otherwise. Unaligned and allowed to alias doubles, so it can be laid
// over any run of four doubles. Templates such as std::swap drop the alignment
// attribute and would assume 32-byte alignment: copy through plain V4 locals.
typedef double V4 __attribute__((vector_size(32), aligned(8), may_alias));

inline V4 &at4(double *p) { return *reinterpret_cast<V4 *>(p); }
inline const V4 &at4(const double *p) { return *reinterpret_cast<const V4 *>(p); }

// Row stride of the padded matrices: whole groups of four columns.
constexpr int padded(int n) { return (n + 3) & ~3; }

}  // namespace dk

// Hot kernels get an AVX2 build chosen at load time where the processor has it.
// Not in sanitizer builds: the load-time selector would run instrumented before
// the sanitizer runtime has started.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DK_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DK_SANITIZED)
#define DK_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define DK_MULTIVERSION
#endif
