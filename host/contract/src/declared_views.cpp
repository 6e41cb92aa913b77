/*
 * Builds a view finder that binds the view a module's contract file declares for it to the
 * module's pin indexes. The returned closure shares a map of contract files, keyed by path, across
 * calls, so each file is read only once and a missing file is remembered as null. A module gives
 * no value when it has no file, no contract with its trimmed id, or no view of the requested kind.
 * A binding mismatch becomes a PatchError naming the file and the place.
 */
#include "secontract/declared_views.h"

#include <filesystem>
#include <map>
#include <memory>

#include "module_views.h"
#include "secontract/contract_file.h"
#include "sepatch/patch_error.h"

namespace secontract {

sepatch::ViewFinder declared_views() {
    // Per contract path: the file as read, or null when there is none.
    auto files = std::make_shared<std::map<std::string, std::shared_ptr<const secontract::ContractFile>>>();
    return [files](const sepatch::PatchModule& module, sepatch::PinView view) -> std::optional<std::vector<int>> {
        const std::string path = secontract::ContractPathBeside(module.library->path());
        auto known = files->find(path);
        if (known == files->end()) {
            std::error_code missing;
            std::shared_ptr<const secontract::ContractFile> file;
            if (std::filesystem::exists(path, missing))
                file = std::make_shared<const secontract::ContractFile>(read_contract_file(path));
            // A path with no file is stored as null too, so later lookups for the same path skip
            // the filesystem check.
            known = files->emplace(path, file).first;
        }
        if (!known->second) return std::nullopt;
        const std::string id = secontract::TrimmedId(module.info->id);
        for (const secontract::ModuleContract& contract : known->second->modules) {
            if (contract.id != id) continue;
            for (const secontract::DeclaredView& declared : contract.views) {
                if (declared.kind != view) continue;
                try {
                    // The first contract with the id and its first view of the requested kind
                    // decide the answer; later matches are never reached.
                    return secontract::BindView(declared, *module.info, secontract::ContractPlace("modules", id));
                } catch (const secontract::ContractMismatch& e) {
                    throw sepatch::PatchError(path, e.place(), e.what());
                }
            }
        }
        return std::nullopt;
    };
}

}  // namespace secontract
