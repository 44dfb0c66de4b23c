#pragma once

#include <cmath>

namespace dk {

// One nonlinear device, attached to ports port0 .. port0 + np - 1 of its netlist.
// Builders zero the record and then set kind, port0, np, par and aux = 1.0.
struct Dev {
  int kind = 0;
  int port0 = 0;
  int np = 0;
  const void *par = nullptr;
  double aux = 0.0;
  bool integ = false;  // carries clamped integrators of its first port voltage
  double sum = 0.0;    // running integral of the first port voltage (V*s)
  double vPrev = 0.0;  // first port voltage at the previous sample
  double halfT = 0.0;  // half the sample period
  int nAcc = 0;        // clamped integrators in use, 0 .. 8
  double acc[8] = {};  // clamped integrator values
  double lim[8] = {};  // acc[k] stays within +-lim[k]
};

// Evaluates a device at port voltages v[0 .. np-1]: writes the port currents
// i[0 .. np-1] and the np x np Jacobian J (row by row, J[r*np + c] = di[r]/dv[c]).
using DevFn = void (*)(const Dev &device, const double *v, double *i, double *J);

// A pn junction across a port, whose forward voltage is sign * port voltage:
// Newton steps and predictions that would drive it deep into forward bias are
// cut back to the junction's logarithmic scale (vt, the exponent's divisor, and
// vcrit, where its current starts to grow steeply). The default is no junction.
struct Junction {
  double vt = 0.0;
  double vcrit = HUGE_VAL;
  double sign = 1.0;
};

// Describes the junctions across a device's ports: j[k] for port port0 + k.
using JunctionFn = void (*)(const Dev &device, Junction *j);

}  // namespace dk
