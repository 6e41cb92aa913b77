// The patch: module instances, wires, the block loop and every host callback.
//
// Time: the host keeps a 64-bit sample clock and hands its low 32 bits to the plug-ins. Each block is
// processed instance by instance in wire order (upstream first); within an instance the block is cut at
// the time stamps of its queued events, every event being delivered (clock = its stamp) before the
// sample at its stamp. A status or MIDI message from an output becomes an event at the same clock for
// each input wired to it; since the downstream instance has not yet run the block, the event is still in
// its future.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "internal.h"
#include "sehost/host.h"

namespace sehost {

namespace {

constexpr uint64_t kInstanceSentinel = 0x5345484F53544E53ull;  // marks a live per-object host record
// GUI notifications delivered in one drain before the host gives up on pins that echo each other.
constexpr size_t kMaxNotificationsPerDrain = 100000;

// Every per-object record the host has handed out as host_ptr and not yet taken back. A callback whose
// record carries any other pointer is refused. Patches on different threads share it, hence the lock (a
// spin lock: some toolchains we build with have no std::mutex).
class RegistryLock {
public:
    RegistryLock() {
        while (Flag().test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RegistryLock() { Flag().clear(std::memory_order_release); }

private:
    static std::atomic_flag& Flag() {
        static std::atomic_flag flag = ATOMIC_FLAG_INIT;
        return flag;
    }
};
std::unordered_set<const void*>& Registry() {
    static std::unordered_set<const void*> registry;
    return registry;
}
void Register(const void* host_record) {
    RegistryLock lock;
    Registry().insert(host_record);
}
void Unregister(const void* host_record) {
    RegistryLock lock;
    Registry().erase(host_record);
}
bool IsRegistered(const void* host_record) {
    RegistryLock lock;
    return Registry().count(host_record) != 0;
}

bool IsValueType(int32_t datatype) {
    return datatype == DT_ENUM || datatype == DT_BOOL || datatype == DT_FLOAT || datatype == DT_INT;
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
        case DT_ENUM: return "DT_ENUM";
        case DT_MIDI: return "DT_MIDI";
        case DT_BOOL: return "DT_BOOL";
        case DT_FSAMPLE: return "DT_FSAMPLE";
        case DT_FLOAT: return "DT_FLOAT";
        case DT_INT: return "DT_INT";
        default: return "unknown data type";
    }
}

// A number from a default text; DT_ENUM defaults may also name the entry.
std::optional<double> ParseDefault(const PinInfo& pin) {
    if (!pin.default_value || pin.default_value->empty()) {
        return std::nullopt;
    }
    const std::string& text = *pin.default_value;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) {
        return number;
    }
    if (pin.datatype == DT_ENUM) {
        const std::vector<std::string> entries = pin.list_entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == text) {
                return static_cast<double>(i);
            }
        }
    }
    return std::nullopt;
}

struct Endpoint {
    int instance = -1;
    int pin = -1;  // description index
    bool operator==(const Endpoint& other) const { return instance == other.instance && pin == other.pin; }
};

// A store into a value pin's member that the host makes just before delivering the pin's status event.
struct PendingWrite {
    enum class Kind { None, Value, CopyFrom } kind = Kind::None;
    int pin = -1;         // description index of the pin written, on the event's instance
    double value = 0.0;   // Kind::Value
    Endpoint source;      // Kind::CopyFrom: the upstream output, read at delivery time
};

struct QueuedEvent {
    SeEvent event;
    PendingWrite write;
};

// What an unwired audio input carries from `from` on.
struct AudioSource {
    uint64_t from = 0;
    float constant = 0.0f;
    SignalFn signal;  // streamed when set
};

struct PinState {
    const PinInfo* info = nullptr;
    void* variable = nullptr;            // this object's variable_address for the pin

    std::vector<Endpoint> downstream;    // audio-side wires from this output
    std::vector<Endpoint> upstream;      // audio-side wires into this input (MIDI inputs may merge)
    std::vector<Endpoint> gui_links;     // GUI wires, either direction

    std::vector<float> own_buffer;       // DT_FSAMPLE: block_size floats, unless wired to an output
    float* buffer = nullptr;             // what the pin reads or writes this block
    std::vector<AudioSource> sources;    // unwired audio input, sorted by `from`
    bool initial_streaming = false;
    std::vector<float> recorded;         // audio output, every sample since start

    std::optional<double> initial_value; // value pin: set before start
    double host_value = 0.0;             // value pin without a member: the host's copy

    std::vector<MidiMessage> midi;
    std::vector<StatusReport> statuses;

    PinValue gui;                        // GUI pin: the host's value and text
    std::u16string extra;
};

struct Engine;

