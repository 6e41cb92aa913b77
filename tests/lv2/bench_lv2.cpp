// What the LV2 bridge costs: the glide and the coefficient generator, one block of 64 samples at 48 kHz,
// three ways: through lilv and the bridge (run() with a streaming audio input), in the reference host (a
// patch of one instance, the input streamed, recording off), and their processing function called
// directly. The differences are the bridge's and the host's own work per block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/direct_module.h"
#include "lilv_host.h"
#include "sehost/host.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;

struct Case {
    const char* plugin;
    const char* uri;
    int input_pin;       // the streamed audio input
    const char* symbol;  // its port
    int list_pin;        // one list set before the run (-1: none)
    const char* list_symbol;
    int16_t list_value;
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

void Lv2(benchmark::State& state, const Case& c) {
    lv2test::LilvHost host(SE_LV2_BUNDLES, lv2test::HostFeatures{true, true, kBlock});
    std::unique_ptr<lv2test::Instance> instance = host.instantiate(c.uri, kRate, kBlock);
    if (!instance) {
        state.SkipWithError(host.log().c_str());
        return;
    }
    instance->control(instance->port(c.list_symbol)) = c.list_value;
    instance->activate();
    float* in = instance->audio(instance->port(c.symbol));
    uint64_t clock = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBlock; ++i) in[i] = Input(clock + static_cast<uint64_t>(i));
        instance->run(kBlock);
        clock += kBlock;
    }
    state.SetItemsProcessed(state.iterations());
}

void Host(benchmark::State& state, const Case& c) {
    sehost::Patch patch;
    patch.set_record_outputs(false);
    const int id = patch.add(bench::LoadPlugin(c.plugin), 0);
    std::vector<float> block(kBlock);
    uint64_t base = 0;
    patch.stream_audio(id, c.input_pin, [&](uint64_t clock) { return block[clock - base]; });
    patch.set_value(id, c.list_pin, c.list_value);
    patch.start(kRate, kBlock);
    for (auto _ : state) {
        base = patch.clock();
        for (int32_t i = 0; i < kBlock; ++i) block[static_cast<size_t>(i)] = Input(base + static_cast<uint64_t>(i));
        patch.run(kBlock);
    }
    state.SetItemsProcessed(state.iterations());
}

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
BENCHMARK_CAPTURE(Host, glide, kGlide);
BENCHMARK_CAPTURE(Direct, glide, kGlide);
BENCHMARK_CAPTURE(Lv2, coeff_lpf_b, kCoeff);
BENCHMARK_CAPTURE(Host, coeff_lpf_b, kCoeff);
BENCHMARK_CAPTURE(Direct, coeff_lpf_b, kCoeff);

}  // namespace

BENCHMARK_MAIN();
