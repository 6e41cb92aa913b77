// plughost info PLUGIN.sem [--json]: the modules of a plug-in file and their pin tables.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
#include "secontract/contract_file.h"
#include "sehost/host.h"
#include "sepatch/json_node.h"
#include "sepatch/pin_text.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace plughost {

using sepatch::datatype_name;
using sepatch::direction_name;
using sepatch::find_in_folders;
using sepatch::flag_names;
using sepatch::format_number;
using sepatch::join;
using sepatch::Json;
using sepatch::load_plugin;
using sepatch::plugin_folders;
using sepatch::show_text;
using sepatch::without_controls;

namespace {

// Prints the value's bits as unsigned hexadecimal, so a negative flag word such as -1 shows as
// 0xffffffff rather than with a minus sign; 16 bytes hold "0x", eight digits and the terminator.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<uint32_t>(value));
    return text;
}

// The last cell of a pin row: "-" when the pin has no extra text, the enum entries each escaped
// and joined by ", " for an enum, and otherwise the extra text itself.
std::string list_or_range(const sehost::PinInfo& pin) {
    if (!pin.datatype_extra) return "-";
    if (pin.datatype == DT_ENUM) {
        std::vector<std::string> shown;
        for (const std::string& entry : pin.list_entries()) shown.push_back(show_text(entry));
        return join(shown, ", ");
    }
    // A sample pin's extra text is a range and is printed after "range " as it stands; the other
    // types' text goes through show_text.
    if (pin.datatype == DT_FSAMPLE) return "range " + *pin.datatype_extra;
    return show_text(*pin.datatype_extra);
}

// Rows of cells printed with each column as wide as its widest cell; the last column is not padded.
void print_table(std::ostream& out, const std::string& indent, const std::vector<std::vector<std::string>>& rows) {
    // First pass sizes each column to its widest cell; rows may differ in length, so widths grows
    // to the longest row.
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Each cell but the last is padded to its column's width plus two spaces; for rows
            // {"#","label"} and {"12","gain"} the widths are 2 and 5, giving "#   label" and "12
            // gain". The last cell is never padded, so lines carry no trailing spaces.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
}

// What the contract file says of the pins, one row per pin it names: role, unit, range, default, step,
// display scale, port group.
std::vector<std::vector<std::string>> meaning_rows(const sehost::ModuleInfo& module,
                                                   const secontract::ModuleMetadata& metadata) {
    // The header row comes first so its labels count towards the column widths like any other
    // cell.
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "label", "role", "unit", "range", "default", "step", "scale", "group"});
    auto or_dash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    auto number = [](const std::optional<double>& value) { return value ? format_number(*value) : std::string("-"); };
    for (const sehost::PinInfo& pin : module.pins) {
        const secontract::PinMetadata* meaning = metadata.pin(pin.index);
        // Pins the contract says nothing of get no row, so the table can be shorter than the pin
        // table.
        if (meaning == nullptr) continue;
        // The range cell reads both minimum and maximum once minimum is set, shown as "<low> to
        // <high>".
        const std::string range = meaning->minimum
                                      ? format_number(*meaning->minimum) + " to " + format_number(*meaning->maximum)
                                      : std::string("-");
        std::string group = meaning->group;
        // The channel follows the group in parentheses: group "osc" with channel "L" gives "osc
        // (L)"; a channel with no group gives " (L)".
        if (!meaning->channel.empty()) group += " (" + meaning->channel + ")";
        rows.push_back({std::to_string(pin.index), show_text(pin.label), or_dash(secontract::PinRoleKey(meaning->role)),
                        or_dash(meaning->unit), range, number(meaning->default_value), number(meaning->step),
                        or_dash(meaning->scale_text()), group.empty() ? "-" : show_text(group)});
    }
    return rows;
}

