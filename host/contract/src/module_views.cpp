/*
 * Defines the two pin views a contract may declare, biquad and seven segment: their keys, their
 * named parts and how many pins each part takes. It also binds a declared view's pin keys to
 * module pin indexes. BindView walks the parts in order and takes keys from the declared list one
 * by one. It refuses a key the module lacks, a pin of the wrong kind for the view, or a pin named
 * twice. Each refusal names the part and slot where it arose.
 */
#include "module_views.h"

#include <algorithm>

#include "sepatch/pin_key.h"

namespace secontract {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// MIDI and audio pins are excluded; every other datatype counts as carrying a value.
bool CarriesValues(const sehost::PinInfo& pin) { return pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE; }

// What a view reads from each of its pins; null when `pin` gives it, else what it needs.
const char* Unfit(sepatch::PinView view, const sehost::PinInfo& pin) {
    switch (view) {
        case sepatch::PinView::Biquad:
            // Biquad accepts only non-GUI audio outputs.
            return pin.is_output() && !pin.is_gui() && pin.datatype == DT_FSAMPLE ? nullptr : "an audio output";
        case sepatch::PinView::SevenSegment:
            return (pin.is_gui() || pin.is_output()) && CarriesValues(pin)
                       ? nullptr
                       : "a value the module writes: a GUI pin, or a list, number or bool output";
    }
    // Reached only for a view value outside the enum.
    return "a pin of a known view";
}

std::string Kind(const sehost::PinInfo& pin) {
    std::string text = pin.is_output() ? "an output" : "an input";
    if (pin.is_gui()) {
        text += " GUI pin";
    }
    switch (pin.datatype) {
        case DT_FSAMPLE:
            return text + " (audio)";
        case DT_MIDI:
            return text + " (MIDI)";
        default:
            return text;
    }
}

}  // namespace

const char* ViewKey(sepatch::PinView view) {
    switch (view) {
        case sepatch::PinView::Biquad:
            return "biquad";
        case sepatch::PinView::SevenSegment:
            return "seven_segment";
    }
    return "";
}

std::optional<sepatch::PinView> ViewWithKey(const std::string& key) {
    // This is the reverse of ViewKey over both views; an unknown key gives no value.
    for (const sepatch::PinView view : {sepatch::PinView::Biquad, sepatch::PinView::SevenSegment}) {
        if (key == ViewKey(view)) {
            return view;
        }
    }
    return std::nullopt;
}

std::string ViewKeysText() {
    return Quoted(ViewKey(sepatch::PinView::Biquad)) + " or " + Quoted(ViewKey(sepatch::PinView::SevenSegment));
}

std::vector<ViewPart> ViewParts(sepatch::PinView view) {
    switch (view) {
        case sepatch::PinView::Biquad:
            // Biquad takes 3 + 2 = 5 pins, and seven segment takes 9.
            return {
                {"numerator", 3, "the outputs a0, a1, a2 of H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2)"},
                {"denominator", 2, "the outputs b1, b2 of H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2)"}};
        case sepatch::PinView::SevenSegment:
            return {{"segments", 9,
                     "the segments A to G (A at the top, then clockwise, G in the middle), the tail H "
                     "and the point I"}};
    }
    return {};
}

std::vector<int> BindView(const DeclaredView& view, const sehost::ModuleInfo& module, const std::string& where) {
    const std::string place = ContractPlace(where + ".views", ViewKey(view.kind));
    std::vector<int> indexes;
    size_t next = 0;
    for (const ViewPart& part : ViewParts(view.kind)) {
        // Binding stops when the declared list runs out, and keys beyond the parts' total are
        // never read. A biquad list of 4 keys binds the three numerator slots and only the first
        // denominator slot.
        for (size_t i = 0; i < part.count && next < view.pins.size(); ++i, ++next) {
            const std::string& key = view.pins[next];
            // The second denominator pin's place ends in ".denominator[1]".
            const std::string at = place + "." + part.key + "[" + std::to_string(i) + "]";
            const auto found = std::find_if(module.pins.begin(), module.pins.end(), [&](const sehost::PinInfo& pin) {
                return sepatch::pin_key(module, pin) == key;
            });
            if (found == module.pins.end()) {
                std::string keys;
                for (const sehost::PinInfo& pin : module.pins) {
                    keys += (keys.empty() ? "" : ", ") + Quoted(sepatch::pin_key(module, pin));
                }
                throw ContractMismatch(at, "module " + Quoted(TrimmedId(module.id)) + " has no pin " + Quoted(key) +
                                               " (its pins: " + keys + ")");
            }
            if (const char* needed = Unfit(view.kind, *found)) {
                throw ContractMismatch(at, Quoted(key) + " is " + Kind(*found) + " of module " +
                                               Quoted(TrimmedId(module.id)) + ", and the view reads " + needed);
            }
            // Duplicates are caught by index, so two different keys that resolve to one pin also
            // fail.
            if (std::find(indexes.begin(), indexes.end(), found->index) != indexes.end()) {
                throw ContractMismatch(at, Quoted(key) + " is named twice in the view");
            }
            indexes.push_back(found->index);
        }
    }
    // Indexes follow the parts' order, so for a biquad the numerator pins come before the
    // denominator pins.
    return indexes;
}

}  // namespace secontract
