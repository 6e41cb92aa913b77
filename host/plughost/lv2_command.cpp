// plughost lv2 PLUGIN.sem -o DIR [--uri-base URI]: the plug-in file as an LV2 bundle, DIR/<stem>.lv2/,
// that any LV2 host can load: a manifest, a Turtle file per module, the bridge and the plug-in file.
// Modules that cannot be presented are named with the reason; the others are written.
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
#include "sehost/host.h"
#include "selv2/bundle.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace plughost {

using sepatch::find_in_folders;
using sepatch::join;
using sepatch::load_plugin;
using sepatch::plugin_folders;
using sepatch::show_text;

std::string default_lv2_bridge(const std::string& executable) {
    const size_t slash = executable.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
    return folder + "/../" SE_LV2_BRIDGE_RELATIVE;
}

namespace {

std::string read_whole(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, "", "cannot read the " + what);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw InputError(path, "", "cannot read the " + what);
    return content.str();
}

void write_whole(const std::string& path, const std::string& bytes, const std::string& final_path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw InputError(final_path, "", "cannot write the file");
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
        app.add_option("--bridge", m_bridge, "The bridge's shared object (default: the one installed with plughost)");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_option("--timeout", m_child.timeout_seconds,
                       "Seconds the plug-in may take to describe itself (default 30)");
    }

    int run() override {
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
        m_child.sandbox.readable = plugin_read_paths(m_plugin, m_plugin_dirs);
        m_child.sandbox.readable.push_back(m_bridge);
        m_child.sandbox.writable = {commit.staging()};
        const ChildEnding ending = run_in_child([this, &commit] { return write(commit.staging()); }, m_child);
        if (ending.kind != ChildEnding::Kind::Finished) return report_ending(m_plugin, ending);
        // The answer: the report's length, a line feed, the report, then the staged files.
        const size_t newline = ending.answer.find('\n');
        const size_t report_length = std::strtoull(ending.answer.c_str(), nullptr, 10);
        if (newline == std::string::npos || report_length > ending.answer.size() - newline - 1)
            throw std::runtime_error("the child's answer is damaged");
        const std::vector<StagedFile> files = decode_staged(ending.answer.substr(newline + 1 + report_length));
        commit.commit(files);
        std::cout << ending.answer.substr(newline + 1, report_length) << std::flush;
        return 0;
    }

private:
    static std::string executable_path() {
        char path[4096];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return "plughost";
        path[length] = '\0';
        return path;
    }

    std::string write(const std::string& staging) {
        std::ostringstream out;
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        const std::string bridge = read_whole(m_bridge, "LV2 bridge (give its place with --bridge)");
        const std::string sem_bytes = read_whole(*path, "plug-in file");
        auto library = load_plugin(*path, m_plugin, "");

        const std::string sem_file = base_name(*path);
        const selv2::BundlePlan plan = selv2::PlanBundle(sem_file, library->modules(), m_uri_base);
        if (plan.presented.empty()) {
            throw InputError(
                m_plugin, "",
                "no module of the plug-in file can be presented as an LV2 plug-in (" + join(plan.refused, "; ") + ")");
        }
        for (const std::string& refused : plan.refused) out << "not presented: " << refused << '\n';

        const std::string stem = sem_file.substr(0, sem_file.rfind('.'));
        const std::string bundle_folder = stem + ".lv2";
        const std::string bundle = m_out + "/" + bundle_folder;
        std::vector<StagedFile> files;
        auto stage = [&](const std::string& name, const std::string& bytes, mode_t mode) {
            const std::string staged = std::to_string(files.size());
            const std::string temporary = staging + "/" + staged;
            write_whole(temporary, bytes, bundle + "/" + name);
            ::chmod(temporary.c_str(), mode);
            files.push_back({staged, bundle_folder + "/" + name});
        };
        stage("manifest.ttl", selv2::ManifestTtl(plan), 0644);
        for (const selv2::BundleModule& module : plan.presented) stage(module.ttl_file, selv2::ModuleTtl(module), 0644);
        stage(selv2::kIndexFile, selv2::IndexText(plan), 0644);
        stage(sem_file, sem_bytes, 0755);
        stage(selv2::kBridgeBinary, bridge, 0755);

        out << "wrote " << bundle << ": " << plan.presented.size()
            << (plan.presented.size() == 1 ? " plug-in\n" : " plug-ins\n");
        for (const selv2::BundleModule& module : plan.presented) {
            out << "  " << module.uri << "  " << show_text(module.name) << "  (" << module.ports.ports.size()
                << " ports";
            if (!module.ports.left_out.empty()) out << "; " << module.ports.left_out.size() << " pins left out";
            out << ")\n";
        }
        const std::string report = out.str();
        return std::to_string(report.size()) + "\n" + report + encode_staged(files);
    }

    std::string m_plugin;
    std::string m_out;
    std::string m_uri_base = selv2::kDefaultUriBase;
    std::string m_bridge;
    std::vector<std::string> m_plugin_dirs;
    ChildOptions m_child{30, false, "", {}, 10};
};

PLUGHOST_COMMAND("lv2", "Write a plug-in file's modules as an LV2 bundle that LV2 hosts can load", Lv2Command);

}  // namespace
}  // namespace plughost
