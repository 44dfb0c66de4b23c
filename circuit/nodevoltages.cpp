/*
 * Compiles a copy of the net with one extra output per node, then reads each node's voltage from
 * those outputs' rows of the compiled Myx, Myu and Myi applied to x, u and i. Invalid input or a
 * singular G returns all zeros.
 */
#include "circuit/nodevoltages.h"

#include "circuit/compile.h"

#include <cmath>
#include <cstddef>

namespace dk {

std::vector<double> nodeVoltages(const Net &net, double fs, const std::vector<double> &x,
                                 const std::vector<double> &u, const std::vector<double> &i) {
  std::vector<double> volts(std::size_t(net.nodes > 0 ? net.nodes : 0) + 1, 0.0);
  if (!wellFormed(net) || !(fs > 0.0 && std::isfinite(fs))) return volts;
  Net probe = net;
  // The added outputs come after the net's own, so their rows start at net.outs.size().
  for (int n = 1; n <= net.nodes; ++n) probe.outs.push_back({n, 0});

  Sys sys;
  std::vector<std::pair<int, int>> br;
  Mat G;
  compileHead(probe, fs, sys, br, G);
  // Inverting G must come between compileHead and compileTail.
  if (!invert(G)) return volts;
  compileTail(probe, sys, br, G);

  // Values the caller did not supply count as zero.
  auto at = [](const std::vector<double> &vec, int j) {
    return std::size_t(j) < vec.size() ? vec[std::size_t(j)] : 0.0;
  };
  const int first = int(net.outs.size());
  for (int n = 1; n <= net.nodes; ++n) {
    // With two outputs of its own, node 3 reads row 4.
    const int row = first + n - 1;
    double s = 0.0;
    for (int j = 0; j < sys.Myx.cols; ++j) s += sys.Myx(row, j) * at(x, j);
    for (int j = 0; j < sys.Myu.cols; ++j) s += sys.Myu(row, j) * at(u, j);
    for (int j = 0; j < sys.Myi.cols; ++j) s += sys.Myi(row, j) * at(i, j);
    volts[std::size_t(n)] = s;
  }
  return volts;
}

}  // namespace dk
