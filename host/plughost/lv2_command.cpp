// plughost lv2 PLUGIN.sem -o DIR [--uri-base URI] [--cv-ports] [--preset NAME=PATCH]: the plug-in file
// as an LV2 bundle, DIR/<stem>.lv2/, that any LV2 host can load: a manifest, a Turtle file per module
// and per preset, the bridge and the plug-in file. Modules that cannot be presented are named with the
// reason; the others are written.
#include "lv2_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_commit.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
#include "secontract/contract_file.h"
#include "secontract/metadata.h"
#include "sehost/host.h"
#include "selv2/bundle.h"
#include "sepatch/patch_file.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace plughost {

using sepatch::find_in_folders;
using sepatch::join;
using sepatch::load_plugin;
using sepatch::plugin_folders;
using sepatch::show_text;

// The folder is everything before the last slash of `executable`, or "." for a bare name;
// "/usr/bin/plughost" gives "/usr/bin/../" followed by the built-in relative place of the bridge.
std::string default_lv2_bridge(const std::string& executable) {
    const size_t slash = executable.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
    return folder + "/../" SE_LV2_BRIDGE_RELATIVE;
}

namespace {

// Reads the file's bytes unchanged in binary mode; a file that cannot be opened or fails while
// being read is an InputError at `path`, and `what` names the kind of file in the message.
std::string read_whole(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, "", "cannot read the " + what);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw InputError(path, "", "cannot read the " + what);
    return content.str();
}

// The bytes go to the staging path `path`, but a failure is reported at `final_path`, the place in
// the bundle the user asked for. The stream is checked after close so that a failed final flush is
// caught too.
void write_whole(const std::string& path, const std::string& bytes, const std::string& final_path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw InputError(final_path, "", "cannot write the file");
}

// The part after the last slash, or the whole string when there is none: "dir/synth.sem" gives
// "synth.sem".
std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the plug-in's contract metadata says of it and its modules; nothing when it has no contract
// file or one without metadata (the ports then follow the pin table alone). A contract file that
// cannot be read or does not fit the plug-in is an error at its place, as for every other command.
selv2::BundleSource read_meaning(const std::string& sem_path, const sehost::PluginLibrary& library) {
    selv2::BundleSource source;
    const std::optional<secontract::BoundContract> contract =
        secontract::load_contract_beside(sem_path, library.modules());
    // Without a contract the source keeps its defaults, so the plan builds every port from the pin
    // table.
    if (!contract) return source;
    const secontract::PluginMetadata& plugin = contract->plugin_metadata();
    source.plugin =
        selv2::PluginMeaning{plugin.license, plugin.maintainer_name, plugin.maintainer_email, plugin.version};
    for (const sehost::ModuleInfo& module : library.modules()) {
        const secontract::ModuleMetadata& metadata = contract->module_metadata(module.id);
        selv2::ModuleMeaning meaning;
        meaning.category = metadata.category;
        for (const auto& [index, pin] : metadata.pins) {
            selv2::PinMeaning& to = meaning.pins[index];
            // The contract's three pin roles map to the bundle's; any other role becomes
            // Unspecified.
            to.role = pin.role == secontract::PinRole::Audio     ? selv2::PinRole::Audio
                      : pin.role == secontract::PinRole::Cv      ? selv2::PinRole::Cv
                      : pin.role == secontract::PinRole::Control ? selv2::PinRole::Control
                                                                 : selv2::PinRole::Unspecified;
            to.unit = pin.unit;
            to.per_volt = pin.per_volt;
            to.minimum = pin.minimum;
            to.maximum = pin.maximum;
            to.default_value = pin.default_value;
            to.group = pin.group;
            to.channel = pin.channel;
        }
        source.modules[module.index] = meaning;
    }
    return source;
}

