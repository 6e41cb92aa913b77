// The state of a patch and the engine that drives it. One internal header shared by the host's units;
// each unit defines one concern of `Engine`:
//   engine.cpp          lookup, clocks, faults, calls into the plug-in, closing
//   record_registry.cpp the records handed out as host_ptr, and the C callbacks that find the instance
//   build.cpp           instances made from their plug-ins, and the wires between their pins
//   start.cpp           start: buffers, opening the objects, the first status of every input
//   value_store.cpp     member stores and reads of value pins
//   block_loop.cpp      the event queue, the one processing call and the one sample-accurate block loop
//   wiring.cpp          processing order and GUI nets
//   callbacks.cpp       the answers to HC_* and GH_* callbacks
//   patch.cpp           the public Patch API on top: argument and state checks, then the engine
//   patch_checks.cpp    the PatchChecks API of a checking host, on the same engine
//
// Time: the host keeps a 64-bit sample clock and hands its low 32 bits to the plug-ins. Each block is
// processed instance by instance in wire order (upstream first); within an instance the block is cut at
// the time stamps of its queued events, every event being delivered (clock = its stamp) before the
// sample at its stamp. A status or MIDI message from an output becomes an event at the same clock for
// each input wired to it; since the downstream instance has not yet run the block, the event is still in
// its future.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_sources.h"
#include "fp_control.h"
#include "guarded_buffer.h"
#include "internal.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace sehost {
namespace detail {

constexpr uint64_t kInstanceSentinel = 0x5345484F53544E53ull;  // marks a live per-object host record
// GUI notifications delivered in one drain before the host gives up on pins that echo each other.
constexpr size_t kMaxNotificationsPerDrain = 100000;

struct Endpoint {
    int instance = -1;
    int pin = -1;  // description index
    bool operator==(const Endpoint& other) const { return instance == other.instance && pin == other.pin; }
};

// A store into a value pin's member that the host makes just before delivering the pin's status event.
struct PendingWrite {
    enum class Kind : uint8_t { None, Value, CopyFrom } kind = Kind::None;
    int pin = -1;        // description index of the pin written, on the event's instance
    double value = 0.0;  // Kind::Value
    Endpoint source;     // Kind::CopyFrom: the upstream output, read at delivery time
};

// An event waiting for its stamp. `order` keeps events of equal stamps in the order they were queued.
// The event is kept without its `next` link (zero in every copy delivered): 64 bytes on 64-bit targets.
struct QueuedEvent {
    uint64_t stamp = 0;
    uint64_t order = 0;
    void* ptr_value = nullptr;
    uint32_t time_stamp = 0;
    int32_t event_type = 0;
    int32_t int_value1 = 0;
    int32_t int_value2 = 0;
    PendingWrite write;

