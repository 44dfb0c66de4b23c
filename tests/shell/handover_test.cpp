// The audio thread's side of a background rebuild, with the test in the
// worker's place: whether a build asked for is let run or cancelled. Through
// the host interface a real worker may finish before any block can cancel it.

#include "shell/core.h"
#include "shell/handoff.h"
#include "shell/instance.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr double FS = 8000;
constexpr uint32_t BLOCK = 256;

struct Instance {
  Instance() {
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(p && core::activate(*p, FS, BLOCK));
    // Without its worker, nothing takes a request up but the test.
    if (p) p->joinWorker();
  }
  ~Instance() { core::destroy(p); }

  // A block's hand-over after the host set `id` to `v`.
  void blockWith(int id, double v) {
    const core::Change c{id, v};
    core::set(*p, &c, 1);
    handOver(*p, BLOCK);
  }

  // What the worker's build, started now, gives.
  std::unique_ptr<u76::Amp> build() {
    ParamVals target;
    return std::unique_ptr<u76::Amp>(settledAt(*p, FS, target, &p->cancelBuild));
  }

  core::Instance *p = core::create({});
};

// A build for a new ratio is asked for; the controls then stay or move on.
// One for values the controls have left would be thrown away on delivery,
// the values it was for back at the settled circuit's included: it is
// cancelled, and the worker gets nothing from it.
TEST(Handover, BuildForValuesTheControlsLeftIsCancelled) {
  struct Case {
    const char *what;
    int id;
    double value;
    bool cancelled;
  };
  const Case cases[] = {
      {"the same ratio again", pid::RATIO, 2, false},
      {"a control outside the circuit", pid::OUTPUT_LEVEL, -6, false},
      {"another ratio", pid::RATIO, 3, true},
      {"the settled circuit's ratio", pid::RATIO, PD[pid::RATIO].def, true},
      {"a knob of the circuit", pid::RELEASE, 2.5, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Instance inst;
    inst.blockWith(pid::RATIO, 2);
    ASSERT_EQ(inst.p->rebuildRequests.load(), 1u);
    EXPECT_FALSE(inst.p->cancelBuild.load());
    inst.blockWith(c.id, c.value);
    EXPECT_EQ(inst.p->rebuildRequests.load(), 1u) << "one build at a time";
    EXPECT_EQ(inst.p->cancelBuild.load(), c.cancelled);
    const std::unique_ptr<u76::Amp> built = inst.build();
    EXPECT_EQ(built == nullptr, c.cancelled);
    if (built) {
      EXPECT_EQ(built->cores[0].setting.ratio, inst.p->setting(0).ratio);
    }
  }
}

}  // namespace
