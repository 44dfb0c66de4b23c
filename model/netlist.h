#pragma once

#include <cstddef>
#include <vector>

#include "parts.h"
#include "circuit/dev.h"
#include "circuit/net.h"

namespace u76 {

// The circuit's inputs: the audio input, the two supplies and the key (a
// sidechain signal that can drive the detector amplifier instead of the
// stage's own signal). Every build takes all four.
constexpr int AUDIO_INPUT = 0;
constexpr int KEY_INPUT = 3;
constexpr int INPUT_COUNT = 4;

// One build of the unit's circuit for one setting. Device parameter pointers
// point into this record (`parts`, `clampV`).
struct Built {
  dk::Net net;
  std::vector<dk::Dev> devs;
  std::vector<int> groups;  // solver group per device
  Parts parts;
  double clampV = 0;
  int fetPort = 0;  // index of the FET's gate-source port
};

// Writes the whole circuit for setting s into a freshly constructed b.
void buildInto(Built &b, const Parts &p, const Setting &s);

// True when the circuits of settings a and b differ at most in resistor values.
bool sameTopology(const Setting &a, const Setting &b);

// Rebuilds in place the netlist of an earlier build from the same parts, for
// setting s: its storage and the spare name nodes are reused, and the devices of
// that build stay valid (no setting changes them).
void rebuildNet(dk::Net &net, dk::Net::NameNodes &spare, const Parts &p, const Setting &s);

// Rewrites the resistor values of a netlist built from the same parts for a
// setting of the same topology (sameTopology) as s.
void refreshValues(dk::Net &net, const Parts &p, const Setting &s);

// The most nodes, and the most elements of any one kind, that a netlist of any
// setting holds.
struct NetSize {
  int nodes = 0;
  std::size_t elements = 0;
};
NetSize largestNet();

}  // namespace u76