    SeEvent event() const { return SeEvent(time_stamp, event_type, int_value1, int_value2, ptr_value); }
    void set_event(const SeEvent& e) {
        ptr_value = e.ptr_value;
        time_stamp = e.time_stamp;
        event_type = e.event_type;
        int_value1 = e.int_value1;
        int_value2 = e.int_value2;
    }
};

// The events of one instance, earliest stamp first (equal stamps in queue order). Events almost always
// arrive in clock order (a driver queues ahead, a module reports at its present clock): those are
// appended to a ring and taken from its front, a few instructions each. One that arrives earlier than the
// ring's last goes to a heap beside it, and taking compares the two fronts. Once both have grown to the
// patch's load, no allocation.
class EventQueue {
public:
    bool empty() const { return m_count == 0 && m_heap.empty(); }
    // The earliest stamp waiting, or UINT64_MAX when none.
    uint64_t next_stamp() const { return m_next_stamp; }
    void push(uint64_t stamp, const SeEvent& event, const PendingWrite& write) {
        if (QueuedEvent* queued = append(stamp)) {
            queued->set_event(event);
            queued->write = write;
        } else {
            PushSlow(stamp, event, write);
        }
    }
    // The ring's next record, stamped and numbered, for the caller to fill at once (before any other
    // call of the queue): the common case, without a copy or a call. Null when `stamp` is earlier than
    // the ring's last event or the ring is full; push() takes those.
    QueuedEvent* append(uint64_t stamp) {
        if (stamp < m_last_stamp || m_count == m_capacity) {
            return nullptr;
        }
        if (stamp < m_next_stamp) {
            m_next_stamp = stamp;
        }
        m_last_stamp = stamp;
        QueuedEvent* queued = &m_ring[(m_head + m_count) & m_mask];
        ++m_count;
        queued->stamp = stamp;
        queued->order = m_next_order++;
        return queued;
    }
    // The earliest event; the queue must not be empty. Valid until the queue next changes: a delivery
    // copies what it hands to the plug-in and pops before the call.
    QueuedEvent& front() { return m_heap.empty() ? m_ring[m_head] : FrontMerged(); }
    // Removes the earliest event.
    void pop() {
        if (!m_heap.empty()) {
            PopMerged();
            return;
        }
        PopRing();
        m_next_stamp = m_count != 0 ? m_ring[m_head].stamp : UINT64_MAX;
    }
    void reserve(size_t count);
    // The order number of the event pushed last.
    uint64_t last_order() const { return m_next_order - 1; }

private:
    // An event that comes earlier than the ring's last goes to the heap; a full ring grows.
    void PushSlow(uint64_t stamp, const SeEvent& event, const PendingWrite& write);
    // With events in the heap: whether the ring's front comes first.
    bool RingFirst() const;
    QueuedEvent& FrontMerged() { return RingFirst() ? m_ring[m_head] : m_heap.front(); }
    void PopMerged();
    // An emptied ring starts again at its first record, which stays in the cache for the next event.
    void PopRing() {
        --m_count;
        m_head = m_count != 0 ? (m_head + 1) & m_mask : 0;
        m_last_stamp = m_count != 0 ? m_last_stamp : 0;
    }
    void Grow();

    std::vector<QueuedEvent> m_ring;  // m_capacity records, a power of two (or none)
    size_t m_capacity = 0;
    size_t m_mask = 0;
    size_t m_head = 0;
    size_t m_count = 0;
    uint64_t m_last_stamp = 0;        // of the ring's last event; 0 when the ring is empty
    std::vector<QueuedEvent> m_heap;  // events that came out of order
    uint64_t m_next_order = 0;
    uint64_t m_next_stamp = UINT64_MAX;
};

struct PinState {
    const PinInfo* info = nullptr;
    void* variable = nullptr;  // this object's variable_address for the pin

    std::vector<Endpoint> downstream;  // audio-side wires from this output
    std::vector<Endpoint> upstream;    // audio-side wires into this input (MIDI inputs may merge)
    std::vector<Endpoint> gui_links;   // GUI wires, either direction

    GuardedBuffer own_buffer;  // DT_FSAMPLE: block_size floats, unless wired to an output
    float* buffer = nullptr;   // what the pin reads or writes this block
    AudioSources sources;      // unwired audio input
    bool initial_streaming = false;
    std::vector<float> recorded;  // audio output, every sample since start or the last take
    // The constant (as bits) that the buffer holds over [0, held_frames), written by the last fill, and
    // whether it holds for good (no source added since it was found steady).
    uint32_t held_bits = 0;
    uint32_t held_frames = 0;
    bool held_for_good = false;

    std::optional<double> initial_value;  // value pin: set before start
    double host_value = 0.0;              // value pin without a member: the host's copy

    std::vector<MidiMessage> midi;
    std::vector<StatusReport> statuses;

