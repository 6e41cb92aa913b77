// Counts the heap allocations made in this process, plug-ins included, so that a benchmark can show its
// processing calls allocate nothing. Built on the validator's allocation watch; where the build has none,
// AllocationCounting() is false and every count reads 0.
#pragma once

#include <cstdint>

namespace benchmark {
class State;
}

namespace bench {

bool AllocationCounting();
uint64_t AllocationCount();
// Allocations between these two are not counted: untimed set-up inside a timed loop.
void PauseAllocationCount();
void ResumeAllocationCount();

// Puts the allocations per iteration of a timed loop in the "allocs" counter. A processing benchmark
// (must_be_free) that allocated is remembered and makes the run fail.
void ReportAllocations(benchmark::State& state, const char* name, uint64_t allocations, bool must_be_free);

// Prints the processing benchmarks that allocated; answers how many there were, or 1 when this build
// cannot count allocations (nothing was checked).
int ReportAllocatingBenchmarks();

}  // namespace bench
