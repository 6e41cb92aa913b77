// What a module's metadata must agree with: the module's pins, their table (range text, default) and the
// module's promises. Ruled here once, for BindContract.
#pragma once

#include <string>

#include "secontract/contracts.h"

namespace secontract {

// Resolves `bound.pin_metadata` (pins by key) into `bound.metadata.pins` (by index), checking each
// against its pin, and fills in a default the pin table gives where the contract gives none. `bound`
// holds its promises in the host's units already; `written` is the module's contract as read, for the
// values in messages. `where` is the module's place in the contract file. Throws ContractMismatch at the
// place of what does not fit.
void BindMetadata(const ModuleContract& written, ModuleContract& bound, const sehost::ModuleInfo& module,
                  const std::string& where);

}  // namespace secontract
