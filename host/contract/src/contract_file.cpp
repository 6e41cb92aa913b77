/*
 * Reads a contract file from JSON into a ContractFile and, through load_contract_beside, binds it
 * to a plug-in's modules. read_contract_file checks the format number, reads the plug-in metadata,
 * then passes each module's object to read_module. read_module reads every optional key into a
 * ModuleContract and refuses keys newer than the file's format through require_format. Faults are
 * reported at the node where they lie. A ContractMismatch from binding is rethrown as
 * sepatch::PatchError with the file's path and the mismatch's place.
 */
#include "secontract/contract_file.h"

#include <filesystem>
#include <system_error>

#include "metadata_file.h"
#include "module_views.h"
#include "sepatch/json_node.h"
#include "sepatch/patch_error.h"
#include "sepatch/text.h"

namespace secontract {
namespace {

using sepatch::format_number;
using sepatch::in_quotes;
using sepatch::Json;
using sepatch::Node;
using sepatch::read_json_file;

// Format 2 added "views", format 3 the metadata (metadata.h); older files read as before. A later format
// gets a new number.
constexpr int64_t kFirstFormat = 1;
// kFormat is the newest format read; kViewsFormat and kMetadataFormat are the first formats that
// accept "views" and the metadata keys.
constexpr int64_t kFormat = 3;
constexpr int64_t kViewsFormat = 2;
constexpr int64_t kMetadataFormat = 3;

// Fails at a key that an older format does not read.
void require_format(const Node& node, const std::string& what, int64_t format, int64_t since) {
    // The verb follows the last letter of `what`: "views" gives "views are read from format 2 on;
    // write "format": 2", while "a module's category" gives "is".
    if (format < since)
        node.fail(what + " " + (what.back() == 's' ? "are" : "is") + " read from format " + std::to_string(since) +
                  " on; write \"format\": " + std::to_string(since));
}

Policy read_policy(const Node& node) {
    const std::string name = node.string();
    // Policy names match exactly and case-sensitively; any other text fails at the node.
    if (name == "sane") return Policy::Sane;
    if (name == "finite") return Policy::Finite;
    if (name == "hostile") return Policy::Hostile;
    node.fail("unknown policy " + in_quotes(name) + " (expected \"sane\", \"finite\" or \"hostile\")");
}

// {"label": value, ...}: a number in the pin's units, or a list entry by its text (as patches set lists).
std::vector<FixedPin> read_fixed(const Node& node) {
    std::vector<FixedPin> fixed;
    for (const auto& [label, value] : node.members()) {
        FixedPin pin;
        pin.label = label;
        if (value.is_string()) {
            pin.entry = value.string();
            // An empty entry text is refused because an empty FixedPin::entry is what marks the
            // value as a number.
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
std::vector<DeclaredView> read_views(const Node& node) {
    std::vector<DeclaredView> views;
    for (const auto& [key, view_node] : node.members()) {
        const std::optional<sepatch::PinView> kind = ViewWithKey(key);
        // allow_keys limits the view to its own parts. Each part must list exactly its count of
        // pin keys, and the parts are appended in order: a view with parts of 3 and 2 pins yields
        // 5 keys, the first part's 3 first.
        if (!kind) view_node.fail("unknown view " + in_quotes(key) + " (expected " + ViewKeysText() + ")");
        const std::vector<ViewPart> parts = ViewParts(*kind);
        std::vector<std::string> part_keys;
        for (const ViewPart& part : parts) part_keys.push_back(part.key);
        view_node.allow_keys(part_keys);
        DeclaredView view;
        view.kind = *kind;
        for (const ViewPart& part : parts) {
            const Node pins = view_node.at(part.key);
            const std::vector<std::string> labels = read_labels(pins);
            if (labels.size() != part.count)
                pins.fail("expected " + std::to_string(part.count) + " pins, " + part.what + "; found " +
                          std::to_string(labels.size()));
            view.pins.insert(view.pins.end(), labels.begin(), labels.end());
        }
        views.push_back(view);
    }
    return views;
}

ModuleContract read_module(const std::string& id, const Node& node, int64_t format) {
    // The list holds every key that any format accepts. The format gate for category, pins and
    // views is checked separately, so a format 1 file naming "views" gets the format message
    // rather than an unknown-key fault.
    node.allow_keys({"inputs", "sample_wise_when", "block_size_invariant", "denormal_free", "gui_pins", "views",
                     "category", "pins"});
    ModuleContract contract;
    contract.id = id;
    if (auto category = node.find("category")) {
        require_format(*category, "a module's category", format, kMetadataFormat);
        contract.metadata.category = read_category(*category);
    }
    if (auto pins = node.find("pins")) {
        require_format(*pins, "pins' metadata", format, kMetadataFormat);
        for (const auto& [label, pin_node] : pins->members()) {
            // Kept by label as written; binding resolves each label to its pin index.
            contract.pin_metadata.push_back({label, read_pin_metadata(pin_node)});
        }
    }
    if (auto inputs = node.find("inputs")) {
        for (const auto& [label, rule_node] : inputs->members()) {
            InputRule rule;
            rule.label = label;
            // A rule is either a bare policy string or an object with an optional policy and an
            // optional range. Without a policy the rule stays Sane, and the range stays in the
            // file's units (volts for audio) until binding.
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
            Invariance invariance;
            // "name" is required; "when" and "static_inputs" may be left out.
            invariance.name = entry.at("name").string();
            if (auto when = entry.find("when")) invariance.fixed = read_fixed(*when);
            if (auto inputs = entry.find("static_inputs")) invariance.static_inputs = read_labels(*inputs);
            contract.block_size_invariant.push_back(invariance);
        }
    }
    if (auto denormal = node.find("denormal_free")) {
        denormal->allow_keys({"outputs", "when"});
        // "outputs" is required; "when" may be left out.
        contract.denormal_free_outputs = read_labels(denormal->at("outputs"));
        if (auto when = denormal->find("when")) contract.denormal_fixed = read_fixed(*when);
    }
    if (auto gui = node.find("gui_pins")) {
        for (const auto& [label, rule_node] : gui->members()) {
            rule_node.allow_keys({"range", "whole"});
            GuiRule rule{label, 0.0, 0.0, false};
            read_range(rule_node.at("range"), rule.lo, rule.hi);
            if (auto whole = rule_node.find("whole")) {
                // Only a JSON boolean is accepted; without "whole" the rule is not integral.
                if (!whole->json().is_boolean()) whole->fail("expected true or false");
                rule.integral = whole->json().get<bool>();
            }
            contract.gui_rules.push_back(rule);
        }
    }
    if (auto views = node.find("views")) {
        require_format(*views, "views", format, kViewsFormat);
        contract.views = read_views(*views);
    }
    return contract;
}

}  // namespace

ContractFile read_contract_file(const std::string& path) {
    const Json json = read_json_file(path);
    const Node root(json, path);
    root.allow_keys({"format", "modules", "license", "maintainer", "version"});
    const Node format = root.at("format");
    const int64_t version = format.integer();
    // For example, format 4 fails with "unknown format 4 (this version reads formats 1 to 3)".
    if (version < kFirstFormat || version > kFormat) {
        format.fail("unknown format " + format_number(format.number()) + " (this version reads formats " +
                    std::to_string(kFirstFormat) + " to " + std::to_string(kFormat) + ")");
    }
    ContractFile file;
    file.path = path;
    file.format = static_cast<int>(version);
    file.plugin = read_plugin_metadata(root, version);
    for (const auto& [id, module] : root.at("modules").members()) {
        // Ids must be written trimmed and non-empty because binding and lookups compare them with
        // TrimmedId of the plug-in's id; an empty id is what marks the default promise.
        if (id.empty() || id.back() == ' ') {
            module.fail("a module id is written without its trailing spaces, and is not empty");
        }
        file.modules.push_back(read_module(id, module, version));
    }
    return file;
}

std::optional<BoundContract> load_contract_beside(const std::string& plugin_path,
                                                  const std::vector<sehost::ModuleInfo>& modules) {
    const std::string path = ContractPathBeside(plugin_path);
    // Only whether it is there: the reader refuses what is no regular file, without waiting on it.
    std::error_code missing;
    // The error_code form does not throw; when existence cannot be determined, exists returns
    // false and the plug-in counts as having no contract file.
    if (!std::filesystem::exists(path, missing)) return std::nullopt;
    const ContractFile file = read_contract_file(path);
    try {
        return BindContract(file, modules);
    } catch (const ContractMismatch& e) {
        // Binding faults become file faults, so callers see one error type with the file path and
        // the place.
        throw sepatch::PatchError(path, e.place(), e.what());
    }
}

}  // namespace secontract
