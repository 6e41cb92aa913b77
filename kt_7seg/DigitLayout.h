// The integer unitizer's display arithmetic: a float value and a number of decimal places in, seven
// digit codes (DigitCodes.h) out. Pure; no host involved.
#pragma once

#include <cstdint>

namespace kt_7seg {

constexpr int kDisplayPositions = 7;

// The codes that show `value` with `decimal_places` digits after the point, position 0 (pin "A")
// first. The point takes a position of its own at 6 - decimal_places; decimal_places 0 counts as -1,
// which puts it just right of the display. Digits that fall outside the seven positions are cut off on
// either side. Digits are truncated, never rounded. Not a number shows blank, an infinite value a row of
// minus signs.
void LayoutDigits(float value, int32_t decimal_places, int32_t (&display)[kDisplayPositions]);

}  // namespace kt_7seg
