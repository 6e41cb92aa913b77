// What the LV2 bridge costs: the glide and the coefficient generator, one block of 64 samples at 48 kHz,
// four ways: through lilv and the bridge (run() with one input streaming from the host's buffer, every
// other signal input unconnected), in the reference host (a patch of one instance, the same input
// streamed per sample as the host's own benchmarks feed it, and block by block as the bridge feeds it,
// recording off), and their processing function called directly. The differences are the bridge's and
// the host's own work per block.
//
// The bundles are written at start-up from the pin tables alone (as `plughost lv2` writes them for a
// plug-in without metadata), so that the streamed input is a signal port whatever the plug-in's metadata
// makes of it (a setting would be a control port, held, not streamed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/direct_module.h"
#include "lilv_host.h"
#include "sehost/host.h"
#include "selv2/bundle.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;

struct Case {
    const char* plugin;
    const char* uri;
    int input_pin;       // the streamed input
    const char* symbol;  // its port
    int list_pin;        // one list set before the run
    const char* list_symbol;
    int16_t list_value;  // the list's entry index (its port takes the same number: a list of names)
};

// Glide Non-Linear following a slow sine; coefficient generator LPF B, per sample, its pitch swept.
const Case kGlide{"RZ_Glide", "urn:se-sdk2:lv2:RZ_Glide/Glide_RZ2008", 0, "Input", 4, "Glide_System", 0};
const Case kCoeff{"RZ_BiQuad_Filter_Coeff",
                  "urn:se-sdk2:lv2:RZ_BiQuad_Filter_Coeff/BiQuad_Filter_Coeff_Gen_RZ2006",
                  0,
                  "Pitch_Freq",
                  3,
                  "Filter_Type",
                  3};

float Input(uint64_t clock) { return 0.5f + 0.3f * static_cast<float>(std::sin(0.0021 * static_cast<double>(clock))); }

// The bundles, written once into a folder of this process and removed at exit.
std::string g_bundles;

void RemoveBundles() { std::filesystem::remove_all(g_bundles); }

const std::string& Bundles() {
    namespace fs = std::filesystem;
    if (!g_bundles.empty()) return g_bundles;
    g_bundles = (fs::temp_directory_path() / ("se-bench-lv2-" + std::to_string(::getpid()))).string();
    std::atexit(RemoveBundles);
    for (const char* plugin : {kGlide.plugin, kCoeff.plugin}) {
        const std::string sem = std::string(plugin) + ".sem";
        const selv2::BundlePlan plan =
            selv2::PlanBundle(sem, bench::LoadPlugin(plugin)->modules(), selv2::BundleSource());
        const fs::path folder = fs::path(g_bundles) / (std::string(plugin) + ".lv2");
        fs::create_directories(folder);
        std::ofstream(folder / "manifest.ttl") << selv2::ManifestTtl(plan);
        for (const selv2::BundleModule& module : plan.presented) {
            std::ofstream(folder / module.ttl_file) << selv2::ModuleTtl(module, plan.plugin);
        }
        std::ofstream(folder / selv2::kIndexFile) << selv2::IndexText(plan);
        fs::copy_file(fs::path(SE_PLUGIN_DIR) / sem, folder / sem);
        fs::copy_file(SE_LV2_BRIDGE, folder / selv2::kBridgeBinary);
    }
    return g_bundles;
}

void Lv2(benchmark::State& state, const Case& c) {
    lv2test::LilvHost host(Bundles(), lv2test::HostFeatures{true, true, kBlock});
    std::unique_ptr<lv2test::Instance> instance = host.instantiate(c.uri, kRate, kBlock);
    if (!instance) {
        state.SkipWithError(host.log().c_str());
        return;
    }
    const uint32_t streamed = instance->port(c.symbol);
    for (uint32_t p = 0; p < instance->ports(); ++p) {
        if (p != streamed && instance->is_audio(p) && instance->is_input(p)) instance->disconnect(p);
    }
    instance->control(instance->port(c.list_symbol)) = c.list_value;
    instance->activate();
    float* in = instance->audio(streamed);
    uint64_t clock = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBlock; ++i) in[i] = Input(clock + static_cast<uint64_t>(i));
        instance->run(kBlock);
        clock += kBlock;
    }
    state.SetItemsProcessed(state.iterations());
}

void Host(benchmark::State& state, const Case& c, bool blocks) {
    sehost::Patch patch;
    patch.set_record_outputs(false);
    const int id = patch.add(bench::LoadPlugin(c.plugin), 0);
    std::vector<float> block(kBlock);
    uint64_t base = 0;
    if (blocks) {
        patch.stream_audio_blocks(id, c.input_pin, [&](uint64_t clock, float* out, int32_t frames) {
            std::copy_n(block.data() + (clock - base), frames, out);
        });
    } else {
        patch.stream_audio(id, c.input_pin, [&](uint64_t clock) { return block[clock - base]; });
    }
    patch.set_value(id, c.list_pin, c.list_value);
    patch.start(kRate, kBlock);
    for (auto _ : state) {
        base = patch.clock();
        for (int32_t i = 0; i < kBlock; ++i) block[static_cast<size_t>(i)] = Input(base + static_cast<uint64_t>(i));
        patch.run(kBlock);
    }
    state.SetItemsProcessed(state.iterations());
}

void HostPerSample(benchmark::State& state, const Case& c) { Host(state, c, false); }
void HostBlocks(benchmark::State& state, const Case& c) { Host(state, c, true); }

void Direct(benchmark::State& state, const Case& c) {
    bench::DirectModule module(bench::LoadPlugin(c.plugin), 0, kRate, kBlock);
    module.Announce({c.input_pin});
    module.SetList(c.list_pin, c.list_value);
    float* in = module.buffer(c.input_pin);
    uint64_t clock = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBlock; ++i) in[i] = Input(clock + static_cast<uint64_t>(i));
        module.function()(module.object(), 0, kBlock);
        clock += kBlock;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Lv2, glide, kGlide);
BENCHMARK_CAPTURE(HostPerSample, glide, kGlide);
BENCHMARK_CAPTURE(HostBlocks, glide, kGlide);
BENCHMARK_CAPTURE(Direct, glide, kGlide);
BENCHMARK_CAPTURE(Lv2, coeff_lpf_b, kCoeff);
BENCHMARK_CAPTURE(HostPerSample, coeff_lpf_b, kCoeff);
BENCHMARK_CAPTURE(HostBlocks, coeff_lpf_b, kCoeff);
BENCHMARK_CAPTURE(Direct, coeff_lpf_b, kCoeff);

}  // namespace

BENCHMARK_MAIN();
