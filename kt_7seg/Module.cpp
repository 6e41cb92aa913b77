#include "Module.h"

namespace {

// "INPUT" carries a character code; "A" to "I" carry 1.0 for a lit segment and 0.0 for a dark one.
constexpr kt_7seg::GuiPinDescription kPins[] = {
    {"INPUT", DR_IN, DT_INT, nullptr},
    {"A", DR_IN, DT_FLOAT, nullptr},
    {"B", DR_IN, DT_FLOAT, nullptr},
    {"C", DR_IN, DT_FLOAT, nullptr},
    {"D", DR_IN, DT_FLOAT, nullptr},
    {"E", DR_IN, DT_FLOAT, nullptr},
    {"F", DR_IN, DT_FLOAT, nullptr},
    {"G", DR_IN, DT_FLOAT, nullptr},
    {"H", DR_IN, DT_FLOAT, nullptr},
    {"I", DR_IN, DT_FLOAT, nullptr},
};

}  // namespace

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    return kt_7seg::DescribeGuiPin(kPins, index, properties);
}