struct Instance {
    uint64_t sentinel = kInstanceSentinel;
    Engine* engine = nullptr;
    int id = -1;
    std::shared_ptr<PluginLibrary> library;
    const ModuleInfo* info = nullptr;
    SEMod_struct_base2* audio = nullptr;
    SEGUI_struct_base* gui = nullptr;
    bool creating = false;               // inside makeModule: the record is not known yet

    std::vector<PinState> pins;          // by description index
    std::vector<int> audio_pins;         // audio-side index -> description index

    std::multimap<uint64_t, QueuedEvent> queue;  // by stamp; equal stamps keep their order
    uint64_t position = 0;               // next sample this instance will process
    bool asleep = false;
    bool idle_on = false;
    uint64_t process_calls = 0;
    uint64_t process_changes = 0;

    std::string Name() const { return "instance " + std::to_string(id) + " '" + info->name + "'"; }
    std::string PinName(int pin) const {
        return Name() + " pin " + std::to_string(pin) + " '" + pins[static_cast<size_t>(pin)].info->label + "'";
    }
};

intptr_t SE_CDECL AudioCallback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt);
intptr_t SE_CDECL GuiCallback(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt);

struct Engine {
    std::vector<std::unique_ptr<Instance>> instances;
    bool started = false;
    bool announced = false;  // the initial status events are queued: GUI writes to shared pins become events
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    uint64_t clock = 0;        // next sample to process
    uint64_t now = 0;          // the clock the plug-ins see
    uint64_t block_start = 0;  // clock of element 0 of the buffers
    std::vector<int> order;    // processing order

    std::vector<HostCall> calls;
    std::vector<Activity> activity;
    std::vector<std::string> faults;

    std::deque<Endpoint> notifications;  // GD_PIN_VALUE_CHANGE waiting for the outermost GUI call to end
    int gui_depth = 0;
    std::string text_answer;             // GH_GET_PIN_TEXT: valid until the next call
    std::map<const void*, bool> capture; // per SEWndInfo

    ~Engine() { CloseAll(); }

    // ---- lookup --------------------------------------------------------------------------------------

    Instance& Inst(int id) {
        if (id < 0 || id >= static_cast<int>(instances.size())) {
            throw HostError("no instance " + std::to_string(id) + " in the patch (it has " +
                            std::to_string(instances.size()) + ")");
        }
        return *instances[static_cast<size_t>(id)];
    }
    const Instance& Inst(int id) const { return const_cast<Engine*>(this)->Inst(id); }

    PinState& Pin(Instance& inst, int pin) {
        if (pin < 0 || pin >= static_cast<int>(inst.pins.size())) {
            throw HostError(inst.Name() + " has no pin " + std::to_string(pin) + " (it has " +
                            std::to_string(inst.pins.size()) + ")");
        }
        return inst.pins[static_cast<size_t>(pin)];
    }

    // The description index for an audio-side index from a callback, or -1 (recorded as a fault).
    int AudioPin(Instance& inst, int32_t audio_index, const char* what) {
        if (audio_index < 0 || audio_index >= static_cast<int32_t>(inst.audio_pins.size())) {
            Fault(inst.Name() + ": " + what + " names audio-side pin " + std::to_string(audio_index) + " of " +
                  std::to_string(inst.audio_pins.size()));
            return -1;
        }
        return inst.audio_pins[static_cast<size_t>(audio_index)];
    }

    void Fault(const std::string& text) { faults.push_back(text); }

    // The 64-bit clock whose low 32 bits are `stamp`, nearest to the present clock.
    uint64_t Widen(uint32_t stamp) const {
        const uint64_t span = uint64_t(1) << 32;
        uint64_t candidate = (now & ~(span - 1)) | stamp;
        if (candidate > now && candidate - now > span / 2 && candidate >= span) {
            candidate -= span;
        } else if (candidate < now && now - candidate > span / 2) {
            candidate += span;
        }
        return candidate;
    }

    // ---- values --------------------------------------------------------------------------------------

    double ReadValue(const PinState& pin) const {
        if (pin.variable == nullptr || !IsValueType(pin.info->datatype)) {
            return pin.host_value;
        }
        switch (pin.info->datatype) {
            case DT_ENUM: {
                int16_t v;
                std::memcpy(&v, pin.variable, sizeof v);
                return v;
            }
            case DT_BOOL: {
                unsigned char v;
                std::memcpy(&v, pin.variable, sizeof v);
                return v;
            }
            case DT_FLOAT: {
                float v;
                std::memcpy(&v, pin.variable, sizeof v);
                return v;
            }
            default: {
                int32_t v;
                std::memcpy(&v, pin.variable, sizeof v);
                return v;
            }
        }
    }

