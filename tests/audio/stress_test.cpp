// Random block lengths, random automation of every parameter and hostile
// input: every output sample stays finite and nothing crashes.

#include "audio.h"

#include <limits>
#include <random>

namespace audio {
namespace {

constexpr double FS = 48000;
constexpr uint32_t MAX_BLOCK = 4096;
constexpr int BLOCKS = AUDIO_STRESS_BLOCKS;

// Parameter values a host might send: in range, out of range, not a number.
double wildValue(std::mt19937 &rng) {
  std::uniform_real_distribution<double> any(-50, 12000);
  switch (rng() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -1e300;
    default: return any(rng);
  }
}

// Hostile input samples, one kind per stretch of the block.
double wildSample(int kind, int64_t i) {
  switch (kind) {
    case 0: return i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5;
    case 1: return i % 5 == 0 ? std::numeric_limits<double>::infinity() : -0.5;
    case 2: return (i % 2 ? 1 : -1) * 1e-40;    // denormal in single precision
    case 3: return 1.0;                         // DC
    default: return (i / 20) % 2 ? 1.0 : -1.0;  // full-scale square
  }
}

struct Case {
  uint32_t in, out;
  bool is64;
  unsigned seed;
  friend void PrintTo(const Case &c, std::ostream *os) {
    *os << c.in << " in, " << c.out << " out, " << (c.is64 ? 64 : 32) << "-bit, seed " << c.seed;
  }
};

class Stress : public AudioTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Stress, OutputStaysFinite) {
  const Case c = GetParam();
  std::mt19937 rng(c.seed);
  ASSERT_TRUE(start(FS, 512));
  for (int b = 0; b < BLOCKS; ++b) {
    const uint32_t n = 1 + rng() % MAX_BLOCK;
    clh::Block blk(c.in, c.out, n, c.is64);
    const int kind = int(rng() % 5);
    for (uint32_t ch = 0; ch < c.in; ++ch)
      for (uint32_t i = 0; i < n; ++i) blk.in.set(ch, i, wildSample(kind, pos + i + ch));
    for (int e = int(rng() % 6); e > 0; --e)
      blk.events.paramValue(clap_id(rng() % PARAM_COUNT), wildValue(rng), rng() % n);
    if (b % 6 == 0) {  // the loudest drive into the circuit
      blk.events.paramValue(INPUT_LEVEL, 10000);
      blk.events.paramValue(INPUT, 10);
    }
    ASSERT_EQ(inst.process(blk), CLAP_PROCESS_CONTINUE);
    pos += n;
    for (uint32_t ch = 0; ch < c.out; ++ch)
      for (uint32_t i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(blk.out.get(ch, i)))
            << "block " << b << " channel " << ch << " sample " << i;
    inst.pump();  // let rebuilds start and finish alongside
    if (b % 16 == 15) inst.reset();
  }
  const u76_probe_meters_t m = meters();
  EXPECT_TRUE(std::isfinite(m.inPeak));
  EXPECT_TRUE(std::isfinite(m.cpuLoad));
  EXPECT_TRUE(std::isfinite(m.grMeter1));
  EXPECT_TRUE(std::isfinite(m.outLevel));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Stress,
                         ::testing::Values(Case{2, 2, false, 1}, Case{1, 2, true, 2},
                                           Case{2, 1, false, 3}, Case{2, 2, true, 4}));

}  // namespace
}  // namespace audio
