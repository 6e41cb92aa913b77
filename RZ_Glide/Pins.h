// The glide module's pin indexes, in the order of its pin table. No pin is a GUI pin, so each index is
// also the pin's audio-side index.
#pragma once

#include <cstdint>

namespace glide_pins {

enum : int32_t {
    kInput = 0,
    kGlideOut = 1,
    kRise = 2,         // "Rise (ms)"
    kFall = 3,         // "Fall (ms)"
    kGlideSystem = 4,  // 0 Non-Linear, 1 Linear
    kLinearMode = 5,   // 0 Rate, 1 Time
    kOutputMode = 6,   // 0 "+/-", 1 "+/+"
    kGlideActive = 7,  // 0 OFF, 1 ON
    kResetMode = 8,    // "Reset Level Mode": 0 Reset Change, 1 Active(On), 2 Midi_to_Cv:Gate, 3 OFF
    kResetLevel = 9,
    kGate = 10,     // "Midi_to_Cv:Gate (Reset)"
    kOffMode = 11,  // "Glide OFF Output Mode": 0 Bypass, 1 Hold
    kPinCount = 12,
};

}  // namespace glide_pins
