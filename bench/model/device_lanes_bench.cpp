#include "model/devices.h"
#include "model/parts.h"
#include "model/tabexp.h"
#include "circuit/dev.h"
#include "circuit/simd.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// What evaluating the channels' transistors as vector lanes would save: the
// transistor equations of devFn for L channels at once, every operation on L
// lanes, against devFn called for each channel in turn (as the pair's sweep
// does). The lane version computes devFn's expressions lane by lane; it is
// checked against devFn on the measured inputs before timing.

namespace {

constexpr double VT = 0.025852;
constexpr double INV_VT = 1 / VT;
constexpr double JUNCTION_LIMIT = 30;
constexpr double EXP_JUNCTION_LIMIT = 10686474581524.463;
constexpr double EXP_NEGLIGIBLE = -50;

template <int L>
struct Lanes;
template <>
struct Lanes<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef std::int64_t I __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
  typedef double V __attribute__((vector_size(32)));
  typedef std::int64_t I __attribute__((vector_size(32)));
};

// tabExpInRange on every lane, the table read lane by lane.
template <int L>
inline __attribute__((always_inline)) typename Lanes<L>::V expLanes(typename Lanes<L>::V x) {
  using V = typename Lanes<L>::V;
  using I = typename Lanes<L>::I;
  constexpr double INV_STEP = 0x1.71547652b82fep+7;
  constexpr double STEP_HI = 0x1.62e42fefa0000p-8;
  constexpr double STEP_LO = 0x1.cf79abc9e3b3ap-47;
  constexpr double ROUND = 0x1.8p52;
  const V kr = x * INV_STEP + ROUND;
  const V k = kr - ROUND;
  const V r = (x - k * STEP_HI) - k * STEP_LO;
  const I kBits = I(kr);
  const I i = kBits & (u76::EXP_TABLE_SIZE - 1);
  const V poly = r + r * r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120))));
  I hi;
  V tail;
  for (int c = 0; c < L; ++c) {
    std::memcpy(&hi[c], &u76::EXP_HI[i[c]], sizeof(double));
    tail[c] = u76::EXP_TAIL[i[c]];
  }
  const V scale = V(hi + ((kBits - i) << (52 - u76::EXP_TABLE_BITS)));
  return scale + scale * (tail + poly);
}

template <int L>
struct LimExpLanes {
  typename Lanes<L>::V e, de;
};

// limExp of devices.cpp on every lane, its three cases as selects.
template <int L>
inline __attribute__((always_inline)) LimExpLanes<L> limExpLanes(typename Lanes<L>::V x) {
  using V = typename Lanes<L>::V;
  const auto inRange = x >= EXP_NEGLIGIBLE && x <= JUNCTION_LIMIT;
  const V zero = V{} + 0.0;
  // A junction cut off in every channel (the usual case for a reverse-biased
  // one: the channels carry similar signals) skips the exponential, as devFn does.
  bool any = false;
  for (int c = 0; c < L; ++c) any = any || inRange[c];
  const V e = any ? expLanes<L>(inRange ? x : zero) : zero;
  const V line = EXP_JUNCTION_LIMIT * (x - JUNCTION_LIMIT + 1);
  LimExpLanes<L> out;
  out.e = inRange ? e : (x < EXP_NEGLIGIBLE ? zero : line);
  out.de = inRange ? e : (x < EXP_NEGLIGIBLE ? zero : V{} + EXP_JUNCTION_LIMIT);
  return out;
}

// devices.cpp's bjt on L channels of the same transistor: v[port][lane] in,
// i[port][lane] and J[entry][lane] out.
template <int L>
inline __attribute__((always_inline)) void bjtLanes(const u76::Bjt &p, const double *v, double *i,
                                                    double *J) {
  using V = typename Lanes<L>::V;
  V v0, v1;
  std::memcpy(&v0, v, sizeof v0);
  std::memcpy(&v1, v + L, sizeof v1);
  const double pol = p.polarity;
  const V ube = pol * v0;
  const V ubc = pol * v1;
  const LimExpLanes<L> be = limExpLanes<L>(ube * INV_VT);
  const LimExpLanes<L> bc = limExpLanes<L>(ubc * INV_VT);
  const double invVa = 1 / p.va;
  const double invBetaF = 1 / p.betaF;
  const double invBetaR = 1 / p.betaR;
  const V q = 1 - ubc * invVa;
  const V spread = p.is * (be.e - bc.e);
  const V it = spread * q;
  const V ibc = p.is * invBetaR * (bc.e - 1);
  const V ibe = p.is * invBetaF * (be.e - 1);
  const V i0 = pol * (ibe + it), i1 = -pol * (it - ibc);
  const V gbe = p.is * be.de * INV_VT;
  const V gbc = p.is * bc.de * INV_VT;
  const V early = spread * invVa;
  const V j[4] = {gbe * invBetaF + gbe * q, -gbc * q - early, -gbe * q,
                  gbc * q + early + gbc * invBetaR};
  std::memcpy(i, &i0, sizeof i0);
  std::memcpy(i + L, &i1, sizeof i1);
  std::memcpy(J, j, sizeof j);
}

