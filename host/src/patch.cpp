// The public Patch API: checks every call's arguments and state, then asks the engine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "sehost/pin_values.h"
#include "sehost/units.h"

namespace sehost {

using detail::AudioSource;
using detail::Endpoint;
using detail::Engine;
using detail::Instance;
using detail::PendingWrite;
using detail::PinState;

struct Patch::Impl {
    Engine engine;
};

Patch::Patch() : m_impl(new Impl) {}

Patch::~Patch() = default;

int Patch::add(std::shared_ptr<PluginLibrary> library, int module_index, bool with_gui) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::add after start()");
    }
    if (!library) {
        throw HostError("Patch::add without a library");
    }
    const ModuleInfo& info = library->module(module_index);
    const std::string defect = ModuleDefect(info);
    if (!defect.empty() && !e.create_defective) {
        throw HostError("plug-in '" + library->path() + "' module " + std::to_string(module_index) +
                        (info.name.size() <= kMaxNameBytes ? " '" + info.name + "'" : std::string()) +
                        " cannot be run: " + defect);
    }

    auto inst = std::make_unique<Instance>();
    inst->engine = &e;
    inst->id = static_cast<int>(e.instances.size());
    inst->library = library;
    inst->info = &info;
    inst->pins.resize(info.pins.size());
    for (size_t i = 0; i < info.pins.size(); ++i) {
        PinState& pin = inst->pins[i];
        pin.info = &info.pins[i];
        if (pin.info->audio_index >= 0) {
            inst->audio_pins.push_back(static_cast<int>(i));
        }
        if (pin.info->is_gui()) {
            pin.gui.kind = pin.info->datatype == DT_FLOAT ? PinValue::Kind::Float : PinValue::Kind::Int;
            if (const std::optional<double> v = ParseDefault(*pin.info)) {
                pin.gui.f = static_cast<float>(*v);
                pin.gui.i = static_cast<int32_t>(std::lround(*v));
            }
            pin.gui.text = pin.info->default_value.value_or(std::string());
        }
    }
    Instance* raw = inst.get();
    e.instances.push_back(std::move(inst));
    detail::Register(raw);

    // A failed creation leaves no instance behind (an object with a broken record is abandoned, not closed).
    auto abandon = [&](const std::string& why) {
        const std::string name = raw->Name();
        detail::Unregister(raw);
        e.instances.pop_back();
        throw HostError(name + ": " + why);
    };
    raw->creating = true;
    void* record = nullptr;
    {
        detail::CallScope scope(e, raw->id, PluginCall::MakeModule);
        record = library->make_module()(module_index, SE_KIND_AUDIO, detail::AudioCallback, raw);
    }
    raw->creating = false;
    if (record == nullptr) {
        abandon("makeModule with kind 1 answered null");
    }
    auto* audio = static_cast<SEMod_struct_base2*>(record);
    if (audio->magic != SE_AUDIO_MAGIC || audio->host_ptr != raw || audio->dispatcher_ptr == nullptr) {
        abandon("makeModule answered a record with a wrong magic, host pointer or dispatcher");
    }
    raw->audio = audio;
    // This object's own member addresses: the ones seen at enumeration belonged to another object.
    for (size_t i = 0; i < raw->pins.size(); ++i) {
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        if (e.CallAudio(*raw, PluginCall::GetPinProperties, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0,
                        &properties, 0.0f) != 0) {
            raw->pins[i].variable = properties.variable_address;
        }
    }

    if (with_gui && info.has_gui) {
        raw->creating = true;
        void* gui = nullptr;
        {
            detail::CallScope scope(e, raw->id, PluginCall::MakeModule);
            gui = library->make_module()(module_index, SE_KIND_GUI,
                                         reinterpret_cast<SEHostCallback>(detail::GuiCallback), raw);
        }
        raw->creating = false;
        auto* gui_record = static_cast<SEGUI_struct_base*>(gui);
        if (gui_record == nullptr || gui_record->magic != SE_GUI_MAGIC || gui_record->host_ptr != raw ||
            gui_record->dispatcher_ptr == nullptr) {
            e.CloseAudio(*raw);
            abandon(gui_record == nullptr
                        ? "makeModule with kind 2 answered null"
                        : "makeModule kind 2 answered a record with a wrong magic, host pointer or dispatcher");
        }
        raw->gui = gui_record;
    }
    return raw->id;
}

