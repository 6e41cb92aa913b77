// plughost info PLUGIN.sem [--json]: the modules of a plug-in file and their pin tables.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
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
using sepatch::join;
using sepatch::Json;
using sepatch::load_plugin;
using sepatch::plugin_folders;
using sepatch::show_text;
using sepatch::without_controls;

namespace {

std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<uint32_t>(value));
    return text;
}

std::string list_or_range(const sehost::PinInfo& pin) {
    if (!pin.datatype_extra) return "-";
    if (pin.datatype == DT_ENUM) {
        std::vector<std::string> shown;
        for (const std::string& entry : pin.list_entries()) shown.push_back(show_text(entry));
        return join(shown, ", ");
    }
    if (pin.datatype == DT_FSAMPLE) return "range " + *pin.datatype_extra;
    return show_text(*pin.datatype_extra);
}

// Rows of cells printed with each column as wide as its widest cell; the last column is not padded.
void print_table(std::ostream& out, const std::string& indent, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
}

void print_text(std::ostream& out, const std::string& path, const sehost::PluginLibrary& library) {
    const auto& modules = library.modules();
    out << path << ": " << modules.size() << (modules.size() == 1 ? " module\n" : " modules\n");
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
    }
}

Json module_json(const sehost::ModuleInfo& module) {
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
        if (pin.direction == DR_IN || pin.direction == DR_OUT) {
            p["direction"] = direction_name(pin.direction);
        } else {
            p["direction"] = pin.direction;
        }
        p["datatype"] = datatype_name(pin.datatype);
        p["default"] = pin.default_value ? Json(*pin.default_value) : Json(nullptr);
        if (pin.datatype == DT_ENUM && pin.datatype_extra) {
            p["list"] = pin.list_entries();
        } else if (pin.datatype_extra) {
            p["range"] = *pin.datatype_extra;
        }
        p["flags"] = flag_names(pin.flags);
        p["audio_index"] = pin.audio_index;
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
    m["pins"] = pins;
    return m;
}

class InfoCommand : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("plugin", m_plugin,
                       "Plug-in file (.sem); a bare name is also looked for in the "
                       "plug-in folders")
            ->required();
        app.add_flag("--json", m_json, "Print JSON instead of text");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_option("--timeout", m_child.timeout_seconds,
                       "Seconds the plug-in may take to describe itself "
                       "(default 30)");
    }

    // The plug-in is loaded and described in a child process, so that its faults cannot end this one.
    int run() override {
        m_child.sandbox.readable = plugin_read_paths(m_plugin, m_plugin_dirs);
        return run_command_in_child(
            m_plugin, [this](std::ostream& out) { return list(out); }, m_child);
    }

    int list(std::ostream& out) {
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        auto library = load_plugin(*path, m_plugin, "");
        if (m_json) {
            Json json;
            json["file"] = m_plugin;
            json["modules"] = Json::array();
            for (const sehost::ModuleInfo& module : library->modules()) json["modules"].push_back(module_json(module));
            out << json.dump(2) << '\n';
        } else {
            print_text(out, m_plugin, *library);
        }
        return 0;
    }

private:
    std::string m_plugin;
    std::vector<std::string> m_plugin_dirs;
    bool m_json = false;
    ChildOptions m_child{30, false, "", {}, 10};
};

PLUGHOST_COMMAND("info", "List the modules of a plug-in file with their pin tables", InfoCommand);

}  // namespace
}  // namespace plughost
