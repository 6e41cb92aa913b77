#include "alloc_count.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<bool> g_paused{false};

void Count() {
    if (!g_paused.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#  define SE_BENCH_COUNT_ALLOCATIONS 1
// Interposed for the whole process (the plug-ins' own calls bind to these too); glibc's allocator does
// the work.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
}
#endif

namespace bench {

bool AllocationCounting() {
#if defined(SE_BENCH_COUNT_ALLOCATIONS)
    return true;
#else
    return false;
#endif
}

uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

void PauseAllocationCount() { g_paused.store(true, std::memory_order_relaxed); }

void ResumeAllocationCount() { g_paused.store(false, std::memory_order_relaxed); }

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
        std::fprintf(stderr, "allocation counting needs glibc and no address sanitizer: processing calls were not checked\n");
        return 0;
    }
    for (const std::string& name : Allocating()) {
        std::fprintf(stderr, "processing calls allocated: %s\n", name.c_str());
    }
    return static_cast<int>(Allocating().size());
}

}  // namespace bench
