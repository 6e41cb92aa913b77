#include "Module.h"

#include "Pins.h"

namespace {

// "INPUT" carries a character code; "A" to "I" carry 1.0 for a lit segment and 0.0 for a dark one.
const SEPinDescription kPins[decoder_pins::kPinCount] = {
    {"INPUT", DR_IN, DT_INT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"A", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"B", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"C", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"D", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"E", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"F", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"G", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"H", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"I", DR_IN, DT_FLOAT, nullptr, nullptr, IO_UI_COMMUNICATION},
};

}  // namespace

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= decoder_pins::kPinCount) {
        return false;
    }
    // GUI pins bind no member: the host keeps their values.
    FillPinProperties(kPins[index], nullptr, properties);
    return true;
}
