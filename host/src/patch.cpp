// The public Patch API: checks every call's arguments and the patch's state, then asks the engine.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {

using detail::AudioSource;
using detail::Endpoint;
using detail::Engine;
using detail::Instance;
using detail::PendingWrite;
using detail::PinState;

// Impl holds the engine and the checking side. `checks` is declared after `engine`, so the engine
// is built first and is already in place when `PatchChecks` is given a reference to it.
struct Patch::Impl {
    Engine engine;
    PatchChecks checks{engine};  // the checking side, on the same engine
};

Patch::Patch() : m_impl(new Impl) {}

Patch::~Patch() = default;

// The checks run in a fixed order: refused after `start()`, then refused without a library, then
// refused when the module has a defect. A module with a defect is still created when the checking
// side has turned on `create_defective`.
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
        // The module's name is quoted only when it fits within `kMaxNameBytes`; a longer name is
        // left out of the message rather than cut.
        throw HostError("plug-in '" + library->path() + "' module " + std::to_string(module_index) +
                        (info.name.size() <= kMaxNameBytes ? " '" + info.name + "'" : std::string()) +
                        " cannot be run: " + defect);
    }
    return e.AddInstance(std::move(library), module_index, with_gui);
}

const ModuleInfo& Patch::info(int instance) const { return *m_impl->engine.Inst(instance).info; }

int Patch::pin(int instance, const std::string& label) const { return info(instance).pin(label).index; }

void Patch::connect(int from_instance, int from_pin, int to_instance, int to_pin) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::connect after start()");
    }
    // Wiring is fixed once the patch runs. Connecting after `start()` is refused before the engine
    // sees the endpoints.
    e.Connect(Endpoint{from_instance, from_pin}, Endpoint{to_instance, to_pin});
}

void Patch::start(float sample_rate, int32_t block_size) {
    Engine& e = m_impl->engine;
    if (e.started) {
        throw HostError("Patch::start called twice");
    }
    // Zero or a negative block size is refused here, because `run` cuts frames into blocks of this
    // size. The sample rate is passed on unchecked.
    if (block_size <= 0) {
        throw HostError("Patch::start with block size " + std::to_string(block_size));
    }
    e.Start(sample_rate, block_size);
}

namespace {

// This is the shared gate for `set_value`, `value_pin`, `set_audio` and the streams. The pin must
// be an audio-side input, it must hold samples when `audio` is set or a value type otherwise, and
// it must not be wired. Each message names the calling method through `what`.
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
    // Only a list pin that has list data is checked. Every other pin takes any value.
    if (p.info->datatype != DT_ENUM || !p.info->datatype_extra) {
        return;
    }
    const std::vector<std::string> entries = p.info->list_entries();
    // A value is accepted only when it is a whole number in [0, entries). With three entries, 0, 1
    // and 2 pass, while 2.5, 3 and -1 are refused. NaN fails every comparison, so it is refused
    // too.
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

// Before `start()`, the value only replaces the pin's initial value and `clock` is ignored. Once
// the patch runs, the value is queued as a one-off status event that carries the write.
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
    // A handle from another patch is refused. Every other case goes through `set_value` by
    // instance and pin, which runs all of its checks again, so an input wired since the handle was
    // made fails there with the same error.
    if (!own) {
        throw HostError("set_value on instance " + std::to_string(pin.instance()) + " pin " +
                        std::to_string(pin.pin()) + ": the value pin handle is not one of this patch's");
    }
    patch.set_value(pin.instance(), pin.pin(), value, clock);
}
}  // namespace

// The handle stores raw pointers to the pin state, the instance state and this patch's `Impl`,
// plus the pin's audio index. This lets the fast `set_value` write without looking anything up
// again.
Patch::ValuePin Patch::value_pin(int instance, int pin) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    ValuePin handle;
    PinState& p = UnwiredInput(e, inst, pin, false, "value_pin");
    handle.m_pin_state = &p;
    handle.m_audio_index = p.info->audio_index;
    // `m_patch` identifies the owning patch; `set_value` compares it with `m_impl` to spot a
    // handle from another patch.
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
            // The pin travels as its audio index, packed into `ptr_value`. `write.pin` below keeps
            // the host's own pin number for the pending write.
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
    // When the ring refuses the event or any condition fails, including a handle from another
    // patch, control drops to the slow path, which raises exactly the error the plain `set_value`
    // would.
    SetValueChecked(*this, pin.m_patch == m_impl.get(), pin, value, clock);
}

// Without a clock the event lands at the engine's current clock, so the "not in the past"
// condition always holds for this overload.
void Patch::set_value(const ValuePin& pin, double value) { set_value(pin, value, m_impl->engine.clock); }

