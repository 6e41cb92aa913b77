// What each module promises about its outputs, beyond what the binary contract promises for every
// module, and what its pins mean (metadata.h): a plug-in's contract file as read (contract_file.h) and as
// bound to the plug-in's modules. The validator tests a promise only where a module makes it; a module
// without a contract gets the default promise (finite outputs for inputs within their declared ranges and
// lists), and nothing more.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "secontract/metadata.h"
#include "sehost/host.h"
#include "sepatch/patch_file.h"

namespace secontract {

// How a scenario may drive an input.
enum class Policy {
    Sane,     // within the pin's domain: its declared range (audio), list (DT_ENUM), or the contract's range
    Finite,   // any finite value: huge, negative, denormal
    Hostile,  // anything: NaN, infinities, list indexes out of range, bytes other than 0 and 1
};

struct InputRule {
    std::string label;
    Policy policy = Policy::Sane;
    bool has_range = false;  // a sane domain that overrides the declared one (the pin's units; audio: volts)
    double lo = 0.0;
    double hi = 0.0;
};

// A pin held at one value (the pin's units; audio: volts). A list pin may be given by the text of an
// entry, as patches give it; BindContract turns the text into the entry's index.
struct FixedPin {
    std::string label;
    double value = 0.0;
    std::string entry;  // non-empty: the entry's text, not yet an index
};

// Conditions under which the outputs do not depend on the block size or on where the host cuts its
// runs: pins held at values, and inputs that only ever take constant values.
struct Invariance {
    std::string name;
    std::vector<FixedPin> fixed;
    std::vector<std::string> static_inputs;
};

// Values a GUI pin may be given by the module, whatever it was fed.
struct GuiRule {
    std::string label;
    double lo;
    double hi;
    bool integral;
};

// Pins a module declares as a view for the pictures and the play panel (module_views.h has the rules):
// their keys (sepatch/pin_key.h) in the view's order.
struct DeclaredView {
    sepatch::PinView kind = sepatch::PinView::Biquad;
    std::vector<std::string> pins;
};

// A pin's metadata as the file gives it: by the pin's key (its label, "label#index" where labels repeat).
struct LabelledPinMetadata {
    std::string label;
    PinMetadata metadata;
};

struct ModuleContract {
    std::string id;  // module id, trailing spaces removed; empty for the default promise
    // Policies under which every audio output stays finite; inputs not named are Sane.
    std::vector<InputRule> finite_when;
    // Pins held where a check follows an output sample by sample over time: with other values the
    // module may carry its outputs in element 0 of each block only.
    std::vector<FixedPin> sample_wise_fixed;
    std::vector<Invariance> block_size_invariant;
    // Outputs that never carry a denormal while these pins hold these values and no input does.
    std::vector<std::string> denormal_free_outputs;
    std::vector<FixedPin> denormal_fixed;
    std::vector<GuiRule> gui_rules;
    std::vector<DeclaredView> views;
    // What the module and its pins mean (format 3). As read, `metadata.pins` is empty and the pins are in
    // `pin_metadata` by key; bound, `metadata.pins` holds them by pin index.
    ModuleMetadata metadata;
    std::vector<LabelledPinMetadata> pin_metadata;
};

// The promises of a plug-in's modules, as a contract file states them.
struct ContractFile {
    std::string path;
    int format = 0;
    PluginMetadata plugin;
    std::vector<ModuleContract> modules;
};

// A contract that does not fit the plug-in: a module id the plug-in does not have, a pin label that the
// module does not have, a pin of the wrong direction for the promise (an input among the outputs kept
// free of denormals, an output among the inputs driven), a list entry the pin does not have, or metadata
// that contradicts the pin table or a promise. `place` says where in the file
// ("modules[\"id\"].inputs[\"label\"]").
class ContractMismatch : public std::runtime_error {
public:
    ContractMismatch(std::string place, const std::string& what)
        : std::runtime_error(what), m_place(std::move(place)) {}
    const std::string& place() const { return m_place; }

private:
    std::string m_place;
};

// A contract file bound to the modules of its plug-in: every label checked against the module's pins,
// promised values in the host's units (audio: sample values, lists: indexes), metadata by pin index.
class BoundContract {
public:
    BoundContract() = default;
    BoundContract(std::string path, PluginMetadata plugin, std::vector<ModuleContract> modules)
        : m_path(std::move(path)), m_plugin(std::move(plugin)), m_modules(std::move(modules)) {}

    const std::string& path() const { return m_path; }
    const PluginMetadata& plugin_metadata() const { return m_plugin; }
    // The module's metadata; empty when the contract says nothing of it. The id may carry its trailing
    // spaces, as plug-ins give it.
    const ModuleMetadata& module_metadata(const std::string& module_id) const;
    // The module's promises, or null when the contract makes none for it.
    const ModuleContract* module(const std::string& module_id) const;
    const std::vector<ModuleContract>& modules() const { return m_modules; }

private:
    std::string m_path;
    PluginMetadata m_plugin;
    std::vector<ModuleContract> m_modules;
};

// Binds `contract` to the modules of its plug-in. Throws ContractMismatch when the contract names a
// module or pin that `modules` does not have, a pin whose direction or kind the promise does not fit, or
// metadata that contradicts the pin table (a range beyond the pin's range text, a default other than the
// pin's) or a promise (a promised range or held value outside the pin's range).
BoundContract BindContract(const ContractFile& contract, const std::vector<sehost::ModuleInfo>& modules);

// Where a plug-in's contract file lies: beside the plug-in, "<folder>/<name>.contract.json" for
// "<folder>/<name>.sem".
std::string ContractPathBeside(const std::string& plugin_path);

// The id with trailing spaces removed, as contracts name modules.
std::string TrimmedId(const std::string& id);

// A place inside the contract file, as plughost writes places in JSON files: `place.key` for a key that
// is an identifier, `place["key"]` for any other.
std::string ContractPlace(const std::string& place, const std::string& key);

}  // namespace secontract
