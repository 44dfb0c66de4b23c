#pragma once

#include "circuit/net.h"

#include <vector>

namespace dk {

// Voltage of every node (entry 0 is ground) for states x, inputs u and port
// currents i of the system compiled from net at fs. Diagnostic: compiles afresh.
std::vector<double> nodeVoltages(const Net &net, double fs, const std::vector<double> &x,
                                 const std::vector<double> &u, const std::vector<double> &i);

}  // namespace dk
