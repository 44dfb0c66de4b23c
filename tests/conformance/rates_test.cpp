// Sample rates from 8 kHz to 768 kHz, fractional ones included. The first
// activation at a rate builds and settles the circuit (a second or more), so the
// default run keeps to a few representative rates; U76_CONFORMANCE_RATES (a
// list of rates separated by spaces) adds more.

#include "rig.h"

#include <cstdlib>
#include <random>
#include <sstream>

namespace {

std::vector<double> rates() {
  std::vector<double> r = {8000, 22050.5, 192000, 768000};
  if (const char *more = std::getenv("U76_CONFORMANCE_RATES")) {
    std::istringstream s(more);
    for (double v; s >> v;) r.push_back(v);
  }
  return r;
}

class Rates : public Conformance, public testing::WithParamInterface<double> {};

TEST_P(Rates, ProcessesCleanlyInMonoAndStereo) {
  const double rate = GetParam();
  ASSERT_TRUE(rig.activate(rate, 1, 4096));
  ASSERT_TRUE(rig.startProcessing());
  std::mt19937 rng{uint32_t(rate)};
  for (uint32_t channels : {2u, 1u}) {
    SCOPED_TRACE(testing::Message() << channels << " channel(s)");
    uint64_t pos = 0;
    // A quarter of a second, but never fewer than 60 blocks.
    for (int k = 0; k < 60 || pos < uint64_t(rate / 4); ++k) {
      const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 4096)(rng);
      chk::Call c(channels, channels, n, k % 2 == 1);
      fillSignal(c.in, pos, rate);
      ASSERT_EQ(c.run(rig), "") << "block " << k;
      pos += n;
    }
  }
}

std::string rateName(const testing::TestParamInfo<double> &info) {
  std::ostringstream s;
  s.precision(12);
  s << info.param;
  std::string n = s.str();
  for (char &c : n)
    if (c == '.') c = '_';
  return n + "Hz";
}

INSTANTIATE_TEST_SUITE_P(Conformance, Rates, testing::ValuesIn(rates()), rateName);

TEST_F(Conformance, ActivationRefusesRatesThatAreNotPositiveAndFinite) {
  for (double bad : {0.0, -48000.0, -0.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
    EXPECT_FALSE(rig.activate(bad, 1, 512)) << bad;
    chk::Call c(2, 2, 64, false);
    fillSignal(c.in, 0, 48000);
    EXPECT_EQ(c.run(rig), "") << "process after refused activation at " << bad;
  }
}

// Absurd but valid rates: the plug-in may refuse them, but whatever it
// accepts must process cleanly.
TEST_F(Conformance, ExtremeLowRatesAreRefusedOrClean) {
  for (double rate : {1.0, 100.0, 1000.0}) {
    SCOPED_TRACE(rate);
    if (!rig.activate(rate, 1, 256)) continue;
    ASSERT_TRUE(rig.startProcessing());
    for (int k = 0; k < 8; ++k) {
      chk::Call c(2, 2, 256, false);
      fillSignal(c.in, uint64_t(k) * 256, 48000);
      ASSERT_EQ(c.run(rig), "") << "block " << k;
    }
    rig.deactivate();
  }
}

}  // namespace
