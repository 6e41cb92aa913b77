// Reading a plug-in's contract file (<name>.contract.json beside <name>.sem): what its modules promise
// beyond the binary contract, the views they declare for their pins (module_views.h) and, from format 3
// on, what the plug-in, its modules and pins are (metadata.h). The format is described in
// docs/writing-a-module.md; every fault in the file is a sepatch::PatchError at its place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "secontract/contracts.h"

namespace secontract {

ContractFile read_contract_file(const std::string& path);

// The contract file beside the plug-in file at `plugin_path`, read and bound to its `modules`; none when
// there is no such file. A file that cannot be read or does not fit the modules throws
// sepatch::PatchError with the file and the place.
std::optional<BoundContract> load_contract_beside(const std::string& plugin_path,
                                                  const std::vector<sehost::ModuleInfo>& modules);

}  // namespace secontract
