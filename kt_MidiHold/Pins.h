// The MIDI hold's pin indexes, in the order of its pin table. No pin is a GUI pin, so each index is also
// the pin's audio-side index.
#pragma once

#include <cstdint>

namespace midihold_pins {

enum : int32_t {
    kNotesIn = 0,  // "NOTES Input"
    kGateIn = 1,   // "GATE Input"
    kMidiOut = 2,  // "MIDI Output"
    kMode = 3,     // unlabelled list: 1 key-follow, 2 latch, anything else ignores "NOTES Input"
    kPinCount = 4,
};

}  // namespace midihold_pins
