#pragma once

namespace dk {
struct Dev;
struct Junction;
}  // namespace dk

namespace u76 {

// Device kinds as the netlist builder numbers them.
enum DevKind { KIND_BJT = 0, KIND_DIODE = 1, KIND_FET = 2, KIND_CLAMP = 3 };

// Port currents and their Jacobian of one nonlinear device of the unit.
// v: port voltages, i: port currents (first node to second through the device),
// J: np x np derivatives, row by row. Pure; callable from any thread.
void devFn(const dk::Dev &d, const double *v, double *i, double *J);

// The pn junctions across a device's ports, for the solver's step limiting:
// both transistor junctions, the diode, the FET's gate. Pure.
void junctions(const dk::Dev &d, dk::Junction *j);

}  // namespace u76
