#pragma once

#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/sys.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace dk {

// True when every node number lies in 0 .. nodes, every input index is >= 0 and every
// coupled-inductor group has 1 to 16 branches with a matching square inductance matrix.
bool wellFormed(const Net &net);

// Counts, T, companion conductances, reactive branch list br and nodal matrix G.
void compileHead(const Net &net, double fs, Sys &sys, std::vector<std::pair<int, int>> &br, Mat &G);

// Gauss-Jordan inverse in place; false when singular (pivot below 1e-300 or NaN) or
// not square.
bool invert(Mat &m);
// The same, reducing an identity in work: allocates nothing when work's storage fits.
bool invert(Mat &m, Mat &work);

// The nine state-space matrices from M = G^-1, then finish; sets ok.
void compileTail(const Net &net, Sys &sys, const std::vector<std::pair<int, int>> &br,
                 const Mat &M);

// Compile cache: keeps the inverse nodal matrix of the last netlist and updates
// it with rank-one corrections when only resistor values change.
struct Compiler {
  // Working storage of a compile, kept so that compiling again into the same
  // system allocates nothing once it has held the largest netlist.
  struct Scratch {
    Mat work;
    std::vector<std::pair<int, int>> br, portPairs, outPairs;
    std::vector<double> c, w, row;
    std::vector<int> changed;
  };

  Net last;  // its name table stays empty: only the elements are compared
  Mat inv;
  double fs = 0.0;
  bool valid = false;
  int updates = 0;
  int maxUpdates = 16;
  int maxChanged = 12;
  Scratch scratch;

  Sys compile(const Net &net, double fs);
  // Compiles into sys, reusing its storage; returns sys.ok.
  bool compileInto(const Net &net, double fs, Sys &sys);
  // Sizes the cache and its working storage for netlists of up to `nodes` nodes
  // and `elements` elements of each kind.
  void reserve(int nodes, std::size_t elements);
  static bool sameTopo(const Net &a, const Net &b);
};

}  // namespace dk
