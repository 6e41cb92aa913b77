// plughost play PATCH.json: the patch live as a JACK client (in a child process), with its panel and
// prompt in the terminal.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "installed_files.h"
#include "jack_client.h"
#include "play_session.h"
#include "plughost_child/errors.h"

namespace plughost {
namespace {

// Reads its options from the command line into m_options in configure, then hands them whole to
// play_patch in run, so configure must have run before run.
class PlayCommand : public Command {
public:
    void configure(CLI::App& app) override {
        // The patch path is the only required argument; the help text points at the installed
        // description of the patch format.
        app.add_option("patch", m_options.patch,
                       "Patch file (JSON); its format: " + installed_document("patch-format.md"))
            ->required();
        app.add_option("--plugins", m_options.plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_option("--server", m_options.server, "JACK server name (default: the default server)");
        app.add_option("--name", m_options.client_name, "JACK client name (default: plughost)");
        app.add_flag("--connect", m_options.connect,
                     "Connect the audio outputs to the system playback ports and the first physical MIDI capture "
                     "port to the live MIDI inputs");
        app.add_option("--seconds", m_options.seconds,
                       "Stop after this many seconds of the patch's time (default: "
                       "until Ctrl-C or quit)");
        app.add_flag("-q,--quiet", m_options.quiet, "No panel and no messages: just play");
        // The timeout is read as a whole number of seconds; play_patch refuses 0, and gives the
        // start of the run at least 60 seconds whatever is set here.
        add_whole_number_option(
            app, "--timeout", m_options.timeout,
            "Seconds one period, or the end of the run, may take before the plug-ins are stopped as "
            "hung (default: 10; the start gets at least 60)");
    }

    int run() override {
        try {
            return play_patch(m_options);
        } catch (const PlayError& e) {
            std::fprintf(stderr, "plughost: %s\n", e.what());
            return kExitBadInput;
        }
    }

private:
    PlayOptions m_options;
};

// Names the command "play" with its one-line description and the class that serves it.
PLUGHOST_COMMAND("play", "Play a patch file live through JACK, with its panel in the terminal", PlayCommand);

}  // namespace
}  // namespace plughost
