/*
 * Builds a pin's key within its module: the label when no other pin shares it, "label#index" when
 * shared, and "#index" when the label is blank.
 */
#include "sepatch/pin_key.h"

namespace sepatch {

// An empty label also counts as blank, since find_first_not_of then returns npos.
bool is_blank_label(const std::string& label) { return label.find_first_not_of(' ') == std::string::npos; }

std::string pin_key(const sehost::ModuleInfo& module, const sehost::PinInfo& pin) {
    if (is_blank_label(pin.label)) return "#" + std::to_string(pin.index);
    int sharing = 0;
    for (const sehost::PinInfo& other : module.pins) sharing += other.label == pin.label ? 1 : 0;
    if (sharing == 1) return pin.label;
    return pin.label + "#" + std::to_string(pin.index);
}

}  // namespace sepatch
