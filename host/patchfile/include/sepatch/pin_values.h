// The values a pin's description gives, as patch files write them: its default in the host's units and
// the entries of its list, by text or by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sehost/host.h"

namespace sepatch {

// The pin's default as a value in the host's units (0 when it has none or it does not read as one).
double default_value(const sehost::PinInfo& pin);

// The index of a list entry by its text, or none.
std::optional<double> list_index(const sehost::PinInfo& pin, const std::string& text);
// Whether an index names one of the list's entries. A list whose entries are all blank names no
// choices (the module gives the index its own meaning); any 16-bit index is taken there.
bool list_index_allowed(const sehost::PinInfo& pin, int64_t index);
// "0 = OFF, 1 = ON", for messages.
std::string list_entries_text(const sehost::PinInfo& pin);

}  // namespace sepatch
