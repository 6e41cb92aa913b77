// The child process of plughost play: it opens the JACK client, reads the patch (loading its
// plug-ins), plays it in JACK's process thread and answers the parent's typed lines, so that nothing a
// plug-in does can take the terminal, the prompt or the parent with it.
#pragma once

#include "play_link.h"
#include "play_session.h"

namespace plughost {

// In the sandboxed child (plughost_child's supervisor, which has made its stdout and stderr the pipe
// the parent shows bounded and escaped): never returns. `link_fd` is its end of the socket pair;
// `watch` lives on the supervisor's shared page.
[[noreturn]] void run_play_child(const PlayOptions& options, bool panel, SharedWatch& watch, int link_fd);

}  // namespace plughost
