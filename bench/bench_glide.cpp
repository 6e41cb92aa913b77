// Glide: the six processing functions per sample, each against a bare loop of its own recurrence
// written here without the module around it (no step recomputation check, no direction choice for the
// exponential, no output flush, no settle test, no member state).
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "RZ_Glide/Pins.h"
#include "bench_support.h"
#include "direct_module.h"

namespace bench {
namespace {

using namespace glide_pins;

constexpr float kSampleRate = 44100.0f;
constexpr int32_t kBlock = 1024;

// The input while it streams: a slow sine (period 300 samples) that the glide chases in both
// directions. Signed: 0.2 to 0.8, away from zero, so the exponential never decays into denormals;
// rectified: −0.5 to 0.7, so that the magnitude folds.
void StreamingInput(float* in, bool rectified) {
    if (rectified) {
        Sine(in, kBlock, 0.1f, 0.6f, 300.0f);
    } else {
        Sine(in, kBlock, 0.5f, 0.3f, 300.0f);
    }
}

// A noisy input (uniform in 0.2 to 0.8, a new value every sample): the glide turns from rising to
// falling about every other sample, so that the direction cannot be predicted.
void NoisyInput(float* in) {
    uint32_t state = 12345;
    for (int32_t i = 0; i < kBlock; ++i) {
        state = state * 1664525u + 1013904223u;
        in[i] = 0.2f + 0.6f * static_cast<float>(state >> 8) / 16777216.0f;
    }
}

struct Setup {
    int16_t glide_system = 1;  // 0 Non-Linear, 1 Linear
    int16_t linear_mode = 0;   // 0 Rate, 1 Time
    int16_t output_mode = 0;   // 0 "+/-", 1 "+/+"
    int16_t glide_active = 1;
    int16_t off_mode = 0;   // 0 Bypass, 1 Hold
    bool streaming = true;  // else "Input" holds static_input
    bool noisy = false;     // streaming: NoisyInput instead of the slow sine
    float static_input = 0.0f;
    float rise = 0.05f;  // 0.5 ms
    float fall = 0.1f;   // 1 ms
};

std::unique_ptr<DirectModule> MakeGlide(const Setup& setup) {
    auto module = std::make_unique<DirectModule>(LoadPlugin("RZ_Glide"), 0, kSampleRate, kBlock);
    if (setup.streaming && setup.noisy) {
        NoisyInput(module->buffer(kInput));
    } else if (setup.streaming) {
        StreamingInput(module->buffer(kInput), setup.output_mode == 1);
    } else {
        Fill(module->buffer(kInput), kBlock, setup.static_input);
    }
    Fill(module->buffer(kRise), kBlock, setup.rise);
    Fill(module->buffer(kFall), kBlock, setup.fall);
    module->Announce(setup.streaming ? std::vector<int>{kInput} : std::vector<int>{});
    module->SetList(kGlideSystem, setup.glide_system);
    module->SetList(kLinearMode, setup.linear_mode);
    module->SetList(kOutputMode, setup.output_mode);
    module->SetList(kOffMode, setup.off_mode);
    module->SetList(kGlideActive, setup.glide_active);
    module->Process(0, kBlock);
    return module;
}

void Function(benchmark::State& state, const std::string& name, const Setup& setup) {
    auto module = MakeGlide(setup);
    const SEProcessFn fn = module->function();
    void* const object = module->object();
    const uint64_t reports = module->counts().status_reports;
    TimedLoop(state, name, kBlock, true, [&] { fn(object, 0, kBlock); });
    if (module->function() != fn || module->counts().status_reports != reports) {
        state.SkipWithError("the glide settled or reported during the timed loop");
    }
}

// Bare recurrences over the same input, y carried in double as the module does. Each loop is a function
// of its own, compiled like a processing function (arguments in registers, nothing escaping), so that
// the timed loop around it does not change its code.
struct Exponential {
    static double Step(double y, double x, double c) { return x + (y - x) * c; }
};
// The module's exponential with its rise/fall choice, as a select (the compiler's and/andn/or or blend
// on the dependency chain) and as a branch (one loop per run of samples in one direction, left when the
// direction turns), without the output flush.
struct ChoiceSelect {
    static double Loop(const float* in, float* out, int32_t n, double y, double rise, double fall) {
        for (int32_t i = 0; i < n; ++i) {
            const double x = in[i];
            y = x + (y - x) * (y > x ? fall : rise);
            out[i] = static_cast<float>(y);
        }
        return y;
    }
};
struct ChoiceBranch {
    static double Loop(const float* in, float* out, int32_t n, double y, double rise, double fall) {
        int32_t i = 0;
        while (i < n) {
            for (; i < n && y > in[i]; ++i) {
                const double x = in[i];
                y = x + (y - x) * fall;
                out[i] = static_cast<float>(y);
            }
            for (; i < n && !(y > in[i]); ++i) {
                const double x = in[i];
                y = x + (y - x) * rise;
                out[i] = static_cast<float>(y);
            }
        }
        return y;
    }
};
template <class Choice>
__attribute__((noinline)) double ChoiceLoop(const float* in, float* out, int32_t n, double y, double rise,
                                            double fall) {
    return Choice::Loop(in, out, n, y, rise, fall);
}

template <class Choice>
void BareChoice(benchmark::State& state, const std::string& name, double rise, double fall, bool noisy) {
    std::vector<float> in(kBlock), out(kBlock);
    if (noisy) {
        NoisyInput(in.data());
    } else {
        StreamingInput(in.data(), false);
    }
    double y = 0.5;
    TimedLoop(state, name, kBlock, false,
              [&] { y = ChoiceLoop<Choice>(in.data(), out.data(), kBlock, y, rise, fall); });
    benchmark::DoNotOptimize(y);
}

struct ClampedLinear {
    static double Step(double y, double x, double step) {
        if (x < y) {
            y -= step;
            return y > x ? y : x;
        }
        y += step;
        return y < x ? y : x;
    }
};
struct SignedRead {
    static double Read(float x) { return x; }
};
struct RectifiedRead {
    static double Read(float x) { return std::fabs(x); }
};

template <class Recurrence, class Read>
__attribute__((noinline)) double RecurrenceLoop(const float* in, float* out, int32_t n, double y, double c) {
    for (int32_t i = 0; i < n; ++i) {
        y = Recurrence::Step(y, Read::Read(in[i]), c);
        out[i] = static_cast<float>(y);
    }
    return y;
}

__attribute__((noinline)) double RampLoop(float* out, int32_t n, double y, double step) {
    for (int32_t i = 0; i < n; ++i) {
        y += step;
        out[i] = static_cast<float>(y);
    }
    return y;
}

template <class Recurrence, class Read>
void BareRecurrence(benchmark::State& state, const std::string& name, double c) {
    std::vector<float> in(kBlock), out(kBlock);
    StreamingInput(in.data(), std::is_same<Read, RectifiedRead>::value);
    double y = 0.5;
    TimedLoop(state, name, kBlock, false,
              [&] { y = RecurrenceLoop<Recurrence, Read>(in.data(), out.data(), kBlock, y, c); });
    benchmark::DoNotOptimize(y);
}

void BareRamp(benchmark::State& state, const std::string& name) {
    std::vector<float> out(kBlock);
    double y = 0.0;
    TimedLoop(state, name, kBlock, false, [&] { y = RampLoop(out.data(), kBlock, y, 4.5e-7); });
    benchmark::DoNotOptimize(y);
}

void BareFill(benchmark::State& state, const std::string& name) {
    std::vector<float> out(kBlock);
    float value = 0.5f;
    TimedLoop(state, name, kBlock, false, [&] {
        std::fill(out.begin(), out.end(), value);
        benchmark::DoNotOptimize(value);
    });
}

void BareCopy(benchmark::State& state, const std::string& name) {
    std::vector<float> in(kBlock), out(kBlock);
    StreamingInput(in.data(), false);
    TimedLoop(state, name, kBlock, false, [&] { std::copy(in.begin(), in.end(), out.begin()); });
}

bool RegisterAll() {
    Setup nonlinear;
    nonlinear.glide_system = 0;
    Setup nonlinear_noisy = nonlinear;
    nonlinear_noisy.noisy = true;
    Setup nonlinear_abs = nonlinear;
    nonlinear_abs.output_mode = 1;
    Setup linear;
    Setup linear_abs = linear;
    linear_abs.output_mode = 1;
    // A static target far beyond reach (4.5e-7 per sample: 2e12 samples away): Rate mode at 5000 ms per
    // volt ramps without reading the input.
    Setup ramp;
    ramp.streaming = false;
    ramp.static_input = 1.0e6f;
    ramp.rise = 500.0f;
    Setup hold;
    hold.glide_active = 0;
    hold.off_mode = 1;
    Setup bypass;
    bypass.glide_active = 0;

    const std::pair<const char*, Setup> functions[] = {
        {"glide/nonlinear", nonlinear},
        {"glide/nonlinear_noisy", nonlinear_noisy},
        {"glide/nonlinear_abs", nonlinear_abs},
        {"glide/linear", linear},
        {"glide/linear_abs", linear_abs},
        {"glide/linear_ramp", ramp},
        {"glide/hold", hold},
        {"glide/bypass", bypass},
    };
    for (const auto& f : functions) {
        const Setup setup = f.second;
        Register(f.first, [setup](benchmark::State& s, const std::string& n) { Function(s, n, setup); });
    }
    // The exponential's coefficient for 0.5 ms at 44.1 kHz; the linear step of Rate mode at 0.5 ms.
    const double coefficient = std::exp(-400.0 / (44100.0 * 0.05));
    const double step = 0.1 / (0.05 * 441.0 + 0.0000001 + 0.1);
    Register("glide/floor/exponential", [=](benchmark::State& s, const std::string& n) {
        BareRecurrence<Exponential, SignedRead>(s, n, coefficient);
    });
    // Rise 0.5 ms, fall 1 ms, as the module runs them.
    const double fall_coefficient = std::exp(-400.0 / (44100.0 * 0.1));
    for (bool noisy : {false, true}) {
        const std::string input = noisy ? "_noisy" : "";
        Register("glide/floor/choice_select" + input, [=](benchmark::State& s, const std::string& n) {
            BareChoice<ChoiceSelect>(s, n, coefficient, fall_coefficient, noisy);
        });
        Register("glide/floor/choice_branch" + input, [=](benchmark::State& s, const std::string& n) {
            BareChoice<ChoiceBranch>(s, n, coefficient, fall_coefficient, noisy);
        });
    }
    Register("glide/floor/exponential_abs", [=](benchmark::State& s, const std::string& n) {
        BareRecurrence<Exponential, RectifiedRead>(s, n, coefficient);
    });
    Register("glide/floor/linear",
             [=](benchmark::State& s, const std::string& n) { BareRecurrence<ClampedLinear, SignedRead>(s, n, step); });
    Register("glide/floor/linear_abs", [=](benchmark::State& s, const std::string& n) {
        BareRecurrence<ClampedLinear, RectifiedRead>(s, n, step);
    });
    Register("glide/floor/ramp", BareRamp);
    Register("glide/floor/fill", BareFill);
    Register("glide/floor/copy", BareCopy);
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
