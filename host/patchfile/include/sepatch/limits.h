// The sample rates and block sizes a patch may run at, whoever sets them: a patch file, the command
// line or a Python caller.
#pragma once

#include <cstdint>
#include <string>

namespace sepatch {

constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr int32_t kMinBlockSize = 1;
constexpr int32_t kMaxBlockSize = 65536;

// What is said when a value falls outside.
constexpr const char* kSampleRateLimitText = "the sample rate must lie between 1000 and 768000 Hz";
constexpr const char* kBlockSizeLimitText = "the block size must lie between 1 and 65536 samples";

// How long a patch may run. Where a run's outputs are held in memory until it ends (arrays answered
// whole), an hour; where they are streamed (files written as they come, chunks handed on), memory stays
// flat however long it runs, and the bound is that of any time in a patch, which keeps clocks exact.
constexpr double kMaxHeldSeconds = 3600.0;
constexpr double kMaxStreamedSeconds = 1.0e7;

constexpr double max_duration(bool streamed) { return streamed ? kMaxStreamedSeconds : kMaxHeldSeconds; }
// False for NaN too.
constexpr bool duration_allowed(double seconds, bool streamed) {
    return seconds > 0.0 && seconds <= max_duration(streamed);
}
inline std::string duration_limit_text(bool streamed) {
    return streamed ? "the duration must lie between 0 and 10000000 seconds"
                    : "the duration must lie between 0 and 3600 seconds";
}

// False for NaN too.
constexpr bool sample_rate_allowed(double hz) { return hz >= kMinSampleRate && hz <= kMaxSampleRate; }
constexpr bool block_size_allowed(int64_t samples) { return samples >= kMinBlockSize && samples <= kMaxBlockSize; }

}  // namespace sepatch