const ModuleInfo& Patch::info(int instance) const { return *m_impl->engine.Inst(instance).info; }

int Patch::pin(int instance, const std::string& label) const { return info(instance).pin(label).index; }

void Patch::connect(int from_instance, int from_pin, int to_instance, int to_pin) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::connect after start()");
    }
    Instance& from = e.Inst(from_instance);
    Instance& to = e.Inst(to_instance);
    PinState& a = e.Pin(from, from_pin);
    PinState& b = e.Pin(to, to_pin);
    const std::string ends = from.PinName(from_pin) + " to " + to.PinName(to_pin);
    const Endpoint out{from_instance, from_pin};
    const Endpoint in{to_instance, to_pin};
    if (out == in) {
        throw HostError("cannot connect " + ends + ": a pin cannot be wired to itself");
    }

    const bool gui_wire = a.info->is_gui() && b.info->is_gui();
    // Two GUI pins are joined on the GUI side only, IO_UI_SHARED ones too: their audio sides take the
    // net's value from the host whenever it changes.
    const bool audio_wire = !gui_wire && a.info->audio_index >= 0 && b.info->audio_index >= 0;
    if (!gui_wire && !audio_wire) {
        throw HostError("cannot connect " + ends + ": a GUI-only pin can only be wired to a GUI pin");
    }
    if (gui_wire && std::find(a.gui_links.begin(), a.gui_links.end(), in) != a.gui_links.end()) {
        throw HostError("cannot connect " + ends + ": already wired");
    }
    if (audio_wire) {
        if (!a.info->is_output() || b.info->is_output()) {
            throw HostError("cannot connect " + ends + ": a wire runs from an output to an input");
        }
        if (a.info->datatype != b.info->datatype) {
            throw HostError("cannot connect " + ends + ": data types differ (" + DatatypeName(a.info->datatype) +
                            " to " + DatatypeName(b.info->datatype) + ")");
        }
        if (std::find(a.downstream.begin(), a.downstream.end(), in) != a.downstream.end()) {
            throw HostError("cannot connect " + ends + ": already wired");
        }
        if (!b.upstream.empty() && b.info->datatype != DT_MIDI) {
            throw HostError("cannot connect " + ends + ": the input is already wired to " +
                            e.Inst(b.upstream.front().instance).PinName(b.upstream.front().pin));
        }
        // The new wire closes a cycle when its output's instance can already be reached from its input's.
        const bool cycle = from_instance == to_instance || e.Reaches(to_instance, from_instance);
        a.downstream.push_back(in);
        b.upstream.push_back(out);
        if (cycle) {
            std::vector<int> cyclic;
            e.ComputeOrder(cyclic);
            a.downstream.pop_back();
            b.upstream.pop_back();
            std::string names;
            for (int id : cyclic) {
                names += (names.empty() ? "" : ", ") + e.Inst(id).Name();
            }
            throw HostError("cannot connect " + ends + ": the wires would form a cycle through " + names);
        }
    }
    if (gui_wire) {
        a.gui_links.push_back(in);
        b.gui_links.push_back(out);
    }
}

