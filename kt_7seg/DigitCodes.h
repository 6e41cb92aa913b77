// The character codes that the integer unitizer writes to its digit pins and the seven-segment decoder
// reads on "INPUT". Codes 0 to 9 are the digits themselves; 14 to 39 are the letters A to Z.
#pragma once

#include <cstdint>

enum : int32_t {
    CODE_ZERO_BEFORE_POINT = 10,  // a zero, written where a value has no integer digit before its point
    CODE_BLANK = 11,              // an empty position
    CODE_MINUS = 12,
    CODE_POINT = 13,         // the decimal point, which takes a display position of its own
    CODE_FIRST_LETTER = 14,  // 'A'; 'Z' is 39
};
