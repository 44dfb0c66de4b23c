// Rebuilds on the audio thread allocate nothing: while controls glide, when a
// switch changes the circuit, and when a diverged stage is reset. Every heap
// allocation of this test program is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "settled.h"

#include "tests/alloc_count.h"

namespace {

using u76::Amp;
using u76::Setting;

class RebuildAllocation : public ::testing::Test {
 protected:
  // Runs a tone through the amplifier; returns the allocations made meanwhile.
  long run(int samples) {
    long made = 0;
    for (int done = 0; done < samples; done += int(buf.size())) {
      for (std::size_t k = 0; k < buf.size(); ++k)
        buf[k] = float(0.5 * std::sin(0.13 * double(pos++)));
      const long before = g_allocs.load();
      amp.process(buf.data(), int(buf.size()));
      made += g_allocs.load() - before;
    }
    return made;
  }

  // Applies a switch to both stages the way the shell does; returns the allocations.
  long applySwitch(const Setting &s) {
    const long before = g_allocs.load();
    for (int k = 0; k < 2; ++k) {
      amp.targets[k] = s;
      amp.cores[k].apply(s);
    }
    return g_allocs.load() - before;
  }

  Amp amp = u76test::settledAmp();
  std::vector<float> buf = std::vector<float>(256);
  long pos = 0;
};

TEST_F(RebuildAllocation, NoneWhileEveryContinuousControlGlides) {
  amp.stack = true;
  Setting s;
  s.ratio = 5;
  s.varRatio = 0.1;
  ASSERT_EQ(applySwitch(s), 0);
  const int updates = amp.cores[0].compiler.updates;
  for (int k = 0; k < 2; ++k) {
    Setting &t = amp.targets[k];
    t.input = 0.9;
    t.output = 0.2;
    t.attack = 0.9;
    t.release = 0.1;
    t.varRatio = 0.95;  // slides across all three ladder segments
    t.hpfPos = 0.8;
  }
  EXPECT_EQ(run(9600), 0);
  EXPECT_EQ(amp.cores[0].setting.varRatio, 0.95);
  EXPECT_EQ(amp.cores[1].setting.hpfPos, 0.8);
  EXPECT_NE(amp.cores[0].compiler.updates, updates);
}

TEST_F(RebuildAllocation, NoneWhenASwitchChangesTheCircuit) {
  Setting s;
  const auto expectNone = [&](const char *what) {
    EXPECT_EQ(applySwitch(s), 0) << what;
    EXPECT_EQ(run(512), 0) << what;
  };
  for (int ratio : {1, 2, 3, 4, 5, 0}) {
    s.ratio = ratio;
    s.varRatio = 0.5;
    expectNone("ratio");
  }
  s.hpfOn = true;
  expectNone("sidechain high-pass on");
  s.taper = 2;
  expectNone("taper");
  s.attack = -1;
  expectNone("attack off");
  s.attack = 0.5;
  s.ratio = 5;
  expectNone("attack on with the variable ratio");
  s.hpfOn = false;
  expectNone("sidechain high-pass off");
}

// Storage is sized at the first build, not by the rebuilds that follow it.
TEST(CoreAllocation, NoneInTheFirstRebuildsAfterInit) {
  u76::Core c;
  c.init(44100, u76::Parts(), Setting());
  Setting s;
  const long before = g_allocs.load();
  s.input = 0.7;
  c.apply(s);
  s.ratio = 5;
  s.varRatio = 0.9;
  c.apply(s);
  s.release = 0.2;
  c.apply(s);
  EXPECT_EQ(g_allocs.load() - before, 0);
}

// A reset copies the settled stages over the running ones (also when they run
// another topology) and applies the running settings again.
TEST_F(RebuildAllocation, NoneWhenStagesAreReset) {
  Setting s;
  s.ratio = 5;
  s.varRatio = 0.7;
  s.attack = -1;
  ASSERT_EQ(applySwitch(s), 0);
  long before = g_allocs.load();
  amp.resetStages();
  EXPECT_EQ(g_allocs.load() - before, 0);
  before = g_allocs.load();
  amp = u76test::settledAmp();
  EXPECT_EQ(g_allocs.load() - before, 0);
}

}  // namespace
