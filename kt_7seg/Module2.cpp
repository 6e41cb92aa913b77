#include "Module2.h"

namespace {

// Three pins share the label "Value Out"; the host and GuiModule2 tell them apart by index.
constexpr kt_7seg::GuiPinDescription kPins[] = {
    {"Animation Position", DR_IN, DT_FLOAT, nullptr},  // 0 at "min", 1 at "max"
    {"A", DR_OUT, DT_INT, nullptr},                    // digit codes, leftmost position first
    {"B", DR_OUT, DT_INT, nullptr},
    {"C", DR_OUT, DT_INT, nullptr},
    {"D", DR_OUT, DT_INT, nullptr},
    {"E", DR_OUT, DT_INT, nullptr},
    {"F", DR_OUT, DT_INT, nullptr},
    {"G", DR_OUT, DT_INT, nullptr},
    {"decrement", DR_IN, DT_FLOAT, nullptr},           // 1.0 while pressed
    {"increment", DR_IN, DT_FLOAT, nullptr},
    {"min", DR_IN, DT_FLOAT, "0"},
    {"max", DR_IN, DT_FLOAT, "10"},
    {"Value Out", DR_IN, DT_FLOAT, nullptr},
    {"Decimal Places", DR_IN, DT_INT, nullptr},
    {"Value Out", DR_OUT, DT_INT, nullptr},            // declared only; nothing writes it
    {"Value Out", DR_OUT, DT_FLOAT, nullptr},
    {"Step Size", DR_IN, DT_FLOAT, "0.5"},
};

}  // namespace

bool Module2::getPinProperties(int32_t index, SEPinProperties* properties) {
    return kt_7seg::DescribeGuiPin(kPins, index, properties);
}
