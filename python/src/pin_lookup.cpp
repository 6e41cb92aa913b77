#include "pin_lookup.h"

#include "exceptions.h"
#include "sepatch/patch_file.h"
#include "sepatch/pin_names.h"

namespace sepy {

const sehost::PinInfo& find_pin(const sehost::ModuleInfo& module, const std::string& name) {
    sepatch::PatchDescription alone;
    const size_t end = module.name.find_last_not_of(' ');
    alone.modules.push_back(
        {end == std::string::npos ? module.name : module.name.substr(0, end + 1), nullptr, &module});
    try {
        return module.pins[static_cast<size_t>(sepatch::find_pin_of(alone, 0, name).pin)];
    } catch (const sepatch::PatchError& e) {
        throw PatchError(e.reason());
    }
}

}  // namespace sepy
