/*
 * Checks the netlist that buildInto makes from a Setting and Parts: the device list, groups, port
 * numbering, outputs, sources and the resistors between named nodes. The helpers look nodes up by
 * name in net.names, with "0" standing for ground index 0. They scan net.res for resistors joining
 * two nodes in either order and count a 0.01 resistor as a closed contact. Parameterised suites
 * step through the ratio buttons and the variable-ratio slider. The last test checks that
 * continuous controls change values but never node names or resistor endpoints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/devices.h"
#include "model/netlist.h"

namespace {

using u76::Built;
using u76::Setting;

// Default Parts unless the caller passes others, so each test sees a fresh build with no state
// carried over.
Built build(const Setting &s, const u76::Parts &p = u76::Parts()) {
  Built b;
  u76::buildInto(b, p, s);
  return b;
}

bool has(const Built &b, const std::string &name) { return b.net.names.count(name) > 0; }

// Values of all resistors between two named nodes, in either direction.
std::vector<double> between(const Built &b, const std::string &x, const std::string &y) {
  std::vector<double> out;
  // Ground needs no name entry and maps to index 0; an unknown name on either side returns an
  // empty list instead of letting at() throw.
  if ((x != "0" && !has(b, x)) || (y != "0" && !has(b, y))) return out;
  const int p = x == "0" ? 0 : b.net.names.at(x);
  const int q = y == "0" ? 0 : b.net.names.at(y);
  // Each match is kept in net.res order, so parallel resistors all appear: with attack on, rw to
  // Q18 gives {1, 270000}.
  for (const auto &r : b.net.res)
    if ((r.a == p && r.b == q) || (r.a == q && r.b == p)) out.push_back(r.val);
  return out;
}

bool joined(const Built &b, const std::string &x, const std::string &y) {
  const std::vector<double> r = between(b, x, y);
  // Joined means exactly one 0.01 resistor; no contact fails, and so do two parallel contacts.
  return std::count(r.begin(), r.end(), 0.01) == 1;
}

// Counts 0.01 resistors with the node at either end; a missing node gives 0.
int contactsTo(const Built &b, const std::string &node) {
  if (!has(b, node)) return 0;
  const int k = b.net.names.at(node);
  return static_cast<int>(std::count_if(b.net.res.begin(), b.net.res.end(), [k](const auto &r) {
    return (r.a == k || r.b == k) && r.val == 0.01;
  }));
}

TEST(Netlist, DefaultDevicesGroupsAndOutputs) {
  const Built b = build(Setting());
  ASSERT_EQ(b.devs.size(), 17u);
  EXPECT_EQ(b.groups, (std::vector<int>{0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4}));
  const std::vector<int> kinds = {3, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1};
  int port = 0;
  // Ports are numbered in device order: each device's port0 is the sum of np over the devices
  // before it, and the final sum must equal net.ports.size().
  for (std::size_t k = 0; k < b.devs.size(); ++k) {
    EXPECT_EQ(b.devs[k].kind, kinds[k]) << k;
    EXPECT_EQ(b.devs[k].port0, port) << k;
    EXPECT_EQ(b.devs[k].aux, 1.0);
    EXPECT_FALSE(b.devs[k].integ);
    port += b.devs[k].np;
  }
  EXPECT_EQ(b.net.ports.size(), static_cast<std::size_t>(port));
  EXPECT_EQ(b.fetPort, 1);
  ASSERT_EQ(b.net.outs.size(), 4u);
  const auto &n = b.net.names;
  EXPECT_EQ(b.net.outs[0].a, n.at("t1"));
  EXPECT_EQ(b.net.outs[0].b, 0);
  EXPECT_EQ(b.net.outs[1].a, n.at("O4"));
  EXPECT_EQ(b.net.outs[2].a, n.at("G1"));
  EXPECT_EQ(b.net.outs[2].b, n.at("S1"));
  EXPECT_EQ(b.net.outs[3].a, n.at("B"));
  ASSERT_EQ(b.net.srcs.size(), 4u);
  EXPECT_EQ(b.net.srcs[0].node, n.at("V30"));
  EXPECT_EQ(b.net.srcs[0].in, 1);
  EXPECT_EQ(b.net.srcs[1].in, 2);
  // Source 2 takes input 0 with a source resistance of 1.
  EXPECT_EQ(b.net.srcs[2].in, 0);
  EXPECT_EQ(b.net.srcs[2].rs, 1.0);
  // Unkeyed, the key input sits on ground: it drives nothing.
  EXPECT_EQ(b.net.srcs[3].in, 3);
  EXPECT_EQ(b.net.srcs[3].node, 0);
  EXPECT_EQ(b.net.vcs.size(), 3u);
}

// Device parameters point into the build's own records, at the right models.
TEST(Netlist, DeviceParametersPointIntoBuild) {
  const Built b = build(Setting());
  EXPECT_EQ(b.devs[0].par, &b.clampV);
  EXPECT_EQ(b.devs[1].par, &b.parts.fetIdss);
  EXPECT_EQ(b.devs[2].par, &b.parts.qPre);
  EXPECT_EQ(b.devs[5].par, &b.parts.qOutIn);
  EXPECT_EQ(b.devs[6].par, &b.parts.qDrvP);
  EXPECT_EQ(b.devs[8].par, &b.parts.dBias);
  EXPECT_EQ(b.devs[9].par, &b.parts.qPwrN);
  EXPECT_EQ(b.devs[10].par, &b.parts.qPwrP);
  EXPECT_EQ(b.devs[14].par, &b.parts.qSc);
  EXPECT_EQ(b.devs[16].par, &b.parts.dDet);
  EXPECT_EQ(b.clampV, 13.5);
}

// Default Input splits the 10 kΩ pot 8500 over 1500, which is taper(0.5, 0) = 0.15 through
// potHalves. At Input 0 the lower half floors at 1 Ω, never 0.
TEST(Netlist, PotentiometerHalvesAndFloors) {
  Setting s;
  EXPECT_EQ(between(build(s), "i5", "i5w"), std::vector<double>{8500});
  EXPECT_EQ(between(build(s), "i5w", "0"), std::vector<double>{1500});
  s.taper = 1;
  EXPECT_EQ(between(build(s), "i5", "i5w"), std::vector<double>{9000});
  s.taper = 2;
  EXPECT_EQ(between(build(s), "w27", "0"), std::vector<double>{50000});
  s.input = 0;
  s.output = 1;
  const Built b = build(s);
  EXPECT_EQ(between(b, "i5", "i5w"), std::vector<double>{10000});
  EXPECT_EQ(between(b, "i5w", "0"), std::vector<double>{1});
  EXPECT_EQ(between(b, "o15", "w27"), std::vector<double>{1});
  EXPECT_NEAR(between(b, "r15", "F").at(0), 50, 1e-12);
  EXPECT_NEAR(between(b, "K82", "Q18").at(0), 923.74, 0.01);
  EXPECT_NEAR(between(b, "Q18", "0").at(0), 1076.26, 0.01);
  EXPECT_NEAR(between(b, "t1", "0").at(0), 909.09, 0.01);
}

// Attack 1 puts a 1 Ω floor from a1 to B and closes SC to s22, leaving s22 ungrounded. Attack -1
// opens SC and grounds s22 through a contact instead. Release 1 and 0 move the 5e6 resistor
// between B–rw and rw–Q18.
TEST(Netlist, AttackAndReleaseNetworks) {
  Setting s;
  s.attack = 1;
  s.release = 0;
  Built b = build(s);
  EXPECT_EQ(between(b, "a1", "B"), std::vector<double>{1});
  EXPECT_EQ(between(b, "B", "rw"), std::vector<double>{5e6});
  EXPECT_EQ(between(b, "rw", "Q18"), (std::vector<double>{1, 270000}));
  EXPECT_EQ(between(b, "SC", "s22"), std::vector<double>{0.01});
  EXPECT_TRUE(between(b, "s22", "0").empty());

  s.attack = -1;
  s.release = 1;
  b = build(s);
  EXPECT_EQ(between(b, "a1", "B"), std::vector<double>{25000});
  EXPECT_EQ(between(b, "s22", "0"), std::vector<double>{0.01});
  EXPECT_TRUE(between(b, "SC", "s22").empty());
  EXPECT_EQ(between(b, "B", "rw"), std::vector<double>{1});
  EXPECT_EQ(between(b, "rw", "Q18"), (std::vector<double>{5e6, 270000}));
}

// With the high-pass off, o15 feeds Y directly and hq has no path to Y. With it on, Y is fed from
// hq, and hp to ground drops from about 119.7k to 3.99k, matching hpfResistance at 0 and 1. hm to
// hq stays at twice the hp value.
TEST(Netlist, HighPassSourceAndResistors) {
  Setting s;
  Built b = build(s);
  EXPECT_EQ(between(b, "o15", "Y"), std::vector<double>{56000});
  EXPECT_TRUE(between(b, "hq", "Y").empty());
  const double r0 = between(b, "hp", "0").at(0);
  EXPECT_NEAR(r0, 119.7e3, 0.1e3);
  EXPECT_EQ(between(b, "hm", "hq").at(0), 2 * r0);

  s.hpfOn = true;
  s.hpfPos = 1;
  b = build(s);
  EXPECT_EQ(between(b, "hq", "Y"), std::vector<double>{56000});
  EXPECT_TRUE(between(b, "o15", "Y").empty());
  EXPECT_NEAR(between(b, "hp", "0").at(0), 3.99e3, 0.01e3);
}

// The node of each ladder that one fixed ratio button contacts.
struct RatioCase {
  int ratio;
  const char *signalTap;
  const char *biasTap;
};

class FixedRatio : public testing::TestWithParam<RatioCase> {};

TEST_P(FixedRatio, JoinsOneTapOfEachLadder) {
  Setting s;
  s.ratio = GetParam().ratio;
  const Built b = build(s);
  EXPECT_EQ(contactsTo(b, "SC"), 2);  // the tap and the attack switch
  EXPECT_EQ(contactsTo(b, "AC"), 1);
  EXPECT_EQ(between(b, GetParam().signalTap, "SC"), std::vector<double>{0.01});
  EXPECT_TRUE(joined(b, GetParam().biasTap, "AC"));
  // Fixed ratios never create the slider's split nodes.
  EXPECT_FALSE(has(b, "TB"));
  EXPECT_FALSE(has(b, "TA"));
  EXPECT_EQ(between(b, "W", "Z"), std::vector<double>{56000});
  EXPECT_EQ(between(b, "A2", "A3"), std::vector<double>{1500});
}

INSTANTIATE_TEST_SUITE_P(Buttons, FixedRatio,
                         testing::Values(RatioCase{0, "V", "A0"}, RatioCase{1, "W", "A1"},
                                         RatioCase{2, "Z", "A2"}, RatioCase{3, "Y", "A3"}));

// Ratio 4 closes all four signal taps, plus the attack switch on SC, for 5 contacts.
TEST(Ratio, AllButtonsJoinEveryTap) {
  Setting s;
  s.ratio = 4;
  const Built b = build(s);
  EXPECT_EQ(contactsTo(b, "SC"), 5);
  EXPECT_EQ(contactsTo(b, "AC"), 4);
  for (const char *t : {"V", "W", "Z", "Y"})
    EXPECT_EQ(between(b, t, "SC"), std::vector<double>{0.01}) << t;
  for (const char *t : {"A0", "A1", "A2", "A3"}) EXPECT_TRUE(joined(b, t, "AC")) << t;
}

// The ladder segment that the slider splits, with its expected halves (l for the signal ladder, a
// for the bias ladder).
struct SplitCase {
  double varRatio;
  const char *l0;
  const char *l1;
  double lLow;
  double lHigh;
  const char *a0;
  const char *a1;
  double aLow;
  double aHigh;
};

class VariableRatio : public testing::TestWithParam<SplitCase> {};

// Ratio 5 replaces one segment of each ladder with two resistors through TB or TA, and contacts SC
// and AC only there.
TEST_P(VariableRatio, SplitsOneSegmentOfEachLadder) {
  const SplitCase &c = GetParam();
  Setting s;
  s.ratio = 5;
  s.varRatio = c.varRatio;
  const Built b = build(s);
  EXPECT_NEAR(between(b, c.l0, "TB").at(0), c.lLow, 1e-9);
  EXPECT_NEAR(between(b, "TB", c.l1).at(0), c.lHigh, 1e-9);
  EXPECT_NEAR(between(b, c.a0, "TA").at(0), c.aLow, 1e-9);
  EXPECT_NEAR(between(b, "TA", c.a1).at(0), c.aHigh, 1e-9);
  // The split segment is removed, not left in parallel with its two halves.
  EXPECT_TRUE(between(b, c.l0, c.l1).empty());
  EXPECT_EQ(between(b, "TB", "SC"), std::vector<double>{0.01});
  EXPECT_EQ(between(b, "TA", "AC"), std::vector<double>{0.01});
  EXPECT_EQ(contactsTo(b, "SC"), 2);
  EXPECT_EQ(contactsTo(b, "AC"), 1);
}

// The slider spans three segments and is limited to 0 .. 1. 0.5 lands halfway along the second
// (W–Z, 28000 each). 0.1 lands 0.3 of the way along the first (V–W, 16800 and 39200). 1 ends the
// third, leaving Z–Y whole and a 0.01 floor above. 0 and -2 both give a 0.01 floor below.
INSTANTIATE_TEST_SUITE_P(
    Slider, VariableRatio,
    testing::Values(SplitCase{0.5, "W", "Z", 28000, 28000, "A1", "A2", 280, 280},
                    SplitCase{1, "Z", "Y", 68000, 0.01, "A2", "A3", 1500, 0.01},
                    SplitCase{0, "V", "W", 0.01, 56000, "A0", "A1", 0.01, 470},
                    SplitCase{-2, "V", "W", 0.01, 56000, "A0", "A1", 0.01, 470},
                    SplitCase{0.1, "V", "W", 56000 * 0.3, 56000 * 0.7, "A0", "A1", 470 * 0.3,
                              470 * 0.7}));

// Only ratio, attack on/off and the high-pass switch change the topology.
TEST(Netlist, ContinuousControlsKeepTopology) {
  // Endpoints are compared index by index, so resistor order must also be unchanged.
  Setting a, b;
  b.input = 0.9;
  b.output = 0.1;
  b.attack = 0.2;
  b.release = 0.9;
  b.hpfPos = 0.7;
  b.taper = 2;
  b.varRatio = 0.8;
  const Built x = build(a), y = build(b);
  EXPECT_EQ(x.net.names, y.net.names);
  ASSERT_EQ(x.net.res.size(), y.net.res.size());
  for (std::size_t k = 0; k < x.net.res.size(); ++k) {
    EXPECT_EQ(x.net.res[k].a, y.net.res[k].a);
    EXPECT_EQ(x.net.res[k].b, y.net.res[k].b);
  }
  EXPECT_EQ(x.net.caps.size(), y.net.caps.size());
  Setting r5;
  r5.ratio = 5;
  // The slider's extra resistors add no capacitors or ports over a fixed ratio.
  EXPECT_EQ(build(r5).net.caps.size(), x.net.caps.size());
  EXPECT_EQ(build(r5).net.ports.size(), x.net.ports.size());
}

}  // namespace
