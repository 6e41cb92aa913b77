/*
 * Names a module's pins and finds a pin by name. pin_key gives a unique non-empty label alone and
 * otherwise label#index, and find_pin reads such names back. It tries the whole name as a label
 * before splitting off a trailing #index.
 */
#include "pin_names.h"

#include <cstdlib>
#include <vector>

#include "exceptions.h"
#include "text.h"

namespace sepy {

std::string pin_key(const sehost::ModuleInfo& module, const sehost::PinInfo& pin) {
    int sharing = 0;
    // The count includes the pin itself, so 1 means the label is unique; an empty label always
    // gets the #index form.
    for (const sehost::PinInfo& other : module.pins) sharing += other.label == pin.label ? 1 : 0;
    if (sharing == 1 && !pin.label.empty()) return pin.label;
    return pin.label + "#" + std::to_string(pin.index);
}

const sehost::PinInfo& find_pin(const sehost::ModuleInfo& module, const std::string& name) {
    using plughost::in_quotes;
    using plughost::join;
    const std::vector<sehost::PinInfo>& pins = module.pins;
    std::vector<const sehost::PinInfo*> matches;
    for (const sehost::PinInfo& pin : pins)
        if (pin.label == name) matches.push_back(&pin);
    if (matches.size() == 1) return *matches.front();
    if (matches.size() > 1) {
        std::vector<std::string> choices;
        for (const sehost::PinInfo* pin : matches) choices.push_back(in_quotes(name + "#" + std::to_string(pin->index)));
        throw PatchError("the label " + in_quotes(name) + " names pins " + join(choices, ", ") + " of module " +
                         in_quotes(module.name) + "; add the index");
    }
    // For pins "Gain", "In", "In", the name "In#2" matches no label, so it is split here: index 2
    // must exist and, with a label given, pin 2 must carry it, while "#2" takes pin 2 whatever its
    // label.
    const size_t hash = name.rfind('#');
    // At most five digits follow the '#', so atoi cannot overflow and the index is never negative.
    if (hash != std::string::npos && hash + 1 < name.size() &&
        name.find_first_not_of("0123456789", hash + 1) == std::string::npos && name.size() - hash <= 6) {
        const int index = std::atoi(name.c_str() + hash + 1);
        const std::string label = name.substr(0, hash);
        if (index >= static_cast<int>(pins.size()))
            throw PatchError("module " + in_quotes(module.name) + " has no pin #" + std::to_string(index) +
                             " (it has " + std::to_string(pins.size()) + " pins)");
        const sehost::PinInfo& pin = pins[static_cast<size_t>(index)];
        if (!label.empty() && pin.label != label)
            throw PatchError("pin #" + std::to_string(index) + " of module " + in_quotes(module.name) +
                             " is labelled " + in_quotes(pin.label) + ", not " + in_quotes(label));
        return pin;
    }
    std::vector<std::string> labels;
    for (const sehost::PinInfo& pin : pins) labels.push_back(plughost::show_text(pin.label));
    throw PatchError("module " + in_quotes(module.name) + " has no pin labelled " + in_quotes(name) + " (pins: " +
                     join(labels, ", ") + ")");
}

}  // namespace sepy
