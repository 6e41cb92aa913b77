/*
 * Keeps the unitizer's value, its normalised position and the two float value pins in step, and
 * shows the value as seven digit codes. A change of position or of a button computes value = min +
 * (max - min) * position, and TakeOver writes it to every pin. A change on either value pin copies
 * it to the other and recomputes the position. Show lays the value out through LayoutDigits.
 * m_last_value stops an unchanged value from being written back again.
 */
#include "GuiModule2.h"

#include <limits>

#include "DigitCodes.h"
#include "DigitLayout.h"
#include "Pins.h"

namespace {

// Show and BlankDigits address digit pins as kDigitA + position, so the display width must equal
// the run of pins "A" to "G".
static_assert(kt_7seg::kDisplayPositions == unitizer_pins::kDigitG - unitizer_pins::kDigitA + 1,
              "one digit pin per display position");

// "max" that Initialise puts in place when "min" and "max" are both 0.
constexpr float kRepairedMax = 10.0f;

}  // namespace

// NaN compares unequal to every float, itself included, so even a NaN value is taken over.
GuiModule2::GuiModule2(SEGuiHostCallback host_callback, void* host_ptr)
    : PanelOnlyGui(host_callback, host_ptr), m_last_value(std::numeric_limits<float>::quiet_NaN()) {}

void GuiModule2::Initialise(bool flag) {
    PanelOnlyGui::Initialise(flag);
    if (!flag) {
        return;
    }
    const float min = getPin(unitizer_pins::kMin)->getValueFloat();
    const float max = getPin(unitizer_pins::kMax)->getValueFloat();
    // Only the pair 0, 0 is repaired; another equal pair, such as 5 and 5, keeps a range of 0.
    if (min == max && min == 0.0f) {
        getPin(unitizer_pins::kMax)->setValueFloat(kRepairedMax);
    }
    BlankDigits();
}

void GuiModule2::OnGuiPinValueChange(SeGuiPin* pin) {
    const int changed = pin->getIndex();

    // Read whichever pin changed. With "min" equal to "max" the range is 0 and every position written
    // back is the IEEE quotient (infinite or not a number); nothing traps.
    const float position = getPin(unitizer_pins::kPosition)->getValueFloat();
    const float min = getPin(unitizer_pins::kMin)->getValueFloat();
    const float max = getPin(unitizer_pins::kMax)->getValueFloat();
    const float range = max - min;
    // Example: min 0, max 10, position 0.35 gives 3.5.
    float value = min + range * position;
    const float step = getPin(unitizer_pins::kStepSize)->getValueFloat();

    switch (changed) {
        case unitizer_pins::kPosition:
            TakeOver(value, min, range);
            return;
        case unitizer_pins::kDecrement:
        case unitizer_pins::kIncrement:
            // Both buttons are read whichever changed, so a release also writes the value back.
            if (getPin(unitizer_pins::kDecrement)->getValueFloat() == 1.0f) {
                // Decrement is applied and clamped before increment. With both pressed at value 0,
                // min 0 and step 0.5, the value goes to -0.5, is clamped to 0, then rises to 0.5.
                value = value - step;
                if (value < min) {
                    value = min;
                }
            }
            if (getPin(unitizer_pins::kIncrement)->getValueFloat() == 1.0f) {
                value = value + step;
                if (value > max) {
                    value = max;
                }
            }
            TakeOver(value, min, range);
            return;
        case unitizer_pins::kValueIn: {
            const float v = getPin(unitizer_pins::kValueIn)->getValueFloat();
            // An unchanged value writes no pins but is still redisplayed.
            if (v != m_last_value) {
                getPin(unitizer_pins::kValueOut)->setValueFloat(v);
                getPin(unitizer_pins::kPosition)->setValueFloat((v - min) / range);
                m_last_value = v;
            }
            Show(v);
            return;
        }
        case unitizer_pins::kValueOut: {
            const float v = getPin(unitizer_pins::kValueOut)->getValueFloat();
            if (v != m_last_value) {
                getPin(unitizer_pins::kValueIn)->setValueFloat(v);
                BlankDigits();
                getPin(unitizer_pins::kPosition)->setValueFloat((v - min) / range);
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
    getPin(unitizer_pins::kPosition)->setValueFloat((value - min) / range);
    getPin(unitizer_pins::kValueIn)->setValueFloat(value);
    getPin(unitizer_pins::kValueOut)->setValueFloat(value);
    m_last_value = value;
    Show(value);
}

void GuiModule2::Show(float value) {
    int32_t display[kt_7seg::kDisplayPositions];
    // "Decimal Places" is read on every call, so changing it takes effect at the next redisplay.
    kt_7seg::LayoutDigits(value, getPin(unitizer_pins::kDecimalPlaces)->getValueInt(), display);
    for (int position = 0; position < kt_7seg::kDisplayPositions; ++position) {
        getPin(unitizer_pins::kDigitA + position)->setValueInt(display[position]);
    }
}

void GuiModule2::BlankDigits() {
    for (int position = 0; position < kt_7seg::kDisplayPositions; ++position) {
        getPin(unitizer_pins::kDigitA + position)->setValueInt(CODE_BLANK);
    }
}