// Writes the file's module count, the plug-in's version, license and maintainer when a contract
// gives them, then each module's head table, its pin table and, where the contract names pins, a
// table of what they mean.
void print_text(std::ostream& out, const std::string& path, const sehost::PluginLibrary& library,
                const std::optional<secontract::BoundContract>& contract) {
    const auto& modules = library.modules();
    // Singular for exactly one module: "x.sem: 1 module", otherwise "x.sem: 3 modules" (and "0
    // modules").
    out << path << ": " << modules.size() << (modules.size() == 1 ? " module\n" : " modules\n");
    if (contract) {
        const secontract::PluginMetadata& plugin = contract->plugin_metadata();
        std::vector<std::vector<std::string>> rows;
        if (!plugin.version.empty()) rows.push_back({"version", show_text(plugin.version)});
        if (!plugin.license.empty()) rows.push_back({"license", show_text(plugin.license)});
        if (!plugin.maintainer_name.empty()) {
            rows.push_back(
                {"maintainer",
                 show_text(plugin.maintainer_name) +
                     (plugin.maintainer_email.empty() ? "" : " <" + show_text(plugin.maintainer_email) + ">")});
        }
        print_table(out, "  ", rows);
    }
    for (const sehost::ModuleInfo& module : modules) {
        // A module the host refuses to run is named by its fault alone: its texts may be of any size.
        const std::string defect = sehost::ModuleDefect(module);
        if (!defect.empty()) {
            out << "\nmodule " << module.index << ": refused by the host: " << defect << '\n';
            continue;
        }
        out << "\nmodule " << module.index << ": " << show_text(module.name) << '\n';
        std::vector<std::vector<std::string>> head;
        head.push_back({"id", show_text(module.id)});
        // The about text, one line per row; an empty about text shows as "".
        std::vector<std::string> about_lines;
        // Splits the about text at each newline: "a\nb" gives "a" and "b", "a\n" gives "a" and an
        // empty line, and "" gives one empty line; substr with npos takes the rest of the text,
        // and start becoming npos ends the loop.
        size_t start = 0;
        do {
            const size_t end = module.about.find('\n', start);
            about_lines.push_back(module.about.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
        for (size_t i = 0; i < about_lines.size(); ++i) {
            const std::string& line = about_lines[i];
            // Lines are shown as they stand (indentation included) unless trailing spaces would hide.
            const bool plain = !line.empty() && line.back() != ' ' && without_controls(line) == line;
            head.push_back(
                {i == 0 ? "about" : "", plain || (line.empty() && about_lines.size() > 1) ? line : show_text(line)});
        }
        head.push_back({"sdk version", std::to_string(module.sdk_version)});
        head.push_back({"flags", hex(module.flags) + ", flags_ex " + hex(module.flags_ex)});
        head.push_back({"GUI side", module.has_gui ? "yes" : "no"});
        // Null when the plug-in has no contract file; otherwise the contract's entry for the
        // module's id.
        const secontract::ModuleMetadata* metadata = contract ? &contract->module_metadata(module.id) : nullptr;
        if (metadata != nullptr && !metadata->category.empty()) head.push_back({"category", metadata->category});
        print_table(out, "  ", head);

        std::vector<std::vector<std::string>> pins;
        pins.push_back({"#", "label", "dir", "type", "default", "flags", "list or range"});
        for (const sehost::PinInfo& pin : module.pins) {
            const std::vector<std::string> flags = flag_names(pin.flags);
            pins.push_back({std::to_string(pin.index), show_text(pin.label), direction_name(pin.direction),
                            datatype_name(pin.datatype), pin.default_value ? show_text(*pin.default_value) : "-",
                            flags.empty() ? "-" : join(flags, "+"), list_or_range(pin)});
        }
        out << "  pins\n";
        print_table(out, "    ", pins);
        // The meaning table appears only when the contract names at least one pin of this module,
        // and its heading names the contract file.
        if (metadata != nullptr && !metadata->pins.empty()) {
            out << "  what the pins mean (" << contract->path() << ")\n";
            print_table(out, "    ", meaning_rows(module, *metadata));
        }
    }
}

// The pin's entry of the contract file, with the keys it gives; the range as [low, high].
Json meaning_json(const secontract::PinMetadata& meaning) {
    // Keys appear only when the contract gives them, so an empty object means the pin has an entry
    // but no values. A positive per_volt adds both the raw figure and its scale text.
    Json m = Json::object();
    if (meaning.role != secontract::PinRole::Unspecified) m["role"] = secontract::PinRoleKey(meaning.role);
    if (!meaning.unit.empty()) m["unit"] = meaning.unit;
    if (meaning.per_volt > 0) {
        m["per_volt"] = meaning.per_volt;
        m["scale"] = meaning.scale_text();
    }
    if (meaning.minimum) m["range"] = Json::array({*meaning.minimum, *meaning.maximum});
    if (meaning.default_value) m["default"] = *meaning.default_value;
    if (meaning.step) m["step"] = *meaning.step;
    if (!meaning.group.empty()) m["group"] = meaning.group;
    if (!meaning.channel.empty()) m["channel"] = meaning.channel;
    return m;
}

// Builds one module's JSON; a refused module yields only its index and the fault text, without
// name, id or pins.
Json module_json(const sehost::ModuleInfo& module, const secontract::ModuleMetadata& metadata) {
    const std::string defect = sehost::ModuleDefect(module);
    if (!defect.empty()) {
        Json refused;
        refused["index"] = module.index;
        refused["refused"] = defect;
        return refused;
    }
    Json pins = Json::array();
    for (const sehost::PinInfo& pin : module.pins) {
        Json p;
        p["index"] = pin.index;
        p["label"] = pin.label;
        // Only in and out are given by name; any other direction is written as its number.
        if (pin.direction == DR_IN || pin.direction == DR_OUT) {
            p["direction"] = direction_name(pin.direction);
        } else {
            p["direction"] = pin.direction;
        }
        p["datatype"] = datatype_name(pin.datatype);
        // A pin without a default gets an explicit null, so the key is present on every pin.
        p["default"] = pin.default_value ? Json(*pin.default_value) : Json(nullptr);
        // Enum pins carry their entries as a "list" array; any other pin with extra text carries
        // it unchanged as "range".
        if (pin.datatype == DT_ENUM && pin.datatype_extra) {
            p["list"] = pin.list_entries();
        } else if (pin.datatype_extra) {
            p["range"] = *pin.datatype_extra;
        }
        p["flags"] = flag_names(pin.flags);
        p["audio_index"] = pin.audio_index;
        // The "meaning" key is added only for pins the contract describes.
        if (const secontract::PinMetadata* meaning = metadata.pin(pin.index)) p["meaning"] = meaning_json(*meaning);
        pins.push_back(p);
    }
    Json m;
    m["index"] = module.index;
    m["name"] = module.name;
    m["id"] = module.id;
    m["about"] = module.about;
    m["flags"] = module.flags;
    m["flags_ex"] = module.flags_ex;
    m["sdk_version"] = module.sdk_version;
    m["gui"] = module.has_gui;
    if (!metadata.category.empty()) m["category"] = metadata.category;
    m["pins"] = pins;
    return m;
}

// The "info" command: run() starts a child process whose work is list(), which finds and loads the
// plug-in, reads its contract file if any and prints text or JSON.
class InfoCommand : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("plugin", m_plugin,
                       "Plug-in file (.sem); a bare name is also looked for in the "
                       "plug-in folders")
            ->required();
        app.add_flag("--json", m_json, "Print JSON instead of text");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        add_whole_number_option(app, "--timeout", m_child.timeout_seconds,
                                "Seconds the plug-in may take to describe itself "
                                "(default 30)");
    }

    // The plug-in is loaded and described in a child process, so that its faults cannot end this one.
    int run() override {
        // The child's sandbox may read only the paths derived from the plug-in name and the extra
        // folders, so this is set before the child starts.
        m_child.sandbox.readable = plugin_read_paths(m_plugin, m_plugin_dirs);
        return run_command_in_child(
            m_plugin, [this](std::ostream& out) { return list(out); }, m_child);
    }

    int list(std::ostream& out) {
        // The current folder and every --plugins folder are searched; when the name is found in
        // none, the error lists every folder that was tried.
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        auto library = load_plugin(*path, m_plugin, "");
        // What the plug-in's contract file, if it has one, says its modules and pins mean.
        const std::optional<secontract::BoundContract> contract =
            secontract::load_contract_beside(*path, library->modules());
        if (m_json) {
            Json json;
            json["file"] = m_plugin;
            if (contract) {
                const secontract::PluginMetadata& plugin = contract->plugin_metadata();
                json["contract"] = contract->path();
                if (!plugin.version.empty()) json["version"] = plugin.version;
                if (!plugin.license.empty()) json["license"] = plugin.license;
                if (!plugin.maintainer_name.empty()) {
                    json["maintainer"]["name"] = plugin.maintainer_name;
                    if (!plugin.maintainer_email.empty()) json["maintainer"]["email"] = plugin.maintainer_email;
                }
            }
            json["modules"] = Json::array();
            // One empty metadata, built once and shared, is handed to module_json when there is no
            // contract, so the modules come out without category or meanings.
            static const secontract::ModuleMetadata none;
            for (const sehost::ModuleInfo& module : library->modules()) {
                json["modules"].push_back(module_json(module, contract ? contract->module_metadata(module.id) : none));
            }
            // Pretty-printed with a two-space indent, followed by one newline.
            out << json.dump(2) << '\n';
        } else {
            print_text(out, m_plugin, *library, contract);
        }
        // Success reaches here only; a missing file or a failed load leaves by exception.
        return 0;
    }

private:
    std::string m_plugin;
    std::vector<std::string> m_plugin_dirs;
    bool m_json = false;
    // The first field, 30, matches the default that the --timeout help text names.
    ChildOptions m_child{30, false, "", {}, 10};
};

PLUGHOST_COMMAND("info", "List the modules of a plug-in file with their pin tables", InfoCommand);

}  // namespace
}  // namespace plughost
