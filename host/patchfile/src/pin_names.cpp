/*
 * Resolves names from a patch description to module positions and pin references. When a name
 * matches nothing or more than one pin, it throws a PatchError whose message lists the choices.
 * The position that find_module returns is the form find_pin_of expects as its module argument,
 * and that argument must be in range because it indexes the module list unchecked.
 */
#include "sepatch/pin_names.h"

#include <cstdlib>
#include <vector>

#include "sepatch/text.h"

namespace sepatch {

int find_module(const PatchDescription& patch, const std::string& name) {
    for (size_t i = 0; i < patch.modules.size(); ++i)
        if (patch.modules[i].name == name) return static_cast<int>(i);
    std::vector<std::string> names;
    for (const PatchModule& module : patch.modules) names.push_back(module.name);
    throw PatchError(patch.name, "",
                     "no module named " + in_quotes(name) + " in this patch (modules: " + join(names, ", ") + ")");
}

PinRef find_pin_of(const PatchDescription& patch, int module, const std::string& text) {
    const PatchModule& owner = patch.modules[static_cast<size_t>(module)];
    const auto& pins = owner.info->pins;
    // fail always throws; its PinRef return type only lets each error path be written as "return
    // fail(...)".
    const auto fail = [&](const std::string& what) -> PinRef { throw PatchError(patch.name, "", what); };
    const std::string full = owner.name + "." + text;
    std::vector<int> matches;
    for (const sehost::PinInfo& pin : pins)
        if (pin.label == text) matches.push_back(pin.index);
    // An exact label match is tried first, so a pin literally labelled "a#2" wins over the index
    // form.
    if (matches.size() == 1) return {module, matches.front(), full};
    if (matches.size() > 1) {
        std::vector<std::string> choices;
        for (int index : matches) choices.push_back(in_quotes(text + "#" + std::to_string(index)));
        return fail("the label " + in_quotes(text) + " names pins " + join(choices, ", ") + " of module " +
                    in_quotes(owner.name) + "; add the index");
    }
    // Otherwise the text is read as "label#index" or "#index", with only digits after the last
    // '#'. The size limit allows at most five digits, so atoi cannot overflow and the index is
    // never negative; "gain#12" gives label "gain" and index 12.
    const size_t hash = text.rfind('#');
    if (hash != std::string::npos && hash + 1 < text.size() &&
        text.find_first_not_of("0123456789", hash + 1) == std::string::npos && text.size() - hash <= 6) {
        const int index = std::atoi(text.c_str() + hash + 1);
        const std::string label = text.substr(0, hash);
        if (index >= static_cast<int>(pins.size()))
            return fail("module " + in_quotes(owner.name) + " has no pin #" + std::to_string(index) + " (it has " +
                        std::to_string(pins.size()) + " pins)");
        // An empty label part, as in "#3", skips the label check and selects the pin by index
        // alone.
        if (!label.empty() && pins[static_cast<size_t>(index)].label != label)
            return fail("pin #" + std::to_string(index) + " of module " + in_quotes(owner.name) + " is labelled " +
                        in_quotes(pins[static_cast<size_t>(index)].label) + ", not " + in_quotes(label));
        return {module, index, full};
    }
    std::vector<std::string> labels;
    // show_text keeps blank or space-padded labels visible in the listed choices.
    for (const sehost::PinInfo& pin : pins) labels.push_back(show_text(pin.label));
    return fail("module " + in_quotes(owner.name) + " has no pin labelled " + in_quotes(text) +
                " (pins: " + join(labels, ", ") + ")");
}

}  // namespace sepatch
