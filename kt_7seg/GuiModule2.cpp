#include "GuiModule2.h"

#include <limits>

#include "DigitCodes.h"
#include "DigitLayout.h"

namespace {

// Pin indexes as getPinProperties numbers them.
enum : int {
    PN_POSITION = 0,        // "Animation Position": 0 at "min", 1 at "max"
    PN_FIRST_DIGIT = 1,     // "A" to "G": digit codes, leftmost position first
    PN_DECREMENT = 8,       // buttons: exactly 1.0 while pressed
    PN_INCREMENT = 9,
    PN_MIN = 10,
    PN_MAX = 11,
    PN_VALUE_IN = 12,       // "Value Out", float input
    PN_DECIMAL_PLACES = 13,
    PN_VALUE_OUT = 15,      // "Value Out", float output
    PN_STEP_SIZE = 16,
};

// "max" that Initialise puts in place when "min" and "max" are both 0.
constexpr float kRepairedMax = 10.0f;

}  // namespace

GuiModule2::GuiModule2(SEGuiHostCallback host_callback, void* host_ptr)
    : PanelOnlyGui(host_callback, host_ptr), m_last_value(std::numeric_limits<float>::quiet_NaN()) {}

void GuiModule2::Initialise(bool flag) {
    PanelOnlyGui::Initialise(flag);
    if (!flag) {
        return;
    }
    const float min = getPin(PN_MIN)->getValueFloat();
    const float max = getPin(PN_MAX)->getValueFloat();
    if (min == max && min == 0.0f) {
        getPin(PN_MAX)->setValueFloat(kRepairedMax);
    }
    BlankDigits();
}

void GuiModule2::OnGuiPinValueChange(SeGuiPin* pin) {
    const int changed = pin->getIndex();

    // Read whichever pin changed. With "min" equal to "max" the range is 0 and every position written
    // back is the IEEE quotient (infinite or not a number); nothing traps.
    const float position = getPin(PN_POSITION)->getValueFloat();
    const float min = getPin(PN_MIN)->getValueFloat();
    const float max = getPin(PN_MAX)->getValueFloat();
    const float range = max - min;
    float value = min + range * position;
    const float step = getPin(PN_STEP_SIZE)->getValueFloat();

    switch (changed) {
        case PN_POSITION:
            TakeOver(value, min, range);
            return;
        case PN_DECREMENT:
        case PN_INCREMENT:
            // Both buttons are read whichever changed, so a release also writes the value back.
            if (getPin(PN_DECREMENT)->getValueFloat() == 1.0f) {
                value = value - step;
                if (value < min) {
                    value = min;
                }
            }
            if (getPin(PN_INCREMENT)->getValueFloat() == 1.0f) {
                value = value + step;
                if (value > max) {
                    value = max;
                }
            }
            TakeOver(value, min, range);
            return;
        case PN_VALUE_IN: {
            const float v = getPin(PN_VALUE_IN)->getValueFloat();
            if (v != m_last_value) {
                getPin(PN_VALUE_OUT)->setValueFloat(v);
                getPin(PN_POSITION)->setValueFloat((v - min) / range);
                m_last_value = v;
            }
            Show(v);
            return;
        }
        case PN_VALUE_OUT: {
            const float v = getPin(PN_VALUE_OUT)->getValueFloat();
            if (v != m_last_value) {
                getPin(PN_VALUE_IN)->setValueFloat(v);
                BlankDigits();
                getPin(PN_POSITION)->setValueFloat((v - min) / range);
                m_last_value = v;
            }
            Show(v);
            return;
        }
        default:
            // Digits, "min", "max", "Decimal Places", "Step Size": redisplay only, nothing recomputed.
            Show(m_last_value);
            return;
    }
}

void GuiModule2::TakeOver(float value, float min, float range) {
    getPin(PN_POSITION)->setValueFloat((value - min) / range);
    getPin(PN_VALUE_IN)->setValueFloat(value);
    getPin(PN_VALUE_OUT)->setValueFloat(value);
    m_last_value = value;
    Show(value);
}

void GuiModule2::Show(float value) {
    int32_t display[kt_7seg::kDisplayPositions];
    kt_7seg::LayoutDigits(value, getPin(PN_DECIMAL_PLACES)->getValueInt(), display);
    for (int position = 0; position < kt_7seg::kDisplayPositions; ++position) {
        getPin(PN_FIRST_DIGIT + position)->setValueInt(display[position]);
    }
}

void GuiModule2::BlankDigits() {
    for (int position = 0; position < kt_7seg::kDisplayPositions; ++position) {
        getPin(PN_FIRST_DIGIT + position)->setValueInt(CODE_BLANK);
    }
}
