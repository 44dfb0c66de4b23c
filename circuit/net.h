#pragma once

#include "circuit/mat.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dk {

// Circuit description: named nodes ("0" is ground), linear elements, inputs,
// nonlinear device ports and outputs. Node numbers and the order of elements fix
// the row and column order of every compiled matrix.
struct Net {
  // Resistor (val in ohms) or capacitor (val in farads) between a and b.
  struct R2 {
    int a;
    int b;
    double val;
  };
  // Node tied through rs to an ideal voltage source u[in] referred to ground.
  struct Src {
    int node;
    double rs;
    int in;
  };
  // Current k * u[in] leaving a and entering b through the source.
  struct Isrc {
    int a;
    int b;
    int in;
    double k;
  };
  // Current g * (v(c) - v(d)) leaving a and entering b through the source.
  struct VC {
    int a;
    int b;
    int c;
    int d;
    double g;
  };
  // Nonlinear device port: voltage v(a) - v(b), current flows from a to b.
  struct Port {
    int a;
    int b;
  };
  // Output v(a) - v(b).
  struct Out {
    int a;
    int b;
  };
  // Group of mutually coupled inductors: branch k from br[k].first to
  // br[k].second, v_k = sum_j ind[k][j] * di_j/dt.
  struct Cpl {
    std::vector<std::pair<int, int>> br;
    Mat ind;
  };

  // Nodes of a name table kept aside for reuse, so that a netlist rebuilt in
  // place allocates nothing.
  using NameNodes = std::vector<std::map<std::string, int>::node_type>;

  // Smallest resistance stored; lower values are raised to it.
  static constexpr double MIN_OHMS = 0.001;

  std::map<std::string, int> names;
  int nodes = 0;
  std::vector<R2> res;
  std::vector<R2> caps;
  std::vector<Cpl> cpls;
  std::vector<Src> srcs;
  std::vector<Port> ports;
  std::vector<Out> outs;
  std::vector<VC> vcs;
  std::vector<Isrc> isrcs;

  int n(const std::string &name);
  // As n(), taking the table node of a new name from spare when it holds one.
  int n(const std::string &name, NameNodes &spare);
  // Empties the netlist but keeps its storage: the vectors their capacity and
  // the name table its nodes, moved into spare.
  void clear(NameNodes &spare);
  // Copy assignment that takes the name table nodes it needs from spare and
  // leaves its own unused ones there: no allocation when the storage fits.
  void assign(const Net &o, NameNodes &spare);
  // Room for `elements` elements of each kind and, counting the spare table
  // nodes, for `nodeCount` node names.
  void reserve(int nodeCount, std::size_t elements, NameNodes &spare);

  // Adding operations by node number, for builders that resolve names themselves.
  void r(int a, int b, double ohms);
  void c(int a, int b, double farads);
  int port(int a, int b);
  void out(int a, int b);
  void vccs(int a, int b, int c, int d, double g);

  void r(const std::string &a, const std::string &b, double ohms);
  void c(const std::string &a, const std::string &b, double farads);
  int port(const std::string &a, const std::string &b);
  void out(const std::string &a, const std::string &b);
  void vccs(const std::string &a, const std::string &b, const std::string &c, const std::string &d,
            double g);
};

}  // namespace dk
