/*
 * Holds the contract the validator checks against in one function-local static. UseContract binds
 * a contract file to the loaded modules, or clears it. ContractFor then looks modules up in it by
 * id and returns a shared default contract when no match is found.
 */
#include "sevalidate/contracts.h"

#include <utility>

namespace sevalidate {

namespace {

secontract::BoundContract& ContractInUse() {
    static secontract::BoundContract contract;
    return contract;
}

}  // namespace

void UseContract(const ContractFile* contract, const std::vector<sehost::ModuleInfo>& modules) {
    // Passing null replaces any earlier binding with a default-constructed BoundContract.
    ContractInUse() = contract != nullptr ? secontract::BindContract(*contract, modules) : secontract::BoundContract();
}

const ModuleContract& ContractFor(const sehost::ModuleInfo& module) {
    static const ModuleContract fallback;
    const ModuleContract* bound = ContractInUse().module(module.id);
    return bound != nullptr ? *bound : fallback;
}

std::string ContractReportLine(const ContractFile* contract, const std::string& looked_for) {
    // The report has three cases: no file was looked for, a search found none, or a file was read
    // and its module ids are listed in quotes.
    if (contract == nullptr && looked_for.empty()) {
        return "contract: none; only the default checks run";
    }
    if (contract == nullptr) {
        return "contract: none found (looked for " + looked_for + "); only the default checks run";
    }
    std::string ids;
    for (const ModuleContract& module : contract->modules) {
        ids += (ids.empty() ? "" : ", ") + ("\"" + module.id + "\"");
    }
    return "contract: " + contract->path + " (" + (ids.empty() ? std::string("no modules") : "modules " + ids) + ")";
}

}  // namespace sevalidate
