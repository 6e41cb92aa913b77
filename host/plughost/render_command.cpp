// plughost render PATCH.json: runs a patch file and writes its output files and pictures.
// plughost plot PATCH.json: the same run, writing only the pictures.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "child_process.h"
#include "command.h"
#include "progress.h"
#include "render_session.h"
#include "render_timeout.h"

namespace plughost {
namespace {

class PatchCommand : public Command {
public:
    explicit PatchCommand(bool data) : m_data(data) {}

    void configure(CLI::App& app) override {
        app.add_option("patch", m_patch, "Patch file (JSON); its format: <prefix>/share/doc/se_sdk2/patch-format.md")
            ->required();
        app.add_option("-o,--out-dir", m_options.out_dir, "Folder for output files named relatively (default: .)");
        app.add_option("--plugins", m_options.plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_flag("-q,--quiet", m_quiet, "Print nothing on success and draw no progress bar");
        app.add_option("--timeout", m_timeout, kRenderTimeoutHelp);
    }

    int run() override {
        m_options.write_data = m_data;
        m_options.write_plots = true;
        m_options.progress = !m_quiet && Progress::stderr_is_terminal();
        // The plug-ins run in a child process, watched, so that their faults cannot end or hang this one.
        const ChildOptions child{m_timeout ? *m_timeout : default_render_timeout(m_patch), false, m_options.out_dir};
        return run_command_in_child(
            m_patch, [this](std::ostream& out) { return render(out); }, child);
    }

    int render(std::ostream& out) {
        const std::vector<std::string> written = render_patch(m_patch, m_options);
        if (!m_quiet)
            for (const std::string& path : written) out << "wrote " << path << '\n';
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
