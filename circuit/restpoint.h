#pragma once

#include "circuit/dev.h"
#include "circuit/sys.h"

#include <vector>

namespace dk {

// Where a compiled system comes to rest under constant inputs: the fixed point
// of its state update, at which no capacitor carries current and no inductor
// holds a voltage (the circuit's DC operating point).
struct RestPoint {
  std::vector<double> x;  // states
  std::vector<double> v;  // port voltages
  std::vector<double> i;  // port currents
  double residual = 0.0;  // largest equation error left, volts
  int iterations = 0;     // Newton iterations over all attempts
};

// How the rest point was reached, or that it was not.
enum class RestPath { Direct, SourceStepping, GminStepping, Failed };

// Solves for the rest point by Newton's method, starting from the states and port
// voltages in `guess` (x and v; i is not read). When Newton from the guess fails,
// the supplies are ramped up from zero, then a conductance across every port is
// lowered to zero. On failure `out` holds the last attempt and must not be used.
RestPath restPoint(const Sys &sys, const std::vector<Dev> &devs, DevFn fn,
                   const std::vector<double> &u, const RestPoint &guess, RestPoint &out);

}  // namespace dk