void Patch::start(float sample_rate, int32_t block_size) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::start called twice");
    }
    if (block_size <= 0) {
        throw HostError("Patch::start with block size " + std::to_string(block_size));
    }
    if (e.create_defective) {  // otherwise add() refused them
        for (const auto& inst : e.instances) {
            const std::string defect = ModuleDefect(*inst->info);
            if (!defect.empty()) {
                throw HostError(inst->Name() + " cannot be run: " + defect);
            }
        }
    }
    // Plug-in-wide state follows the rate of the last object opened: refuse to open any at a second rate
    // while others of the same plug-in file are open, before anything is opened.
    for (auto& inst : e.instances) {
        if (inst->audio == nullptr || !e.one_rate_per_file) {
            continue;
        }
        try {
            detail::BindRate(*inst->library, sample_rate, 1);
        } catch (const HostError&) {
            for (auto& bound : e.instances) {
                if (bound->opened) {
                    bound->opened = false;
                    detail::ReleaseRate(*bound->library);
                }
            }
            throw;
        }
        inst->opened = true;
    }
    std::vector<int> cyclic;
    e.order = e.ComputeOrder(cyclic);
    e.started = true;
    e.sample_rate = sample_rate;
    e.block_size = block_size;
    e.clock = e.now = e.block_start = 0;

    // Buffers first (an input wired to an output shares its memory), then the members that point at them.
    for (auto& inst : e.instances) {
        for (PinState& pin : inst->pins) {
            if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && pin.upstream.empty()) {
                pin.own_buffer.assign(static_cast<size_t>(block_size));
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

    for (auto& inst : e.instances) {
        if (inst->audio == nullptr) {
            continue;
        }
        e.CallAudio(*inst, PluginCall::SetSampleRate, MD_SET_SAMPLERATE, 0, 0, nullptr, sample_rate);
        e.CallAudio(*inst, PluginCall::SetBlockSize, MD_SET_BLOCKSIZE, 0, block_size, nullptr, 0.0f);
        e.CallAudio(*inst, PluginCall::Open, MD_OPEN, 0, 0, nullptr, 0.0f);
    }
    for (auto& inst : e.instances) {
        if (inst->gui != nullptr) {
            e.CallGui(*inst, GD_INITIALISE, 1, 0, nullptr, 0.0f);
        }
    }
    e.DrainGui();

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
            e.QueueStatus(*inst, static_cast<int>(i), e.clock, pin.initial_streaming ? ST_STREAMING : ST_ONE_OFF,
                          write);
        }
    }
    e.announced = true;
    e.MakePlan();
}

namespace {

// "set_value on instance 0 'RZ_Glide' pin 8 'Reset Level Mode'": the start of an API call's error
// messages, built only when there is an error to report (a patch driver may queue an event per sample).
std::string CallName(const char* what, const Instance& inst, int pin) {
    return std::string(what) + " on " + inst.PinName(pin);
}

// The clock at which an API call takes effect: now by default, never in the past.
uint64_t EffectiveClock(const Engine& e, std::optional<uint64_t> clock, const char* what, const Instance& inst,
                        int pin) {
    const uint64_t at = clock.value_or(e.clock);
    if (at < e.clock) {
        throw HostError(CallName(what, inst, pin) + ": clock " + std::to_string(at) + " is before the present clock " +
                        std::to_string(e.clock));
    }
    return at;
}

PinState& UnwiredInput(Engine& e, Instance& inst, int pin, bool audio, const char* what) {
    PinState& p = e.Pin(inst, pin);
    if (p.info->audio_index < 0 || p.info->is_output()) {
        throw HostError(CallName(what, inst, pin) + ": not an audio-side input");
    }
    if (audio ? p.info->datatype != DT_FSAMPLE : !IsValueType(p.info->datatype)) {
        throw HostError(CallName(what, inst, pin) + ": wrong data type (" + DatatypeName(p.info->datatype) + ")");
    }
    if (!p.upstream.empty()) {
        throw HostError(CallName(what, inst, pin) + ": the input is wired");
    }
    return p;
}

// A list pin takes the index of one of its entries.
void CheckListIndex(const Instance& inst, int pin, const PinState& p, double value) {
    if (p.info->datatype != DT_ENUM || !p.info->datatype_extra) {
        return;
    }
    const std::vector<std::string> entries = p.info->list_entries();
    if (value >= 0.0 && value < static_cast<double>(entries.size()) && value == std::floor(value)) {
        return;
    }
    std::string names;
    for (size_t i = 0; i < entries.size(); ++i) {
        names += (i == 0 ? "" : ", ") + std::to_string(i) + " '" + entries[i] + "'";
    }
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    throw HostError(CallName("set_value", inst, pin) + ": " + number + " is not an entry of the list (" + names + ")");
}

}  // namespace