    static void WriteValue(PinState& pin, double value) {
        pin.host_value = value;
        if (pin.variable == nullptr) {
            return;
        }
        switch (pin.info->datatype) {
            case DT_ENUM: {
                const int16_t v = static_cast<int16_t>(std::lround(value));
                std::memcpy(pin.variable, &v, sizeof v);
                break;
            }
            case DT_BOOL: {
                const unsigned char v = value != 0.0 ? 1 : 0;
                std::memcpy(pin.variable, &v, sizeof v);
                break;
            }
            case DT_FLOAT: {
                const float v = static_cast<float>(value);
                std::memcpy(pin.variable, &v, sizeof v);
                break;
            }
            case DT_INT: {
                const int32_t v = static_cast<int32_t>(std::lround(value));
                std::memcpy(pin.variable, &v, sizeof v);
                break;
            }
            default:
                break;
        }
    }

    void ApplyWrite(Instance& inst, const PendingWrite& write) {
        switch (write.kind) {
            case PendingWrite::Kind::None:
                break;
            case PendingWrite::Kind::Value:
                WriteValue(inst.pins[static_cast<size_t>(write.pin)], write.value);
                break;
            case PendingWrite::Kind::CopyFrom: {
                const Instance& source = *instances[static_cast<size_t>(write.source.instance)];
                WriteValue(inst.pins[static_cast<size_t>(write.pin)],
                           ReadValue(source.pins[static_cast<size_t>(write.source.pin)]));
                break;
            }
        }
    }

    // ---- events --------------------------------------------------------------------------------------

    void Queue(Instance& inst, uint64_t stamp, SeEvent event, PendingWrite write = {}) {
        event.time_stamp = static_cast<uint32_t>(stamp);
        event.next = nullptr;
        inst.queue.emplace(stamp, QueuedEvent{event, write});
    }

    SeEvent StatusEvent(const PinState& pin, state_type state) const {
        return SeEvent(0, EV_PIN_STATUS, state, 0,
                       reinterpret_cast<void*>(static_cast<intptr_t>(pin.info->audio_index)));
    }

    // A status event for an input pin, with the value store it needs first.
    void QueueStatus(Instance& inst, int pin, uint64_t stamp, state_type state, PendingWrite write) {
        PinState& p = inst.pins[static_cast<size_t>(pin)];
        write.pin = pin;
        Queue(inst, stamp, StatusEvent(p, state), IsValueType(p.info->datatype) ? write : PendingWrite{});
    }

    void Deliver(Instance& inst, uint64_t stamp, QueuedEvent& queued) {
        now = stamp;
        ApplyWrite(inst, queued.write);
        inst.asleep = false;
        SeEvent event = queued.event;
        Activity a;
        a.kind = Activity::Kind::Event;
        a.instance = inst.id;
        a.clock = stamp;
        a.event = event;
        activity.push_back(a);
        if (inst.audio->event_handler_ptr == nullptr) {
            Fault(inst.Name() + ": the record has no event entry");
            return;
        }
        reinterpret_cast<SEEventFn>(inst.audio->event_handler_ptr)(inst.audio->object, &event);
    }

    void Process(Instance& inst, uint64_t pos, uint64_t end) {
        now = pos;
        // Read just before the call: HC_PROCESS_CHANGED may have come from any earlier call.
        void* function = inst.audio->sub_process_ptr;
        const int32_t offset = static_cast<int32_t>(pos - block_start);
        const int32_t frames = static_cast<int32_t>(end - pos);
        Activity a;
        a.kind = Activity::Kind::Process;
        a.instance = inst.id;
        a.clock = pos;
        a.buffer_offset = offset;
        a.sample_frames = frames;
        activity.push_back(a);
        ++inst.process_calls;
        if (function == nullptr) {
            Fault(inst.Name() + ": the record has no processing function");
            return;
        }
        reinterpret_cast<SEProcessFn>(function)(inst.audio->object, offset, frames);
    }

    // One block for one instance: deliver what is due, then process up to the next stamp, and again.
    void RunInstance(Instance& inst, uint64_t end) {
        uint64_t pos = block_start;
        inst.position = pos;
        while (pos < end) {
            while (!inst.queue.empty() && inst.queue.begin()->first <= pos) {
                auto node = inst.queue.extract(inst.queue.begin());
                Deliver(inst, node.key(), node.mapped());
            }
            uint64_t next = end;
            if (!inst.queue.empty() && inst.queue.begin()->first < end) {
                next = inst.queue.begin()->first;
            }
            if (!inst.asleep) {
                Process(inst, pos, next);
            }
            pos = next;
            inst.position = pos;
        }
    }