// A generic small-signal transistor and port voltages over the range a sweep
// meets: forward-biased, cut off, saturated and beyond the junction limit; the
// channels of a device within 20 mV of each other, as a stereo pair's are.
const u76::Bjt PART = {1e-14, 200.0, 2.0, 1.0, 100.0};
constexpr int DEVICES = 64;

struct Inputs {
  std::vector<double> vbe, vbc;  // per device and channel
  explicit Inputs(int channels) : vbe(std::size_t(DEVICES * channels)), vbc(vbe.size()) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> be(-0.3, 0.76), bc(-12.0, 0.65), apart(-0.02, 0.02);
    for (int k = 0; k < DEVICES; ++k) {
      const double b = be(rng), c = bc(rng);
      for (int ch = 0; ch < channels; ++ch) {
        vbe[std::size_t(k * channels + ch)] = b + apart(rng);
        vbc[std::size_t(k * channels + ch)] = c + apart(rng);
      }
    }
  }
};

dk::Dev device() {
  dk::Dev d;
  d.kind = u76::KIND_BJT;
  d.np = 2;
  d.par = &PART;
  return d;
}

// Channels in turn through devFn, as today.
template <int L>
void BM_BjtInTurn(benchmark::State &state) {
  const Inputs in(L);
  const dk::Dev d = device();
  void (*volatile fn)(const dk::Dev &, const double *, double *, double *) = u76::devFn;
  double i[L][2], J[L][4];
  for (auto _ : state) {
    for (int k = 0; k < DEVICES; ++k)
      for (int c = 0; c < L; ++c) {
        const double v[2] = {in.vbe[std::size_t(k * L + c)], in.vbc[std::size_t(k * L + c)]};
        fn(d, v, i[c], J[c]);
      }
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(J);
  }
  state.SetItemsProcessed(state.iterations() * DEVICES * L);
}

// Built for AVX2 where the processor has it, as devFn is.
DK_MULTIVERSION __attribute__((noinline)) void bjtCall2(const u76::Bjt &p, const double *v,
                                                        double *i, double *J) {
  bjtLanes<2>(p, v, i, J);
}

DK_MULTIVERSION __attribute__((noinline)) void bjtCall4(const u76::Bjt &p, const double *v,
                                                        double *i, double *J) {
  bjtLanes<4>(p, v, i, J);
}

template <int L>
void bjtCall(const u76::Bjt &p, const double *v, double *i, double *J) {
  if constexpr (L == 2)
    bjtCall2(p, v, i, J);
  else
    bjtCall4(p, v, i, J);
}

// Where the compiler fuses a multiply into an addition differs between the
// scalar and the vector code: the results agree to rounding, relative to the
// terms of the currents (the transistor's saturation current) where they cancel.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-14 * std::fabs(b) + 1e-28; }

// The same evaluations, the channels in lanes; checked against devFn first.
template <int L>
void BM_BjtLanes(benchmark::State &state) {
  const Inputs in(L);
  const dk::Dev d = device();
  double v[2 * L], i[2 * L], J[4 * L];
  for (int k = 0; k < DEVICES; ++k) {
    for (int c = 0; c < L; ++c) {
      v[c] = in.vbe[std::size_t(k * L + c)];
      v[L + c] = in.vbc[std::size_t(k * L + c)];
    }
    bjtCall<L>(PART, v, i, J);
    for (int c = 0; c < L; ++c) {
      const double vc[2] = {v[c], v[L + c]};
      double ic[2], Jc[4];
      u76::devFn(d, vc, ic, Jc);
      for (int e = 0; e < 4; ++e)
        if (!close(Jc[e], J[e * L + c]) || (e < 2 && !close(ic[e], i[e * L + c]))) {
          std::fprintf(stderr, "%d %d %d: %.17g %.17g\n", k, c, e, Jc[e], J[e * L + c]);
          state.SkipWithError("lanes differ from devFn");
          return;
        }
    }
  }
  // The voltages as a lane solver would keep them: port by port, lanes side by side.
  std::vector<double> lanes(std::size_t(DEVICES * 2 * L));
  for (int k = 0; k < DEVICES; ++k)
    for (int c = 0; c < L; ++c) {
      lanes[std::size_t((2 * k) * L + c)] = in.vbe[std::size_t(k * L + c)];
      lanes[std::size_t((2 * k + 1) * L + c)] = in.vbc[std::size_t(k * L + c)];
    }
  for (auto _ : state) {
    for (int k = 0; k < DEVICES; ++k) bjtCall<L>(PART, &lanes[std::size_t(2 * k * L)], i, J);
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(J);
  }
  state.SetItemsProcessed(state.iterations() * DEVICES * L);
}

BENCHMARK_TEMPLATE(BM_BjtInTurn, 2);
BENCHMARK_TEMPLATE(BM_BjtLanes, 2);
BENCHMARK_TEMPLATE(BM_BjtInTurn, 4);
BENCHMARK_TEMPLATE(BM_BjtLanes, 4);

}  // namespace
