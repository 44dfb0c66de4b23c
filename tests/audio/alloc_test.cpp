// The audio thread does not touch the heap in steady state. The plug-in
// carries its own C++ runtime, so allocations are counted at the C library
// level: this executable interposes malloc and friends for the .clap it loads.

#include "audio.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_heapCalls{0};

inline void note() {
  if (t_counting) ++g_heapCalls;
}

}  // namespace

extern "C" {
void *malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void *calloc(size_t k, size_t n) {
  note();
  return __libc_calloc(k, n);
}
void *realloc(void *p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void *p) {
  if (p) note();
  __libc_free(p);
}
void *aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
void *memalign(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
  note();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;  // ENOMEM
}
}

namespace audio {
namespace {

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 256;

// Program-like material: two voices and a slow envelope, different per side.
double program(uint32_t ch, int64_t i) {
  const double t = double(i) / FS;
  const double env = 0.55 + 0.45 * std::sin(2 * PI * 1.3 * t + ch);
  return env * (0.4 * std::sin(2 * PI * (ch ? 220.0 : 196.0) * t) +
                0.2 * std::sin(2 * PI * (ch ? 1320.0 : 1175.0) * t));
}

class Counted : public Driven {
 public:
  // One block through the plug-in, counting heap calls inside process only.
  long counted(const Signal &sig) {
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) blk.in.set(ch, i, sig(ch, pos + i));
    const long before = g_heapCalls.load();
    t_counting = true;
    inst.process(blk);
    t_counting = false;
    pos += BLOCK;
    return g_heapCalls.load() - before;
  }

  clh::Block blk{2, 2, BLOCK};
};

TEST(Allocation, NoneOnTheAudioThreadInSteadyState) {
  ASSERT_TRUE(library().ok());
  Counted d;
  ASSERT_TRUE(d.start(FS, BLOCK));
  // The first block resets the circuit; the release moved makes a rebuild due.
  d.blk.events.paramValue(RELEASE, 6);
  for (int k = 0; k < 8; ++k) {
    d.counted(program);
    d.blk.events.clear();
  }

  // Steady state includes a rebuild being requested, built on the worker
  // and adopted, and meters and histories published many times over.
  long calls = 0;
  const uint64_t adopted = d.rebuilds().adoptions;
  const auto t0 = std::chrono::steady_clock::now();
  int after = 0;
  while (after < int(FS) / int(BLOCK)) {
    calls += d.counted(program);
    d.inst.pump();
    if (d.rebuilds().adoptions != adopted) ++after;
    ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 120);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_GT(g_heapCalls.load(), 0);  // the counter does see the plug-in's heap

  // Silence into idle and out again.
  for (int k = 0; k < int(3 * FS) / int(BLOCK); ++k) calls += d.counted([](uint32_t, int64_t) { return 0.0; });
  EXPECT_TRUE(d.meters().idle);
  for (int k = 0; k < 8; ++k) calls += d.counted(program);
  EXPECT_FALSE(d.meters().idle);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace audio
