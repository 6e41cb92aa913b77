/*
 * Reads a JSON contract file into a ContractFile, one ModuleContract per entry under "modules".
 * read_contract_file checks the top-level keys and the format number, then hands each module entry
 * and the format to read_module. read_module fills the contract section by section through the
 * smaller readers for policies, ranges, fixed pins, labels and views. Each reader reports a bad
 * value through the Node it came from, so a message points at that place in the file.
 */
#include "sevalidate/contract_file.h"

#include "module_views.h"
#include "sepatch/json_node.h"
#include "sepatch/text.h"

namespace sevalidate {
namespace {

using sepatch::format_number;
using sepatch::in_quotes;
using sepatch::Json;
using sepatch::Node;
using sepatch::read_json_file;

// Format 2 added "views"; a format-1 file reads as before. A later format gets a new number.
constexpr int64_t kFirstFormat = 1;
// The newest format this reader accepts; read_contract_file rejects any number above it.
constexpr int64_t kFormat = 2;
constexpr int64_t kViewsFormat = 2;

// Maps the three policy names to Policy; any other text, including a different case, goes to
// node.fail with the accepted names.
sevalidate::Policy read_policy(const Node& node) {
    const std::string name = node.string();
    if (name == "sane") return sevalidate::Policy::Sane;
    if (name == "finite") return sevalidate::Policy::Finite;
    if (name == "hostile") return sevalidate::Policy::Hostile;
    node.fail("unknown policy " + in_quotes(name) + " (expected \"sane\", \"finite\" or \"hostile\")");
}

// [low, high], low <= high.
void read_range(const Node& node, double& lo, double& hi) {
    // The range must be a list of exactly two numbers.
    const std::vector<Node> bounds = node.elements();
    if (bounds.size() != 2) node.fail("expected [low, high]");
    lo = bounds[0].number();
    hi = bounds[1].number();
    // Written as !(lo <= hi) so that a NaN bound fails too, as well as a reversed pair such as [1,
    // 0].
    if (!(lo <= hi)) node.fail("the low end " + format_number(lo) + " lies above the high end " + format_number(hi));
}

// {"label": value, ...}: a number in the pin's units, or a list entry by its text (as patches set lists).
std::vector<sevalidate::FixedPin> read_fixed(const Node& node) {
    std::vector<sevalidate::FixedPin> fixed;
    for (const auto& [label, value] : node.members()) {
        sevalidate::FixedPin pin;
        pin.label = label;
        // A string names a list entry by its text and is kept in entry; an empty string is
        // rejected. Anything else is read as a number into value.
        if (value.is_string()) {
            pin.entry = value.string();
            if (pin.entry.empty()) value.fail("expected a number or the text of a list entry");
        } else {
            pin.value = value.number();
        }
        fixed.push_back(pin);
    }
    return fixed;
}

std::vector<std::string> read_labels(const Node& node) {
    std::vector<std::string> labels;
    for (const Node& label : node.elements()) labels.push_back(label.string());
    return labels;
}

// {"biquad": {"numerator": [...], "denominator": [...]}, "seven_segment": {"segments": [...]}}: pins by key.
std::vector<sevalidate::DeclaredView> read_views(const Node& node) {
    std::vector<sevalidate::DeclaredView> views;
    for (const auto& [key, view_node] : node.members()) {
        // Keys are looked up with ViewWithKey; an unknown key fails with the list of known ones.
        const std::optional<sepatch::PinView> kind = sevalidate::ViewWithKey(key);
        if (!kind) view_node.fail("unknown view " + in_quotes(key) + " (expected " + sevalidate::ViewKeysText() + ")");
        const std::vector<sevalidate::ViewPart> parts = sevalidate::ViewParts(*kind);
        std::vector<std::string> part_keys;
        for (const sevalidate::ViewPart& part : parts) part_keys.push_back(part.key);
        // A view object may carry only the part keys its kind defines.
        view_node.allow_keys(part_keys);
        sevalidate::DeclaredView view;
        view.kind = *kind;
        for (const sevalidate::ViewPart& part : parts) {
            const Node pins = view_node.at(part.key);
            const std::vector<std::string> labels = read_labels(pins);
            // Each part needs exactly part.count labels. The labels of all parts go into one pins
            // list, in the order ViewParts gives the parts.
            if (labels.size() != part.count)
                pins.fail("expected " + std::to_string(part.count) + " pins, " + part.what + "; found " +
                          std::to_string(labels.size()));
            view.pins.insert(view.pins.end(), labels.begin(), labels.end());
        }
        views.push_back(view);
    }
    return views;
}

sevalidate::ModuleContract read_module(const std::string& id, const Node& node, int64_t format) {
    // The keys a module entry may carry; every section is optional.
    node.allow_keys({"inputs", "sample_wise_when", "block_size_invariant", "denormal_free", "gui_pins", "views"});
    sevalidate::ModuleContract contract;
    contract.id = id;
    if (auto inputs = node.find("inputs")) {
        for (const auto& [label, rule_node] : inputs->members()) {
            sevalidate::InputRule rule;
            rule.label = label;
            // An input rule is either a bare policy name or an object with optional "policy" and
            // "range"; an object with neither keeps the InputRule defaults.
            if (rule_node.is_string()) {
                rule.policy = read_policy(rule_node);
            } else {
                rule_node.allow_keys({"policy", "range"});
                if (auto policy = rule_node.find("policy")) rule.policy = read_policy(*policy);
                if (auto range = rule_node.find("range")) {
                    rule.has_range = true;
                    read_range(*range, rule.lo, rule.hi);
                }
            }
            contract.finite_when.push_back(rule);
        }
    }
    if (auto when = node.find("sample_wise_when")) contract.sample_wise_fixed = read_fixed(*when);
    if (auto invariants = node.find("block_size_invariant")) {
        for (const Node& entry : invariants->elements()) {
            entry.allow_keys({"name", "when", "static_inputs"});
            sevalidate::Invariance invariance;
            invariance.name = entry.at("name").string();
            if (auto when = entry.find("when")) invariance.fixed = read_fixed(*when);
            if (auto inputs = entry.find("static_inputs")) invariance.static_inputs = read_labels(*inputs);
            contract.block_size_invariant.push_back(invariance);
        }
    }
    if (auto denormal = node.find("denormal_free")) {
        denormal->allow_keys({"outputs", "when"});
        contract.denormal_free_outputs = read_labels(denormal->at("outputs"));
        if (auto when = denormal->find("when")) contract.denormal_fixed = read_fixed(*when);
    }
    if (auto gui = node.find("gui_pins")) {
        for (const auto& [label, rule_node] : gui->members()) {
            rule_node.allow_keys({"range", "whole"});
            // A GUI rule needs "range"; integral stays false unless "whole" is present, and
            // "whole" must be a JSON boolean.
            sevalidate::GuiRule rule{label, 0.0, 0.0, false};
            read_range(rule_node.at("range"), rule.lo, rule.hi);
            if (auto whole = rule_node.find("whole")) {
                if (!whole->json().is_boolean()) whole->fail("expected true or false");
                rule.integral = whole->json().get<bool>();
            }
            contract.gui_rules.push_back(rule);
        }
    }
    if (auto views = node.find("views")) {
        // Views need format 2 or above, so a format-1 file that has them fails and the message
        // names the format to write.
        if (format < kViewsFormat)
            views->fail("views are read from format " + std::to_string(kViewsFormat) +
                        " on; write \"format\": " + std::to_string(kViewsFormat));
        contract.views = read_views(*views);
    }
    return contract;
}

}  // namespace

ContractFile read_contract_file(const std::string& path) {
    const Json json = read_json_file(path);
    const Node root(json, path);
    root.allow_keys({"format", "modules"});
    const Node format = root.at("format");
    // The format must read as an integer from kFirstFormat to kFormat; the message shows the
    // number as it was written.
    const int64_t version = format.integer();
    if (version < kFirstFormat || version > kFormat) {
        format.fail("unknown format " + format_number(format.number()) + " (this validator reads formats " +
                    std::to_string(kFirstFormat) + " to " + std::to_string(kFormat) + ")");
    }
    sevalidate::ContractFile file;
    file.path = path;
    for (const auto& [id, module] : root.at("modules").members()) {
        // An id that is empty or ends in a space is rejected, because contracts name modules by
        // the id with its trailing spaces removed.
        if (id.empty() || id.back() == ' ') {
            module.fail("a module id is written without its trailing spaces, and is not empty");
        }
        // The format is passed on so read_module can decide whether "views" is allowed.
        file.modules.push_back(read_module(id, module, version));
    }
    return file;
}

}  // namespace sevalidate
