// What each module promises about its outputs, beyond what the binary contract promises for every
// module. The promises come from the plug-in's contract file (read by plughost, contract_file.cpp); the
// validator tests a promise only where a module makes it. A module without a contract gets the default
// promise (finite outputs for inputs within their declared ranges and lists), and nothing more.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"
#include "sepatch/patch_file.h"

namespace sevalidate {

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
// entry, as patches give it; UseContract turns the text into the entry's index.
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
};

// The promises of a plug-in's modules, as a contract file states them.
struct ContractFile {
    std::string path;
    std::vector<ModuleContract> modules;
};

// A contract that does not fit the plug-in: a module id the plug-in does not have, a pin label that the
// module does not have, a pin of the wrong direction for the promise (an input among the outputs kept
// free of denormals, an output among the inputs driven), or a list entry the pin does not have. `place` says where in
// the file ("modules[\"id\"].inputs[\"label\"]").
class ContractMismatch : public std::runtime_error {
public:
    ContractMismatch(std::string place, const std::string& what)
        : std::runtime_error(what), m_place(std::move(place)) {}
    const std::string& place() const { return m_place; }

private:
    std::string m_place;
};

// Makes `contract` (null: none) the one ContractFor answers from, for the modules of the plug-in under
// test. Values given in volts for audio pins are turned into sample values here, entry texts into list
// indexes. Throws ContractMismatch when the contract names a module or pin that `modules` does not have,
// or a pin whose direction or kind the promise does not fit.
void UseContract(const ContractFile* contract, const std::vector<sehost::ModuleInfo>& modules);

// The promises of `module` in the contract in use, or the default promise.
const ModuleContract& ContractFor(const sehost::ModuleInfo& module);

// The report's line about the contract in use: its file and which modules it covers, or that there is
// none and only the default checks run.
std::string ContractReportLine(const ContractFile* contract, const std::string& looked_for);

// Where a plug-in's contract file lies: beside the plug-in, "<folder>/<name>.contract.json" for
// "<folder>/<name>.sem".
std::string ContractPathBeside(const std::string& plugin_path);

// The id with trailing spaces removed, as contracts name modules.
std::string TrimmedId(const std::string& id);

// A place inside the contract file, as plughost writes places in JSON files: `place.key` for a key that
// is an identifier, `place["key"]` for any other.
std::string ContractPlace(const std::string& place, const std::string& key);

}  // namespace sevalidate