void Patch::set_audio(int instance, int pin, float sample_value, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, true, "set_audio");
    AudioSource source;
    source.constant = sample_value;
    // Before `start()`, the constant replaces every source the input had and marks the input as
    // not streaming.
    if (!e.started) {
        p.sources.Reset(source);
        p.initial_streaming = false;
        return;
    }
    source.from = EffectiveClock(e, clock, "set_audio", inst, pin);
    p.sources.Add(source);
    // Each path that changes what an unwired audio input holds clears these two flags:
    // `set_audio`, the streams and `buffer`.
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
    // The callers test for an empty signal before moving it into `source`, because a moved-from
    // function cannot be tested; that is why `has_signal` is passed separately.
    if (!has_signal) {
        throw HostError(std::string(call) + " on " + inst.PinName(pin) + ": empty signal");
    }
    if (!e.started) {
        p.sources.Reset(source);
        p.initial_streaming = true;
        return;
    }
    source.from = EffectiveClock(e, clock, call, inst, pin);
    // The start clock is copied before `source` is moved into the list, because `source.from`
    // cannot be read after the move.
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

// A MIDI input may be wired: unlike `set_value`, there is no upstream check here. Before `start()`
// there is no initial state for MIDI to hold, so the call is refused. The event carries the
// message and the pin's audio index.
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

// The frames are processed in blocks of at most `block_size`. With a block size of 64, a run of
// 150 frames becomes blocks of 64, 64 and 22, and a run of 0 frames processes nothing.
void Patch::run(uint64_t frames) {
    Engine& e = m_impl->engine;
    if (!e.started) {
        throw HostError("Patch::run before start()");
    }
    while (frames > 0) {
        // `block_size` is a positive `int32_t`, so `n` always fits in `uint32_t`.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, static_cast<uint64_t>(e.block_size)));
        e.ProcessBlock(n);
        frames -= n;
    }
}

uint64_t Patch::clock() const { return m_impl->engine.clock; }

// The reference points into the engine's own recording, so later blocks and the `take_` calls
// change what it shows.
const std::vector<float>& Patch::audio_output(int instance, int pin) const {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    const PinState& p = e.Pin(inst, pin);
    if (p.info->datatype != DT_FSAMPLE || !p.info->is_output() || p.info->audio_index < 0) {
        throw HostError("audio_output of " + inst.PinName(pin) + ": not an audio output");
    }
    return p.recorded;
}

// A pin without a buffer is refused. The message tells a pin that never gets one apart from a call
// made before `start()`, when no buffers exist yet.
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

// A GUI-only pin, one with no audio index, answers its GUI value, whether float or int, as a
// double. Any other pin must be a value pin and is read through the engine.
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
    // The MIDI messages are returned as a copy; `take_midi_output` returns them and leaves the
    // pin's list empty.
    return e.Pin(e.Inst(instance), pin).midi;
}

std::vector<StatusReport> Patch::status_reports(int instance, int pin) const {
    Engine& e = m_impl->engine;
    return e.Pin(e.Inst(instance), pin).statuses;
}

bool Patch::sleeping(int instance) const { return m_impl->engine.Inst(instance).asleep; }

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
    // Before `start()`, the value counts as the initial one, and the notifications it produced are
    // dropped. After `start()`, they are delivered at once.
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

void Patch::idle() {
    Engine& e = m_impl->engine;
    // Only instances with a GUI object that have idle turned on are called. After the loop,
    // whatever the calls produced is delivered once.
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

const std::vector<std::string>& Patch::faults() const { return m_impl->engine.faults; }

void Patch::set_record_outputs(bool record) { m_impl->engine.record_outputs = record; }

void Patch::reserve_events(int instance, size_t count) { m_impl->engine.Inst(instance).queue.reserve(count); }

std::vector<float> Patch::take_audio_output(int instance, int pin) {
    // `audio_output` is called only to throw when the pin is not an audio output; its result is
    // ignored.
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
    // After the swap, the caller's old vector becomes the recording and is cleared. It keeps its
    // capacity, so a caller who passes the same vector each time avoids new allocations.
    into.swap(recorded);
    recorded.clear();
}

// Unlike the audio variant, there is no type check here: any pin's list is swapped out, and an
// empty list is answered for a pin that has none.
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

// Turning checks on adds the list-index check to `set_value`, and it also sends every handle write
// down the slow path.
void Patch::set_value_checks(bool check) { m_impl->engine.value_checks = check; }

PatchChecks& Patch::checks() { return m_impl->checks; }

const PatchChecks& Patch::checks() const { return m_impl->checks; }

}  // namespace sehost
