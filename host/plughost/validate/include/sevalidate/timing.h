// What the timing check allows: a processing call or an event delivery may take at most a share of its
// block's duration at the sample rate (the block a real-time host asks for, whatever part of it the call
// covers); the share shrinks with the strictness, leaving room for the rest of a patch.
#pragma once

#include <string>

namespace sevalidate {

// The share of a block's duration one call may take at `strictness`: 1 up to strictness 5, 0.5 above.
double TimingShare(int strictness);
// The limit in seconds for one call under a block of `block_size` samples at `sample_rate`.
double CallLimitSeconds(int strictness, int block_size, double sample_rate);
// The limits as --help states them.
std::string TimingLimitsHelp();

}  // namespace sevalidate
