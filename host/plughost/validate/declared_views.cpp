/*
 * Looks up the pin views that a plug-in's contract file declares for a module. The contract file
 * sits beside the module's library. declared_views returns a finder that holds a cache of parsed
 * files keyed by contract path, shared by every copy of the finder. Each path is read at most
 * once, and a file that is absent is cached as null. A declared view is bound to the module's
 * info. A contract mismatch is turned into a PatchError that names the file.
 */
#include "sevalidate/declared_views.h"

#include <filesystem>
#include <map>
#include <memory>

#include "module_views.h"
#include "sepatch/patch_error.h"
#include "sevalidate/contract_file.h"

namespace sevalidate {

sepatch::ViewFinder declared_views() {
    // Per contract path: the file as read, or null when there is none.
    auto files = std::make_shared<std::map<std::string, std::shared_ptr<const sevalidate::ContractFile>>>();
    // The finder answers nullopt when there is no file, no module with the trimmed id, or no view
    // of the requested kind. It answers the first matching view's binding.
    return [files](const sepatch::PatchModule& module, sepatch::PinView view) -> std::optional<std::vector<int>> {
        const std::string path = sevalidate::ContractPathBeside(module.library->path());
        auto known = files->find(path);
        if (known == files->end()) {
            std::error_code missing;
            std::shared_ptr<const sevalidate::ContractFile> file;
            // If the existence test fails with an error, the error code absorbs it and the path
            // counts as having no file.
            if (std::filesystem::exists(path, missing))
                file = std::make_shared<const sevalidate::ContractFile>(read_contract_file(path));
            // A null entry is stored as well, so a missing file is not looked for again on later
            // calls.
            known = files->emplace(path, file).first;
        }
        if (!known->second) return std::nullopt;
        const std::string id = sevalidate::TrimmedId(module.info->id);
        for (const sevalidate::ModuleContract& contract : known->second->modules) {
            if (contract.id != id) continue;
            for (const sevalidate::DeclaredView& declared : contract.views) {
                if (declared.kind != view) continue;
                try {
                    return sevalidate::BindView(declared, *module.info, sevalidate::ContractPlace("modules", id));
                } catch (const sevalidate::ContractMismatch& e) {
                    // The mismatch's place is kept, and the contract path is added so the fault
                    // points into the right file.
                    throw sepatch::PatchError(path, e.place(), e.what());
                }
            }
        }
        return std::nullopt;
    };
}

}  // namespace sevalidate
