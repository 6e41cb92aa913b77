/*
 * Describes the unitizer's 17 pins, in the index order of unitizer_pins, to the host. Only "min",
 * "max" and "Step Size" carry defaults: 0, 10 and 0.5. getPinProperties fills the properties for
 * one index at a time.
 */
#include "Module2.h"

#include "Pins.h"

namespace {

// Three pins share the label "Value Out"; the host and GuiModule2 tell them apart by index.
const SEPinDescription kPins[unitizer_pins::kPinCount] = {
    {"Animation Position", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"A", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"B", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"C", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"D", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"E", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"F", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"G", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"decrement", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"increment", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"min", DR_IN, DT_FLOAT, "0", nullptr, IO_UI_COMMUNICATION},
    {"max", DR_IN, DT_FLOAT, "10", nullptr, IO_UI_COMMUNICATION},
    {"Value Out", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Decimal Places", DR_IN, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Value Out", DR_OUT, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Value Out", DR_OUT, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Step Size", DR_IN, DT_FLOAT, "0.5", nullptr, IO_UI_COMMUNICATION},
};

}  // namespace

bool Module2::getPinProperties(int32_t index, SEPinProperties* properties) {
    // A negative index, or 17 and above, returns false and leaves properties untouched.
    if (index < 0 || index >= unitizer_pins::kPinCount) {
        return false;
    }
    // GUI pins bind no member: the host keeps their values.
    FillPinProperties(kPins[index], nullptr, properties);
    return true;
}
