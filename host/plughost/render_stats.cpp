/*
 * Counts, per plug-in instance, its processing calls, the blocks it was processed in, its pin
 * status reports and its delivered events. It does this through a watcher set on the host's
 * checks, then formats the counts as a table. watch must come before the run so the watcher sees
 * the calls, and table reads the run's clock and module names afterwards. with_stats and
 * split_stats carry that table ahead of another answer in one string.
 */
#include "render_stats.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "sehost/patch_checks.h"
#include "sepatch/patch_run.h"

namespace plughost {

struct RenderStats::Watcher : sehost::HostWatcher {
    struct Counts {
        uint64_t calls = 0;
        uint64_t blocks_called = 0;  // blocks in which it was called at least once
        // Starts at all ones so the first processing call always counts as a new block.
        uint64_t last_block = ~uint64_t{0};
        uint64_t reports = 0;
        uint64_t events = 0;
    };
    sehost::PatchChecks* checks = nullptr;
    std::map<int, Counts> counts;

    void after_call(int instance, sehost::PluginCall call) override {
        if (call != sehost::PluginCall::Processing) return;
        Counts& c = counts[instance];
        ++c.calls;
        const uint64_t block = checks->block_clock();
        if (block != c.last_block) {
            c.last_block = block;
            ++c.blocks_called;
        }
    }
    void on_callback(const sehost::CallbackInfo& call) override {
        if (!call.gui && call.opcode == HC_SET_PIN_STATUS) ++counts[call.instance].reports;
    }
    void on_deliver(int instance, uint64_t, const SeEvent&, int) override { ++counts[instance].events; }
};

RenderStats::RenderStats() : m_watcher(std::make_unique<Watcher>()) {}
RenderStats::~RenderStats() = default;

void RenderStats::watch(sepatch::PatchRun& run) {
    m_watcher->checks = &run.host().checks();
    run.host().checks().set_watcher(m_watcher.get());
}

std::string RenderStats::table(const sepatch::PatchRun& run) const {
    const sepatch::PatchDescription& patch = run.patch();
    const uint64_t block = static_cast<uint64_t>(patch.block_size);
    // Rounded up: a clock of 1000 with blocks of 256 gives 4 blocks.
    const uint64_t blocks = (run.clock() + block - 1) / block;
    std::string out = "instance             processing calls  blocks asleep  status reports  events\n";
    for (size_t m = 0; m < patch.modules.size(); ++m) {
        const auto found = m_watcher->counts.find(run.instance(static_cast<int>(m)));
        // An instance never seen gets zero counts, so it shows asleep in every block.
        const Watcher::Counts c = found == m_watcher->counts.end() ? Watcher::Counts{} : found->second;
        char line[256];
        std::snprintf(line, sizeof line, "%-20s %16llu  %13llu  %14llu  %6llu\n", patch.modules[m].name.c_str(),
                      static_cast<unsigned long long>(c.calls),
                      static_cast<unsigned long long>(blocks - std::min(blocks, c.blocks_called)),
                      static_cast<unsigned long long>(c.reports), static_cast<unsigned long long>(c.events));
        out += line;
    }
    out += "(" + std::to_string(blocks) + " blocks of " + std::to_string(block) + " samples)\n";
    return out;
}

std::string with_stats(const std::string& table, const std::string& answer) {
    // The length prefix lets the table itself hold newlines; table "ab\n" with answer "X" gives
    // "3\nab\nX".
    return std::to_string(table.size()) + "\n" + table + answer;
}

std::pair<std::string, std::string> split_stats(const std::string& answer) {
    const size_t newline = answer.find('\n');
    // Without a newline the whole text is taken as the answer, with an empty table.
    if (newline == std::string::npos) return {"", answer};
    const size_t length = std::stoul(answer.substr(0, newline));
    return {answer.substr(newline + 1, length), answer.substr(newline + 1 + length)};
}

}  // namespace plughost