    void FillInput(PinState& pin, uint32_t frames) {
        std::vector<AudioSource>& sources = pin.sources;
        while (sources.size() >= 2 && sources[1].from <= block_start) {
            sources.erase(sources.begin());
        }
        // Run by run: silence before the first source, then each source up to the next one's start. A
        // constant fills its run; a signal is asked for every sample, in order.
        float* const out = pin.buffer;
        size_t s = 0;
        uint32_t k = 0;
        while (k < frames) {
            const uint64_t c = block_start + k;
            while (s + 1 < sources.size() && sources[s + 1].from <= c) {
                ++s;
            }
            const bool started = !sources.empty() && sources[s].from <= c;
            uint64_t change = block_start + frames;
            if (!sources.empty() && !started) {
                change = std::min(change, sources[s].from);
            } else if (s + 1 < sources.size()) {
                change = std::min(change, sources[s + 1].from);
            }
            const uint32_t run_end = static_cast<uint32_t>(change - block_start);
            if (!started) {
                std::fill(out + k, out + run_end, 0.0f);
            } else if (sources[s].signal) {
                for (; k < run_end; ++k) {
                    out[k] = sources[s].signal(block_start + k);
                }
            } else {
                std::fill(out + k, out + run_end, sources[s].constant);
            }
            k = run_end;
        }
    }

