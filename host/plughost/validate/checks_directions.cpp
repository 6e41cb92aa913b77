// Whether a module uses its pins the way its table declares them. The host fills an input's buffer and
// reads an output's; a row with the wrong direction goes unnoticed by the other checks (an input
// declared as an output is simply never driven, and an output declared as an input is overwritten by
// the host each block), while a patch cannot set the one and gets garbage from the other.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "check_support.h"

namespace sevalidate {

namespace {

// Put into an output's buffer before the first block: a module that writes the output replaces it.
constexpr float kUnwritten = -1234.5f;
constexpr int32_t kBlock = 64;
constexpr int kBlocks = 8;

std::string Row(const sehost::PinInfo& pin) { return "pin " + std::to_string(pin.index) + " \"" + pin.label + "\""; }

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Volts(float sample) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g V", static_cast<double>(sample) * 10.0);
    return text;
}

}  // namespace

CheckResult CheckPinDirections(const CheckContext& ctx) {
    const sehost::ModuleInfo& module = ctx.module();
    std::vector<const sehost::PinInfo*> inputs;
    std::vector<const sehost::PinInfo*> described_as_inputs;  // outputs with a default and a range
    for (const sehost::PinInfo& pin : module.pins) {
        if (pin.datatype != DT_FSAMPLE || pin.audio_index < 0) {
            continue;
        }
        if (!pin.is_output()) {
            inputs.push_back(&pin);
        } else if (pin.default_value && pin.datatype_extra) {
            described_as_inputs.push_back(&pin);
        }
    }
    if (inputs.empty() && described_as_inputs.empty()) {
        return CheckResult::Skip("the module has no audio input and no output described as one");
    }

    HostConfig config;
    config.block_size = kBlock;
    ProbeHost host(ctx.library, ctx.module_index, config);
    const int inst = host.AddInstance();
    Findings findings;
    if (inst < 0) {
        findings.AddFaults(host);
        return findings.Result();
    }
    // Each input held at a value within its declared domain, off its middle (often 0, which a module that
    // scales its input into the buffer would write back unchanged).
    std::vector<float> levels;
    for (const sehost::PinInfo* pin : inputs) {
        double lo = -1.0;
        double hi = 1.0;
        DeclaredDomain(*pin, lo, hi);
        levels.push_back(static_cast<float>(lo + 0.375 * (hi - lo)));
        host.SetAudio(inst, pin->index, Signal::Constant(levels.back()), 0);
    }
    host.Open();
    for (const sehost::PinInfo* pin : described_as_inputs) {
        float* buffer = host.Buffer(inst, pin->index);
        std::fill(buffer, buffer + kBlock, kUnwritten);
    }
    std::vector<bool> input_reported(inputs.size(), false);
    for (int block = 0; block < kBlocks; ++block) {
        host.Run(kBlock);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const float* buffer = host.Buffer(inst, inputs[i]->index);
            for (int32_t k = 0; k < kBlock && !input_reported[i]; ++k) {
                if (!Same(buffer[k], levels[i])) {
                    input_reported[i] = true;
                    findings.Add(Row(*inputs[i]) + " is declared an input (direction " +
                                 std::to_string(inputs[i]->direction) + "), but the module wrote into its buffer: " +
                                 "sample " + std::to_string(k) + " of block " + std::to_string(block) + " holds " +
                                 Volts(buffer[k]) + " where the host put " + Volts(levels[i]) +
                                 ". The host overwrites an input every block and may share it with the output wired "
                                 "to it: if the module produces this pin, declare its row DR_OUT");
                }
            }
        }
    }
    const Trace& trace = host.trace(inst);
    for (const sehost::PinInfo* pin : described_as_inputs) {
        const std::vector<float>& samples = trace.audio[static_cast<size_t>(pin->index)];
        bool written = false;
        for (float sample : samples) {
            written = written || !Same(sample, kUnwritten);
        }
        if (!written) {
            findings.Add(Row(*pin) + " is declared an output (DR_OUT) with a default (\"" + *pin->default_value +
                         "\") and a range (\"" + *pin->datatype_extra + "\") as inputs have them, and the module " +
                         "never wrote its buffer in " + std::to_string(kBlocks) + " blocks: the host never drives " +
                         "an output and a patch cannot set it. If the module reads this pin, declare its row DR_IN");
        }
    }
    findings.AddFaults(host);
    return findings.Result();
}

}  // namespace sevalidate