    PinValue gui;  // GUI pin: the host's value and text
    std::u16string extra;
    int connected_override = -1;  // HC_IS_PIN_CONNECTED answer set by the caller, or -1
};

struct Engine;

// The per-object host record: host_ptr of both of the instance's objects points here.
struct Instance {
    uint64_t sentinel = kInstanceSentinel;
    Engine* engine = nullptr;
    int id = -1;
    std::shared_ptr<PluginLibrary> library;
    const ModuleInfo* info = nullptr;
    SEMod_struct_base2* audio = nullptr;
    SEGUI_struct_base* gui = nullptr;
    bool creating = false;  // inside makeModule: the record is not known yet
    bool opened = false;    // bound to the patch's sample rate (MD_OPEN) and not yet closed

    std::vector<PinState> pins;   // by description index
    std::vector<int> audio_pins;  // audio-side index -> description index

    EventQueue queue;
    // The event queued last, while it waits, when it is a status forwarded from a wire: another report of
    // the same status at the same clock through the same wire joins it instead of queueing a second event
    // (a chain in which every module repeats its output's status on each input's change would otherwise
    // deliver events in proportion to the square of its length).
    struct ForwardedStatus {
        bool waiting = false;
        uint64_t order = 0;
        uint64_t stamp = 0;
        int pin = -1;
        int32_t state = 0;
        Endpoint source;
    } last_forwarded;
    uint64_t position = 0;  // next sample this instance will process
    bool asleep = false;
    bool idle_on = false;
    uint64_t process_calls = 0;
    uint64_t process_changes = 0;
    uint32_t fp_reported = 0;  // calls (bit per PluginCall) already reported for changing the FP state

    // The block loop's plan, made by start(): the unwired audio inputs it fills.
    std::vector<PinState*> fills;
    // Every unwired input holds a constant that its buffer already holds over settled_frames samples:
    // nothing to fill for a block that long. Cleared when a source is added.
    bool fills_settled = false;
    uint32_t settled_frames = 0;
    uint64_t tail_sentinel = kInstanceSentinel;

    // Names in messages; a text beyond its bound (a module created for examination only) is left out.
    std::string Name() const { return "instance " + std::to_string(id) + Quoted(info->name); }
    std::string PinName(int pin) const {
        return Name() + " pin " + std::to_string(pin) + Quoted(pins[static_cast<size_t>(pin)].info->label);
    }
    static std::string Quoted(const std::string& text) {
        return text.size() <= kMaxNameBytes ? " '" + text + "'" : std::string();
    }
};

struct Engine {
    std::vector<std::unique_ptr<Instance>> instances;
    bool started = false;
    bool announced = false;  // the initial status events are queued: GUI writes to shared pins become events
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    uint64_t clock = 0;        // next sample to process
    uint64_t now = 0;          // the clock the plug-ins see
    uint64_t block_start = 0;  // clock of element 0 of the buffers
    uint64_t run_end = 0;      // end of the processing run under way, or of the block during an event
    bool in_process = false;   // inside a processing call
    uint32_t start_clock = 0;  // the plug-ins' clock at the host's clock 0
    std::vector<int> order;    // processing order
    // The block loop's plan, made by start(): instances in processing order, instances with unwired audio
    // inputs in add order, and the audio outputs recorded.
    std::vector<Instance*> run_plan;
    std::vector<Instance*> fill_plan;
    std::vector<PinState*> recorded_pins;
    FpControl host_fp = HostFpControl();

    bool record_calls = false;
    bool record_outputs = true;
    bool honour_sleep = true;
    bool value_checks = false;
    bool one_rate_per_file = true;
    bool create_defective = false;
    HostWatcher* watcher = nullptr;
    std::function<void(uint64_t, int32_t)> block_hook;
    std::function<void(int, int, uint64_t, uint32_t)> midi_sink;
    uint64_t fault_count = 0;

    std::vector<HostCall> calls;
    std::vector<Activity> activity;
    std::vector<std::string> faults;

    std::deque<Endpoint> notifications;  // GD_PIN_VALUE_CHANGE waiting for the outermost GUI call to end
    int gui_depth = 0;
    std::string text_answer;              // GH_GET_PIN_TEXT: valid until the next call
    std::map<const void*, bool> capture;  // per SEWndInfo

