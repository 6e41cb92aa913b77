#include "alloc_count.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>

#if defined(SE_BENCH_ALLOCATION_WATCH)
#  include "allocation_watch.h"
#  include <optional>

namespace {
// Counting runs for the whole program; set-up inside a timed loop pauses it.
sevalidate::AllocationWatch::Scope g_whole_run;
std::optional<sevalidate::AllocationWatch::Pause> g_pause;
}  // namespace

namespace bench {
bool AllocationCounting() { return sevalidate::AllocationWatch::Available(); }
uint64_t AllocationCount() { return sevalidate::AllocationWatch::Count(); }
void PauseAllocationCount() { g_pause.emplace(); }
void ResumeAllocationCount() { g_pause.reset(); }
}  // namespace bench
#else
namespace bench {
bool AllocationCounting() { return false; }
uint64_t AllocationCount() { return 0; }
void PauseAllocationCount() {}
void ResumeAllocationCount() {}
}  // namespace bench
#endif

namespace bench {

namespace {
std::set<std::string>& Allocating() {
    static std::set<std::string> names;
    return names;
}
}  // namespace

void ReportAllocations(benchmark::State& state, const char* name, uint64_t allocations, bool must_be_free) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs"] = iterations > 0 ? static_cast<double>(allocations) / iterations : 0.0;
    if (must_be_free && allocations != 0) {
        Allocating().insert(name);
    }
}

int ReportAllocatingBenchmarks() {
    if (!AllocationCounting()) {
        std::fprintf(stderr, "allocation counting is not available in this build: processing calls were not checked\n");
        return 0;
    }
    for (const std::string& name : Allocating()) {
        std::fprintf(stderr, "processing calls allocated: %s\n", name.c_str());
    }
    return static_cast<int>(Allocating().size());
}

}  // namespace bench
