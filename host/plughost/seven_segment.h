// How the nine values of a seven-segment digit read, for every tool that draws one (a display picture,
// play's panel): segments A to G (A at the top, then clockwise, G in the middle), the tail H and the
// point I, each lit at a value of 0.5 or more.
#pragma once

#include <cstddef>

namespace plughost {

constexpr size_t kSegmentsPerDigit = 9;

inline bool segment_lit(double value) { return value >= 0.5; }

// The lit segments of the digit whose nine values start at `values`: bit s for segment s (A = bit 0).
inline int lit_segments(const double* values) {
    int bits = 0;
    for (size_t s = 0; s < kSegmentsPerDigit; ++s) {
        if (segment_lit(values[s])) bits |= 1 << s;
    }
    return bits;
}

}  // namespace plughost
