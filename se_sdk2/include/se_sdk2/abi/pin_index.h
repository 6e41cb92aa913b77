// Which pins have an audio-side index. The audio-side object numbers its pins 0, 1, 2 ... in description
// order, skipping GUI-only pins; that number is what EV_PIN_STATUS, EV_MIDI and the HC_* pin opcodes carry.
#pragma once

#include <cstdint>

#include "module_entry.h"

// True for a pin that the audio-side object has (and so an audio-side index): every pin except one with
// IO_UI_COMMUNICATION and without IO_UI_SHARED.
inline bool SE_HasAudioSideIndex(int32_t pin_flags) {
    return (pin_flags & IO_UI_COMMUNICATION) == 0 || (pin_flags & IO_UI_SHARED) != 0;
}
