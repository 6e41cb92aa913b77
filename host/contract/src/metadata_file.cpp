/*
 * Reads the metadata parts of a contract file from JSON nodes: the plug-in's licence, maintainer
 * and version, a module's category, and each pin's role, unit, scale, range, default, step, group
 * and channel. Each reader checks only what the file alone can prove. It fails through the node it
 * read, so the message points at that place. Within one pin entry, range, default, step, group and
 * channel are also checked against each other. Agreement with the pin table is left to the binding
 * step.
 */
#include "metadata_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "sepatch/text.h"

namespace secontract {

namespace {

using sepatch::format_number;
using sepatch::in_quotes;
using sepatch::Node;

// This is the first format that accepts the plug-in keys license, maintainer and version.
constexpr int64_t kMetadataFormat = 3;

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    // Joins quoted names with ", "; an empty list gives an empty text.
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + in_quotes(name);
    return text;
}

// A string from `allowed`, or a failure naming them.
std::string one_of(const Node& node, const std::vector<std::string>& allowed, const std::string& what) {
    const std::string value = node.string();
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        node.fail("unknown " + what + " " + in_quotes(value) + " (expected one of " + quoted_list(allowed) + ")");
    return value;
}

std::string non_empty(const Node& node, const std::string& what) {
    const std::string value = node.string();
    if (value.empty()) node.fail("expected " + what + ", not an empty text");
    return value;
}

// "major.minor" or "major.minor.micro", each a whole number written in digits.
std::string read_version(const Node& node) {
    const std::string text = node.string();
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (!digits) break;
        ++parts;
        if (dot == std::string::npos) {
            if (parts == 2 || parts == 3) return text;
            break;
        }
        start = dot + 1;
    }
    // Reached on any part that is not all digits, or on a count other than 2 or 3.
    node.fail("expected a version \"major.minor\" or \"major.minor.micro\" in digits, not " + in_quotes(text));
}

PinRole read_role(const Node& node) {
    const std::string key = node.string();
    // Only the three keyed roles can be read; Unspecified stays the default when no role is given.
    for (const PinRole role : {PinRole::Audio, PinRole::Cv, PinRole::Control}) {
        if (key == PinRoleKey(role)) return role;
    }
    node.fail("unknown role " + in_quotes(key) + " (expected \"audio\", \"cv\" or \"control\")");
}

}  // namespace

void read_range(const Node& node, double& lo, double& hi) {
    const std::vector<Node> bounds = node.elements();
    if (bounds.size() != 2) node.fail("expected [low, high]");
    lo = bounds[0].number();
    hi = bounds[1].number();
    // The negated test also rejects NaN bounds, since any comparison with NaN is false.
    if (!(lo <= hi)) node.fail("the low end " + format_number(lo) + " lies above the high end " + format_number(hi));
}

PluginMetadata read_plugin_metadata(const Node& root, int64_t format) {
    PluginMetadata plugin;
    for (const char* key : {"license", "maintainer", "version"}) {
        // Old formats are refused before any key is read, so a format 2 file fails at the first
        // present key, in the order license, maintainer, version.
        if (auto node = root.find(key); node && format < kMetadataFormat)
            node->fail(std::string("\"") + key + "\" is read from format 3 on; write \"format\": 3");
    }
    if (auto license = root.find("license")) plugin.license = non_empty(*license, "an SPDX licence URI or name");
    if (auto maintainer = root.find("maintainer")) {
        maintainer->allow_keys({"name", "email"});
        plugin.maintainer_name = non_empty(maintainer->at("name"), "the maintainer's name");
        if (auto email = maintainer->find("email")) {
            plugin.maintainer_email = email->string();
            // The only check on the address is that it contains an '@'.
            if (plugin.maintainer_email.find('@') == std::string::npos)
                email->fail("expected an e-mail address, not " + in_quotes(plugin.maintainer_email));
        }
    }
    if (auto version = root.find("version")) plugin.version = read_version(*version);
    return plugin;
}

std::string read_category(const Node& node) { return one_of(node, ModuleCategories(), "category"); }

PinMetadata read_pin_metadata(const Node& node) {
    node.allow_keys({"role", "unit", "per_volt", "range", "default", "step", "group", "channel"});
    PinMetadata pin;
    if (auto role = node.find("role")) pin.role = read_role(*role);
    if (auto unit = node.find("unit")) pin.unit = one_of(*unit, PinUnits(), "unit");
    if (auto per_volt = node.find("per_volt")) {
        pin.per_volt = per_volt->number();
        // The negated form rejects zero, negatives and NaN.
        if (!(pin.per_volt > 0)) per_volt->fail("expected how many units one volt is, above 0");
    }
    if (auto range = node.find("range")) {
        double lo = 0.0;
        double hi = 0.0;
        read_range(*range, lo, hi);
        pin.minimum = lo;
        pin.maximum = hi;
    }
    if (auto value = node.find("default")) {
        pin.default_value = value->number();
        // The range is read before the default, so the default is checked only against a given
        // range; maximum is set whenever minimum is.
        if (pin.minimum && (*pin.default_value < *pin.minimum || *pin.default_value > *pin.maximum))
            value->fail("the default " + format_number(*pin.default_value) + " lies outside the range " +
                        format_number(*pin.minimum) + " to " + format_number(*pin.maximum));
    }
    if (auto step = node.find("step")) {
        pin.step = step->number();
        if (!(*pin.step > 0)) step->fail("expected a step above 0");
    }
    if (auto group = node.find("group")) pin.group = non_empty(*group, "the name of the pin's group");
    if (auto channel = node.find("channel")) {
        pin.channel = one_of(*channel, {"left", "right", "center", ""}, "channel");
        // The group is read before the channel, so this test sees it. Even the empty channel ""
        // needs a group.
        if (pin.group.empty()) channel->fail("a channel is one of a group's: give the pin's \"group\" too");
    }
    return pin;
}

}  // namespace secontract
