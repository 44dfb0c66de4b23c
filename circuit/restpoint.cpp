#include "circuit/restpoint.h"

#include "circuit/lu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dk {
namespace {

constexpr double TOL = 1e-9;      // volts, on every equation
constexpr int MAX_ITER = 80;      // Newton iterations per solve
constexpr double MAX_STEP = 2.0;  // largest change of a port voltage per iteration, volts
constexpr int BACKTRACKS = 16;    // halvings of a step that does not reduce the error
constexpr double LAMBDA_FIRST = 0.1;
constexpr double LAMBDA_MIN_STEP = 1e-5;
constexpr double GMIN_FIRST = 1e-2;  // siemens across every port
constexpr double GMIN_LAST = 1e-12;
constexpr double GMIN_FACTOR = 10;
constexpr double GMIN_FACTOR_MIN = 1.05;

// The rest equations in unknowns z = [s; v]: s holds each capacitor's voltage (its
// state is -gC * s) and each inductor's state itself, v the port voltages. Every
// equation is in volts: a capacitor's branch voltage equals s, an inductor's branch
// voltage is zero, a port voltage equals what the linear network gives it.
struct Equations {
  const Sys &sys;
  const std::vector<Dev> &devs;
  DevFn fn;
  std::vector<double> u;
  double gmin = 0.0;
  int nS, nP, n;
  std::vector<double> dxds;  // d state / d s
  std::vector<double> x, i, K, b, p, F, J;

  Equations(const Sys &s, const std::vector<Dev> &d, DevFn f, const std::vector<double> &inputs)
      : sys(s),
        devs(d),
        fn(f),
        u(inputs),
        nS(s.nS),
        nP(s.nP),
        n(s.nS + s.nP),
        dxds(std::size_t(s.nS), 1.0),
        x(std::size_t(nS)),
        i(std::size_t(nP)),
        K(std::size_t(nP) * std::size_t(nP)),
        b(std::size_t(nS)),
        p(std::size_t(nP)),
        F(std::size_t(n)),
        J(std::size_t(n) * std::size_t(n)) {
    u.resize(std::size_t(sys.nU), 0.0);
    for (int c = 0; c < sys.nC && c < nS; ++c) dxds[std::size_t(c)] = -sys.gC[std::size_t(c)];
  }

  bool isCap(int k) const { return k < sys.nC; }

  // Residual F(z) and, when asked, its Jacobian J; returns the sum of squares.
  double eval(const std::vector<double> &z, bool jacobian) {
    for (int k = 0; k < nS; ++k) x[std::size_t(k)] = dxds[std::size_t(k)] * z[std::size_t(k)];
    const double *v = z.data() + nS;
    std::fill(K.begin(), K.end(), 0.0);
    for (const Dev &d : devs) {
      double Jd[16] = {};
      fn(d, v + d.port0, i.data() + d.port0, Jd);
      for (int r = 0; r < d.np; ++r)
        for (int c = 0; c < d.np; ++c)
          K[std::size_t(d.port0 + r) * std::size_t(nP) + std::size_t(d.port0 + c)] =
              Jd[r * d.np + c];
    }
    for (int q = 0; q < nP; ++q) {
      i[std::size_t(q)] += gmin * v[q];
      K[std::size_t(q) * std::size_t(nP) + std::size_t(q)] += gmin;
    }
    linear(sys.Mxx, sys.Mxu, sys.Mxi, b);
    linear(sys.Mpx, sys.Mpu, sys.Mpi, p);
    double sum = 0.0;
    for (int k = 0; k < nS; ++k)
      F[std::size_t(k)] = b[std::size_t(k)] - (isCap(k) ? z[std::size_t(k)] : 0.0);
    for (int q = 0; q < nP; ++q) F[std::size_t(nS + q)] = v[q] - p[std::size_t(q)];
    for (double f : F) sum += f * f;
    if (jacobian) fillJacobian();
    return std::isfinite(sum) ? sum : HUGE_VAL;
  }

  // out = Ax * x + Au * u + Ai * i
  void linear(const Mat &Ax, const Mat &Au, const Mat &Ai, std::vector<double> &out) const {
    for (int r = 0; r < Ax.rows; ++r) {
      double s = 0.0;
      for (int j = 0; j < Ax.cols; ++j) s += Ax(r, j) * x[std::size_t(j)];
      for (int j = 0; j < Au.cols; ++j) s += Au(r, j) * u[std::size_t(j)];
      for (int j = 0; j < Ai.cols; ++j) s += Ai(r, j) * i[std::size_t(j)];
      out[std::size_t(r)] = s;
    }
  }

  void fillJacobian() {
    auto row = [this](int r) { return J.data() + std::size_t(r) * std::size_t(n); };
    // Rows of the states: d b / d z, less the identity on the capacitors.
    for (int k = 0; k < nS; ++k) jacobianRow(sys.Mxx, sys.Mxi, k, row(k), 1.0);
    for (int k = 0; k < nS; ++k)
      if (isCap(k)) row(k)[k] -= 1.0;
    // Rows of the ports: the identity less d p / d z.
    for (int q = 0; q < nP; ++q) {
      jacobianRow(sys.Mpx, sys.Mpi, q, row(nS + q), -1.0);
      row(nS + q)[nS + q] += 1.0;
    }
  }

