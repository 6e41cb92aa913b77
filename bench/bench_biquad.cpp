// Coefficient generator: per-sample evaluation (Realtime, "Pitch/Freq" streaming) of every design on
// both axes against the trig baseline and the five-stream floor ("Bypass"), and the once-per-call
// evaluation (Economy) at block sizes 16 to 4096 against a plain fill of the block.
#include <algorithm>
#include <string>
#include <vector>

#include "RZ_BiQuad_Filter_Coeff/Pins.h"
#include "bench_support.h"
#include "direct_module.h"
#include "trig_baseline.h"

namespace bench {
namespace {

using namespace biquad_pins;
// List indexes written with SetList. "Filter Type" 1 is the Bypass type that the per-sample
// designs are set against.
constexpr int16_t kTypeBypass = 1;
constexpr int16_t kOct = 0;
constexpr int16_t kKhz = 1;
constexpr int16_t kEconomy = 1;
constexpr int16_t kEngineYes = 0;
constexpr int16_t kEngineNo = 1;

constexpr float kSampleRate = 44100.0f;
// The per-sample and trig-baseline runs share this size, so both walk the same 1024 pitch values.
constexpr int32_t kPerSampleBlock = 1024;
constexpr float kResonance = 0.5f;  // 5 V
constexpr float kGainValue = 0.5f;  // unity for Parametric

// Pairs a "Filter Type" index with its trig baseline, instantiated once per frequency axis.
struct Design {
    const char* name;
    int16_t type;  // "Filter Type" index
    TrigBaselineFn linear;
    TrigBaselineFn octave;
};

using namespace designs;
// Expands a design into its label, its index, and TrigBaseline instantiated with LinearAngle and
// with OctaveAngle; the macro is undefined right after the table.
#define SE_BENCH_DESIGN(label, index, D) \
  { label, index, &TrigBaseline<D, LinearAngle>, &TrigBaseline<D, OctaveAngle> }
const Design kDesigns[] = {
    SE_BENCH_DESIGN("lpf_a", 2, LpfA),
    SE_BENCH_DESIGN("lpf_b", 3, LpfB),
    SE_BENCH_DESIGN("lpf_c", 4, LpfC),
    SE_BENCH_DESIGN("lpf_d", 5, LpfD),
    SE_BENCH_DESIGN("lpf_e", 6, LpfE),
    SE_BENCH_DESIGN("hpf_a", 7, HpfA),
    SE_BENCH_DESIGN("hpf_b", 8, HpfB),
    SE_BENCH_DESIGN("hpf_c", 9, HpfC),
    SE_BENCH_DESIGN("hpf_d", 10, HpfD),
    SE_BENCH_DESIGN("hpf_e", 11, HpfE),
    SE_BENCH_DESIGN("bpf", 12, Bpf),
    SE_BENCH_DESIGN("bpf_peak", 13, BpfPeak),
    SE_BENCH_DESIGN("notch", 14, Notch),
    SE_BENCH_DESIGN("notch2", 15, Notch2),
    SE_BENCH_DESIGN("parametric", 16, Parametric),
    SE_BENCH_DESIGN("allpass", 17, Allpass),
};
#undef SE_BENCH_DESIGN

// The table position per unit of "Pitch/Freq" in Khz mode, as the plug-in derives it.
float KhzScale(float sample_rate) {
    // Computed in double and narrowed. At 44100 Hz: 44100 × 0.0001 = 4.41, halved to 2.205, and
    // 2048 / 2.205 ≈ 928.8.
    return static_cast<float>(2048.0 / (0.5 * (static_cast<double>(sample_rate) * 0.0001)));
}

// "Pitch/Freq" over most of an axis within one block: 50 Hz to 20 kHz in Khz mode, −5 V to +10 V
// (0.43 Hz to 14 kHz) in Oct mode, so the lookups walk the whole table.
void PitchSweep(float* pitch, int32_t n, bool octave) {
    if (octave) {
        Sweep(pitch, n, -0.5f, 1.0f);
    } else {
        Sweep(pitch, n, 0.005f, 2.0f);
    }
}

// The list values are set after Announce, and one whole block is processed before returning.
// Callers read function() and object() only after that block.
std::unique_ptr<DirectModule> MakeGenerator(int32_t block_size, int16_t type, bool octave, int16_t quality,
                                            int16_t to_engine) {
    auto module = std::make_unique<DirectModule>(LoadPlugin("RZ_BiQuad_Filter_Coeff"), 0, kSampleRate, block_size);
    PitchSweep(module->buffer(kPitch), block_size, octave);
    Fill(module->buffer(kRes), block_size, kResonance);
    Fill(module->buffer(kGain), block_size, kGainValue);
    module->Announce({kPitch});
    module->SetList(kFreqMode, octave ? kOct : kKhz);
    module->SetList(kQuality, quality);
    module->SetList(kToEngine, to_engine);
    module->SetList(kFilterType, type);
    module->Process(0, block_size);
    return module;
}

void PerSample(benchmark::State& state, const std::string& name, int16_t type, bool octave) {
    auto module = MakeGenerator(kPerSampleBlock, type, octave, 0, kEngineYes);
    // The timed call goes straight to the processing function and its object, with no DirectModule
    // wrapper in the loop.
    const SEProcessFn fn = module->function();
    void* const object = module->object();
    TimedLoop(state, name, kPerSampleBlock, true, [&] { fn(object, 0, kPerSampleBlock); });
}

void TrigBaselineRun(benchmark::State& state, const std::string& name, TrigBaselineFn baseline, bool octave) {
    const int32_t n = kPerSampleBlock;
    std::vector<float> pitch(n), res(n, kResonance), gain(n, kGainValue);
    // One output stream per coefficient, five in all, matching the plug-in's outputs.
    std::vector<std::vector<float>> out(5, std::vector<float>(n));
    PitchSweep(pitch.data(), n, octave);
    const TrigFrame frame{pitch.data(),          res.data(),    gain.data(),   out[0].data(),
                          out[1].data(),         out[2].data(), out[3].data(), out[4].data(),
                          KhzScale(kSampleRate), 1.0f,          kSampleRate};
    // The baseline gets the same sweep, resonance, gain and sample rate as the plug-in run, so
    // runs with the same axis and design compare like for like.
    TimedLoop(state, name, n, false, [&] { baseline(frame, n); });
}

void Economy(benchmark::State& state, const std::string& name, int16_t type, int16_t to_engine, int32_t block) {
    // Economy runs always use the Khz axis.
    auto module = MakeGenerator(block, type, false, kEconomy, to_engine);
    const SEProcessFn fn = module->function();
    void* const object = module->object();
    TimedLoop(state, name, block, true, [&] { fn(object, 0, block); });
}

// The floor of a once-per-call evaluation: five streams filled with constants.
void PlainFill(benchmark::State& state, const std::string& name, int32_t block) {
    std::vector<std::vector<float>> out(5, std::vector<float>(static_cast<size_t>(block)));
    float value = 0.25f;
    TimedLoop(state, name, block, false, [&] {
        for (std::vector<float>& stream : out) {
            std::fill(stream.begin(), stream.end(), value);
        }
        // DoNotOptimize keeps the fills from being dropped as unused work.
        benchmark::DoNotOptimize(value);
    });
}

bool RegisterAll() {
    // Each of the 16 designs gets a plug-in run and a baseline run on each axis: 64 benchmarks,
    // plus the bypass floor.
    for (bool octave : {false, true}) {
        const std::string axis = octave ? "oct" : "khz";
        for (const Design& d : kDesigns) {
            Register("coeff/per_sample/" + axis + "/" + d.name,
                     [d, octave](benchmark::State& s, const std::string& n) { PerSample(s, n, d.type, octave); });
            Register("coeff/trig_baseline/" + axis + "/" + d.name,
                     [d, octave](benchmark::State& s, const std::string& n) {
                         TrigBaselineRun(s, n, octave ? d.octave : d.linear, octave);
                     });
        }
    }
    Register("coeff/bypass_floor",
             [](benchmark::State& s, const std::string& n) { PerSample(s, n, kTypeBypass, false); });
    for (int32_t block : {16, 64, 256, 1024, 4096}) {
        const std::string size = std::to_string(block);
        // Five block sizes × (2 designs × 2 engine settings + 1 plain fill) gives 25 benchmarks.
        for (const Design& d : {kDesigns[0], kDesigns[14]}) {  // LPF A and Parametric, the costliest set
            Register(
                "coeff/economy_fill/" + std::string(d.name) + "/" + size,
                [d, block](benchmark::State& s, const std::string& n) { Economy(s, n, d.type, kEngineNo, block); });
            Register(
                "coeff/economy_element0/" + std::string(d.name) + "/" + size,
                [d, block](benchmark::State& s, const std::string& n) { Economy(s, n, d.type, kEngineYes, block); });
        }
        Register("coeff/plain_fill/" + size,
                 [block](benchmark::State& s, const std::string& n) { PlainFill(s, n, block); });
    }
    return true;
}

// Registration happens during this file's static initialisation; the bool exists only to force the
// call.
const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
