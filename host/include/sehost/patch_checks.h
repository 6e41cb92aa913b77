// What a host that examines plug-ins needs beyond running a patch: hooks into every call and callback,
// the host's side of the contract bent on purpose (sleep ignored, a moved clock origin, answers and
// events chosen by the caller), raw calls into the objects, and logs of everything the host did. A
// PatchChecks belongs to one Patch and is reached through Patch::checks(). Running a patch needs nothing
// here (a host that wants to see each call, as the LV2 bridge marks the samples a module computed, sets
// a watcher), and nothing here costs a running patch anything until it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace sehost {

namespace detail {
struct Engine;
}

// One call that a module object made to the host, as recorded.
struct HostCall {
    int instance = -1;  // Patch instance id
    bool gui = false;   // true: GUI host callback (GH_*), false: audio host callback (HC_*)
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    uintptr_t ptr = 0;  // pointer argument as a number (a sample clock for HC_SET_PIN_STATUS/HC_SEND_MIDI)
    float opt = 0.0f;
    uint32_t clock = 0;  // the host's sample clock when the call arrived
    intptr_t result = 0;
};

// One thing the host did to an audio-side object while running: a processing call or an event delivery.
struct Activity {
    enum class Kind { Process, Event };
    Kind kind = Kind::Process;
    int instance = -1;
    uint64_t clock = 0;         // first sample of the run, or the event's time stamp
    int32_t buffer_offset = 0;  // Process: index of the run's first sample within the block buffers
    int32_t sample_frames = 0;  // Process: samples in the run
    SeEvent event{};            // Event: the record as it was handed to the event entry
};

// A callback from a plug-in object, as a HostWatcher sees it (before the host answers it).
struct CallbackInfo {
    int instance = -1;
    bool gui = false;              // GUI host callback (GH_*) rather than audio (HC_*)
    const void* record = nullptr;  // the record the object passed: SEMod_struct_base2* or SEGUI_struct_base*
    int32_t opcode = 0;
    int32_t index = 0;
    // The pin the callback names, by description index (HC_* calls name audio-side indexes), or -1 when
    // it names none or one the instance does not have.
    int pin = -1;
    int32_t value = 0;
    void* ptr = nullptr;
    float opt = 0.0f;
    uint64_t now = 0;         // the host's clock when the call arrived
    uint64_t run_end = 0;     // end of the processing run under way, or of the block during a delivery
    bool in_process = false;  // made from inside a processing call
    // HC_SET_PIN_STATUS, HC_SEND_MIDI and HC_QUEUE_EVENT (with an event): the host clock that the call's
    // 32-bit stamp stands for, the one nearest to `now`. 0 for other calls.
    uint64_t stamp = 0;
};

// A write into a guard zone of a buffer the host owns, found by PatchChecks::check_guards.
struct GuardBreach {
    int pin = -1;            // description index
    bool after_end = false;  // past the end of the buffer (else before its start)
};

// Hooks for a host that examines plug-ins rather than just running them (the validator's probe host). A
// patch calls them on the thread that drives it, in the middle of its own work: a hook may read the patch
// (Patch::value, Patch::buffer, PatchChecks::now ...) but not drive it. Every default does what the
// reference host does.
class HostWatcher {
public:
    virtual ~HostWatcher() = default;

    // Run-split policy: a processing run of `instance` would cover [from, to) (to = the next event's stamp
    // or the block's end). Answer where this call ends instead, any clock in (from, to]; the loop goes on
    // from there. Answers outside that range are clamped into it.
    virtual uint64_t cut_run(int instance, uint64_t from, uint64_t to) {
        (void)instance;
        (void)from;
        return to;
    }
    // Around every call into a plug-in object made by the patch (makeModule, dispatcher opcodes,
    // processing, event delivery, GUI dispatch): scope an allocation watch or a timer here.
    virtual void before_call(int instance, PluginCall call) {
        (void)instance;
        (void)call;
    }
    virtual void after_call(int instance, PluginCall call) {
        (void)instance;
        (void)call;
    }
    // Every callback, once the host has found the instance and checked its own record's sentinels, and
    // again with the answer: a watcher checks the record's other fields here, or pauses an allocation
    // watch for the host's own work in between.
    virtual void on_callback(const CallbackInfo& call) { (void)call; }
    virtual void after_callback(const CallbackInfo& call, intptr_t result) {
        (void)call;
        (void)result;
    }
    // An event about to be delivered, after the value store it carries: `pin` by description index, -1
    // when the event names no pin of the instance. Patch::value and Patch::buffer read the pin's state.
    virtual void on_deliver(int instance, uint64_t clock, const SeEvent& event, int pin) {
        (void)instance;
        (void)clock;
        (void)event;
        (void)pin;
    }
    // The order in which start() announces an instance's unwired inputs (description indexes, pin order
    // by default); a watcher may permute it.
    virtual void order_announcements(int instance, std::vector<int>& pins) {
        (void)instance;
        (void)pins;
    }
    // A contract breach during a call made by this patch (a callback with a foreign or overwritten
    // record ...). Answer true to survive it: the callback is answered 0 and the run goes on. False hands
    // it to the process-wide ContractBreachHandler.
    virtual bool on_breach(const std::string& what) {
        (void)what;
        return false;
    }
};