  void jacobianRow(const Mat &Ax, const Mat &Ai, int r, double *out, double sign) const {
    for (int j = 0; j < nS; ++j) out[j] = sign * Ax(r, j) * dxds[std::size_t(j)];
    for (int m = 0; m < nP; ++m) {
      double s = 0.0;
      for (int c = 0; c < nP; ++c)
        s += Ai(r, c) * K[std::size_t(c) * std::size_t(nP) + std::size_t(m)];
      out[nS + m] = sign * s;
    }
  }

  double largestError() const {
    double m = 0.0;
    for (double f : F) m = std::isfinite(f) ? std::max(m, std::fabs(f)) : HUGE_VAL;
    return m;
  }
};

// Damped Newton from z; z holds the result. True when every equation is met within TOL.
bool newton(Equations &e, std::vector<double> &z, int &iterations) {
  const std::size_t n = std::size_t(e.n);
  std::vector<double> dz(n), trial(n);
  std::vector<int> piv(n);
  double sum = e.eval(z, true);
  for (int it = 0; it < MAX_ITER; ++it) {
    if (e.largestError() < TOL) return true;
    for (std::size_t k = 0; k < n; ++k) dz[k] = -e.F[k];
    if (!luRuntime(e.n, e.J.data(), piv.data())) return false;
    lusRuntime(e.n, e.J.data(), piv.data(), dz.data());
    ++iterations;
    double big = 0.0;
    for (int q = 0; q < e.nP; ++q) big = std::max(big, std::fabs(dz[std::size_t(e.nS + q)]));
    double lambda = big > MAX_STEP ? MAX_STEP / big : 1.0;
    bool accepted = false;
    for (int t = 0; t < BACKTRACKS && !accepted; ++t, lambda *= 0.5) {
      for (std::size_t k = 0; k < n; ++k) trial[k] = z[k] + lambda * dz[k];
      const double s = e.eval(trial, false);
      accepted = s < sum;
    }
    if (!accepted) return false;
    z.swap(trial);
    sum = e.eval(z, true);
  }
  return e.largestError() < TOL;
}

// Supplies ramped from zero, where everything rests at 0 V, up to their values.
bool sourceStepping(Equations &e, const std::vector<double> &u, std::vector<double> &z,
                    int &iterations) {
  std::fill(z.begin(), z.end(), 0.0);
  std::vector<double> trial;
  double lambda = 0.0, step = LAMBDA_FIRST;
  while (lambda < 1.0) {
    const double next = std::min(1.0, lambda + step);
    for (std::size_t k = 0; k < e.u.size(); ++k) e.u[k] = next * (k < u.size() ? u[k] : 0.0);
    trial = z;
    if (newton(e, trial, iterations)) {
      z.swap(trial);
      lambda = next;
      step = std::min(2 * step, 0.5);
    } else if ((step *= 0.25) < LAMBDA_MIN_STEP) {
      return false;
    }
  }
  return true;
}

// A conductance across every port, lowered step by step to zero.
bool gminStepping(Equations &e, std::vector<double> &z, int &iterations) {
  std::vector<double> trial;
  double g = GMIN_FIRST, factor = GMIN_FACTOR;
  bool first = true;
  for (;;) {
    e.gmin = g;
    trial = z;
    if (newton(e, trial, iterations)) {
      z.swap(trial);
      if (g == 0.0) return true;
      first = false;
      g = g / factor < GMIN_LAST ? 0.0 : g / factor;
      continue;
    }
    if (first) return false;
    // Back to the last conductance that converged, in a smaller step.
    g = (g == 0.0 ? GMIN_LAST : g) * factor;
    factor = std::sqrt(factor);
    if (factor < GMIN_FACTOR_MIN) return false;
    g /= factor;
  }
}

}  // namespace

RestPath restPoint(const Sys &sys, const std::vector<Dev> &devs, DevFn fn,
                   const std::vector<double> &u, const RestPoint &guess, RestPoint &out) {
  Equations e(sys, devs, fn, u);
  const std::size_t nS = std::size_t(e.nS);
  std::vector<double> start(std::size_t(e.n), 0.0);
  for (std::size_t k = 0; k < nS && k < guess.x.size(); ++k) start[k] = guess.x[k] / e.dxds[k];
  for (std::size_t q = 0; q < std::size_t(e.nP) && q < guess.v.size(); ++q)
    start[nS + q] = guess.v[q];

  out.iterations = 0;
  RestPath path = RestPath::Failed;
  std::vector<double> z = start;
  if (newton(e, z, out.iterations)) {
    path = RestPath::Direct;
  } else if (sourceStepping(e, u, z, out.iterations)) {
    path = RestPath::SourceStepping;
  } else {
    e.u = u;
    e.u.resize(std::size_t(sys.nU), 0.0);
    z = start;
    if (gminStepping(e, z, out.iterations)) path = RestPath::GminStepping;
  }
  e.gmin = 0.0;
  e.eval(z, false);
  out.residual = e.largestError();
  out.x = e.x;
  out.v.assign(z.begin() + std::ptrdiff_t(nS), z.end());
  out.i = e.i;
  return path;
}

}  // namespace dk