    void ProcessBlock(uint32_t frames) {
        block_start = clock;
        now = clock;
        const uint64_t end = clock + frames;
        for (auto& inst : instances) {
            for (PinState& pin : inst->pins) {
                if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && !pin.info->is_output() &&
                    pin.upstream.empty()) {
                    FillInput(pin, frames);
                }
            }
        }
        for (int id : order) {
            Instance& inst = *instances[static_cast<size_t>(id)];
            if (inst.audio != nullptr) {
                RunInstance(inst, end);
            }
        }
        for (auto& inst : instances) {
            for (PinState& pin : inst->pins) {
                if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0 && pin.info->is_output()) {
                    pin.recorded.insert(pin.recorded.end(), pin.buffer, pin.buffer + frames);
                }
            }
        }
        clock = end;
        now = clock;
        block_start = clock;
    }

    // ---- wiring order --------------------------------------------------------------------------------

    // Upstream first, ties in add order. Answers the instances caught in a cycle instead, when there is one.
    std::vector<int> ComputeOrder(std::vector<int>& cyclic) const {
        const size_t n = instances.size();
        std::vector<std::set<int>> next(n);
        std::vector<int> indegree(n, 0);
        for (const auto& inst : instances) {
            for (const PinState& pin : inst->pins) {
                for (const Endpoint& d : pin.downstream) {
                    if (next[static_cast<size_t>(inst->id)].insert(d.instance).second) {
                        ++indegree[static_cast<size_t>(d.instance)];
                    }
                }
            }
        }
        std::set<int> ready;
        for (size_t i = 0; i < n; ++i) {
            if (indegree[i] == 0) {
                ready.insert(static_cast<int>(i));
            }
        }
        std::vector<int> result;
        while (!ready.empty()) {
            const int id = *ready.begin();
            ready.erase(ready.begin());
            result.push_back(id);
            for (int d : next[static_cast<size_t>(id)]) {
                if (--indegree[static_cast<size_t>(d)] == 0) {
                    ready.insert(d);
                }
            }
        }
        cyclic.clear();
        if (result.size() < n) {
            // Left: the cycles and what hangs below them. Peel off instances that feed nothing left.
            std::set<int> left;
            for (size_t i = 0; i < n; ++i) {
                if (indegree[i] > 0) {
                    left.insert(static_cast<int>(i));
                }
            }
            bool peeled = true;
            while (peeled) {
                peeled = false;
                for (auto it = left.begin(); it != left.end();) {
                    bool feeds = false;
                    for (int d : next[static_cast<size_t>(*it)]) {
                        feeds = feeds || left.count(d) != 0;
                    }
                    if (!feeds) {
                        it = left.erase(it);
                        peeled = true;
                    } else {
                        ++it;
                    }
                }
            }
            cyclic.assign(left.begin(), left.end());
        }
        return result;
    }

    // ---- GUI -----------------------------------------------------------------------------------------

    intptr_t CallGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
        ++gui_depth;
        const intptr_t result = inst.gui->dispatcher_ptr(inst.gui, opcode, index, value, ptr, opt);
        --gui_depth;
        if (opcode == GD_CLOSE) {
            inst.gui = nullptr;
        }
        return result;
    }

    // Delivers queued GD_PIN_VALUE_CHANGE notifications, in order, once no call into a plug-in is running.
    void DrainGui() {
        if (gui_depth > 0) {
            return;
        }
        size_t delivered = 0;
        while (!notifications.empty()) {
            const Endpoint target = notifications.front();
            notifications.pop_front();
            Instance& inst = *instances[static_cast<size_t>(target.instance)];
            if (inst.gui == nullptr) {
                continue;
            }
            if (++delivered > kMaxNotificationsPerDrain) {
                notifications.clear();
                throw HostError("GUI pin values never settle: " + inst.PinName(target.pin) +
                                " is still being notified after " + std::to_string(kMaxNotificationsPerDrain) +
                                " notifications");
            }
            CallGui(inst, GD_PIN_VALUE_CHANGE, target.pin, 0, nullptr, 0.0f);
        }
    }

    // The GUI pins joined to (instance, pin) by GUI wires, itself first.
    std::vector<Endpoint> GuiNet(Endpoint origin) const {
        std::vector<Endpoint> net{origin};
        for (size_t i = 0; i < net.size(); ++i) {
            const Instance& inst = *instances[static_cast<size_t>(net[i].instance)];
            for (const Endpoint& link : inst.pins[static_cast<size_t>(net[i].pin)].gui_links) {
                if (std::find(net.begin(), net.end(), link) == net.end()) {
                    net.push_back(link);
                }
            }
        }
        return net;
    }

    static void StoreGui(PinState& pin, const PinValue& value) {
        if (value.kind == PinValue::Kind::Text) {
            pin.gui.text = value.text;
            return;
        }
        const double number = value.kind == PinValue::Kind::Float ? value.f : value.i;
        if (pin.gui.kind == PinValue::Kind::Float) {
            pin.gui.f = static_cast<float>(number);
        } else {
            pin.gui.i = value.kind == PinValue::Kind::Float ? static_cast<int32_t>(std::lround(number)) : value.i;
        }
    }

    // A new value for a GUI pin: every pin of its net takes it and is notified, except the writer's own
    // pin when the plug-in wrote it. An IO_UI_SHARED pin also passes the value to its audio side.
    void SetGuiNet(Endpoint origin, const PinValue& value, bool notify_origin) {
        for (const Endpoint& member : GuiNet(origin)) {
            Instance& inst = *instances[static_cast<size_t>(member.instance)];
            PinState& pin = inst.pins[static_cast<size_t>(member.pin)];
            StoreGui(pin, value);
            if (notify_origin || !(member == origin)) {
                notifications.push_back(member);
            }
            if (announced && value.kind != PinValue::Kind::Text && pin.info->audio_index >= 0 &&
                IsValueType(pin.info->datatype) && inst.audio != nullptr) {
                PendingWrite write;
                write.kind = PendingWrite::Kind::Value;
                write.value = pin.gui.kind == PinValue::Kind::Float ? pin.gui.f : pin.gui.i;
                QueueStatus(inst, member.pin, clock, ST_ONE_OFF, write);
            }
        }
    }

    // ---- callbacks -----------------------------------------------------------------------------------

    intptr_t OnAudioCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
        HostCall call;
        call.instance = inst.id;
        call.gui = false;
        call.opcode = opcode;
        call.index = index;
        call.value = value;
        call.ptr = reinterpret_cast<uintptr_t>(ptr);
        call.opt = opt;
        call.clock = static_cast<uint32_t>(now);
        const size_t slot = calls.size();
        calls.push_back(call);
        const intptr_t result = AnswerAudio(inst, opcode, index, value, ptr);
        calls[slot].result = result;
        return result;
    }

    intptr_t AnswerAudio(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr) {
        switch (opcode) {
            case HC_SET_PIN_STATUS: {
                const int pin = AudioPin(inst, index, "HC_SET_PIN_STATUS");
                if (pin < 0) {
                    return 0;
                }
                PinState& p = inst.pins[static_cast<size_t>(pin)];
                const uint64_t at = Widen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
                if (!p.info->is_output()) {
                    Fault(inst.PinName(pin) + ": HC_SET_PIN_STATUS for an input");
                }
                p.statuses.push_back(StatusReport{static_cast<uint32_t>(at), static_cast<state_type>(value)});
                for (const Endpoint& d : p.downstream) {
                    Instance& target = *instances[static_cast<size_t>(d.instance)];
                    if (at < target.position) {
                        Fault(inst.PinName(pin) + ": status at " + std::to_string(at) + " reaches " +
                              target.Name() + " already at " + std::to_string(target.position));
                    }
                    PendingWrite write;
                    write.kind = PendingWrite::Kind::CopyFrom;
                    write.source = Endpoint{inst.id, pin};
                    QueueStatus(target, d.pin, at, static_cast<state_type>(value), write);
                }
                return 0;
            }
            case HC_IS_PIN_CONNECTED: {
                const int pin = AudioPin(inst, index, "HC_IS_PIN_CONNECTED");
                if (pin < 0) {
                    return 0;
                }
                const PinState& p = inst.pins[static_cast<size_t>(pin)];
                return (!p.downstream.empty() || !p.upstream.empty() || !p.gui_links.empty()) ? 1 : 0;
            }
            case HC_GET_SAMPLE_CLOCK:
                return static_cast<intptr_t>(static_cast<uint32_t>(now));
            case HC_SEND_MIDI: {
                const int pin = AudioPin(inst, index, "HC_SEND_MIDI");
                if (pin < 0) {
                    return 0;
                }
                PinState& p = inst.pins[static_cast<size_t>(pin)];
                const uint64_t at = Widen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
                if (p.info->datatype != DT_MIDI || !p.info->is_output()) {
                    Fault(inst.PinName(pin) + ": HC_SEND_MIDI on a pin that is not a MIDI output");
                }
                p.midi.push_back(MidiMessage{static_cast<uint32_t>(at), static_cast<uint32_t>(value)});
                for (const Endpoint& d : p.downstream) {
                    Instance& target = *instances[static_cast<size_t>(d.instance)];
                    if (at < target.position) {
                        Fault(inst.PinName(pin) + ": MIDI at " + std::to_string(at) + " reaches " + target.Name() +
                              " already at " + std::to_string(target.position));
                    }
                    const int32_t target_index = target.pins[static_cast<size_t>(d.pin)].info->audio_index;
                    Queue(target, at, SeEvent(0, EV_MIDI, value, target_index, nullptr));
                }
                return 0;
            }
            case HC_GET_PIN_BUFFER: {
                const int pin = AudioPin(inst, index, "HC_GET_PIN_BUFFER");
                if (pin < 0) {
                    return 0;
                }
                const PinState& p = inst.pins[static_cast<size_t>(pin)];
                if (p.buffer == nullptr) {
                    Fault(inst.PinName(pin) + ": HC_GET_PIN_BUFFER for a pin without a sample buffer");
                    return 0;
                }
                return reinterpret_cast<intptr_t>(p.buffer);
            }
            case HC_GET_BUFFER_START:
                // A late event (stamped before this block, recorded as a fault) reads element 0 rather
                // than memory before the buffer.
                return static_cast<intptr_t>(static_cast<uint32_t>(std::min(block_start, now)));
            case HC_SLEEP:
                inst.asleep = true;
                return 0;
            case HC_GET_PIN_COUNT:
                return static_cast<intptr_t>(inst.audio_pins.size());
            case HC_QUEUE_EVENT: {
                if (ptr == nullptr) {
                    Fault(inst.Name() + ": HC_QUEUE_EVENT without an event");
                    return 0;
                }
                SeEvent event;
                std::memcpy(&event, ptr, sizeof event);
                const uint64_t at = Widen(event.time_stamp);
                if (at < now) {
                    Fault(inst.Name() + ": event queued for " + std::to_string(at) + ", before the present clock " +
                          std::to_string(now));
                }
                Queue(inst, at, event);
                return 0;
            }
            case HC_PROCESS_CHANGED:
                ++inst.process_changes;
                return 0;
            default:
                return 0;  // unknown opcodes: recorded, answered 0
        }
    }

    intptr_t OnGuiCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
        HostCall call;
        call.instance = inst.id;
        call.gui = true;
        call.opcode = opcode;
        call.index = index;
        call.value = value;
        call.ptr = reinterpret_cast<uintptr_t>(ptr);
        call.opt = opt;
        call.clock = static_cast<uint32_t>(now);
        const size_t slot = calls.size();
        calls.push_back(call);
        const intptr_t result = AnswerGui(inst, opcode, index, value, ptr, opt);
        calls[slot].result = result;
        return result;
    }

    // The GUI pin named by a GUI callback, or null (recorded as a fault).
    PinState* GuiPin(Instance& inst, int32_t index, const char* what) {
        if (index < 0 || index >= static_cast<int32_t>(inst.pins.size())) {
            Fault(inst.Name() + ": " + what + " names pin " + std::to_string(index) + " of " +
                  std::to_string(inst.pins.size()));
            return nullptr;
        }
        PinState& pin = inst.pins[static_cast<size_t>(index)];
        if (!pin.info->is_gui()) {
            Fault(inst.PinName(index) + ": " + what + " for a pin without IO_UI_COMMUNICATION");
        }
        return &pin;
    }

    intptr_t AnswerGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
        switch (opcode) {
            case GH_GET_PIN_VALUE: {
                PinState* pin = GuiPin(inst, index, "GH_GET_PIN_VALUE");
                if (pin == nullptr || ptr == nullptr) {
                    return 0;
                }
                if (pin->gui.kind == PinValue::Kind::Float) {
                    std::memcpy(ptr, &pin->gui.f, 4);
                } else {
                    std::memcpy(ptr, &pin->gui.i, 4);
                }
                return 0;
            }
            case GH_SET_PIN_VALUE: {
                PinState* pin = GuiPin(inst, index, "GH_SET_PIN_VALUE");
                if (pin == nullptr) {
                    return 0;
                }
                const PinValue v = pin->gui.kind == PinValue::Kind::Float ? PinValue::Float(opt) : PinValue::Int(value);
                SetGuiNet(Endpoint{inst.id, index}, v, false);
                return 0;
            }
            case GH_GET_PIN_TEXT: {
                PinState* pin = GuiPin(inst, index, "GH_GET_PIN_TEXT");
                text_answer = pin ? pin->gui.text : std::string();
                return reinterpret_cast<intptr_t>(text_answer.c_str());
            }
            case GH_SET_PIN_TEXT: {
                PinState* pin = GuiPin(inst, index, "GH_SET_PIN_TEXT");
                if (pin == nullptr) {
                    return 0;
                }
                PinValue v;
                v.kind = PinValue::Kind::Text;
                v.text = ptr ? std::string(static_cast<const char*>(ptr)) : std::string();
                SetGuiNet(Endpoint{inst.id, index}, v, false);
                return 0;
            }
            case GH_GET_PIN_EXTRA_DATA: {
                PinState* pin = GuiPin(inst, index, "GH_GET_PIN_EXTRA_DATA");
                if (pin == nullptr) {
                    return 0;
                }
                if (ptr == nullptr) {
                    return static_cast<intptr_t>(pin->extra.size() + 1);
                }
                if (value <= 0) {
                    return 0;
                }
                const size_t chars = std::min(pin->extra.size(), static_cast<size_t>(value) - 1);
                auto* out = static_cast<char16_t*>(ptr);
                std::copy(pin->extra.begin(), pin->extra.begin() + static_cast<std::ptrdiff_t>(chars), out);
                out[chars] = u'\0';
                return 0;
            }
            case GH_SET_CAPTURE:
                capture[ptr] = true;
                return 0;
            case GH_RELEASE_CAPTURE:
                capture[ptr] = false;
                return 0;
            case GH_GET_CAPTURE: {
                const auto it = capture.find(ptr);
                return (it != capture.end() && it->second) ? 1 : 0;
            }
            case GH_SET_IDLE:
                inst.idle_on = index != 0;
                return 0;
            case GH_CREATE_PIN:
                return 0;  // recorded only
            default:
                return 0;
        }
    }

    // ---- life ----------------------------------------------------------------------------------------

    void CloseAll() {
        ++gui_depth;  // no notifications are delivered while objects go away
        for (auto& inst : instances) {
            if (inst->gui != nullptr) {
                CallGui(*inst, GD_CLOSE, 0, 0, nullptr, 0.0f);
            }
            if (inst->audio != nullptr) {
                SEMod_struct_base2* record = inst->audio;
                record->dispatcher_ptr(record, MD_CLOSE, 0, 0, nullptr, 0.0f);
                inst->audio = nullptr;
            }
            Unregister(inst.get());
        }
        --gui_depth;
        notifications.clear();
    }
};

