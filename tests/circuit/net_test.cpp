/*
 * Checks how dk::Net numbers nodes: only the exact name "0" is ground, and every other name gets
 * the next number the first time any element, port or output mentions it. Ports are indexed in the
 * order they are added, resistances are raised to a floor while capacitances are kept, and a
 * copied net numbers new names on its own.
 */
#include "circuit/net.h"

#include <gtest/gtest.h>

namespace {

TEST(Net, GroundIsOnlyTheSingleZero) {
  dk::Net net;
  EXPECT_EQ(net.n("0"), 0);
  EXPECT_EQ(net.nodes, 0);
  // "00" and "0x" are ordinary names, so they take 1 and 2; asking for "00" again returns its
  // number without adding a node.
  EXPECT_EQ(net.n("00"), 1);
  EXPECT_EQ(net.n("0x"), 2);
  EXPECT_EQ(net.n("00"), 1);
  EXPECT_EQ(net.nodes, 2);
}

TEST(Net, NamesNumberedAtFirstMentionLeftToRight) {
  dk::Net net;
  net.r("x", "y", 1000);
  EXPECT_EQ(net.names.at("x"), 1);
  EXPECT_EQ(net.names.at("y"), 2);
  EXPECT_EQ(net.nodes, 2);
  net.c("y", "z", 1e-9);
  EXPECT_EQ(net.names.at("z"), 3);
  // x already has number 1; p, q and r are new, so they take 4, 5 and 6 in argument order.
  net.vccs("p", "q", "x", "r", 0.01);
  ASSERT_EQ(net.vcs.size(), 1u);
  EXPECT_EQ(net.vcs[0].a, 4);
  EXPECT_EQ(net.vcs[0].b, 5);
  EXPECT_EQ(net.vcs[0].c, 1);
  EXPECT_EQ(net.vcs[0].d, 6);
  EXPECT_EQ(net.vcs[0].g, 0.01);
}

TEST(Net, ResistancesClampedCapacitancesKept) {
  dk::Net net;
  // Zero and negative values both become 0.001, while 0.002 is kept as given.
  net.r("a", "b", 0);
  net.r("a", "b", -5);
  net.r("a", "b", 0.002);
  net.c("a", "b", 0);
  EXPECT_EQ(net.res[0].val, 0.001);
  EXPECT_EQ(net.res[1].val, 0.001);
  EXPECT_EQ(net.res[2].val, 0.002);
  EXPECT_EQ(net.caps[0].val, 0.0);
}

TEST(Net, PortsAndOutputsIndexedInOrder) {
  dk::Net net;
  EXPECT_EQ(net.port("b", "e"), 0);
  EXPECT_EQ(net.port("b", "c"), 1);
  EXPECT_EQ(net.port("g", "0"), 2);
  net.out("c", "0");
  ASSERT_EQ(net.outs.size(), 1u);
  EXPECT_EQ(net.outs[0].a, net.names.at("c"));
  EXPECT_EQ(net.outs[0].b, 0);
  EXPECT_EQ(net.ports[1].a, 1);
  // Port 0 named b and e first, so c is numbered after them as 3.
  EXPECT_EQ(net.ports[1].b, 3);
}

TEST(Net, CopyKeepsNumberingIndependently) {
  dk::Net a;
  a.r("x", "y", 1);
  dk::Net b = a;
  EXPECT_EQ(b.n("y"), 2);
  EXPECT_EQ(b.n("w"), 3);
  EXPECT_EQ(a.nodes, 2);
  EXPECT_EQ(a.names.count("w"), 0u);
  a = b;
  EXPECT_EQ(a.nodes, 3);
}

}  // namespace
