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

// Heap calls that f makes on this thread.
template <class F>
long heapCallsOf(F &&f) {
  const long before = g_heapCalls.load();
  t_counting = true;
  f();
  t_counting = false;
  return g_heapCalls.load() - before;
}

class Counted : public Driven {
 public:
  // One block through the plug-in, with the pending parameter changes, counting
  // heap calls inside process only.
  long counted(const Signal &sig) {
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < BLOCK; ++i) blk.in.set(ch, i, sig(ch, pos + i));
    if (blk.key)
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < BLOCK; ++i) blk.key->set(ch, i, program(1 - ch, pos + i));
    blk.events.clear();
    for (auto &pv : pending) blk.events.paramValue(pv.first, pv.second);
    pending.clear();
    const long calls = heapCallsOf([this] { inst.process(blk); });
    pos += BLOCK;
    return calls;
  }

  // Heap calls in process from now until a rebuilt circuit is adopted and the
  // fade out, the move onto it and the fade in are over; pumps the main thread.
  long countedThroughAdoption(const Signal &sig) {
    const uint64_t adopted = rebuilds().adoptions;
    long calls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (rebuilds().adoptions == adopted) {
      calls += counted(sig);
      inst.pump();
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >
          WAIT_LIMIT) {
        ADD_FAILURE() << "no rebuild adopted";
        return calls;
      }
    }
    for (int k = 0; k < int(0.1 * FS) / int(BLOCK) + 1; ++k) calls += counted(sig);
    return calls;
  }

  clh::Block blk{2, 2, BLOCK};
};

TEST(Allocation, NoneOnTheAudioThreadInSteadyState) {
  ASSERT_TRUE(library().ok());
  Counted d;
  ASSERT_TRUE(d.start(FS, BLOCK));
  // The first block resets the circuit.
  for (int k = 0; k < 8; ++k) d.counted(program);

  // Steady state includes a rebuild being requested, built on the worker
  // and adopted, and meters and histories published many times over.
  d.set(RELEASE, 6);
  long calls = 0;
  const uint64_t adopted = d.rebuilds().adoptions;
  const auto t0 = std::chrono::steady_clock::now();
  int after = 0;
  while (after < int(FS) / int(BLOCK)) {
    calls += d.counted(program);
    d.inst.pump();
    if (d.rebuilds().adoptions != adopted) ++after;
    ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              WAIT_LIMIT);
  }
  EXPECT_EQ(calls, 0);

  // Silence into idle and out again.
  for (int k = 0; k < int(3 * FS) / int(BLOCK); ++k)
    calls += d.counted([](uint32_t, int64_t) { return 0.0; });
  EXPECT_TRUE(d.meters().idle);
  for (int k = 0; k < 8; ++k) calls += d.counted(program);
  EXPECT_FALSE(d.meters().idle);
  EXPECT_EQ(calls, 0);
  // The counter does see the plug-in's heap: deactivation frees the amplifiers.
  EXPECT_GT(heapCallsOf([&d] { d.inst.deactivate(); }), 0);
}

// Unlinked stereo's channels as tasks of the host's pool: run inside the
// request (on this thread, where they are counted), refused, or half run.
TEST(Allocation, NoneInTheTasksOfTheHostsPool) {
  ASSERT_TRUE(library().ok());
  Counted d;
  d.inst.host().setPool(clh::Host::Pool::IN_REQUEST);
  preset(d, STEREO_LINK, 0);
  ASSERT_TRUE(d.start(FS, BLOCK));
  for (int k = 0; k < 8; ++k) d.counted(program);
  long calls = 0;
  for (const clh::Host::Pool answer :
       {clh::Host::Pool::IN_REQUEST, clh::Host::Pool::REFUSES, clh::Host::Pool::PARTIAL}) {
    d.inst.host().setPool(answer);
    for (int k = 0; k < int(0.5 * FS) / int(BLOCK); ++k) calls += d.counted(program);
  }
  EXPECT_GT(d.inst.host().tasksOnAudio(), 0);
  EXPECT_EQ(calls, 0);
}

