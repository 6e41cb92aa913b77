// Pins named as patch files name them: by label, "label#index" where several pins share the label,
// "#index" for a pin without one.
#pragma once

#include <string>

#include "sehost/host.h"

namespace sepy {

// The name a pin goes by in results: its label when no other pin has it, else "label#index".
std::string pin_key(const sehost::ModuleInfo& module, const sehost::PinInfo& pin);

// The pin a name stands for, found as a patch file finds it (the module standing under its own name);
// PatchError with the patch reader's reason when it names none or several.
const sehost::PinInfo& find_pin(const sehost::ModuleInfo& module, const std::string& name);

}  // namespace sepy
