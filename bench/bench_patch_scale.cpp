// A wired chain of n glides as plughost renders it: the patch text read and checked, the modules made and
// wired, started and run for 4 blocks (bench/glide_chain.py writes the same patch). scale/patch_chain/10000
// against scale/patch_chain/40000 is the figure: 4x for a cost linear in the chain (ratio_table.py prints
// it); the patch reader once compared every module name with every other.
#include <string>

#include "bench_support.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"

namespace bench {
namespace {

std::string ChainText(int n) {
    std::string text = "{\"sample_rate\": 48000, \"block_size\": 64, \"duration\": 0.005, \"modules\": {";
    for (int k = 0; k < n; ++k) {
        text += (k ? ", \"g" : "\"g") + std::to_string(k) + "\": {\"plugin\": \"RZ_Glide.sem\"" +
                (k == 0 ? ", \"set\": {\"Input\": {\"sine\": {\"frequency\": 2, \"amplitude\": 5}}}}" : "}");
    }
    text += "}, \"wires\": [";
    for (int k = 1; k < n; ++k) {
        text +=
            (k > 1 ? ", [\"g" : "[\"g") + std::to_string(k - 1) + ".Glide Out\", \"g" + std::to_string(k) + ".Input\"]";
    }
    return text + "]}";
}

void PatchChain(benchmark::State& state, int n) {
    const std::string text = ChainText(n);
    sepatch::ReadOptions options;
    options.plugin_dirs = {SE_PLUGIN_DIR};
    for (auto _ : state) {
        sepatch::PatchRun run(sepatch::read_patch_text(text, "chain.json", options));
        run.run();
    }
    state.counters["glides"] = n;
}

bool RegisterAll() {
    for (int n : {10000, 40000}) {
        Register("scale/patch_chain/" + std::to_string(n),
                 [n](benchmark::State& s, const std::string&) { PatchChain(s, n); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
