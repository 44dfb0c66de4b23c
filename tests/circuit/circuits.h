#pragma once

// Device functions and netlists shared by the simulator's tests and benchmarks.

#include "circuit/dk.h"

#include <cmath>
#include <string>
#include <vector>

namespace dktest {

constexpr double VT = 0.025852;

// Diode and transistor parameters read by the device functions below.
struct DevPar {
  double is = 1e-14;  // saturation current
  double bf = 100.0;  // forward current gain
  double br = 2.0;    // reverse current gain
};

enum Kind { DIODE_PAIR = 1, BJT_NPN = 2, CONST_CURRENT = 3, OPEN = 4 };

// exp(x) continued by its tangent above x = 40, so currents stay finite and Newton
// keeps a slope to follow; expLimD is its derivative.
inline double expLim(double x) {
  return x < 40.0 ? std::exp(x) : std::exp(40.0) * (1.0 + x - 40.0);
}
inline double expLimD(double x) { return std::exp(std::min(x, 40.0)); }

inline void devFn(const dk::Dev &d, const double *v, double *i, double *J) {
  const DevPar &p = *static_cast<const DevPar *>(d.par);
  switch (d.kind) {
    case DIODE_PAIR: {
      const double x = v[0] / VT;
      i[0] = p.is * (expLim(x) - expLim(-x));
      J[0] = p.is * (expLimD(x) + expLimD(-x)) / VT;
      break;
    }
    case BJT_NPN: {
      // Ports: 0 = base to emitter, 1 = base to collector (Ebers-Moll transport form).
      const double xf = v[0] / VT, xr = v[1] / VT;
      const double iF = p.is * (expLim(xf) - 1.0), iR = p.is * (expLim(xr) - 1.0);
      const double gF = p.is * expLimD(xf) / VT, gR = p.is * expLimD(xr) / VT;
      const double ic = iF - iR - iR / p.br;
      const double ib = iF / p.bf + iR / p.br;
      i[0] = ib + ic;
      i[1] = -ic;
      J[0] = gF / p.bf + gF;
      J[1] = -gR;
      J[2] = -gF;
      J[3] = gR + gR / p.br;
      break;
    }
    case CONST_CURRENT:
      i[0] = -p.is;
      J[0] = 0.0;
      break;
    default:
      for (int k = 0; k < d.np; ++k) {
        i[k] = 0.0;
        for (int c = 0; c < d.np; ++c) J[k * d.np + c] = 0.0;
      }
  }
}

inline dk::Dev makeDev(int kind, int port0, int np, const DevPar *par) {
  dk::Dev d{};
  d.kind = kind;
  d.port0 = port0;
  d.np = np;
  d.par = par;
  d.aux = 1.0;
  return d;
}

// One common-emitter stage (divider bias, emitter resistor partly bypassed, gain about 25)
// fed from node `in`; returns the collector node name. Adds its transistor to devs.
inline std::string ceStage(dk::Net &net, std::vector<dk::Dev> &devs, const DevPar *par,
                           const std::string &in, const std::string &tag) {
  const std::string b = "b" + tag, c = "c" + tag, e = "e" + tag;
  net.c(in, b, 1e-6);
  net.r("vcc", b, 47e3);
  net.r(b, "0", 10e3);
  net.r("vcc", c, 4.7e3);
  net.r(e, "0", 1e3);
  net.r(e, "x" + tag, 220.0);
  net.c("x" + tag, "0", 10e-6);
  net.c(c, "0", 1e-9);
  const int p0 = net.port(b, e);
  net.port(b, c);
  devs.push_back(makeDev(BJT_NPN, p0, 2, par));
  return c;
}

// Input u[0] through 1 kOhm, supply u[1] through 1 Ohm, `stages` cascaded
// common-emitter stages, output = last collector.
inline dk::Net ceChain(int stages, std::vector<dk::Dev> &devs, std::vector<int> &groups,
                       const DevPar *par) {
  dk::Net net;
  net.srcs.push_back({net.n("in"), 1e3, 0});
  net.srcs.push_back({net.n("vcc"), 1.0, 1});
  std::string node = "in";
  for (int s = 0; s < stages; ++s) {
    node = ceStage(net, devs, par, node, std::to_string(s));
    groups.push_back(s);
  }
  net.out(node, "0");
  return net;
}

}  // namespace dktest
