// plughost play: a patch file as a JACK client, until Ctrl-C, --seconds, `quit` or the server's end.
// The plug-ins run in a child process, which is the JACK client; this process keeps the terminal, the
// panel and the prompt, and watches the child as render does. The child is the client, rather than
// feeding a client here through shared memory, so that a period stays one call into the live engine on
// JACK's own thread: no wake-up across processes and no copy in the real-time path, nothing allocated,
// and the output the patch run's own, as render's.
#pragma once

#include <string>
#include <vector>

namespace plughost {

struct PlayOptions {
    std::string patch;
    std::vector<std::string> plugin_dirs;
    std::string server;  // empty: the default server
    std::string client_name = "plughost";
    bool connect = false;  // to the system playback and first MIDI capture ports
    double seconds = 0.0;  // 0: until stopped
    bool quiet = false;
    unsigned timeout = 10;  // seconds a period (or the start or the end) may take before it counts as hung
};

// Answers the exit status: 0 when stopped, 1 when the server went away, 2 for what keeps it from
// starting, and render's statuses when a plug-in crashes (3), hangs (4) or ends the process (5).
int play_patch(const PlayOptions& options);

}  // namespace plughost
