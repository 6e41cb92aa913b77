// plughost render PATCH.json: runs a patch file and writes its output files and pictures.
// plughost plot PATCH.json: the same run, writing only the pictures.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_commit.h"
#include "plughost_child/child_process.h"
#include "plughost_child/sandbox.h"
#include "progress.h"
#include "render_session.h"
#include "render_timeout.h"
#include "sepatch/plugin_files.h"

namespace plughost {
namespace {

class PatchCommand : public Command {
public:
    explicit PatchCommand(bool data) : m_data(data) {}

    void configure(CLI::App& app) override {
        app.add_option("patch", m_patch, "Patch file (JSON); its format: " SE_PATCH_FORMAT_DOC)->required();
        app.add_option("-o,--out-dir", m_options.out_dir, "Folder for output files named relatively (default: .)");
        app.add_option("--plugins", m_options.plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_flag("-q,--quiet", m_quiet, "Print nothing on success and draw no progress bar");
        app.add_option("--timeout", m_timeout, kRenderTimeoutHelp);
    }

    int run() override {
        m_options.write_data = m_data;
        m_options.write_plots = true;
        m_options.progress = !m_quiet && Progress::stderr_is_terminal();
        // This process owns the files: the child that runs the plug-ins writes into a private staging
        // folder, and the files move into place only after it, and all it could have started, ended well.
        FileCommit::install_signal_cleanup();
        FileCommit commit(m_options.out_dir);
        m_options.staging = commit.staging();
        ChildOptions child;
        child.timeout_seconds = m_timeout ? *m_timeout : default_render_timeout(m_patch);
        child.output_label = m_patch;
        child.sandbox.readable = paths_named_in_patch(m_patch);
        for (const std::string& folder : sepatch::plugin_folders(".", m_options.plugin_dirs))
            if (folder != ".") child.sandbox.readable.push_back(folder);
        child.sandbox.writable = {commit.staging()};
        const ChildEnding ending =
            run_in_child([this] { return encode_staged(render_patch(m_patch, m_options)); }, child);
        if (ending.kind != ChildEnding::Kind::Finished) return report_ending(m_patch, ending);
        const std::vector<StagedFile> files = decode_staged(ending.answer);
        commit.commit(files);
        if (!m_quiet)
            for (const StagedFile& file : files) std::cout << "wrote " << commit.shown_path(file.file) << '\n';
        std::cout << std::flush;
        return 0;
    }

private:
    bool m_data;
    std::string m_patch;
    RenderOptions m_options;
    bool m_quiet = false;
    std::optional<unsigned> m_timeout;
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
