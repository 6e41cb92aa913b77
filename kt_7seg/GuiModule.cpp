#include "GuiModule.h"

#include "DigitCodes.h"
#include "Pins.h"

namespace {

constexpr int kSegmentCount = decoder_pins::kSegmentI - decoder_pins::kSegmentA + 1;

// One bit per segment, bit 0 for "A". A top, B upper right, C lower right, D bottom, E lower left,
// F upper left, G middle; H and I are the two further segments (I alone is the decimal point).
enum : uint16_t {
    SEG_A = 1 << 0,
    SEG_B = 1 << 1,
    SEG_C = 1 << 2,
    SEG_D = 1 << 3,
    SEG_E = 1 << 4,
    SEG_F = 1 << 5,
    SEG_G = 1 << 6,
    SEG_H = 1 << 7,
    SEG_I = 1 << 8,
};

// Lit segments by character code.
constexpr uint16_t kSegmentsByCode[] = {
    SEG_A | SEG_B | SEG_C | SEG_D | SEG_E | SEG_F,          // 0
    SEG_B | SEG_C,                                          // 1
    SEG_A | SEG_B | SEG_D | SEG_E | SEG_G,                  // 2
    SEG_A | SEG_B | SEG_C | SEG_D | SEG_G,                  // 3
    SEG_B | SEG_C | SEG_F | SEG_G,                          // 4
    SEG_A | SEG_C | SEG_D | SEG_F | SEG_G,                  // 5
    SEG_A | SEG_C | SEG_D | SEG_E | SEG_F | SEG_G,          // 6
    SEG_A | SEG_B | SEG_C,                                  // 7
    SEG_A | SEG_B | SEG_C | SEG_D | SEG_E | SEG_F | SEG_G,  // 8
    SEG_A | SEG_B | SEG_C | SEG_F | SEG_G,                  // 9
    SEG_A | SEG_B | SEG_C | SEG_D | SEG_E | SEG_F,          // 10 CODE_ZERO_BEFORE_POINT
    0,                                                      // 11 CODE_BLANK
    SEG_G,                                                  // 12 CODE_MINUS
    SEG_I,                                                  // 13 CODE_POINT
    SEG_A | SEG_B | SEG_C | SEG_E | SEG_F | SEG_G,          // 14 A
    SEG_C | SEG_D | SEG_E | SEG_F | SEG_G,                  // 15 B
    SEG_A | SEG_D | SEG_E | SEG_F,                          // 16 C
    SEG_B | SEG_C | SEG_D | SEG_E | SEG_G,                  // 17 D
    SEG_A | SEG_D | SEG_E | SEG_F | SEG_G,                  // 18 E
    SEG_A | SEG_E | SEG_F | SEG_G,                          // 19 F
    SEG_A | SEG_B | SEG_C | SEG_D | SEG_F | SEG_G,          // 20 G
    SEG_C | SEG_E | SEG_F | SEG_G,                          // 21 H
    SEG_E,                                                  // 22 I
    SEG_B | SEG_C | SEG_D,                                  // 23 J
    SEG_E | SEG_F | SEG_I,                                  // 24 K
    SEG_D | SEG_E | SEG_F,                                  // 25 L
    SEG_C | SEG_E | SEG_I,                                  // 26 M
    SEG_C | SEG_E | SEG_G,                                  // 27 N
    SEG_C | SEG_D | SEG_E | SEG_G,                          // 28 O
    SEG_A | SEG_B | SEG_E | SEG_F | SEG_G,                  // 29 P
    SEG_A | SEG_B | SEG_C | SEG_F | SEG_G | SEG_H,          // 30 Q
    SEG_E | SEG_G,                                          // 31 R
    SEG_A | SEG_C | SEG_D | SEG_F | SEG_G,                  // 32 S
    SEG_D | SEG_E | SEG_F | SEG_G,                          // 33 T
    SEG_B | SEG_C | SEG_D | SEG_E | SEG_F,                  // 34 U
    SEG_C | SEG_D | SEG_E | SEG_I,                          // 35 V
    SEG_C | SEG_E | SEG_I,                                  // 36 W
    SEG_B | SEG_C | SEG_E | SEG_F | SEG_H | SEG_I,          // 37 X
    SEG_B | SEG_C | SEG_D | SEG_F | SEG_G,                  // 38 Y
    SEG_A | SEG_B | SEG_D | SEG_E | SEG_G,                  // 39 Z
    SEG_H | SEG_I,                                          // 40
    SEG_H,                                                  // 41
};
constexpr int32_t kCodeCount = static_cast<int32_t>(sizeof kSegmentsByCode / sizeof kSegmentsByCode[0]);
static_assert(kCodeCount == 42, "codes 0 to 41");
static_assert(kSegmentsByCode[CODE_BLANK] == 0 && kSegmentsByCode[CODE_POINT] == SEG_I, "");

// A code outside the table shows nothing, like CODE_BLANK.
uint16_t SegmentsFor(int32_t code) { return code >= 0 && code < kCodeCount ? kSegmentsByCode[code] : 0; }

}  // namespace

void GuiModule::OnGuiPinValueChange(SeGuiPin* pin) {
    if (pin->getIndex() != decoder_pins::kInput) {
        return;
    }
    const uint16_t lit = SegmentsFor(getPin(decoder_pins::kInput)->getValueInt());
    // All nine pins are written on every change, unchanged ones too; each write is one host call.
    for (int segment = 0; segment < kSegmentCount; ++segment) {
        getPin(decoder_pins::kSegmentA + segment)->setValueFloat((lit >> segment) & 1u ? 1.0f : 0.0f);
    }
}
