// The sample rates and block sizes a patch may run at, whoever sets them: a patch file, the command
// line or a Python caller.
#pragma once

#include <cstdint>

namespace sepatch {

constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr int32_t kMinBlockSize = 1;
constexpr int32_t kMaxBlockSize = 65536;

// What is said when a value falls outside.
constexpr const char* kSampleRateLimitText = "the sample rate must lie between 1000 and 768000 Hz";
constexpr const char* kBlockSizeLimitText = "the block size must lie between 1 and 65536 samples";

// False for NaN too.
constexpr bool sample_rate_allowed(double hz) { return hz >= kMinSampleRate && hz <= kMaxSampleRate; }
constexpr bool block_size_allowed(int64_t samples) { return samples >= kMinBlockSize && samples <= kMaxBlockSize; }

}  // namespace sepatch
