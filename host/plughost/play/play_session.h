// plughost play: a patch file as a JACK client, until Ctrl-C, --seconds, `quit` or the server's end.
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
};

// Answers the exit status: 0 when stopped, 1 when the server went away; PlayError and InputError
// for what keeps it from starting.
int play_patch(const PlayOptions& options);

}  // namespace plughost
