#pragma once

#include <vector>

#include "parts.h"
#include "circuit/dev.h"
#include "circuit/net.h"

namespace u76 {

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
void buildInto(Built& b, const Parts& p, const Setting& s);

}  // namespace u76
