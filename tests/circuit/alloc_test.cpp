#include "circuit/dk.h"
#include "circuits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocs{0};
} // namespace

// Counting replacements of the global allocation functions (malloc-backed on both sides).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Mode {
    const char* name;
    void (*apply)(dk::Runner&);
};

class StepAllocation : public ::testing::TestWithParam<Mode> {};

TEST_P(StepAllocation, StepAllocatesNothing) {
    const dktest::DevPar par;
    std::vector<dk::Dev> devs;
    std::vector<int> groups;
    dk::Net net = dktest::ceChain(3, devs, groups, &par);
    devs[1].integ = true;
    devs[1].nAcc = 2;
    devs[1].lim[0] = devs[1].lim[1] = 1e-3;
    dk::Runner run;
    run.devs = devs;
    run.groupOf = groups;
    run.fn = dktest::devFn;
    run.probe = {0, 2};
    GetParam().apply(run);
    dk::Compiler cc;
    run.set(cc.compile(net, 48000.0));
    double u[2] = {0.0, 9.0}, y = 0.0;
    run.step(u, &y); // the probe list was set before set(): sizes probeI once

    const long before = g_allocs.load();
    for (int n = 0; n < 2000; ++n) {
        u[0] = 0.3 * std::sin(0.01 * n);
        run.step(u, &y);
    }
    EXPECT_EQ(g_allocs.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, StepAllocation,
                         ::testing::Values(Mode{"default", [](dk::Runner&) {}},
                                           Mode{"rescue",
                                                [](dk::Runner& r) {
                                                    r.maxIter = 1;
                                                    r.maxSweeps = 1;
                                                    r.maxWhole = 1;
                                                }},
                                           Mode{"chordAll", [](dk::Runner& r) { r.chordAll = true; }},
                                           Mode{"chordStepDamped",
                                                [](dk::Runner& r) {
                                                    r.chordStep = true;
                                                    r.chordMin = 2;
                                                    r.dampWhole = true;
                                                }}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

} // namespace
