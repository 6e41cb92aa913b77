// The suite's entry point: Google Benchmark's, and a failing exit status when a processing call
// allocated (see alloc_count.h).
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include "alloc_count.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Freed memory stays with the process and is handed out again, already touched: the reference
    // host's recording of every output sample then costs its copies, not the page faults of fresh
    // memory, which are slow in virtual machines and would drown the block-loop figures.
    // host/block/long_session shows a long recording as it grows.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench::ReportAllocatingBenchmarks() == 0 ? 0 : 1;
}
