#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "circuit/compile.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "parts.h"

namespace u76 {

// One running instance of the unit's circuit: its build, compiled system,
// devices and the solver state carried from sample to sample.
struct Core {
  double fs = 96000;
  Parts parts;
  Setting setting;
  dk::Net net;
  dk::Runner runner;
  Parts devParts;  // parts of the last build; device parameters point in here
  double clampV = 0;
  int fetPort = 0;
  int lineCap = -1;  // index of the gain-reduction line's capacitor ("B" to ground)
  dk::Compiler compiler;
  std::vector<std::int64_t> paramOffsets;  // per device: offset in devParts, -1 for clampV
  // Storage that lets a rebuild on the audio thread allocate nothing: the
  // compiled system before the solver takes it, and name table nodes for
  // netlists with more nodes than the present one.
  dk::Sys compiled;
  dk::Net::NameNodes spareNames;

  Core() = default;
  // Copies point their devices at their own parameter records.
  Core(const Core &o);
  Core &operator=(const Core &o);

  void init(double rate, const Parts &p, const Setting &s);
  // Rebuilds for a setting in the storage already held: resistor values in
  // place when the topology stays, the netlist alone when it changes.
  void apply(const Setting &s);
  // Builds netlist and devices anew from `parts`.
  void build(const Setting &s);
  // Brings the circuit to rest at its setting: solves for the rest point directly
  // and steps briefly at the audio rate; steps its way there when the solve fails.
  void settleFast(const std::atomic<bool> *cancel);
  // The rest point reached by stepping alone: coarse seconds at a low rate, then
  // fine seconds at the audio rate. Slow, but needs no solve to converge.
  void settleStepped(double coarse, double fine, const std::atomic<bool> *cancel);
  // Solves for the rest point and loads it; false (state untouched) when no
  // solve converged.
  bool solveRest();
  std::map<std::string, double> volts() const;

  // Points every device's parameter pointer into this core.
  void repoint();
  // Sizes all storage for the largest netlist of any setting.
  void reserve();
  // Compiles `net` and hands the system to the solver.
  void compile();
  // Finds the gain-reduction line's capacitor among the netlist's capacitors.
  void findLineCap();
  // Charges capacitors and sets port voltages to match the given node voltages.
  void load(const std::map<std::string, double> &nodeVolts);
  // Rebuilds at another rate and parts list, keeping the node voltages.
  void rebuildAt(double rate, const Parts &p);
  // Steps the circuit with a silent audio input; stops early when cancelled.
  void rest(long steps, const std::atomic<bool> *cancel);
};

// Puts the gain-reduction line where the detector diodes' reverse current,
// flowing through the release path towards "Q18", holds it at rest.
void presetLine(std::map<std::string, double> &nodeVolts, const Parts &p, const Setting &s);

// Small-signal channel conductance of a core's FET at zero drain voltage, siemens.
double fetConductance(const Core &c);

}  // namespace u76