void Patch::set_value(int instance, int pin, double value, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, false, "set_value");
    if (e.value_checks) {
        CheckListIndex(inst, pin, p, value);
    }
    if (!e.started) {
        p.initial_value = value;
        return;
    }
    const uint64_t at = EffectiveClock(e, clock, "set_value", inst, pin);
    PendingWrite write;
    write.kind = PendingWrite::Kind::Value;
    write.value = value;
    e.QueueStatus(inst, pin, at, ST_ONE_OFF, write);
}

namespace {
// set_value through a handle when it is not the plain case: a handle of another patch is refused, the
// rest is set_value's by instance and pin, errors included. Kept out of line, so that the plain case
// needs no stack frame.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
void SetValueChecked(Patch& patch, bool own, const Patch::ValuePin& pin, double value, uint64_t clock) {
    if (!own) {
        throw HostError("set_value on instance " + std::to_string(pin.instance()) + " pin " +
                        std::to_string(pin.pin()) + ": the value pin handle is not one of this patch's");
    }
    patch.set_value(pin.instance(), pin.pin(), value, clock);
}
}  // namespace

Patch::ValuePin Patch::value_pin(int instance, int pin) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    ValuePin handle;
    PinState& p = UnwiredInput(e, inst, pin, false, "value_pin");
    handle.m_pin_state = &p;
    handle.m_audio_index = p.info->audio_index;
    handle.m_patch = m_impl.get();
    handle.m_instance_state = &inst;
    handle.m_instance = instance;
    handle.m_pin = pin;
    return handle;
}

void Patch::set_value(const ValuePin& pin, double value, uint64_t clock) {
    const Engine& e = m_impl->engine;
    const PinState* p = static_cast<const PinState*>(pin.m_pin_state);
    // Running, no list check, a clock not in the past, the input not wired since the handle was made,
    // room in the ring for an event in clock order: the record is written in place, as set_value would
    // queue it. Anything else takes set_value's own way.
    if (pin.m_patch == m_impl.get() && e.started && !e.value_checks && clock >= e.clock && p->upstream.empty()) {
        Instance& inst = *static_cast<Instance*>(pin.m_instance_state);
        if (detail::QueuedEvent* queued = inst.queue.append(clock)) {
            queued->ptr_value = reinterpret_cast<void*>(static_cast<intptr_t>(pin.m_audio_index));
            queued->time_stamp = e.Visible(clock);
            queued->event_type = EV_PIN_STATUS;
            queued->int_value1 = ST_ONE_OFF;
            queued->int_value2 = 0;
            queued->write.kind = PendingWrite::Kind::Value;
            queued->write.pin = pin.m_pin;
            queued->write.value = value;
            return;
        }
    }
    SetValueChecked(*this, pin.m_patch == m_impl.get(), pin, value, clock);
}

void Patch::set_value(const ValuePin& pin, double value) { set_value(pin, value, m_impl->engine.clock); }

void Patch::set_audio(int instance, int pin, float sample_value, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, true, "set_audio");
    AudioSource source;
    source.constant = sample_value;
    if (!e.started) {
        p.sources.Reset(source);
        p.initial_streaming = false;
        return;
    }
    source.from = EffectiveClock(e, clock, "set_audio", inst, pin);
    p.sources.Add(source);
    inst.fills_settled = false;
    p.held_for_good = false;
    e.QueueStatus(inst, pin, source.from, ST_ONE_OFF, {});
}

namespace {

// An unwired audio input streamed from `source` (a per-sample or a per-block signal) from `clock` on.
void StartStream(Engine& e, int instance, int pin, AudioSource source, bool has_signal, std::optional<uint64_t> clock,
                 const char* call) {
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, true, call);
    if (!has_signal) {
        throw HostError(std::string(call) + " on " + inst.PinName(pin) + ": empty signal");
    }
    if (!e.started) {
        p.sources.Reset(source);
        p.initial_streaming = true;
        return;
    }
    source.from = EffectiveClock(e, clock, call, inst, pin);
    const uint64_t at = source.from;
    p.sources.Add(std::move(source));
    inst.fills_settled = false;
    p.held_for_good = false;
    e.QueueStatus(inst, pin, at, ST_STREAMING, {});
}

}  // namespace

