#include "DigitLayout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "DigitCodes.h"

namespace kt_7seg {

namespace {

// The digit count scales by the 32-bit float nearest to 0.1 (0x3DCCCCCD, slightly above 0.1), widened
// to double. The excess compounds over the integer digits: 12345678 comes out as 0.12345679...
const double kTenth = static_cast<double>(0.1f);

constexpr int kStreamDigits = 12;      // digits generated after scaling below 1
constexpr int kPlacedCharacters = 10;  // characters of the sequence offered to the display

}  // namespace

void LayoutDigits(float value, int32_t decimal_places, int32_t (&display)[kDisplayPositions]) {
    std::fill(std::begin(display), std::end(display), static_cast<int32_t>(CODE_BLANK));
    if (std::isnan(value)) {
        return;
    }
    if (std::isinf(value)) {
        std::fill(std::begin(display), std::end(display), static_cast<int32_t>(CODE_MINUS));
        return;
    }

    const bool negative = value < 0.0f;
    double x = std::fabs(static_cast<double>(value));
    int integer_digits = 0;
    while (x >= 1.0) {
        x *= kTenth;
        ++integer_digits;
    }

    // Sign, digits, and the point after the integer digits (none when they fill the whole stream).
    // Each digit is the integer part of x * 10; x stays in [0, 1), so a digit never exceeds 9.
    int32_t sequence[1 + kStreamDigits + 1];
    int length = 0;
    if (negative) {
        sequence[length++] = CODE_MINUS;
    }
    for (int i = 0; i < kStreamDigits; ++i) {
        if (i == integer_digits) {
            sequence[length++] = CODE_POINT;
        }
        x *= 10.0;
        const int digit = static_cast<int>(x);
        x -= digit;
        sequence[length++] = digit;
    }

    // 64-bit position arithmetic: decimal_places is whatever the host holds, up to the int32 limits.
    const int64_t point_index = integer_digits + (negative ? 1 : 0);
    const int64_t places = decimal_places == 0 ? -1 : decimal_places;
    const int64_t point_position = (kDisplayPositions - 1) - places;
    for (int k = 0; k < kPlacedCharacters; ++k) {
        const int64_t position = k - point_index + point_position;
        if (position >= 0 && position < kDisplayPositions) {
            display[position] = sequence[k];
        }
    }

    // A value without an integer digit gets a zero before its point; a blank or the minus sign there
    // moves one position left (and off the display at the left edge).
    const int64_t before_point = point_position - 1;
    if (before_point >= 0 && before_point < kDisplayPositions &&
        (display[before_point] == CODE_BLANK || display[before_point] == CODE_MINUS)) {
        if (before_point - 1 >= 0) {
            display[before_point - 1] = display[before_point];
        }
        display[before_point] = CODE_ZERO_BEFORE_POINT;
    }
}

}  // namespace kt_7seg
