// plughost render --stats: what the run did with each module instance, counted by a watcher on the
// host: processing calls, blocks it slept through, status reports its outputs made and events delivered
// to it (status changes of its inputs, MIDI, its own delayed calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sepatch {
class PatchRun;
}

namespace plughost {

class RenderStats {
public:
    RenderStats();
    ~RenderStats();
    // Before the run starts: the watcher goes onto its host.
    void watch(sepatch::PatchRun& run);
    // Once it has ended: one line per module of the patch, and a header.
    std::string table(const sepatch::PatchRun& run) const;

private:
    struct Watcher;
    std::unique_ptr<Watcher> m_watcher;
};

// The table travels from the process that ran the plug-ins ahead of its usual answer, length first.
std::string with_stats(const std::string& table, const std::string& answer);
// Splits such an answer: the table (empty when there is none) and the rest.
std::pair<std::string, std::string> split_stats(const std::string& answer);

}  // namespace plughost
