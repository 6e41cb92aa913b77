// The coefficient generator's pin indexes, in the order of its pin table. No pin is a GUI pin, so each
// index is also the pin's audio-side index.
#pragma once

#include <cstdint>

namespace biquad_pins {

enum : int32_t {
    kPitch = 0,  // "Pitch/Freq"
    kRes = 1,    // "Res/Q 0:10"
    kGain = 2,   // "Gain 0:10"
    kFilterType = 3,
    kQuality = 4,
    kActive = 5,
    kA0 = 6,  // the five coefficient outputs, in this order
    kA1 = 7,
    kA2 = 8,
    kB1 = 9,
    kB2 = 10,
    kFilterFunction = 11,
    kFreqMode = 12,  // "Pitch/Freq Mode"
    kToEngine = 13,  // "Output to RZ_Filter_Engine?"
    kCascade = 14,
    kResBalancing = 15,
    kPinCount = 16,
};

}  // namespace biquad_pins
