// The views a module declares for its pins in its plug-in's contract file ("views"): which of its pins
// the pictures and the play panel read as a biquad's coefficients or as a digit's segments. What each
// view needs of its pins is ruled here once, for the validator (which refuses a view that does not fit
// its module) and for plughost's pictures and panel (declared_views.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "secontract/contracts.h"

namespace secontract {

// One group of a view's pins as the contract file writes it: `"numerator": ["a0", "a1", "a2"]`.
struct ViewPart {
    const char* key;
    size_t count;
    const char* what;  // the pins it names, for messages
};

// The view's key in the contract file: "biquad", "seven_segment".
const char* ViewKey(sepatch::PinView view);
// The view with that key, or none.
std::optional<sepatch::PinView> ViewWithKey(const std::string& key);
// "\"biquad\" or \"seven_segment\"", for messages.
std::string ViewKeysText();
// Its groups of pins, in order; DeclaredView::pins holds them one after the other.
std::vector<ViewPart> ViewParts(sepatch::PinView view);

// The description indexes of the view's pins on `module`, in the view's order. `where` is the module's
// place in the contract file. Throws ContractMismatch at the pin's place when a key names no pin of the
// module (pins go by their keys: the label, "label#index" where labels repeat, "#index" where it is
// blank), a pin the view cannot read (a biquad reads audio outputs; segments values the module writes:
// GUI pins, or list, number and bool outputs), or a pin named twice.
std::vector<int> BindView(const DeclaredView& view, const sehost::ModuleInfo& module, const std::string& where);

}  // namespace secontract
