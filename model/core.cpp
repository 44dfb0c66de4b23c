/*
 * Builds, compiles, copies and settles the circuit of one stage for the solver. A Core keeps its
 * netlist, the running solver and a spare compiled system; build and apply turn a Setting into a
 * netlist and compile it, and the result is swapped into the solver so that each compile reuses
 * the storage of the one before. Devices read their parameters through pointers into the Core's
 * own copy of the parts, kept as byte offsets so that a copy or assignment can aim them at its own
 * copy. Settling tries a direct rest-point solve polished by 64 steps, and on failure steps a
 * low-rate coarse circuit, presets the line nodes, then steps the real one.
 */
#include "core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "circuit/nodevoltages.h"
#include "circuit/restpoint.h"
#include "devices.h"
#include "netlist.h"

namespace u76 {
namespace {

// A named node and the voltage load gives it; names the netlist lacks are skipped.
struct NodeGuess {
  const char *name;
  double volts;
};

// A rough operating point that lets the first solver steps converge.
const NodeGuess GUESS[] = {
    {"V30", 30.3},  {"VN", -10},    {"P26", 25.8}, {"B2", 1.02},   {"C2", 1.76},  {"E2", 0.51},
    {"C3", 11.98},  {"O4", 11.5},   {"E3", 1.2},   {"E3n", 1.1},   {"N28", 27},   {"B5", 4.98},
    {"E5", 4.54},   {"A", 28.6},    {"Bq", 29.1},  {"E7", 29.7},   {"F", 1.15},   {"B12", 4.55},
    {"D7", 14.06},  {"E9", 12.77},  {"Fb", 6.4},   {"e8", 13.47},  {"e9", 13.35}, {"OUT", 13.4},
    {"P28", 27.8},  {"K12", 15.1},  {"E12", 4.03}, {"E13", 14.54}, {"J64", 1.5},  {"B14", 3.51},
    {"K14", 17.25}, {"E15", 16.72}, {"PP", 1.17},  {"E14", 2.9},
};

// The coarse settle runs at 6000 Hz with cOut and cPreOut divided by 50, so their slow charging
// needs fewer steps.
constexpr double COARSE_RATE = 6000;
constexpr double COARSE_COUPLING_DIVISOR = 50;
// rest looks at the cancel flag on step 0 and every 2048th step after it.
constexpr long CANCEL_POLL = 2048;
constexpr double MAX_SETTLE_STEPS = 1e9;
// Stepping settle used when the direct solve fails.
constexpr double FALLBACK_COARSE = 12;
constexpr double FALLBACK_FINE = 1.5;
// Audio-rate steps after the direct solve, so that the solver's own records
// come from stepping the circuit at rest.
constexpr long POLISH_STEPS = 64;

// Whole steps in `seconds` at `rate`, capped so they fit a long: 6 s at 6000 Hz gives 36000; zero,
// negative or NaN seconds give 0.
long stepCount(double seconds, double rate) {
  const double n = std::floor(seconds * rate);
  return n > 0 ? static_cast<long>(std::min(n, MAX_SETTLE_STEPS)) : 0;
}

}  // namespace

// The copied devices' parameter pointers still aim into o's devParts, so repoint aims them at this
// copy's own, and reserve restores the spare capacity.
Core::Core(const Core &o)
    : fs(o.fs),
      parts(o.parts),
      setting(o.setting),
      net(o.net),
      runner(o.runner),
      devParts(o.devParts),
      clampV(o.clampV),
      fetPort(o.fetPort),
      lineCap(o.lineCap),
      compiler(o.compiler),
      paramOffsets(o.paramOffsets),
      compiled(o.compiled) {
  repoint();
  reserve();
}

Core &Core::operator=(const Core &o) {
  if (this == &o) return *this;
  fs = o.fs;
  parts = o.parts;
  setting = o.setting;
  net.assign(o.net, spareNames);
  runner = o.runner;
  devParts = o.devParts;
  clampV = o.clampV;
  fetPort = o.fetPort;
  lineCap = o.lineCap;
  compiler = o.compiler;
  paramOffsets = o.paramOffsets;
  compiled = o.compiled;
  repoint();
  reserve();
  return *this;
}

// An offset of -1 marks a clamp device, which reads clampV; every other device reads devParts at
// the byte offset its parameters had in the Built parts.
void Core::repoint() {
  const char *base = reinterpret_cast<const char *>(&devParts);
  const std::size_t n = std::min(runner.devs.size(), paramOffsets.size());
  for (std::size_t k = 0; k < n; ++k)
    runner.devs[k].par = paramOffsets[k] < 0 ? static_cast<const void *>(&clampV)
                                             : static_cast<const void *>(base + paramOffsets[k]);
}

void Core::reserve() {
  const NetSize most = largestNet();
  net.reserve(most.nodes, most.elements, spareNames);
  compiler.reserve(most.nodes, most.elements);
  // Compiles exchange their system with the solver's, so both need room for one.
  const dk::Sys &running = runner;
  // compile swaps compiled with the solver's system, so the spare must have the running system's
  // dimensions.
  if (compiled.nS != running.nS || compiled.nP != running.nP || compiled.nU != running.nU ||
      compiled.nO != running.nO)
    compiled = running;
  compiled.reserve();
  runner.reserve();
}

// The fresh runner drops all state; load then gives capacitors and ports the GUESS voltages, and
// nodes GUESS does not name start at 0 V.
void Core::init(double rate, const Parts &p, const Setting &s) {
  fs = rate;
  parts = p;
  runner = dk::Runner();
  runner.dampWhole = true;
  runner.junctionFn = junctions;
  build(s);
  std::map<std::string, double> guess;
  for (const NodeGuess &g : GUESS) guess[g.name] = g.volts;
  load(guess);
}

void Core::apply(const Setting &s) {
  // Only a netlist built from the present parts can be updated in place. The
  // bytewise test never calls different parts equal; a false difference (in
  // padding) would only cost a full build.
  if (runner.devs.empty() || std::memcmp(&parts, &devParts, sizeof(Parts)) != 0) {
    build(s);
    return;
  }
  // The same topology keeps the netlist's nodes and elements, so only values change; otherwise the
  // net is rebuilt in place on the present parts.
  if (sameTopology(setting, s))
    refreshValues(net, parts, s);
  else
    rebuildNet(net, spareNames, parts, s);
  setting = s;
  compile();
}

void Core::build(const Setting &s) {
  setting = s;
  Built built;
  buildInto(built, parts, s);
  devParts = built.parts;
  clampV = built.clampV;
  fetPort = built.fetPort;
  net = std::move(built.net);
  // Offsets are taken from built.parts because `built` is a local; devParts is the copy the
  // devices are repointed into.
  const char *base = reinterpret_cast<const char *>(&built.parts);
  paramOffsets.resize(built.devs.size());
  for (std::size_t k = 0; k < built.devs.size(); ++k)
    paramOffsets[k] =
        built.devs[k].kind == KIND_CLAMP
            ? -1
            : static_cast<std::int64_t>(static_cast<const char *>(built.devs[k].par) - base);
  runner.devs = std::move(built.devs);
  repoint();
  runner.groupOf = std::move(built.groups);
  // With oneGroup every device falls into group 0.
  if (parts.oneGroup) std::fill(runner.groupOf.begin(), runner.groupOf.end(), 0);
  runner.fn = devFn;
  findLineCap();
  compile();
  reserve();
}

void Core::findLineCap() {
  lineCap = -1;
  const auto b = net.names.find("B");
  if (b == net.names.end()) return;
  for (std::size_t k = 0; k < net.caps.size(); ++k) {
    const dk::Net::R2 &c = net.caps[k];
    // When several capacitors join "B" to ground the last one wins; without "B" or such a
    // capacitor lineCap stays -1 and the lines are never joined.
    if ((c.a == b->second && c.b == 0) || (c.b == b->second && c.a == 0))
      lineCap = static_cast<int>(k);
  }
}

void Core::compile() {
  // A singular build keeps the previous system running.
  if (!compiler.compileInto(net, fs, compiled)) return;
  // The solver takes the new system by exchange instead of a copy; the one it
  // gives back is the storage of the next compile.
  std::swap(static_cast<dk::Sys &>(runner), compiled);
  runner.set(runner);
}

void Core::load(const std::map<std::string, double> &nodeVolts) {
  // Node 0 is ground; V has nodes + 1 entries and a node named in neither map stays at 0 V.
  std::vector<double> V(static_cast<std::size_t>(net.nodes) + 1, 0.0);
  for (const auto &[name, number] : net.names) {
    const auto it = nodeVolts.find(name);
    if (it != nodeVolts.end()) V[number] = it->second;
  }
  const std::size_t nCaps = std::min({net.caps.size(), runner.x.size(), runner.gC.size()});
  for (std::size_t k = 0; k < nCaps; ++k) {
    const dk::Net::R2 &c = net.caps[k];
    // The trapezoidal state with no current through the capacitor: gC 0.01 and 2 V across it give
    // -0.02.
    runner.x[k] = -runner.gC[k] * (V[c.a] - V[c.b]);
  }
  const std::size_t nPorts = std::min(net.ports.size(), runner.v.size());
  for (std::size_t k = 0; k < nPorts; ++k) runner.v[k] = V[net.ports[k].a] - V[net.ports[k].b];
  // Starting the previous port voltages at the present ones lets the first step begin from this
  // point.
  runner.vPrevS = runner.v;
}

std::map<std::string, double> Core::volts() const {
  // The circuit at rest: signal and key inputs at 0, supplies at the parts' rails.
  const std::vector<double> u = {0.0, parts.vPos, parts.vNeg, 0.0};
  const std::vector<double> V = dk::nodeVoltages(net, fs, runner.x, u, runner.i);
  std::map<std::string, double> m;
  for (const auto &[name, number] : net.names)
    m[name] = static_cast<std::size_t>(number) < V.size() ? V[number] : 0.0;
  return m;
}

void Core::rest(long steps, const std::atomic<bool> *cancel) {
  const double u[INPUT_COUNT] = {0.0, parts.vPos, parts.vNeg, 0.0};
  double y[4];
  for (long k = 0; k < steps; ++k) {
    if (cancel && k % CANCEL_POLL == 0 && cancel->load()) return;
    runner.step(u, y);
  }
}

void Core::rebuildAt(double rate, const Parts &p) {
  // Capacitor states only mean a voltage together with their rate's companion
  // conductance, so carry the node voltages across, not the states.
  const std::map<std::string, double> m = volts();
  // build uses the new rate and parts, and load turns the saved voltages into states for the new
  // companion conductances.
  fs = rate;
  parts = p;
  build(setting);
  load(m);
}

bool Core::solveRest() {
  dk::RestPoint guess;
  guess.x = runner.x;
  guess.v = runner.v;
  dk::RestPoint found;
  const std::vector<double> u = {0.0, parts.vPos, parts.vNeg, 0.0};
  // On failure the solver's state is left as it was, so the stepped settle starts from it.
  if (dk::restPoint(runner, runner.devs, runner.fn, u, guess, found) == dk::RestPath::Failed)
    return false;
  runner.x = found.x;
  runner.v = found.v;
  runner.i = found.i;
  runner.vPrevS = found.v;
  return true;
}

void Core::settleFast(const std::atomic<bool> *cancel) {
  if (solveRest())
    rest(POLISH_STEPS, cancel);
  else
    settleStepped(FALLBACK_COARSE, FALLBACK_FINE, cancel);
}

void Core::settleStepped(double coarse, double fine, const std::atomic<bool> *cancel) {
  const Parts realParts = parts;
  const double realFs = fs;

  // A low rate and smaller coupling capacitors bring the slow parts of the
  // circuit to rest in few steps.
  Parts coarseParts = parts;
  coarseParts.cOut /= COARSE_COUPLING_DIVISOR;
  coarseParts.cPreOut /= COARSE_COUPLING_DIVISOR;
  rebuildAt(COARSE_RATE, coarseParts);
  // fs is the coarse rate here: with coarse 12 each half is 36000 steps.
  const long half = stepCount(coarse * 0.5, fs);
  rest(half, cancel);

  std::map<std::string, double> m = volts();
  // Midway the line nodes are set to their leakage voltages and the circuit reloaded from them.
  presetLine(m, parts, setting);
  load(m);
  rest(half, cancel);

  // Back to the real rate and parts; fine 1.5 at 48000 Hz is 72000 steps.
  rebuildAt(realFs, realParts);
  rest(stepCount(fine, fs), cancel);
}

void presetLine(std::map<std::string, double> &nodeVolts, const Parts &p, const Setting &s) {
  // The release position is held to [0, 1]: -0.2 gives 0, 1.5 gives 1.
  const double r = s.release > 0 ? std::min(s.release, 1.0) : 0.0;
  const PotHalves release = potHalves(p.potRelease, r);
  const double rRq = p.rRelease * release.lower / (p.rRelease + release.lower);
  // Twice the detector diode's reverse saturation current, using isRev unless it is negative.
  const double leak = 2 * (p.dDet.isRev >= 0 ? p.dDet.isRev : p.dDet.is);
  // operator[] inserts "Q18" at 0 V when the map lacks it.
  const double q18 = nodeVolts["Q18"];
  // These nodes sit the leak current's drop across the pot's upper half plus rRq below Q18; "rw"
  // only rRq's drop.
  for (const char *name : {"B", "G1", "H", "a1", "K19"})
    nodeVolts[name] = q18 - (release.upper + rRq) * leak;
  nodeVolts["rw"] = q18 - rRq * leak;
}

// Square-law channel conductance 2 Idss (vgs - vto) / vto², 0 at or below pinch-off or when
// fetPort is out of range: vto -2, Idss 0.004, vgs -1 give 0.002.
double fetConductance(const Core &c) {
  const double vto = c.devParts.fetVto;
  const std::size_t port = static_cast<std::size_t>(c.fetPort);
  const double vgs = port < c.runner.v.size() ? c.runner.v[port] : vto;
  const double over = vgs - vto;
  return over > 0 ? 2 * c.devParts.fetIdss / (vto * vto) * over : 0.0;
}

}  // namespace u76
