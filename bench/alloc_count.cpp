/*
 * Counts heap allocations through the allocation watch. A scope opened at static initialisation
 * counts for the whole run, and a pause held in an optional suspends counting between
 * PauseAllocationCount and ResumeAllocationCount. ReportAllocations turns a total into the
 * per-iteration "allocs" counter and remembers each must-be-free benchmark that allocated;
 * ReportAllocatingBenchmarks prints those names and returns how many there were.
 */
#include "alloc_count.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "sealloc/allocation_watch.h"

namespace {
// Counting runs for the whole program; set-up inside a timed loop pauses it.
sealloc::AllocationWatch::Scope g_whole_run;
std::optional<sealloc::AllocationWatch::Pause> g_pause;
}  // namespace

namespace bench {
bool AllocationCounting() { return sealloc::AllocationWatch::Available(); }
uint64_t AllocationCount() { return sealloc::AllocationWatch::Count(); }
// A second pause without a resume replaces the held one, so counting stays paused rather than
// nesting.
void PauseAllocationCount() { g_pause.emplace(); }
void ResumeAllocationCount() { g_pause.reset(); }

namespace {
std::set<std::string>& Allocating() {
    // A function-local static is built on first use, whatever order the file's statics start in.
    static std::set<std::string> names;
    return names;
}
}  // namespace

void ReportAllocations(benchmark::State& state, const char* name, uint64_t allocations, bool must_be_free) {
    const double iterations = static_cast<double>(state.iterations());
    // A benchmark with zero iterations reports 0 instead of dividing by zero.
    state.counters["allocs"] = iterations > 0 ? static_cast<double>(allocations) / iterations : 0.0;
    if (must_be_free && allocations != 0) {
        Allocating().insert(name);
    }
}

int ReportAllocatingBenchmarks() {
    if (!AllocationCounting()) {
        // Not a pass: nothing was checked.
        std::fprintf(stderr, "allocation counting is not available in this build: processing calls were not checked\n");
        return 1;
    }
    for (const std::string& name : Allocating()) {
        std::fprintf(stderr, "processing calls allocated: %s\n", name.c_str());
    }
    return static_cast<int>(Allocating().size());
}

}  // namespace bench
