// Finding a patch's modules and pins by the names a patch file gives them.
#pragma once

#include <string>

#include "sepatch/patch_file.h"

namespace sepatch {

// Index of the module with that name; PatchError at the patch's name listing the modules when none.
int find_module(const PatchDescription& patch, const std::string& name);
// A pin of a module by "label", "label#index" or "#index": a bare label must name exactly one pin.
// PatchError at the patch's name saying what is wrong (unknown, ambiguous, index against label).
PinRef find_pin_of(const PatchDescription& patch, int module, const std::string& label);

}  // namespace sepatch
