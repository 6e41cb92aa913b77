/*
 * Binds a read ContractFile to a plug-in's modules and supplies the id, path and place helpers.
 * BindContract finds each promised module by trimmed id and passes it to Bind. Bind copies the
 * contract, checks every label against the module's pins and the direction its promise needs,
 * converts audio values from volts to samples and list texts to indexes, then binds views and
 * metadata. Every fault is a ContractMismatch whose place comes from ContractPlace. BoundContract
 * lookups trim the asked id the same way, so ids with or without trailing spaces find their
 * module.
 */
#include "secontract/contracts.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "metadata_rules.h"
#include "module_views.h"
#include "sepatch/pin_names.h"
#include "sepatch/pin_values.h"

#include "sehost/units.h"

namespace secontract {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The first pin with the label wins when labels repeat.
const sehost::PinInfo* FindLabel(const sehost::ModuleInfo& module, const std::string& label) {
    for (const sehost::PinInfo& pin : module.pins) {
        if (pin.label == label) {
            return &pin;
        }
    }
    return nullptr;
}

// Audio pins are written in volts in contracts, as in pin defaults and range texts; the host's samples
// carry a tenth of that.
double ToPinUnits(const sehost::PinInfo& pin, double value) {
    // A sample of 1.0 is 10 V, so 5 V on an audio pin becomes 0.5; other datatypes pass through
    // unchanged.
    return pin.datatype == DT_FSAMPLE ? sehost::VoltsToSample(value) : value;
}

// What a promise needs of the pin it names.
enum class Role { Input, Output, Gui };

std::string Direction(const sehost::PinInfo& pin) {
    // A GUI output reads "an output GUI pin"; a plain input reads "an input".
    std::string text = pin.is_output() ? "an output" : "an input";
    if (pin.is_gui()) {
        text += " GUI pin";
    }
    return text;
}

// Checks that every label of `contract` names a pin of `module` that fits its promise, and converts
// audio values and entry texts.
ModuleContract Bind(const ModuleContract& contract, const sehost::ModuleInfo& module) {
    const std::string where = ContractPlace("modules", contract.id);
    // Input refuses any output but accepts GUI inputs; Output refuses inputs and GUI outputs; Gui
    // needs a GUI pin of either direction. The returned reference points into `module`.
    auto pin = [&](const std::string& label, const std::string& field, Role role) -> const sehost::PinInfo& {
        const std::string place = ContractPlace(where + "." + field, label);
        const sehost::PinInfo* found = FindLabel(module, label);
        if (found == nullptr) {
            throw ContractMismatch(place, "module " + Quoted(contract.id) + " has no pin labelled " + Quoted(label));
        }
        const char* wanted = nullptr;
        if (role == Role::Input && found->is_output()) {
            wanted = "an input: this promise is about the values the validator drives into the module";
        } else if (role == Role::Output && (!found->is_output() || found->is_gui())) {
            wanted = "an audio-side output: this promise is about what the module puts out";
        } else if (role == Role::Gui && !found->is_gui()) {
            wanted = "a GUI pin (IO_UI_COMMUNICATION)";
        }
        if (wanted != nullptr) {
            throw ContractMismatch(place, Quoted(label) + " is " + Direction(*found) + " of module " +
                                              Quoted(contract.id) + ", and the promise needs " + wanted +
                                              "; as written it would check nothing");
        }
        return *found;
    };
    // A number is converted to pin units. An entry text is accepted only on a DT_ENUM pin and is
    // replaced by its index, and the text is cleared, so every bound FixedPin has an empty entry.
    auto fix = [&](std::vector<FixedPin>& fixed, const std::string& field) {
        for (FixedPin& f : fixed) {
            const sehost::PinInfo& p = pin(f.label, field, Role::Input);
            if (f.entry.empty()) {
                f.value = ToPinUnits(p, f.value);
                continue;
            }
            const std::string place = ContractPlace(where + "." + field, f.label);
            if (p.datatype != DT_ENUM) {
                throw ContractMismatch(place,
                                       Quoted(f.label) + " is no list pin: give it a number, not " + Quoted(f.entry));
            }
            const std::optional<double> index = sepatch::list_index(p, f.entry);
            if (!index) {
                throw ContractMismatch(place, Quoted(f.label) + " has no entry " + Quoted(f.entry) +
                                                  " (entries: " + sepatch::list_entries_text(p) + ")");
            }
            f.value = *index;
            f.entry.clear();
        }
    };

    // The contract is copied and converted in the copy; BindMetadata gets both the contract as
    // written and the bound copy.
    ModuleContract bound = contract;
    for (InputRule& rule : bound.finite_when) {
        const sehost::PinInfo& p = pin(rule.label, "inputs", Role::Input);
        rule.lo = ToPinUnits(p, rule.lo);
        rule.hi = ToPinUnits(p, rule.hi);
    }
    fix(bound.sample_wise_fixed, "sample_wise_when");
    for (size_t i = 0; i < bound.block_size_invariant.size(); ++i) {
        Invariance& invariance = bound.block_size_invariant[i];
        // The place names the element, such as block_size_invariant[1].when, so a fault points at
        // the right entry.
        const std::string entry = "block_size_invariant[" + std::to_string(i) + "]";
        fix(invariance.fixed, entry + ".when");
        for (const std::string& label : invariance.static_inputs) {
            // Static inputs are only checked for existence and direction; the returned pin is
            // unused.
            pin(label, entry + ".static_inputs", Role::Input);
        }
    }
    for (const std::string& label : bound.denormal_free_outputs) {
        pin(label, "denormal_free.outputs", Role::Output);
    }
    fix(bound.denormal_fixed, "denormal_free.when");
    for (const GuiRule& rule : bound.gui_rules) {
        pin(rule.label, "gui_pins", Role::Gui);
    }
    for (const DeclaredView& view : bound.views) {
        BindView(view, module, where);
    }
    BindMetadata(contract, bound, module, where);
    return bound;
}

}  // namespace

