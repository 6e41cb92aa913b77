// plughost render PATCH.json: runs a patch file and writes its output files and pictures.
// plughost plot PATCH.json: the same run, writing only the pictures.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_commit.h"
#include "installed_files.h"
#include "plughost_child/child_process.h"
#include "plughost_child/sandbox.h"
#include "progress.h"
#include "render_session.h"
#include "render_stats.h"
#include "render_timeout.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace plughost {
namespace {

class PatchCommand : public Command {
public:
    explicit PatchCommand(bool data) : m_data(data) {}

    void configure(CLI::App& app) override {
        app.add_option("patch", m_patch, "Patch file (JSON); its format: " + installed_document("patch-format.md"))
            ->required();
        app.add_option("-o,--out-dir", m_options.out_dir, "Folder for output files named relatively (default: .)");
        app.add_option("--plugins", m_options.plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_flag("-q,--quiet", m_quiet, "Print nothing on success and draw no progress bar");
        add_whole_number_option(app, "--timeout", m_timeout, kRenderTimeoutHelp);
        app.add_flag("--stats", m_stats,
                     "Print per instance its processing calls, blocks asleep, status reports and events delivered");
    }

    int run() override {
        m_options.write_data = m_data;
        m_options.write_plots = true;
        m_options.progress = !m_quiet && Progress::stderr_is_terminal();
        // This process owns the files: the child that runs the plug-ins writes into a private staging
        // folder, and the files move into place only after it, and all it could have started, ended well.
        // What the run will write is known, and checked against what it reads, before anything runs.
        FileCommit::install_signal_cleanup();
        const std::vector<std::string> planned = planned_outputs(m_patch, m_options);
        FileCommit commit(m_options.out_dir, planned);
        m_options.staging_for = [&commit](const std::string& file) { return commit.staging_for(file); };
        ChildOptions child;
        child.timeout_seconds = m_timeout ? *m_timeout : default_render_timeout(m_patch);
        child.output_label = m_patch;
        child.sandbox.readable = paths_named_in_patch(m_patch);
        for (const std::string& folder : sepatch::plugin_folders(".", m_options.plugin_dirs))
            if (folder != ".") child.sandbox.readable.push_back(folder);
        child.sandbox.writable = commit.staging_folders();
        RenderStats stats;
        std::string table;
        if (m_stats)
            m_options.watch_run = [&](sepatch::PatchRun& run, bool ended) {
                ended ? void(table = stats.table(run)) : stats.watch(run);
            };
        const ChildEnding ending = run_in_child(
            [&] {
                const std::string staged = encode_staged(render_patch(m_patch, m_options));
                return with_stats(table, staged);
            },
            child);
        if (ending.kind != ChildEnding::Kind::Finished) return report_ending(m_patch, ending);
        const auto [stats_table, staged] = split_stats(ending.answer);
        const std::vector<StagedFile> files = decode_staged(staged);
        // The run writes what the patch names and nothing else, whatever its process answers.
        for (const StagedFile& file : files)
            if (std::find(planned.begin(), planned.end(), file.file) == planned.end())
                throw std::runtime_error("the run answered a file the patch does not name: " +
                                         sepatch::show_text(file.file));
        commit.commit(files);
        if (!m_quiet)
            for (const StagedFile& file : files)
                std::cout << "wrote " << sepatch::show_text(commit.shown_path(file.file)) << '\n';
        // The table comes from the run's process and names the patch's modules: shown escaped, line by line.
        std::istringstream stats_lines(stats_table);
        for (std::string line; std::getline(stats_lines, line);) std::cout << sepatch::without_controls(line) << '\n';
        std::cout << std::flush;
        return 0;
    }

private:
    bool m_data;
    std::string m_patch;
    RenderOptions m_options;
    bool m_quiet = false;
    std::optional<unsigned> m_timeout;
    bool m_stats = false;
};

class RenderCommand : public PatchCommand {
public:
    RenderCommand() : PatchCommand(true) {}
};

class PlotCommand : public PatchCommand {
public:
    PlotCommand() : PatchCommand(false) {}
};

PLUGHOST_COMMAND("render", "Run a patch file and write its WAV, CSV and MIDI outputs and its pictures", RenderCommand);
PLUGHOST_COMMAND("plot", "Run a patch file and write only its pictures (SVG)", PlotCommand);

}  // namespace
}  // namespace plughost
