// Values for pins, from Python, in the units of patch files: volts for audio pins, an entry's text or
// index for list pins, true/false for bool pins, numbers for int and float pins.
#pragma once

#include <pybind11/pybind11.h>

#include "sehost/host.h"

namespace sepy {

// The value in the host's units (a sample value for audio pins, the entry index for list pins);
// PatchError, worded as the patch reader words it, when it does not fit the pin.
double read_value(const pybind11::handle& value, const sehost::PinInfo& pin);

// A value pin's or GUI pin's value for Python: bool, int or float by the pin's type.
pybind11::object value_object(const sehost::PinInfo& pin, double value);

// A packed short message as its bytes: two for program change and channel pressure, else three.
pybind11::bytes midi_bytes(uint32_t message);

}  // namespace sepy