std::string ContractPlace(const std::string& place, const std::string& key) {
    const bool identifier = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0])) &&
                            std::all_of(key.begin(), key.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    // "gain" gives modules.gain. A key that starts with a digit, contains other characters or is
    // empty is bracketed: "2x" gives modules["2x"].
    return identifier ? place + "." + key : place + "[" + Quoted(key) + "]";
}

std::string TrimmedId(const std::string& id) {
    // "abc  " gives "abc"; an id that is empty or all spaces gives "".
    const size_t end = id.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : id.substr(0, end + 1);
}

const ModuleMetadata& BoundContract::module_metadata(const std::string& module_id) const {
    // A static empty value keeps the returned reference valid when no contract names the module.
    static const ModuleMetadata none;
    const ModuleContract* found = module(module_id);
    return found != nullptr ? found->metadata : none;
}

const ModuleContract* BoundContract::module(const std::string& module_id) const {
    const std::string id = TrimmedId(module_id);
    for (const ModuleContract& contract : m_modules) {
        if (contract.id == id) {
            return &contract;
        }
    }
    return nullptr;
}

BoundContract BindContract(const ContractFile& contract, const std::vector<sehost::ModuleInfo>& modules) {
    std::vector<ModuleContract> bound;
    for (const ModuleContract& promised : contract.modules) {
        // Matches on the trimmed id; when nothing matches, the error lists every module's trimmed
        // id.
        const auto module = std::find_if(modules.begin(), modules.end(),
                                         [&](const sehost::ModuleInfo& m) { return TrimmedId(m.id) == promised.id; });
        if (module == modules.end()) {
            std::string ids;
            for (const sehost::ModuleInfo& m : modules) {
                ids += (ids.empty() ? "" : ", ") + Quoted(TrimmedId(m.id));
            }
            throw ContractMismatch(ContractPlace("modules", promised.id),
                                   "the plug-in has no module with this id (its modules: " + ids + ")");
        }
        bound.push_back(Bind(promised, *module));
    }
    return BoundContract(contract.path, contract.plugin, std::move(bound));
}

std::string ContractPathBeside(const std::string& plugin_path) {
    const size_t slash = plugin_path.find_last_of("/\\");
    const size_t dot = plugin_path.rfind('.');
    // A dot counts as an extension only after the last slash or backslash: "a/b.sem" gives
    // "a/b.contract.json", while "dir.v2/plug" gives "dir.v2/plug.contract.json".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? plugin_path.substr(0, dot) : plugin_path) + ".contract.json";
}

}  // namespace secontract