// A preset: the control values of the patch's one module from this plug-in file, in the ports' numbers;
// the ports the patch does not set keep their defaults. Faults are located in the patch file.
selv2::Preset read_preset(const std::string& name, const std::string& patch_path, const std::string& sem_path,
                          const std::shared_ptr<sehost::PluginLibrary>& library, const selv2::BundlePlan& plan,
                          const std::vector<std::string>& plugin_dirs) {
    sepatch::ReadOptions options;
    options.plugin_dirs = plugin_dirs;
    const std::string sem_file = base_name(sem_path);
    const std::vector<std::string> folders = plugin_folders(".", plugin_dirs);
    // A plug-in named in the patch whose file name equals this plug-in file's resolves to the
    // library already loaded, so the pointer comparison below can recognise its modules. Other
    // plug-ins are looked up in the folders and loaded; one not found resolves to null.
    options.resolver = [&](const std::string& plugin) -> std::shared_ptr<sehost::PluginLibrary> {
        if (base_name(plugin) == sem_file) return library;
        const std::optional<std::string> found = find_in_folders(plugin, folders);
        return found ? load_plugin(*found, plugin, "") : nullptr;
    };
    // PATCH#MODULE names the patch's module when it holds more than one of this plug-in file.
    const size_t hash = patch_path.rfind('#');
    // The last '#' splits the argument: "song.json#Osc" gives file "song.json" and wanted "Osc";
    // with no '#' the whole argument is the file and wanted is empty, which matches any module
    // name.
    const std::string wanted = hash == std::string::npos ? std::string() : patch_path.substr(hash + 1);
    const std::string file = hash == std::string::npos ? patch_path : patch_path.substr(0, hash);
    const sepatch::PatchDescription patch = sepatch::read_patch_file(file, options);
    int chosen = -1;
    // Keeps the one module that comes from this library and, when a name was given, carries that
    // name. A second match is an error that names both modules and shows the NAME=PATCH#MODULE
    // form to use.
    for (size_t m = 0; m < patch.modules.size(); ++m) {
        if (patch.modules[m].library != library || (!wanted.empty() && patch.modules[m].name != wanted)) continue;
        if (chosen >= 0) {
            throw InputError(file, "",
                             "preset '" + name + "': the patch holds more than one module of " + sem_file + " ('" +
                                 patch.modules[static_cast<size_t>(chosen)].name + "' and '" + patch.modules[m].name +
                                 "'); a preset is one module's settings: name one, " + name + "=" + file + "#" +
                                 patch.modules[m].name);
        }
        chosen = static_cast<int>(m);
    }
    if (chosen < 0) {
        throw InputError(file, "",
                         "preset '" + name + "': the patch holds no module of " + sem_file +
                             (wanted.empty() ? std::string() : " named '" + wanted + "'"));
    }
    const sepatch::PatchModule& module = patch.modules[static_cast<size_t>(chosen)];
    const selv2::BundleModule* presented = nullptr;
    // Matches by module index. A module the plan refused has no entry here, so a preset for it is
    // an error rather than a preset with no ports.
    for (const selv2::BundleModule& candidate : plan.presented) {
        if (candidate.module == module.info->index) presented = &candidate;
    }
    if (presented == nullptr) {
        throw InputError(file, "",
                         "preset '" + name + "': module '" + module.name + "' has no LV2 form in this bundle");
    }
    selv2::Preset preset;
    preset.name = name;
    preset.module = presented->module;
    // Only control and setting inputs take a value, one per port in the port order of the plan; a
    // pin the patch leaves unset keeps the port's default.
    for (const selv2::Port& port : presented->ports.ports) {
        if (port.kind != selv2::PortKind::ControlIn && port.kind != selv2::PortKind::SettingIn) continue;
        float value = port.default_value;
        const sepatch::PinSetting* setting = patch.setting_of(sepatch::PinRef{chosen, port.pin, ""});
        if (setting != nullptr) {
            if (setting->source.kind != sepatch::Source::Kind::Constant) {
                throw InputError(file, "",
                                 "preset '" + name + "': pin '" + port.name + "' of '" + module.name +
                                     "' is set to a signal, and a preset holds constant values only");
            }
            const double held = setting->source.constant;
            // A setting port's constant is scaled by 10 and by the port's per_volt: 0.5 with
            // per_volt 2 gives 10.0.
            if (port.kind == selv2::PortKind::SettingIn) {
                value = static_cast<float>(held * 10.0 * port.per_volt);  // a sample value, 1.0 = 10 V
            } else if (!port.list_numbers.empty() && held >= 0 &&
                       held < static_cast<double>(port.list_numbers.size())) {
                value = static_cast<float>(port.list_numbers[static_cast<size_t>(held)]);
            } else {
                value = static_cast<float>(held);
            }
        }
        preset.values.emplace_back(port.symbol, value);
    }
    return preset;
}