void Patch::stream_audio(int instance, int pin, SignalFn signal, std::optional<uint64_t> clock) {
    const bool has_signal = static_cast<bool>(signal);
    AudioSource source;
    source.signal = std::move(signal);
    StartStream(m_impl->engine, instance, pin, std::move(source), has_signal, clock, "stream_audio");
}

void Patch::stream_audio_blocks(int instance, int pin, BlockSignalFn signal, std::optional<uint64_t> clock) {
    const bool has_signal = static_cast<bool>(signal);
    AudioSource source;
    source.block_signal = std::move(signal);
    StartStream(m_impl->engine, instance, pin, std::move(source), has_signal, clock, "stream_audio_blocks");
}

void Patch::send_midi(int instance, int pin, uint32_t message, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = e.Pin(inst, pin);
    if (p.info->datatype != DT_MIDI || p.info->is_output() || p.info->audio_index < 0) {
        throw HostError("send_midi on " + inst.PinName(pin) + ": not a MIDI input");
    }
    if (!e.started) {
        throw HostError("send_midi on " + inst.PinName(pin) + ": the patch has not started");
    }
    const uint64_t at = EffectiveClock(e, clock, "send_midi", inst, pin);
    e.Queue(inst, at, SeEvent(0, EV_MIDI, static_cast<int32_t>(message), p.info->audio_index, nullptr));
}

void Patch::queue_event(int instance, const SeEvent& event) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const uint64_t saved = e.now;
    e.now = e.clock;
    const uint64_t at = e.Widen(event.time_stamp);
    e.now = saved;
    e.Queue(inst, at, event);
}

void Patch::run(uint64_t frames) {
    Engine& e = m_impl->engine;
    if (!e.started) {
        throw HostError("Patch::run before start()");
    }
    while (frames > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, static_cast<uint64_t>(e.block_size)));
        e.ProcessBlock(n);
        frames -= n;
    }
}

uint64_t Patch::clock() const { return m_impl->engine.clock; }

const std::vector<float>& Patch::audio_output(int instance, int pin) const {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const PinState& p = e.Pin(inst, pin);
    if (p.info->datatype != DT_FSAMPLE || !p.info->is_output() || p.info->audio_index < 0) {
        throw HostError("audio_output of " + inst.PinName(pin) + ": not an audio output");
    }
    return p.recorded;
}

float* Patch::buffer(int instance, int pin) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = e.Pin(inst, pin);
    if (p.buffer == nullptr) {
        throw HostError("buffer of " + inst.PinName(pin) +
                        (e.started ? ": not an audio-side DT_FSAMPLE pin" : ": buffers exist from start() on"));
    }
    // The caller may write into it: the next block fills the input again.
    p.held_frames = 0;
    inst.fills_settled = false;
    p.held_for_good = false;
    return p.buffer;
}

double Patch::value(int instance, int pin) const {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const PinState& p = e.Pin(inst, pin);
    if (p.info->audio_index < 0 && p.info->is_gui()) {
        return p.gui.kind == PinValue::Kind::Float ? p.gui.f : p.gui.i;
    }
    if (!IsValueType(p.info->datatype)) {
        throw HostError("value of " + inst.PinName(pin) + ": not a value pin (" + DatatypeName(p.info->datatype) + ")");
    }
    return e.ReadValue(p);
}

std::vector<MidiMessage> Patch::midi_output(int instance, int pin) const {
    Engine& e = m_impl->engine;
    return e.Pin(e.Inst(instance), pin).midi;
}

std::vector<StatusReport> Patch::status_reports(int instance, int pin) const {
    Engine& e = m_impl->engine;
    return e.Pin(e.Inst(instance), pin).statuses;
}

bool Patch::sleeping(int instance) const { return m_impl->engine.Inst(instance).asleep; }

uint64_t Patch::process_calls(int instance) const { return m_impl->engine.Inst(instance).process_calls; }

