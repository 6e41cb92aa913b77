// The pin indexes of the plug-in's two modules, in the order of their pin tables. Every pin is a GUI pin:
// these are the indexes the GUI side reads and writes.
#pragma once

#include <cstdint>

// Module 0, the seven-segment decoder.
namespace decoder_pins {

enum : int32_t {
    kInput = 0,     // "INPUT": the character code
    kSegmentA = 1,  // "A" to "I": 1.0 for a lit segment, 0.0 for a dark one
    kSegmentB = 2,
    kSegmentC = 3,
    kSegmentD = 4,
    kSegmentE = 5,
    kSegmentF = 6,
    kSegmentG = 7,
    kSegmentH = 8,
    kSegmentI = 9,
    kPinCount = 10,
};

}  // namespace decoder_pins

// Module 1, the integer unitizer.
namespace unitizer_pins {

enum : int32_t {
    kPosition = 0,  // "Animation Position": 0 at "min", 1 at "max"
    kDigitA = 1,    // "A" to "G": digit codes, leftmost display position first
    kDigitB = 2,
    kDigitC = 3,
    kDigitD = 4,
    kDigitE = 5,
    kDigitF = 6,
    kDigitG = 7,
    kDecrement = 8,  // buttons: exactly 1.0 while pressed
    kIncrement = 9,
    kMin = 10,
    kMax = 11,
    kValueIn = 12,  // "Value Out", float input
    kDecimalPlaces = 13,
    kValueOutInt = 14,  // "Value Out", integer output: declared only, nothing writes it
    kValueOut = 15,     // "Value Out", float output
    kStepSize = 16,
    kPinCount = 17,
};

}  // namespace unitizer_pins
