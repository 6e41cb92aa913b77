#include "VectorLevel.h"

#include <cstdlib>
#include <cstring>

int32_t s_lanes = 1;

namespace {

// Lanes of the widest level that this build can run on this processor.
int32_t AvailableLanes() {
#if RZ_COEFF_WIDE_LANES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
        return 8;
    }
    if (__builtin_cpu_supports("avx2")) {
        return 4;
    }
    return 2;
#elif RZ_COEFF_LANE_VECTORS
    return 2;
#else
    return 1;
#endif
}

// The ceiling that SE_SIMD names; 8 when it names none.
int32_t RequestedLanes() {
    const char* const level = std::getenv("SE_SIMD");
    if (level == nullptr) {
        return 8;
    }
    const struct {
        const char* name;
        int32_t lanes;
    } kLevels[] = {{"avx512", 8}, {"avx2", 4}, {"sse2", 2}, {"scalar", 1}};
    for (const auto& known : kLevels) {
        if (std::strcmp(level, known.name) == 0) {
            return known.lanes;
        }
    }
    return 8;
}

}  // namespace

int32_t ChooseLanes() {
    const int32_t available = AvailableLanes();
    const int32_t requested = RequestedLanes();
    return requested < available ? requested : available;
}