// Every continuous control glides (both stages rebuilt every 64 samples) and
// every switch that changes the circuit is applied, behind its fade or at once.
TEST(Allocation, NoneWhileControlsGlideOrSwitchesChange) {
  ASSERT_TRUE(library().ok());
  Counted d;
  ASSERT_TRUE(d.start(FS, BLOCK));
  for (int k = 0; k < 8; ++k) d.counted(program);

  struct Move {
    clap_id id;
    double value;
  };
  const Move moves[] = {
      {STACK, 1},         {HPF_ON, 1},        {RATIO, 5},       {INPUT, 9},     {OUTPUT, 3},
      {ATTACK, 7},        {RELEASE, 1},       {VAR_RATIO, 20},  {VAR_RATIO, 5}, {HPF_FREQ, 600},
      {THRU, 9},          {ATTACK2, 1},       {RELEASE2, 7},    {OUTPUT2, 9},   {DRY, 5},
      {INPUT_LEVEL, 500}, {OUTPUT_LEVEL, -6}, {TAPER, 1},       {TAPER, 2},     {ATTACK, 0},
      {ATTACK2, 0},       {ATTACK, 4},        {ATTACK2, 4},     {HPF_ON, 0},    {RATIO, 1},
      {RATIO, 2},         {RATIO, 3},         {RATIO, 4},       {RATIO, 0},     {METER, 2},
      {STACK, 0},         {STEREO_LINK, 0},   {STEREO_LINK, 1},
  };
  // Glides settle within a tenth of a second; the switch fades are shorter.
  const int settle = int(0.1 * FS) / int(BLOCK) + 1;
  for (const Move &m : moves) {
    d.set(m.id, m.value);
    long calls = 0;
    for (int k = 0; k < settle; ++k) calls += d.counted(program);
    EXPECT_EQ(calls, 0) << "parameter " << m.id << " to " << m.value;
    EXPECT_EQ(d.inst.value(m.id), m.value);
  }
}

// A ratio and the high-pass switched on together shift the rest point by volts
// and add capacitors: the adopted rest state is taken over behind the switch fade.
TEST(Allocation, NoneWhenTheRunningCircuitMovesOntoANewRestPoint) {
  ASSERT_TRUE(library().ok());
  Counted d;
  ASSERT_TRUE(d.start(FS, BLOCK));
  for (int k = 0; k < 8; ++k) d.counted(program);
  d.set(RATIO, 3);
  d.set(HPF_ON, 1);
  EXPECT_EQ(d.countedThroughAdoption(program), 0);
}

// "Oversampling" moves the running circuit onto one settled at two or four
// times the rate, behind the switch fade; the resampler's room is there from the start.
TEST(Allocation, NoneWhenOversamplingChanges) {
  ASSERT_TRUE(library().ok());
  Counted d;
  ASSERT_TRUE(d.start(FS, BLOCK));
  for (int k = 0; k < 8; ++k) d.counted(program);
  for (double index : {1.0, 2.0, 0.0}) {
    d.set(OVERSAMPLING, index);
    EXPECT_EQ(d.countedThroughAdoption(program), 0) << "to " << index;
    EXPECT_EQ(d.mix().factor, 1 << int(index));
  }
}

// A key on the sidechain port: the source switched to it and back, the port
// connected and disconnected, the high-pass and the second stage keyed.
TEST(Allocation, NoneWhileTheSidechainKeysTheDetector) {
  ASSERT_TRUE(library().ok());
  Counted d;
  d.blk.addKey(2);
  ASSERT_TRUE(d.start(FS, BLOCK));
  for (int k = 0; k < 8; ++k) d.counted(program);
  std::unique_ptr<clh::Port> unplugged;
  const int settle = int(0.1 * FS) / int(BLOCK) + 1;
  auto check = [&](const char *what) {
    long calls = 0;
    for (int k = 0; k < settle; ++k) calls += d.counted(program);
    EXPECT_EQ(calls, 0) << what;
  };
  d.set(SIDECHAIN, 1);
  check("source to External");
  d.set(HPF_ON, 1);
  check("keyed high-pass");
  d.set(STACK, 1);
  check("second stage keyed");
  std::swap(d.blk.key, unplugged);
  check("sidechain disconnected");
  std::swap(d.blk.key, unplugged);
  check("sidechain connected again");
  d.set(SIDECHAIN, 0);
  check("source to Internal");
}

}  // namespace
}  // namespace audio
