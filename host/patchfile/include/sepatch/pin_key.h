// The name a pin goes by where a tool lists a module's pins by name (result columns, a panel's rows),
// in the form a patch file reads back: "label", or "label#index".
#pragma once

#include <string>

#include "sehost/host.h"

namespace sepatch {

// True for a label of spaces alone (or none): the pin is unlabelled and goes by its index.
bool is_blank_label(const std::string& label);

// The pin's label when no other pin of the module has it; "label#index" when several share it; "#index"
// when it has no label or a blank one.
std::string pin_key(const sehost::ModuleInfo& module, const sehost::PinInfo& pin);

}  // namespace sepatch