PinValue Patch::gui_value(int instance, int pin) const {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const PinState& p = e.Pin(inst, pin);
    if (!p.info->is_gui()) {
        throw HostError("gui_value of " + inst.PinName(pin) + ": not a GUI pin");
    }
    return p.gui;
}

void Patch::set_gui_value(int instance, int pin, const PinValue& value) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const PinState& p = e.Pin(inst, pin);
    if (!p.info->is_gui()) {
        throw HostError("set_gui_value of " + inst.PinName(pin) + ": not a GUI pin");
    }
    e.SetGuiNet(Endpoint{instance, pin}, value, true);
    if (!e.started) {
        e.notifications.clear();  // an initial value: GUI objects hear nothing before GD_INITIALISE
        return;
    }
    e.DrainGui();
}

void Patch::set_gui_extra_data(int instance, int pin, const std::u16string& text) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = e.Pin(inst, pin);
    if (!p.info->is_gui()) {
        throw HostError("set_gui_extra_data of " + inst.PinName(pin) + ": not a GUI pin");
    }
    p.extra = text;
}

intptr_t Patch::gui_dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    if (inst.gui == nullptr) {
        throw HostError("gui_dispatch to " + inst.Name() + ": it has no GUI object");
    }
    const intptr_t result = e.CallGui(inst, opcode, index, value, ptr, opt);
    e.DrainGui();
    return result;
}

void Patch::idle() {
    Engine& e = m_impl->engine;
    for (auto& inst : e.instances) {
        if (inst->gui != nullptr && inst->idle_on) {
            // An answer of 0 means the object wants no more idle calls until it asks again.
            if (e.CallGui(*inst, GD_IDLE, 0, 0, nullptr, 0.0f) == 0) {
                inst->idle_on = false;
            }
        }
    }
    e.DrainGui();
}

SEMod_struct_base2* Patch::audio_record(int instance) const { return m_impl->engine.Inst(instance).audio; }

SEGUI_struct_base* Patch::gui_record(int instance) const { return m_impl->engine.Inst(instance).gui; }

intptr_t Patch::dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    if (inst.audio == nullptr) {
        throw HostError("dispatch to " + inst.Name() + ": its audio-side object is closed");
    }
    if (opcode == MD_CLOSE) {
        return e.CloseAudio(inst);
    }
    return e.CallAudio(inst, PluginCall::Dispatch, opcode, index, value, ptr, opt);
}

const std::vector<HostCall>& Patch::calls() const { return m_impl->engine.calls; }

std::vector<HostCall> Patch::calls(int instance) const {
    std::vector<HostCall> result;
    for (const HostCall& call : m_impl->engine.calls) {
        if (call.instance == instance) {
            result.push_back(call);
        }
    }
    return result;
}

void Patch::clear_calls() {
    m_impl->engine.calls.clear();
    m_impl->engine.activity.clear();
}

const std::vector<Activity>& Patch::activity() const { return m_impl->engine.activity; }

std::vector<Activity> Patch::activity(int instance) const {
    std::vector<Activity> result;
    for (const Activity& a : m_impl->engine.activity) {
        if (a.instance == instance) {
            result.push_back(a);
        }
    }
    return result;
}

const std::vector<std::string>& Patch::faults() const { return m_impl->engine.faults; }

}  // namespace sehost