Instance* CheckedInstance(void* host_ptr, const char* side) {
    auto* inst = static_cast<Instance*>(host_ptr);
    if (host_ptr == nullptr || !IsRegistered(host_ptr) || inst->sentinel != kInstanceSentinel) {
        char text[160];
        std::snprintf(text, sizeof text, "%s host callback with host_ptr %p, which is not a record this host handed out",
                      side, host_ptr);
        detail::ContractBreach(text);
    }
    return inst;
}

intptr_t SE_CDECL AudioCallback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    if (effect == nullptr) {
        detail::ContractBreach("audio host callback with a null record");
    }
    if (effect->magic != SE_AUDIO_MAGIC) {
        char text[120];
        std::snprintf(text, sizeof text, "audio host callback (opcode %d) with a record whose magic is 0x%08X",
                      static_cast<int>(opcode), static_cast<unsigned>(effect->magic));
        detail::ContractBreach(text);
    }
    Instance* inst = CheckedInstance(effect->host_ptr, "audio");
    if (!inst->creating && inst->audio != effect) {
        detail::ContractBreach(inst->Name() + ": audio host callback (opcode " + std::to_string(opcode) +
                               ") with a record other than the one makeModule answered");
    }
    return inst->engine->OnAudioCall(*inst, opcode, index, value, ptr, opt);
}

