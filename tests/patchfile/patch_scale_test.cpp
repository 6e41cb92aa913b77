// A wired chain costs each of its modules the same work however long it is: what the host calls and
// delivers per module is counted for chains of two lengths read from patch text (counts, never time).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sehost/patch_checks.h"
#include "sepatch/json_node.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"

namespace {

// n glides, each 'Glide Out' into the next one's 'Input', the first fed a sine (bench/glide_chain.py).
std::string ChainText(int n) {
    std::string modules;
    std::string wires;
    for (int k = 0; k < n; ++k) {
        const std::string name = "g" + std::to_string(k);
        modules += (k ? ", " : "") + std::string("\"") + name + "\": {\"plugin\": \"RZ_Glide.sem\"" +
                   (k == 0 ? ", \"set\": {\"Input\": {\"sine\": {\"frequency\": 2, \"amplitude\": 5}}}" : "") + "}";
        if (k > 0)
            wires += (k > 1 ? ", " : "") + std::string("[\"g") + std::to_string(k - 1) + ".Glide Out\", \"" + name +
                     ".Input\"]";
    }
    return "{\"sample_rate\": 48000, \"block_size\": 64, \"duration\": 0.01, \"modules\": {" + modules +
           "}, \"wires\": [" + wires + "]}";
}

struct Counter : sehost::HostWatcher {
    std::map<int, int> calls;
    std::map<int, int> deliveries;
    void before_call(int instance, sehost::PluginCall) override { ++calls[instance]; }
    void on_deliver(int instance, uint64_t, const SeEvent&, int) override { ++deliveries[instance]; }
};

// Calls into each module and events delivered to it, from start to the end of the run.
Counter CountChain(int n) {
    sepatch::ReadOptions options;
    options.plugin_dirs = {SE_PLUGIN_DIR};
    sepatch::PatchRun run(sepatch::read_patch_text(ChainText(n), "chain.json", options));
    Counter counter;
    run.host().checks().set_watcher(&counter);
    run.run();
    run.host().checks().set_watcher(nullptr);
    return counter;
}

int Most(const std::map<int, int>& counts) {
    int most = 0;
    for (const auto& [instance, count] : counts) most = std::max(most, count);
    return most;
}

// A module's work depends on what reaches it (a glide near the sine moves more), never on how many
// modules come before or after it: no module of the long chain costs more than the costliest of the
// short one (a cost growing with the chain, as a status repeated down the chain once was, would).
TEST(ChainScale, NoModuleCostsMoreInALongerChain) {
    const Counter short_chain = CountChain(50);
    const Counter long_chain = CountChain(400);
    ASSERT_EQ(long_chain.calls.size(), 400u);
    ASSERT_GT(Most(short_chain.deliveries), 0);
    EXPECT_EQ(Most(long_chain.calls), Most(short_chain.calls));
    EXPECT_EQ(Most(long_chain.deliveries), Most(short_chain.deliveries));
}

// The reader indexes the keys of large objects: the tree, members in their order, is the one nlohmann's
// own reader makes, on either side of the size where the index starts (a key given twice is refused
// before the tree is answered; a key of a nested object may repeat an outer one).
TEST(ChainScale, LargeObjectsReadAsTheLibraryReadsThem) {
    for (int keys : {5, 40}) {
        std::string text = "{";
        for (int k = 0; k < keys; ++k) text += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
        text += "\"nested\": {\"a\": [1, {\"b\": null}], \"k3\": true}}";
        const sepatch::Json ours = sepatch::parse_json_text(text, "keys.json");
        const sepatch::Json theirs = sepatch::Json::parse(text);
        EXPECT_EQ(ours, theirs) << keys;
        EXPECT_EQ(ours.dump(), theirs.dump()) << keys;  // the order of the members too
    }
}

}  // namespace