namespace sehost {

void Patch::set_record_calls(bool record) { m_impl->engine.record_calls = record; }

void Patch::set_record_outputs(bool record) { m_impl->engine.record_outputs = record; }

void Patch::reserve_events(int instance, size_t count) { m_impl->engine.Inst(instance).queue.reserve(count); }

std::vector<float> Patch::take_audio_output(int instance, int pin) {
    audio_output(instance, pin);  // checks that it is an audio output
    Engine& e = m_impl->engine;
    std::vector<float> taken;
    taken.swap(e.Pin(e.Inst(instance), pin).recorded);
    return taken;
}

void Patch::take_audio_output(int instance, int pin, std::vector<float>& into) {
    audio_output(instance, pin);  // checks that it is an audio output
    Engine& e = m_impl->engine;
    std::vector<float>& recorded = e.Pin(e.Inst(instance), pin).recorded;
    into.swap(recorded);
    recorded.clear();
}

std::vector<MidiMessage> Patch::take_midi_output(int instance, int pin) {
    Engine& e = m_impl->engine;
    std::vector<MidiMessage> taken;
    taken.swap(e.Pin(e.Inst(instance), pin).midi);
    return taken;
}

std::vector<StatusReport> Patch::take_status_reports(int instance, int pin) {
    Engine& e = m_impl->engine;
    std::vector<StatusReport> taken;
    taken.swap(e.Pin(e.Inst(instance), pin).statuses);
    return taken;
}

void Patch::set_block_hook(std::function<void(uint64_t block_clock, int32_t frames)> hook) {
    m_impl->engine.block_hook = std::move(hook);
}

void Patch::set_midi_sink(std::function<void(int instance, int pin, uint64_t clock, uint32_t message)> sink) {
    m_impl->engine.midi_sink = std::move(sink);
}

void Patch::set_watcher(HostWatcher* watcher) { m_impl->engine.watcher = watcher; }

void Patch::set_honour_sleep(bool honour) { m_impl->engine.honour_sleep = honour; }

void Patch::set_start_clock(uint32_t start) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::set_start_clock after start()");
    }
    e.start_clock = start;
}

void Patch::set_value_checks(bool check) { m_impl->engine.value_checks = check; }

void Patch::set_create_defective(bool create) {
    Engine& e = m_impl->engine;
    if (!e.instances.empty()) {
        throw HostError("Patch::set_create_defective after add()");
    }
    e.create_defective = create;
}

void Patch::set_one_rate_per_file(bool one) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::set_one_rate_per_file after start()");
    }
    e.one_rate_per_file = one;
}

std::vector<GuardBreach> Patch::check_guards(int instance) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    std::vector<GuardBreach> breaches;
    for (size_t i = 0; i < inst.pins.size(); ++i) {
        const detail::GuardedBuffer::Breach breach = inst.pins[i].own_buffer.Check();
        if (breach != detail::GuardedBuffer::Breach::None) {
            breaches.push_back(GuardBreach{static_cast<int>(i), breach == detail::GuardedBuffer::Breach::AfterEnd});
        }
    }
    return breaches;
}

uint64_t Patch::now() const { return m_impl->engine.now; }

uint64_t Patch::run_end() const { return m_impl->engine.run_end; }

void Patch::set_pin_connected(int instance, int pin, bool connected) {
    Engine& e = m_impl->engine;
    e.Pin(e.Inst(instance), pin).connected_override = connected ? 1 : 0;
}

void Patch::announce(int instance, int pin, state_type state, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = e.Pin(inst, pin);
    if (p.info->audio_index < 0 || p.info->is_output()) {
        throw HostError(CallName("announce", inst, pin) + ": not an audio-side input");
    }
    if (!e.started) {
        throw HostError(CallName("announce", inst, pin) + ": the patch has not started");
    }
    e.Queue(inst, EffectiveClock(e, clock, "announce", inst, pin), e.StatusEvent(p, state));
}

void Patch::process_raw(int instance, int32_t buffer_offset, int32_t sample_frames) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    if (inst.audio == nullptr || inst.audio->sub_process_ptr == nullptr) {
        throw HostError("process_raw on " + inst.Name() + ": no processing function");
    }
    e.now = e.clock;
    const uint64_t outer_end = e.run_end;
    e.run_end = e.clock + static_cast<uint64_t>(std::max<int32_t>(sample_frames, 0));
    e.in_process = true;
    ++inst.process_calls;
    {
        detail::CallScope scope(e, inst.id, PluginCall::Processing);
        reinterpret_cast<SEProcessFn>(inst.audio->sub_process_ptr)(inst.audio->object, buffer_offset, sample_frames);
    }
    e.in_process = false;
    e.run_end = outer_end;
}

uint64_t Patch::block_clock() const { return m_impl->engine.block_start; }

uint64_t Patch::fault_count() const { return m_impl->engine.fault_count; }

}  // namespace sehost
