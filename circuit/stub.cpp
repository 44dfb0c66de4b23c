/*
 * Gives each compiler, matrix and runner entry point here an empty body, so callers link and run
 * with no work done: the ones with results return false, zero, an empty system or an empty vector,
 * and the rest leave their arguments untouched.
 */
#include "circuit/dk.h"

namespace dk {
void compileHead(const Net&, double, Sys&, std::vector<std::pair<int, int>>&, Mat&) {}
bool invert(Mat&) { return false; }
void compileTail(const Net&, Sys&, const std::vector<std::pair<int, int>>&, const Mat&) {}
Sys Compiler::compile(const Net&, double) { return Sys{}; }
bool Compiler::sameTopo(const Net&, const Net&) { return false; }
void Sys::finish() {}
void Sys::Csr::fin(int, bool) {}
void Sys::Csr::apply(const double*, double*) const {}
bool luAny(int, double*, int*) { return false; }
void lusAny(int, const double*, const int*, double*) {}
void Runner::set(const Sys&) {}
void Runner::step(const double*, double*) {}
double Runner::solveGroup(int) { return 0.0; }
void Runner::buildA(int, double*) const {}
void Runner::evaluate(int) {}
std::vector<double> nodeVoltages(const Net&, double, const std::vector<double>&, const std::vector<double>&,
                                 const std::vector<double>&) { return {}; }
} // namespace dk
