/*
 * Produces the validator's input samples. Each sample is a pure function of its index and the
 * signal's fields, with no state carried between calls. Hostile and finite streams seed a fresh
 * Random from each sample index. HostileFloat then picks a category of awkward value, and the
 * draws it makes from that generator choose the value within it. Because nothing depends on
 * earlier samples, a run replays identically however it is split into blocks.
 */
#include "sevalidate/input_signal.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace sevalidate {

float HostileFloat(Random& random, bool finite_only) {
    const float max = std::numeric_limits<float>::max();
    const float denormal = std::numeric_limits<float>::denorm_min();
    static const float kPool[] = {
        0.0f,       -0.0f,    1.0f,      -1.0f,         0.5f,           1e-3f,
        -1e-3f,     10.0f,    -10.0f,    1000.0f,       -1000.0f,       1e9f,
        -1e9f,      1e30f,    -1e30f,    max,           -max,           1.17549435e-38f /* smallest normal */,
        1e-39f,     -1e-39f,  1e-42f,    1e-45f,        -1e-45f,        3.0e38f,
        -3.0e38f,   65535.0f, -65536.0f, 2147483648.0f, -2147483648.0f, 0.99999994f,
        1.0000001f,
    };
    const size_t pool = sizeof kPool / sizeof kPool[0];
    // There are five categories when only finite values are wanted and seven otherwise. The fixed
    // pool takes two of the slots, so it is drawn twice as often as any other category. Cases 5
    // and 6 (infinities and NaN) can only be reached when finite_only is false.
    const int choices = finite_only ? 5 : 7;
    switch (random.Below(static_cast<uint64_t>(choices))) {
        case 0:
        case 1:
            return kPool[random.Below(pool)];
        case 2:  // any finite bit pattern
            // Random 32-bit patterns are drawn until one is finite, so this case also yields
            // normal values, denormals and zeros.
            for (;;) {
                const uint32_t bits = static_cast<uint32_t>(random.Next());
                float value;
                std::memcpy(&value, &bits, sizeof value);
                if (std::isfinite(value)) {
                    return value;
                }
            }
        case 3:
            return static_cast<float>(random.Uniform(-1e6, 1e6));
        case 4:
            // The smallest denormal is multiplied by an integer below 1u << 22, so the result
            // stays a denormal (or zero), with either sign.
            return static_cast<float>(random.Below(2) ? denormal * static_cast<float>(random.Below(1u << 22))
                                                      : -denormal * static_cast<float>(random.Below(1u << 22)));
        case 5:
            return random.Below(2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        default: {
            // Quiet and signalling NaNs with random payloads.
            const uint32_t bits = 0x7F800000u | (static_cast<uint32_t>(random.Next()) & 0x807FFFFFu) | 1u;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
    }
}

float Signal::At(uint64_t sample) const {
    switch (kind) {
        case Kind::Constant:
            return level;
        case Kind::Sine:
            // 6.283185307179586 is 2π. The phase is computed in double from the absolute sample
            // index, so it does not drift across calls.
            return static_cast<float>(level + depth * std::sin(6.283185307179586 * rate * static_cast<double>(sample)));
        case Kind::Noise: {
            const double unit =
                static_cast<double>(Mix(seed ^ (sample * 0xD1B54A32D192ED03ull)) >> 11) * (1.0 / 9007199254740992.0);
            return static_cast<float>(level + depth * (2.0 * unit - 1.0));
        }
        case Kind::Hostile:
        case Kind::Finite: {
            // A new generator for each sample keeps the value independent of whatever was drawn
            // for earlier samples.
            Random random(seed ^ Mix(sample));
            return HostileFloat(random, kind == Kind::Finite);
        }
    }
    return level;
}

}  // namespace sevalidate
