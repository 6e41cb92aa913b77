// Values for pins, from Python, in the units of patch files: volts for audio pins, an entry's text or
// index for list pins, true/false for bool pins, numbers for int and float pins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "sehost/host.h"

namespace sepy {

// A Python or numpy number (not a bool, text, array or complex number) as a double, or none for a value
// of another kind. A hostile __index__ or __float__ (one that raises or answers no number) is a
// PatchError naming `pin`, the place the value was meant for.
std::optional<double> number_value(const pybind11::handle& value, const std::string& pin);

// The value in the host's units (a sample value for audio pins, the entry index for list pins);
// PatchError, worded as the patch reader words it, when it does not fit the pin: a value out of an
// audio input's declared range or not finite, True/False on a list other than OFF/ON.
double read_value(const pybind11::handle& value, const sehost::PinInfo& pin);

// A value pin's or GUI pin's value for Python: bool, int or float by the pin's type; a list pin's is
// its entry's text.
pybind11::object value_object(const sehost::PinInfo& pin, double value);

// The messages in MIDI bytes given as bytes, bytearray, memoryview or a sequence of ints: one or
// several, each a status byte and its data bytes, packed. PatchError for anything else, such as
// system-exclusive messages, which the module format's MIDI pins do not carry.
std::vector<uint32_t> midi_messages(const pybind11::handle& data);

// A packed short message as its bytes: two for program change and channel pressure, else three.
pybind11::bytes midi_bytes(uint32_t message);

}  // namespace sepy
