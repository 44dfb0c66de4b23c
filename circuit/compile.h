#pragma once

#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/sys.h"

#include <utility>
#include <vector>

namespace dk {

// True when every node number lies in 0 .. nodes, every input index is >= 0 and every
// coupled-inductor group has 1 to 16 branches with a matching square inductance matrix.
bool wellFormed(const Net& net);

// Counts, T, companion conductances, reactive branch list br and nodal matrix G.
void compileHead(const Net& net, double fs, Sys& sys, std::vector<std::pair<int, int>>& br, Mat& G);

// Gauss-Jordan inverse in place; false when singular (pivot below 1e-300 or NaN) or
// not square.
bool invert(Mat& m);

// The nine state-space matrices from M = G^-1, then finish; sets ok.
void compileTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& br, const Mat& M);

// Compile cache: keeps the inverse nodal matrix of the last netlist and updates
// it with rank-one corrections when only resistor values change.
struct Compiler {
    Net last;
    Mat inv;
    double fs = 0.0;
    bool valid = false;
    int updates = 0;
    int maxUpdates = 16;
    int maxChanged = 12;

    Sys compile(const Net& net, double fs);
    static bool sameTopo(const Net& a, const Net& b);
};

} // namespace dk
