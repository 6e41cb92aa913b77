// What every benchmark of the suite shares: the timed loop with its counters, and deterministic input
// signals.
//
// Counters that the ratio table (ratio_table.py) reads:
//   frames   samples (or messages, or events) per iteration: the time per unit is cpu_time / frames;
//   allocs   heap allocations per iteration inside the timed loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "alloc_count.h"

namespace bench {

// Runs body once per iteration. must_be_free: a processing path, whose calls must not allocate.
template <class Body>
void TimedLoop(benchmark::State& state, const std::string& name, int64_t frames_per_iteration, bool must_be_free,
               Body&& body) {
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, name.c_str(), AllocationCount() - before, must_be_free);
    state.counters["frames"] = static_cast<double>(frames_per_iteration);
    state.SetItemsProcessed(state.iterations() * frames_per_iteration);
}

// Registers a benchmark under `name` whose function receives the state and the name.
template <class Fn>
benchmark::internal::Benchmark* Register(const std::string& name, Fn fn) {
    return benchmark::RegisterBenchmark(name.c_str(), [name, fn](benchmark::State& state) { fn(state, name); });
}

// n samples from `from` to `to`, evenly spaced.
inline void Sweep(float* out, int32_t n, float from, float to) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1);
    }
}

// A slow sine around `centre`, as a modulation source would give it.
inline void Sine(float* out, int32_t n, float centre, float depth, float period) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = centre + depth * static_cast<float>(std::sin(6.283185307179586 * i / period));
    }
}

inline void Fill(float* out, int32_t n, float value) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = value;
    }
}

}  // namespace bench