    ~Engine() { CloseAll(); }

    // ---- engine.cpp: lookup, clocks, calls into the plug-in, life ------------------------------------
    Instance& Inst(int id);
    const Instance& Inst(int id) const { return const_cast<Engine*>(this)->Inst(id); }
    PinState& Pin(Instance& inst, int pin);
    // The description index for an audio-side index from a callback, or -1 (recorded as a fault).
    int AudioPin(Instance& inst, int32_t audio_index, const char* what);
    void Fault(const std::string& text);
    // A call into `instance` left the floating-point control state changed: a fault (once per instance
    // and call), and the host's state is put back.
    void FpChanged(int instance, PluginCall call);
    // The host's clock for a clock the plug-ins see (`stamp`): the one nearest to the present clock.
    uint64_t Widen(uint32_t stamp) const;
    // The clock the plug-ins see for a host clock.
    uint32_t Visible(uint64_t host_clock) const { return static_cast<uint32_t>(host_clock + start_clock); }
    // Calls into an instance's objects; each names itself for crash reports and tells the watcher.
    intptr_t CallAudio(Instance& inst, PluginCall call, int32_t opcode, int32_t index, int32_t value, void* ptr,
                       float opt);
    intptr_t CallGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    intptr_t CloseAudio(Instance& inst);  // MD_CLOSE: the record is gone after it
    void CloseAll();

    // ---- build.cpp -------------------------------------------------------------------------------
    // makeModule for the audio side (and the GUI side when asked and offered), the object's own member
    // addresses and the instance's pin states; answers the new id. A failed creation is a HostError and
    // leaves no instance behind.
    int AddInstance(std::shared_ptr<PluginLibrary> library, int module_index, bool with_gui);
    // A wire from an output to an input (or between two GUI pins); HostError naming both ends when the
    // pins cannot be wired so.
    void Connect(Endpoint out, Endpoint in);

    // ---- start.cpp -------------------------------------------------------------------------------
    // Refuses what cannot run (a defective module, a second sample rate for a loaded file) before it opens
    // anything; then the processing order, the buffers, MD_SET_SAMPLERATE / MD_SET_BLOCKSIZE / MD_OPEN and
    // GD_INITIALISE, the first status event of every unwired input, and the block loop's plan.
    void Start(float rate, int32_t frames_per_block);

    // ---- value_store.cpp -------------------------------------------------------------------------
    double ReadValue(const PinState& pin) const;
    static void WriteValue(PinState& pin, double value);
    void ApplyWrite(Instance& inst, const PendingWrite& write);

    // ---- block_loop.cpp --------------------------------------------------------------------------
    void Queue(Instance& inst, uint64_t stamp, SeEvent event, PendingWrite write = {});
    SeEvent StatusEvent(const PinState& pin, state_type state) const;
    // A status event for an input pin, with the value store it needs first.
    void QueueStatus(Instance& inst, int pin, uint64_t stamp, state_type state, PendingWrite write);
    void Process(Instance& inst, uint64_t pos, uint64_t end);
    // The one call of an instance's processing function, for the block loop (Process, inside its block
    // scope) and for PatchChecks::process_raw (outside it, with any offset and length): the plug-ins told
    // the clock `pos` and the run's end `end`.
    void CallProcess(Instance& inst, uint64_t pos, int32_t offset, int32_t frames, uint64_t end, bool in_block);
    // start(): the plan of the block loop.
    void MakePlan();
    // The unwired inputs of an instance for the block under way.
    void FillInputs(Instance& inst, uint32_t frames);
    // One block for one instance: deliver what is due, then process up to the next stamp, and again.
    void RunInstance(Instance& inst, uint64_t end);
    void ProcessBlock(uint32_t frames);  // RunBlock, then the block hook
    void RunBlock(uint32_t frames);

