// What each module promises about its outputs, beyond what the binary contract promises for every
// module. The validator tests a promise only where a module makes it: a module it does not know gets
// the default promise (finite outputs for inputs within their declared ranges and lists), and nothing
// more.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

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
    bool has_range = false;  // a sane domain that overrides the declared one (sample units)
    double lo = 0.0;
    double hi = 0.0;
};

// A pin held at one value.
using FixedPin = std::pair<std::string, double>;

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
};

const ModuleContract& ContractFor(const sehost::ModuleInfo& module);

// The id with trailing spaces removed, as contracts name modules.
std::string TrimmedId(const std::string& id);

}  // namespace sevalidate
