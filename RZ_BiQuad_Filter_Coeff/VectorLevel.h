// How many samples the per-sample evaluation computes side by side: the widest vectors that both this
// build and the processor offer, chosen when a module opens.
//
//   8   AVX-512 (avx512f, avx512dq and avx512vl reported by the processor)
//   4   AVX2
//   2   SSE2, the baseline of every x86-64 processor
//   1   one sample at a time: builds that compute doubles on the x87 unit, and SE_SIMD=scalar
//
// The environment variable SE_SIMD lowers the choice, for tests and measurements: "avx512", "avx2",
// "sse2" or "scalar" name the widest level to use; an unknown value or none leaves the widest available.
// Whatever the level, every coefficient is the same bit for bit.
//
// AVX2 and AVX-512 code is compiled into functions of its own, next to the baseline code, and called
// only after the processor has reported the instruction set; LaneVectors.h says which builds leave it
// out (RZ_COEFF_WIDE_LANES 0).
#pragma once

#include <cstdint>

#include "LaneVectors.h"

// Lanes per step of the per-sample evaluation, plug-in-wide: 1, 2, 4 or 8. Set by every open.
extern int32_t s_lanes;

// The widest level this build and the processor support, lowered by SE_SIMD.
int32_t ChooseLanes();
