// What a host needs to know about pin values, in one place for every host built on this library (the
// reference host's patches and the validator's probe host).
#pragma once

#include <cstdint>
#include <optional>

#include "sehost/host.h"

namespace sehost {

// Data types whose pins carry a value in a member (DT_ENUM, DT_BOOL, DT_FLOAT, DT_INT), as opposed to
// sample buffers (DT_FSAMPLE) and event streams (DT_MIDI).
inline bool IsValueType(int32_t datatype) {
    return datatype == DT_ENUM || datatype == DT_BOOL || datatype == DT_FLOAT || datatype == DT_INT;
}

// "DT_FLOAT", ..., or "unknown data type": for messages.
const char* DatatypeName(int32_t datatype);

// The number a pin's default text stands for: a leading number ("5", "0.25", "3 volts"); for DT_ENUM also
// the name of an entry ("LPF A" -> its index). Empty when the pin has no default or it means nothing.
// Audio pins' defaults are in volts (10 V = sample value 1.0).
std::optional<double> ParseDefault(const PinInfo& pin);

struct VoltRange {
    double low;
    double high;
};

// An audio pin's declared range, in volts: the first two numbers of its range text ("max,min,max,min",
// either order). Empty when the pin is no audio pin or its text does not start with two numbers.
std::optional<VoltRange> DeclaredVoltRange(const PinInfo& pin);

}  // namespace sehost