// The checking side of one Patch (Patch::checks()). It lives and dies with its patch and cannot be
// copied. Its calls follow the patch's thread rule: they come from the thread that drives the patch,
// never while run() is under way on another thread. The settings (set_*) may be changed between runs
// unless their comment says "before start()" or "before the first add()"; the readers now(), run_end()
// and block_clock() are meant for a watcher's hooks, in the middle of a call into a plug-in.
class PatchChecks {
public:
    PatchChecks(const PatchChecks&) = delete;
    PatchChecks& operator=(const PatchChecks&) = delete;

    // ---- Policies: the host bent on purpose -------------------------------------------------------------
    // The watcher (not owned; null for none) sees every call, callback and delivery of this patch. With
    // one set, the block loop takes its slower path (every call scoped for the watcher, every unwired
    // input written every block, sleeping instances still cut at each run).
    void set_watcher(HostWatcher* watcher);
    // False: an instance that asked to sleep (HC_SLEEP) is still called every run. True by default.
    void set_honour_sleep(bool honour);
    // Before start(): the plug-ins' sample clock at the host's clock 0 (they see the low 32 bits of
    // clock + start), for trying the wrap of the 32-bit clock. Recorded clocks stay the host's.
    void set_start_clock(uint32_t start);
    // True (the default): start() refuses to open objects of a plug-in file at a second sample rate while
    // others of that file are open in this process (plug-in-wide state follows one rate). False, before
    // start(): no such check, for trying what a plug-in does with mixed rates.
    void set_one_rate_per_file(bool one);
    // True, before the first add(): add() also creates modules that ModuleDefect finds fault with, so that
    // their objects can be examined (records, pin descriptions, dispatcher); start() still refuses to run
    // them. False by default.
    void set_create_defective(bool create);
    // The answer to HC_IS_PIN_CONNECTED for a pin, instead of whether it is wired. Any time.
    void set_pin_connected(int instance, int pin, bool connected);

    // ---- Events and calls the caller chooses ------------------------------------------------------------
    // After start(): a status event for an unwired audio-side input at `clock` (>= Patch::clock(); default
    // now) without a value change (ST_ONE_OFF, ST_STREAMING ...).
    void announce(int instance, int pin, state_type state, std::optional<uint64_t> clock = {});
    // A raw event queued for an instance, at the host clock nearest to Patch::clock() that its 32-bit
    // time stamp stands for. Nothing is checked: an event stamped in the past is delivered first in the
    // next run, with its own stamp.
    void queue_event(int instance, const SeEvent& event);
    // After start(), between runs: one processing call with any offset and length, outside the block loop
    // (the clock stays where it is) and not logged; the clock the plug-in sees is Patch::clock(). HostError
    // when the instance has no processing function.
    void process_raw(int instance, int32_t buffer_offset, int32_t sample_frames);
    // Any audio-side dispatcher opcode to the instance's object, answered as the object answers it;
    // MD_CLOSE closes the object (its record is gone after it). HostError once it is closed.
    intptr_t dispatch(int instance, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // A GUI dispatcher opcode to the instance's GUI object, answered as it answers; the GUI notifications
    // it causes are delivered before this returns. HostError when it has none.
    intptr_t gui_dispatch(int instance, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                          float opt = 0.0f);
    // The records makeModule answered, or null once closed (or for a module made without a GUI object).
    SEMod_struct_base2* audio_record(int instance) const;
    SEGUI_struct_base* gui_record(int instance) const;

    // ---- Where the host is -----------------------------------------------------------------------------
    // The clock of element 0 of the buffers of the block under way (or of the next one between runs).
    uint64_t block_clock() const;
    // During a call into a plug-in: the clock the plug-ins are told (the first sample of a processing
    // call, the stamp of the event being delivered) and the end of the processing run under way (of the
    // block during a delivery).
    uint64_t now() const;
    uint64_t run_end() const;
    // The sample buffers the host owns carry guard zones of canary values on both sides. The instance's
    // pins whose guard zones were written since the last look (after the end when both); the canaries are
    // put back, so that one write is reported once. Cheap enough to ask after every call.
    std::vector<GuardBreach> check_guards(int instance);
    // Processing calls made to the instance so far (process_raw's included).
    uint64_t process_calls(int instance) const;
    // Faults noticed, including those beyond the first Patch::kMaxFaultTexts kept as texts.
    uint64_t fault_count() const;

    // ---- Logs ----------------------------------------------------------------------------------------
    // Recording of every host call (calls()) and of every processing call and event delivery of the block
    // loop (activity()). Off by default: the logs grow with the run.
    void set_record_calls(bool record);
    // Every host call made by every object, in order; clear_calls() forgets them.
    const std::vector<HostCall>& calls() const;
    std::vector<HostCall> calls(int instance) const;
    void clear_calls();
    // Processing calls and event deliveries, in the order they happened; clear_calls() forgets them too.
    const std::vector<Activity>& activity() const;
    std::vector<Activity> activity(int instance) const;

private:
    friend class Patch;
    explicit PatchChecks(detail::Engine& engine) : m_engine(engine) {}
    detail::Engine& m_engine;
};

}  // namespace sehost