// configure binds the options to the members. run checks them, then runs write in a sandboxed
// child that can write only to the staging folder, and commits the staged files once the child has
// finished.
class Lv2Command : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("plugin", m_plugin, "Plug-in file (.sem); a bare name is also looked for in the plug-in folders")
            ->required();
        app.add_option("-o,--out", m_out, "Folder in which the bundle <name>.lv2 is written (for example ~/.lv2)")
            ->required();
        app.add_option("--uri-base", m_uri_base,
                       "Start of every plug-in URI; a module's URI is <base><file name>/<module id> (default " +
                           std::string(selv2::kDefaultUriBase) + ")");
        app.add_flag("--cv-ports", m_source.options.cv_ports,
                     "Audio-rate settings as lv2:CVPort (for modular hosts) instead of control ports in their units");
        app.add_option("--preset", m_presets,
                       "NAME=PATCH.json[#MODULE]: an LV2 preset NAME of the control values the patch sets on its "
                       "module of this plug-in file (repeatable)");
        app.add_option("--bridge", m_bridge, "The bridge's shared object (default: the one installed with plughost)");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        add_whole_number_option(app, "--timeout", m_child.timeout_seconds,
                                "Seconds the plug-in may take to describe itself (default 30)");
    }

    // Every argument check happens here in the parent, before any child is started or any file is
    // staged.
    int run() override {
        for (const std::string& preset : m_presets) {
            const size_t equals = preset.find('=');
            // Rejects a missing '=', an empty name ("=song.json") and an empty patch ("bright=").
            if (equals == 0 || equals == std::string::npos || equals + 1 == preset.size()) {
                throw InputError(preset, "", "not a preset: give --preset NAME=PATCH.json");
            }
        }
        // The base must be non-empty, hold a ':' and contain none of the listed characters:
        // "urn:synth:" passes, "synth" and "urn:my synth" fail.
        if (m_uri_base.empty() || m_uri_base.find_first_of(" <>\"{}|\\^`") != std::string::npos ||
            m_uri_base.find(':') == std::string::npos) {
            throw InputError(m_uri_base, "",
                             "not a URI to start plug-in URIs with (it needs a scheme, such as urn: "
                             "or https:, and no spaces)");
        }
        if (m_bridge.empty()) m_bridge = default_lv2_bridge(executable_path());
        // This process owns the files: the child that loads the plug-in writes the bundle into a private
        // staging folder, and it moves into place only after the child ended well.
        FileCommit::install_signal_cleanup();
        FileCommit commit(m_out);
        m_child.output_label = m_plugin;
        // The child may read the plug-in file and its folders, the bridge, and each preset's patch
        // with every path that patch names.
        m_child.sandbox.readable = plugin_read_paths(m_plugin, m_plugin_dirs);
        m_child.sandbox.readable.push_back(m_bridge);
        // Each preset's patch, and what it names, is read where the plug-in is loaded.
        for (const std::string& preset : m_presets) {
            // The patch is everything after the first '='; rfind('#') strips a #MODULE suffix, and
            // when there is no '#' the npos length keeps the whole string.
            const std::string patch = preset.substr(preset.find('=') + 1);
            for (const std::string& path : paths_named_in_patch(patch.substr(0, patch.rfind('#'))))
                m_child.sandbox.readable.push_back(path);
        }
        // The staging folder is the child's only writable place; nothing reaches m_out until
        // commit.
        m_child.sandbox.writable = {commit.staging()};
        const ChildEnding ending = run_in_child([this, &commit] { return write(commit.staging()); }, m_child);
        if (ending.kind != ChildEnding::Kind::Finished) return report_ending(m_plugin, ending);
        // The answer: the report's length, a line feed, the report, then the staged files.
        const size_t newline = ending.answer.find('\n');
        const size_t report_length = std::strtoull(ending.answer.c_str(), nullptr, 10);
        if (newline == std::string::npos || report_length > ending.answer.size() - newline - 1)
            throw std::runtime_error("the child's answer is damaged");
        // The staged files are committed before the report is printed, so a report is printed only
        // after its files have been committed.
        const std::vector<StagedFile> files = decode_staged(ending.answer.substr(newline + 1 + report_length));
        commit.commit(files);
        std::cout << ending.answer.substr(newline + 1, report_length) << std::flush;
        return 0;
    }

