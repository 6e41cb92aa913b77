// Names for pin directions, data types and flags as the tools show them (plughost, the Python module),
// and which pins carry values, audio or MIDI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace sepatch {

std::string direction_name(int32_t direction);       // "in", "out", or the number
std::string datatype_name(int32_t datatype);         // "list", "midi", "bool", "audio", "float", "int", or "type N"
std::vector<std::string> flag_names(int32_t flags);  // "ui", "ui-shared", "private", ... and "0x4000"
bool is_value_pin(const sehost::PinInfo& pin);       // list, bool, int or float, not a GUI pin
bool is_audio_pin(const sehost::PinInfo& pin);
bool is_midi_pin(const sehost::PinInfo& pin);

}  // namespace sepatch