intptr_t SE_CDECL GuiCallback(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt) {
    if (effect == nullptr) {
        detail::ContractBreach("GUI host callback with a null record");
    }
    if (effect->magic != SE_GUI_MAGIC) {
        char text[120];
        std::snprintf(text, sizeof text, "GUI host callback (opcode %d) with a record whose magic is 0x%08X",
                      static_cast<int>(opcode), static_cast<unsigned>(effect->magic));
        detail::ContractBreach(text);
    }
    Instance* inst = CheckedInstance(effect->host_ptr, "GUI");
    if (!inst->creating && inst->gui != effect) {
        detail::ContractBreach(inst->Name() + ": GUI host callback (opcode " + std::to_string(opcode) +
                               ") with a record other than the one makeModule answered");
    }
    return inst->engine->OnGuiCall(*inst, opcode, index, value, ptr, opt);
}

}  // namespace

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
    Register(raw);

    // A failed creation leaves no instance behind (an object with a broken record is abandoned, not closed).
    auto abandon = [&](const std::string& why) {
        const std::string name = raw->Name();
        Unregister(raw);
        e.instances.pop_back();
        throw HostError(name + ": " + why);
    };
    raw->creating = true;
    void* record = library->make_module()(module_index, SE_KIND_AUDIO, AudioCallback, raw);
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
        if (raw->audio->dispatcher_ptr(raw->audio, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0, &properties,
                                       0.0f) != 0) {
            raw->pins[i].variable = properties.variable_address;
        }
    }

    if (with_gui && info.has_gui) {
        raw->creating = true;
        void* gui = library->make_module()(module_index, SE_KIND_GUI, reinterpret_cast<SEHostCallback>(GuiCallback),
                                           raw);
        raw->creating = false;
        auto* gui_record = static_cast<SEGUI_struct_base*>(gui);
        if (gui_record == nullptr || gui_record->magic != SE_GUI_MAGIC || gui_record->host_ptr != raw ||
            gui_record->dispatcher_ptr == nullptr) {
            raw->audio->dispatcher_ptr(raw->audio, MD_CLOSE, 0, 0, nullptr, 0.0f);
            raw->audio = nullptr;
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
        a.downstream.push_back(in);
        b.upstream.push_back(out);
        std::vector<int> cyclic;
        e.ComputeOrder(cyclic);
        if (!cyclic.empty()) {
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
                pin.own_buffer.assign(static_cast<size_t>(block_size), 0.0f);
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
                    source.constant = static_cast<float>(*volts / 10.0);
                }
                pin.sources.push_back(source);
            }
            if (pin.variable != nullptr) {
                float* address = pin.buffer;
                std::memcpy(pin.variable, &address, sizeof address);
            }
        }
    }

    for (auto& inst : e.instances) {
        SEMod_struct_base2* record = inst->audio;
        if (record == nullptr) {
            continue;
        }
        record->dispatcher_ptr(record, MD_SET_SAMPLERATE, 0, 0, nullptr, sample_rate);
        record->dispatcher_ptr(record, MD_SET_BLOCKSIZE, 0, block_size, nullptr, 0.0f);
        record->dispatcher_ptr(record, MD_OPEN, 0, 0, nullptr, 0.0f);
    }
    for (auto& inst : e.instances) {
        if (inst->gui != nullptr) {
            e.CallGui(*inst, GD_INITIALISE, 1, 0, nullptr, 0.0f);
        }
    }
    e.DrainGui();

    for (auto& inst : e.instances) {
        for (size_t i = 0; i < inst->pins.size(); ++i) {
            PinState& pin = inst->pins[i];
            if (pin.info->audio_index < 0 || pin.info->is_output()) {
                continue;
            }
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
            e.QueueStatus(*inst, static_cast<int>(i), e.clock, pin.initial_streaming ? ST_STREAMING : ST_ONE_OFF, write);
        }
    }
    e.announced = true;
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
        throw HostError(CallName(what, inst, pin) + ": clock " + std::to_string(at) +
                        " is before the present clock " + std::to_string(e.clock));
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

