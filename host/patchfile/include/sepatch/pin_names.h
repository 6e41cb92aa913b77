// Naming pins the way patch files do, and the values a pin's description gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sepatch/patch_file.h"

namespace sepatch {

// Index of the module with that name; PatchError at the patch's name listing the modules when none.
int find_module(const PatchDescription& patch, const std::string& name);
// A pin of a module by "label", "label#index" or "#index": a bare label must name exactly one pin.
// PatchError at the patch's name saying what is wrong (unknown, ambiguous, index against label).
PinRef find_pin_of(const PatchDescription& patch, int module, const std::string& label);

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
