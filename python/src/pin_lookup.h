// Pins found by name as patch files find them: by label, "label#index" where several pins share the
// label, "#index" for a pin without one. The names pins go by are sepatch::pin_key's.
#pragma once

#include <string>

#include "sehost/host.h"

namespace sepy {

// The pin a name stands for, found as a patch file finds it (the module standing under its own name);
// PatchError with the patch reader's reason when it names none or several.
const sehost::PinInfo& find_pin(const sehost::ModuleInfo& module, const std::string& name);

}  // namespace sepy
