/*
 * Binds a module's pin metadata, written by pin key, to the module's pins by index, and checks it
 * against the pin table. BindMetadata resolves each key and refuses unknown or repeated pins. It
 * passes each entry through CheckPin. CheckPin rules on role, scale, unit and value fields by pin
 * type, and compares range and default with the table's own in the metadata's unit. It also fills
 * in the table's default where none is written. Once every pin is bound, CheckPromises tests the
 * module's promises against the bound ranges. Every refusal is a ContractMismatch at a place in
 * the contract file.
 */
#include "metadata_rules.h"

#include <algorithm>
#include <cmath>

#include "sehost/pin_values.h"
#include "sepatch/pin_key.h"
#include "sepatch/text.h"

namespace secontract {

namespace {

using sepatch::format_number;
using sepatch::in_quotes;

bool IsNumberPin(const sehost::PinInfo& pin) { return pin.datatype == DT_INT || pin.datatype == DT_FLOAT; }

// Equal up to the rounding a value takes on its way between units.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

std::string WithUnit(double value, const std::string& unit) {
    return format_number(value) + (unit.empty() ? "" : " " + unit);
}

std::string RangeText(double low, double high, const std::string& unit) {
    return WithUnit(low, unit) + " to " + WithUnit(high, unit);
}

// Checks one pin's metadata against its pin and its table; answers it with the pin table's default
// filled in where the contract gives none.
PinMetadata CheckPin(const PinMetadata& given, const sehost::PinInfo& pin, const std::string& place) {
    const std::string label = in_quotes(pin.label);
    const std::string kind = std::string(sehost::DatatypeName(pin.datatype));
    auto fail = [&](const std::string& key, const std::string& what) {
        throw ContractMismatch(ContractPlace(place, key), what);
    };
    const bool audio = pin.datatype == DT_FSAMPLE;
    // Role and per_volt belong only to audio pins; a control role must also be on an input.
    if (given.role != PinRole::Unspecified && !audio) {
        fail("role", "a role is for audio pins; " + label + " is a " + kind + " pin");
    }
    if (given.role == PinRole::Control && pin.is_output()) {
        fail("role", label + " is an output; a control is an input that is a setting");
    }
    if (given.per_volt > 0 && !audio) {
        fail("per_volt", "per_volt is for audio pins; " + label + " is a " + kind + " pin");
    }
    // With the unit in volts the scale is fixed at 1, so any other per_volt contradicts it.
    if (given.per_volt > 0 && given.unit == "V" && given.per_volt != 1) {
        fail("per_volt", "the unit is volts, so one volt is 1 V, not " + format_number(given.per_volt));
    }
    const bool has_values = given.minimum || given.default_value || given.step;
    // Names the first value field present, in the order range, default, step, so a failure points
    // at one key.
    const char* first_value = given.minimum ? "range" : given.default_value ? "default" : "step";
    if (!given.unit.empty() && !audio && !IsNumberPin(pin)) {
        fail("unit", "a unit is for audio and number pins; " + label + " is a " + kind + " pin");
    }
    if (has_values && !audio && !IsNumberPin(pin)) {
        fail(first_value, "a range, default or step is for audio and number pins; " + label + " is a " + kind + " pin");
    }
    // Converting 0 only tests whether a scale exists: ToPinValue gives no value for an audio pin
    // with neither per_volt nor the unit "V".
    if (has_values && audio && !ToPinValue(pin, given, 0.0)) {
        fail(first_value,
             "an audio pin's values are in its unit: give \"per_volt\" (how many units one volt is) "
             "or the unit \"V\"");
    }
    // Both range ends are reported under the key "range". A DT_INT pin with range [0, 1.5] fails
    // there.
    if (pin.datatype == DT_INT) {
        for (const auto& [key, value] :
             {std::make_pair("range", given.minimum), std::make_pair("range", given.maximum),
              std::make_pair("default", given.default_value), std::make_pair("step", given.step)}) {
            if (value && *value != std::floor(*value)) {
                fail(key, label + " is a DT_INT pin: " + format_number(*value) + " is no whole number");
            }
        }
    }

    PinMetadata bound = given;
    // The pin table's own range and default, in the unit.
    if (given.minimum && audio) {
        if (const std::optional<sehost::VoltRange> volts = sehost::DeclaredVoltRange(pin)) {
            const double low = *FromPinValue(pin, given, sehost::VoltsToSample(volts->low));
            const double high = *FromPinValue(pin, given, sehost::VoltsToSample(volts->high));
            if ((*given.minimum < low && !Near(*given.minimum, low)) ||
                (*given.maximum > high && !Near(*given.maximum, high))) {
                fail("range", "the range " + RangeText(*given.minimum, *given.maximum, given.unit) +
                                  " reaches beyond the pin's own, " + RangeText(low, high, given.unit) + " (" +
                                  in_quotes(*pin.datatype_extra) + ")");
            }
        }
    }
    // For audio pins the table's default is taken as volts and converted into the unit. Pins that
    // are neither audio nor numbers get no own default.
    const std::optional<double> table_default = sehost::ParseDefault(pin);
    std::optional<double> own_default;
    if (table_default && (audio || IsNumberPin(pin))) {
        own_default = FromPinValue(pin, given, audio ? sehost::VoltsToSample(*table_default) : *table_default);
    }
    // A written default must match the table's default within Near. Without a written default, the
    // table's default must still lie inside any written range.
    if (own_default && given.default_value && !Near(*own_default, *given.default_value)) {
        fail("default", "the default " + WithUnit(*given.default_value, given.unit) + " differs from the pin's own, " +
                            WithUnit(*own_default, given.unit) + " (" + in_quotes(*pin.default_value) + ")");
    }
    if (own_default && !given.default_value && given.minimum) {
        if ((*own_default < *given.minimum && !Near(*own_default, *given.minimum)) ||
            (*own_default > *given.maximum && !Near(*own_default, *given.maximum))) {
            fail("range", "the pin's own default " + WithUnit(*own_default, given.unit) + " (" +
                              in_quotes(*pin.default_value) + ") lies outside the range " +
                              RangeText(*given.minimum, *given.maximum, given.unit));
        }
    }
    // bound starts as a copy of given, so the filled-in default is the only field that can differ
    // from what was written.
    if (!bound.default_value && own_default) {
        bound.default_value = own_default;
    }
    return bound;
}

// Matches the pin's label, not its pin_key; when labels repeat, the first pin with that label is
// used.
const sehost::PinInfo* FindLabel(const sehost::ModuleInfo& module, const std::string& label) {
    const auto found = std::find_if(module.pins.begin(), module.pins.end(),
                                    [&](const sehost::PinInfo& pin) { return pin.label == label; });
    return found != module.pins.end() ? &*found : nullptr;
}

// A promise about a pin must keep to the pin's range: a range driven as sane, a value held.
void CheckPromises(const ModuleContract& written, const ModuleContract& bound, const sehost::ModuleInfo& module,
                   const std::string& where) {
    auto range_of = [&](const std::string& label,
                        const sehost::PinInfo*& pin) -> std::optional<std::pair<double, double>> {
        pin = FindLabel(module, label);
        if (pin == nullptr) return std::nullopt;
        const PinMetadata* metadata = bound.metadata.pin(pin->index);
        return metadata != nullptr ? RangeInPinValues(*pin, *metadata) : std::nullopt;
    };
    auto outside = [](double value, const std::pair<double, double>& range) {
        return (value < range.first && !Near(value, range.first)) ||
               (value > range.second && !Near(value, range.second));
    };
    auto range_text = [&](const sehost::PinInfo& pin) {
        // Called only after range_of succeeded, so the metadata exists and both its ends are set.
        const PinMetadata& metadata = *bound.metadata.pin(pin.index);
        return RangeText(*metadata.minimum, *metadata.maximum, metadata.unit);
    };
    // finite_when in bound and in written line up by index. bound holds the host-unit values for
    // the test, and written supplies the values shown in the message.
    for (size_t i = 0; i < bound.finite_when.size(); ++i) {
        const InputRule& rule = bound.finite_when[i];
        const sehost::PinInfo* pin = nullptr;
        const auto range = range_of(rule.label, pin);
        // A rule without a range, or on a pin without a known range, is not checked.
        if (!rule.has_range || !range) continue;
        if (outside(rule.lo, *range) || outside(rule.hi, *range)) {
            const InputRule& as_written = written.finite_when[i];
            throw ContractMismatch(ContractPlace(where + ".inputs", rule.label) + ".range",
                                   "the promise's range " + format_number(as_written.lo) + " to " +
                                       format_number(as_written.hi) + " reaches beyond the pin's range, " +
                                       range_text(*pin) + " (" + ContractPlace(where + ".pins", rule.label) + ")");
        }
    }
    auto held = [&](const std::vector<FixedPin>& fixed, const std::vector<FixedPin>& fixed_written,
                    const std::string& field) {
        for (size_t i = 0; i < fixed.size(); ++i) {
            const sehost::PinInfo* pin = nullptr;
            const auto range = range_of(fixed[i].label, pin);
            // A fixed pin whose written form has a non-empty entry is skipped; only the other
            // fixed values are compared with the range.
            if (!range || !fixed_written[i].entry.empty() || !outside(fixed[i].value, *range)) continue;
            throw ContractMismatch(ContractPlace(where + "." + field, fixed[i].label),
                                   "holds the pin at " + format_number(fixed_written[i].value) +
                                       ", outside its range, " + range_text(*pin) + " (" +
                                       ContractPlace(where + ".pins", fixed[i].label) + ")");
        }
    };
    // Each kind of held pin reports under its own field. The places for block_size_invariant carry
    // the rule's index, as in "block_size_invariant[2].when".
    held(bound.sample_wise_fixed, written.sample_wise_fixed, "sample_wise_when");
    for (size_t i = 0; i < bound.block_size_invariant.size(); ++i) {
        held(bound.block_size_invariant[i].fixed, written.block_size_invariant[i].fixed,
             "block_size_invariant[" + std::to_string(i) + "].when");
    }
    held(bound.denormal_fixed, written.denormal_fixed, "denormal_free.when");
}

}  // namespace

void BindMetadata(const ModuleContract& written, ModuleContract& bound, const sehost::ModuleInfo& module,
                  const std::string& where) {
    // Each written entry is matched to a pin by pin_key.
    for (const LabelledPinMetadata& labelled : written.pin_metadata) {
        const std::string place = ContractPlace(where + ".pins", labelled.label);
        const auto found = std::find_if(module.pins.begin(), module.pins.end(), [&](const sehost::PinInfo& pin) {
            return sepatch::pin_key(module, pin) == labelled.label;
        });
        if (found == module.pins.end()) {
            std::string keys;
            for (const sehost::PinInfo& pin : module.pins) {
                keys += (keys.empty() ? "" : ", ") + in_quotes(sepatch::pin_key(module, pin));
            }
            throw ContractMismatch(place, "module " + in_quotes(written.id) + " has no pin " +
                                              in_quotes(labelled.label) + " (its pins: " + keys + ")");
        }
        // Two entries that resolve to the same pin index are refused.
        if (bound.metadata.pins.count(found->index) != 0) {
            throw ContractMismatch(place, in_quotes(labelled.label) + " is given twice");
        }
        bound.metadata.pins[found->index] = CheckPin(labelled.metadata, *found, place);
    }
    // Promises are checked last, because their ranges come from the metadata bound above.
    CheckPromises(written, bound, module, where);
}

}  // namespace secontract