    // ---- wiring.cpp ------------------------------------------------------------------------------
    // Upstream first, ties in add order. Answers the instances caught in a cycle instead, when there is one.
    std::vector<int> ComputeOrder(std::vector<int>& cyclic) const;
    // Whether `to` can be reached from `from` along audio-side wires. Its marks and stack are kept, so that
    // wiring n instances one by one costs in proportion to what each search visits, with no allocation
    // once they have grown.
    bool Reaches(int from, int to);
    std::vector<uint32_t> reach_marks;
    uint32_t reach_epoch = 0;
    std::vector<int> reach_stack;
    // Delivers queued GD_PIN_VALUE_CHANGE notifications, in order, once no call into a plug-in is running.
    void DrainGui();
    // The GUI pins joined to (instance, pin) by GUI wires, itself first.
    std::vector<Endpoint> GuiNet(Endpoint origin) const;
    static void StoreGui(PinState& pin, const PinValue& value);
    // A new value for a GUI pin: every pin of its net takes it and is notified, except the writer's own
    // pin when the plug-in wrote it. An IO_UI_SHARED pin also passes the value to its audio side.
    void SetGuiNet(Endpoint origin, const PinValue& value, bool notify_origin);

    // ---- callbacks.cpp ---------------------------------------------------------------------------
    intptr_t OnCall(Instance& inst, bool gui, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    intptr_t OnAudioCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    intptr_t AnswerAudio(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr);
    intptr_t OnGuiCall(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // The GUI pin named by a GUI callback, or null (recorded as a fault).
    PinState* GuiPin(Instance& inst, int32_t index, const char* what);
    intptr_t AnswerGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
};

// ---- engine.cpp ------------------------------------------------------------------------------------
// "set_value on instance 0 'RZ_Glide' pin 8 'Reset Level Mode'": the start of an API call's error
// messages, built only when there is an error to report (a patch driver may queue an event per sample).
std::string CallName(const char* what, const Instance& inst, int pin);
// The clock at which an API call takes effect: now by default; a HostError for one in the past.
uint64_t EffectiveClock(const Engine& e, std::optional<uint64_t> clock, const char* what, const Instance& inst,
                        int pin);

// ---- plugin_calls.cpp ------------------------------------------------------------------------------
// A contract breach during a call of `engine`'s patch goes to its watcher, which may survive it (then
// Breach returns and the callback answers 0); otherwise to ContractBreach, which does not return.
void Breach(const std::string& what);

// What this thread is calling: the engine and instance whose call into a plug-in is under way (for
// Breach, and to know a callback's record without the registry), and the call's name.
struct ThreadCalls {
    Engine* engine = nullptr;
    const Instance* instance = nullptr;
    const char* label = nullptr;
};
extern thread_local ThreadCalls t_calls;
// Writes a call's name into the crash-report buffer (nothing when the buffer holds it already).
void NameCall(const char* label);

// Around every call that a patch makes into a plug-in: names it, holds the host's floating-point state
// (a module that leaves it changed is a fault), marks the engine as the one whose call is under way (for
// Breach) and tells the watcher.
class CallScope {
public:
    CallScope(Engine& engine, int instance, PluginCall call);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    LabelScope m_label;
    Engine& m_engine;
    Engine* m_outer_engine;
    const Instance* m_outer_instance;
    int m_instance;
    PluginCall m_call;
};

// ---- library_rates.cpp -----------------------------------------------------------------------------
// One sample rate per loaded plug-in file while any of its objects is open: BindRate counts `objects`
// more at `sample_rate` or throws HostError when objects of that load are open at another rate.
void BindRate(const PluginLibrary& library, float sample_rate, int objects);
void ReleaseRate(const PluginLibrary& library);

// ---- record_registry.cpp ---------------------------------------------------------------------------
// Every per-object record handed out as host_ptr and not yet taken back.
void Register(const Instance* host_record);
void Unregister(const Instance* host_record);
intptr_t SE_CDECL AudioCallback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt);
intptr_t SE_CDECL GuiCallback(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt);

}  // namespace detail
}  // namespace sehost
