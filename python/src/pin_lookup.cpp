/*
 * Finds a pin by name by standing the module alone in a one-module patch and asking the patch
 * reader, turning the reader's PatchError into this module's.
 */
#include "pin_lookup.h"

#include "exceptions.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"
#include "sepatch/pin_names.h"

namespace sepy {

const sehost::PinInfo& find_pin(const sehost::ModuleInfo& module, const std::string& name) {
    const sepatch::PatchDescription alone = sepatch::single_module_patch(nullptr, module);
    try {
        return module.pins[static_cast<size_t>(sepatch::find_pin_of(alone, 0, name).pin)];
    } catch (const sepatch::PatchError& e) {
        throw PatchError(e.reason());
    }
}

}  // namespace sepy
