// Starting a patch: what cannot run is refused before anything opens; then the processing order, the
// buffers and the members that point at them, the objects opened in add order, the first status event of
// every unwired input, and the block loop's plan.
#include <cstring>

#include "engine.h"
#include "sehost/pin_values.h"
#include "sehost/units.h"

namespace sehost {
namespace detail {

namespace {

// Plug-in-wide state follows the rate of the last object opened: refuse to open any at a second rate
// while others of the same plug-in file are open, before anything is opened.
void BindRates(Engine& e, float sample_rate) {
    for (auto& inst : e.instances) {
        if (inst->audio == nullptr || !e.one_rate_per_file) {
            continue;
        }
        try {
            BindRate(*inst->library, sample_rate, 1);
        } catch (const HostError&) {
            for (auto& bound : e.instances) {
                if (bound->opened) {
                    bound->opened = false;
                    ReleaseRate(*bound->library);
                }
            }
            throw;
        }
        inst->opened = true;
    }
}

// Buffers first (an input wired to an output shares its memory), then the members that point at them;
// an unwired audio input holds its default until a source is set.
void MakeBuffers(Engine& e) {
    for (auto& inst : e.instances) {
        for (PinState& pin : inst->pins) {
            if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && pin.upstream.empty()) {
                pin.own_buffer.assign(static_cast<size_t>(e.block_size));
                pin.buffer = pin.own_buffer.data();
            }
        }
    }
    for (auto& inst : e.instances) {
        for (PinState& pin : inst->pins) {
            if (pin.info->datatype != DT_FSAMPLE || pin.info->audio_index < 0) {
                continue;
            }
            if (!pin.upstream.empty()) {
                const Endpoint& up = pin.upstream.front();
                pin.buffer = e.instances[static_cast<size_t>(up.instance)]->pins[static_cast<size_t>(up.pin)].buffer;
            } else if (!pin.info->is_output() && pin.sources.empty()) {
                AudioSource source;
                if (const std::optional<double> volts = ParseDefault(*pin.info)) {
                    source.constant = static_cast<float>(VoltsToSample(*volts));
                }
                pin.sources.Reset(source);
            }
            if (pin.variable != nullptr) {
                float* address = pin.buffer;
                std::memcpy(pin.variable, &address, sizeof address);
            }
        }
    }
}

void OpenObjects(Engine& e) {
    for (auto& inst : e.instances) {
        if (inst->audio == nullptr) {
            continue;
        }
        e.CallAudio(*inst, PluginCall::SetSampleRate, MD_SET_SAMPLERATE, 0, 0, nullptr, e.sample_rate);
        e.CallAudio(*inst, PluginCall::SetBlockSize, MD_SET_BLOCKSIZE, 0, e.block_size, nullptr, 0.0f);
        e.CallAudio(*inst, PluginCall::Open, MD_OPEN, 0, 0, nullptr, 0.0f);
    }
    for (auto& inst : e.instances) {
        if (inst->gui != nullptr) {
            e.CallGui(*inst, GD_INITIALISE, 1, 0, nullptr, 0.0f);
        }
    }
    e.DrainGui();
}

// A status event at clock 0 for every unwired input, after its value is stored; a wired input takes its
// initial value now and its status from the output wired to it.
void AnnounceInputs(Engine& e) {
    for (auto& inst : e.instances) {
        std::vector<int> inputs;
        for (size_t i = 0; i < inst->pins.size(); ++i) {
            if (inst->pins[i].info->audio_index >= 0 && !inst->pins[i].info->is_output()) {
                inputs.push_back(static_cast<int>(i));
            }
        }
        if (e.watcher != nullptr) {
            e.watcher->order_announcements(inst->id, inputs);
        }
        for (const int i : inputs) {
            PinState& pin = inst->pins[static_cast<size_t>(i)];
            PendingWrite write;
            write.kind = PendingWrite::Kind::Value;
            if (pin.initial_value) {
                write.value = *pin.initial_value;
            } else if (pin.info->is_gui()) {
                // An IO_UI_SHARED pin starts with what the GUI side holds (its default, or a panel write).
                write.value = pin.gui.kind == PinValue::Kind::Float ? pin.gui.f : pin.gui.i;
            } else {
                write.value = ParseDefault(*pin.info).value_or(0.0);
            }
            if (!pin.upstream.empty()) {
                // Announced by the upstream output; until then the input holds its initial value.
                if (IsValueType(pin.info->datatype)) {
                    Engine::WriteValue(pin, write.value);
                }
                continue;
            }
            e.QueueStatus(*inst, i, e.clock, pin.initial_streaming ? ST_STREAMING : ST_ONE_OFF, write);
        }
    }
    e.announced = true;
}

}  // namespace

void Engine::Start(float rate, int32_t frames_per_block) {
    if (create_defective) {  // otherwise add() refused them
        for (const auto& inst : instances) {
            const std::string defect = ModuleDefect(*inst->info);
            if (!defect.empty()) {
                throw HostError(inst->Name() + " cannot be run: " + defect);
            }
        }
    }
    BindRates(*this, rate);
    std::vector<int> cyclic;
    order = ComputeOrder(cyclic);
    started = true;
    sample_rate = rate;
    block_size = frames_per_block;
    clock = now = block_start = 0;
    MakeBuffers(*this);
    OpenObjects(*this);
    AnnounceInputs(*this);
    MakePlan();
}

}  // namespace detail
}  // namespace sehost
