// Reading a plug-in's contract file (<name>.contract.json beside <name>.sem): what its modules promise
// beyond the binary contract, and the views they declare for their pins (module_views.h). The format is
// described in docs/writing-a-module.md; every fault in the file is a PatchError at its place.
#pragma once

#include <string>

#include "sevalidate/contracts.h"

namespace sevalidate {

ContractFile read_contract_file(const std::string& path);

}  // namespace sevalidate