private:
    // With no readable /proc/self/exe the name "plughost" stands in; it has no slash, so the
    // default bridge is looked for relative to ".".
    static std::string executable_path() {
        char path[4096];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return "plughost";
        path[length] = '\0';
        return path;
    }

    // Runs in the child. It finds and reads the plug-in file and the bridge, plans the bundle from
    // the contract's meaning, adds the presets, stages each bundle file in the staging folder, and
    // returns the report with the staged-file list for run to decode.
    std::string write(const std::string& staging) {
        std::ostringstream out;
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        const std::string bridge = read_whole(m_bridge, "LV2 bridge (give its place with --bridge)");
        const std::string sem_bytes = read_whole(*path, "plug-in file");
        auto library = load_plugin(*path, m_plugin, "");

        const std::string sem_file = base_name(*path);
        selv2::BundleSource source = read_meaning(*path, *library);
        source.uri_base = m_uri_base;
        source.options = m_source.options;
        selv2::BundlePlan plan = selv2::PlanBundle(sem_file, library->modules(), source);
        // A plug-in file with no presentable module is an error that gives every refusal;
        // otherwise each refusal only becomes a line of the report.
        if (plan.presented.empty()) {
            throw InputError(
                m_plugin, "",
                "no module of the plug-in file can be presented as an LV2 plug-in (" + join(plan.refused, "; ") + ")");
        }
        for (const std::string& refused : plan.refused) out << "not presented: " << refused << '\n';
        // Presets are read after planning because read_preset needs the planned ports of each
        // module.
        for (const std::string& preset : m_presets) {
            const size_t equals = preset.find('=');
            const std::string name = preset.substr(0, equals);
            selv2::AddPreset(plan, read_preset(name, preset.substr(equals + 1), *path, library, plan, m_plugin_dirs));
        }

        // "synth.sem" gives the bundle folder "synth.lv2"; a file name without a dot keeps the
        // whole name as its stem.
        const std::string stem = sem_file.substr(0, sem_file.rfind('.'));
        const std::string bundle_folder = stem + ".lv2";
        const std::string bundle = m_out + "/" + bundle_folder;
        std::vector<StagedFile> files;
        // Each file is staged under its sequence number ("0", "1", …), so names cannot clash in
        // the staging folder. The entry records that name, its path inside the bundle and its
        // size, and a write error names the final place in the bundle.
        auto stage = [&](const std::string& name, const std::string& bytes, mode_t mode) {
            const std::string staged = std::to_string(files.size());
            const std::string temporary = staging + "/" + staged;
            write_whole(temporary, bytes, bundle + "/" + name);
            ::chmod(temporary.c_str(), mode);
            files.push_back({staged, bundle_folder + "/" + name, bytes.size()});
        };
        // Turtle and index files are made readable by all (0644); the plug-in file and the bridge,
        // the two shared objects, are also made executable (0755).
        stage("manifest.ttl", selv2::ManifestTtl(plan), 0644);
        for (const selv2::BundleModule& module : plan.presented)
            stage(module.ttl_file, selv2::ModuleTtl(module, plan.plugin), 0644);
        for (const auto& preset : plan.presets) stage(preset.ttl_file, selv2::PresetTtl(preset), 0644);
        stage(selv2::kIndexFile, selv2::IndexText(plan), 0644);
        stage(sem_file, sem_bytes, 0755);
        stage(selv2::kBridgeBinary, bridge, 0755);

        // The summary counts presented modules and lists each one's URI, name, port count and any
        // pins left out, then each preset.
        out << "wrote " << bundle << ": " << plan.presented.size()
            << (plan.presented.size() == 1 ? " plug-in\n" : " plug-ins\n");
        for (const selv2::BundleModule& module : plan.presented) {
            out << "  " << module.uri << "  " << show_text(module.name) << "  (" << module.ports.ports.size()
                << " ports";
            if (!module.ports.left_out.empty()) out << "; " << module.ports.left_out.size() << " pins left out";
            out << ")\n";
        }
        for (const auto& preset : plan.presets)
            out << "  preset " << preset.uri << "  " << show_text(preset.preset.name) << '\n';
        const std::string report = out.str();
        // Builds the answer in the form that run parses: the decimal report length, a line feed,
        // the report, then the encoded staged files.
        return std::to_string(report.size()) + "\n" + report + encode_staged(files);
    }

    std::string m_plugin;
    std::string m_out;
    // Used unless --uri-base is given; run then checks whatever value ends up here.
    std::string m_uri_base = selv2::kDefaultUriBase;
    std::string m_bridge;
    std::vector<std::string> m_plugin_dirs;
    std::vector<std::string> m_presets;
    // Only its options are set from the command line (--cv-ports); write copies them into the
    // source it builds from the contract.
    selv2::BundleSource m_source;
    ChildOptions m_child{30, false, "", {}, 10};
};

// Registers the command under the name "lv2" with this summary in the table that main turns into
// subcommands.
PLUGHOST_COMMAND("lv2", "Write a plug-in file's modules as an LV2 bundle that LV2 hosts can load", Lv2Command);

}  // namespace
}  // namespace plughost
