// The contract the validator checks a plug-in against: the contract library's promises (secontract),
// named here as the checks use them, and the one contract in use for the run.
#pragma once

#include <string>
#include <vector>

#include "secontract/contracts.h"
#include "sehost/host.h"

namespace sevalidate {

using secontract::ContractFile;
using secontract::ContractMismatch;
using secontract::DeclaredView;
using secontract::FixedPin;
using secontract::GuiRule;
using secontract::InputRule;
using secontract::Invariance;
using secontract::ModuleContract;
using secontract::Policy;

// Makes `contract` (null: none) the one ContractFor answers from, for the modules of the plug-in under
// test: bound to `modules` (secontract::BindContract, which throws ContractMismatch where it does not
// fit). Set once per run, before the checks (which may run in forked children: each inherits it).
void UseContract(const ContractFile* contract, const std::vector<sehost::ModuleInfo>& modules);

// The promises of `module` in the contract in use, or the default promise.
const ModuleContract& ContractFor(const sehost::ModuleInfo& module);

// The report's line about the contract in use: its file and which modules it covers, or that there is
// none and only the default checks run.
std::string ContractReportLine(const ContractFile* contract, const std::string& looked_for);

}  // namespace sevalidate