void AddSource(std::vector<AudioSource>& sources, AudioSource source) {
    auto it = std::upper_bound(sources.begin(), sources.end(), source.from,
                               [](uint64_t from, const AudioSource& s) { return from < s.from; });
    sources.insert(it, std::move(source));
}

}  // namespace

void Patch::set_value(int instance, int pin, double value, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, false, "set_value");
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

void Patch::set_audio(int instance, int pin, float sample_value, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, true, "set_audio");
    AudioSource source;
    source.constant = sample_value;
    if (!e.started) {
        p.sources.assign(1, source);
        p.initial_streaming = false;
        return;
    }
    source.from = EffectiveClock(e, clock, "set_audio", inst, pin);
    AddSource(p.sources, source);
    e.QueueStatus(inst, pin, source.from, ST_ONE_OFF, {});
}

void Patch::stream_audio(int instance, int pin, SignalFn signal, std::optional<uint64_t> clock) {
    Engine& e = m_impl->engine;
    Instance& inst = e.Inst(instance);
    PinState& p = UnwiredInput(e, inst, pin, true, "stream_audio");
    if (!signal) {
        throw HostError("stream_audio on " + inst.PinName(pin) + ": empty signal");
    }
    AudioSource source;
    source.signal = std::move(signal);
    if (!e.started) {
        p.sources.assign(1, source);
        p.initial_streaming = true;
        return;
    }
    source.from = EffectiveClock(e, clock, "stream_audio", inst, pin);
    const uint64_t at = source.from;
    AddSource(p.sources, std::move(source));
    e.QueueStatus(inst, pin, at, ST_STREAMING, {});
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
    SEMod_struct_base2* record = inst.audio;
    const intptr_t result = record->dispatcher_ptr(record, opcode, index, value, ptr, opt);
    if (opcode == MD_CLOSE) {
        inst.audio = nullptr;  // the object and its record are gone
    }
    return result;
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
