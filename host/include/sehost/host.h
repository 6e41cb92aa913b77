// The reference host: loads plug-in files, builds patches of module instances, drives them
// sample-accurately and answers every host callback. It meets a plug-in only through the binary
// contract (se_sdk2/abi), exactly as a real host would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <se_sdk2/abi/all.h>

namespace sehost {

// Every failure the host reports: a message that says what and where (file, module, pin).
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pin as the module describes it (MD_GET_PIN_PROPERTIES with a cleared record).
struct PinInfo {
    int index = 0;  // description index, as getPinProperties numbers it
    std::string label;
    int32_t direction = DR_IN;  // values other than DR_OUT count as inputs
    int32_t datatype = DT_FLOAT;
    int32_t flags = 0;
    std::optional<std::string> default_value;
    std::optional<std::string> datatype_extra;
    bool binds_member = false;  // variable_address was non-null
    int audio_index = -1;       // audio-side index, or -1 for a GUI-only pin

    bool is_output() const { return direction == DR_OUT; }
    bool is_gui() const { return (flags & IO_UI_COMMUNICATION) != 0; }
    // Entries of a DT_ENUM list ("Off,Bypass,LPF A" -> {"Off","Bypass","LPF A"}).
    std::vector<std::string> list_entries() const;
};

// One module of a plug-in file.
struct ModuleInfo {
    int index = 0;
    std::string name;
    std::string id;
    std::string about;
    int32_t flags = 0;
    int32_t flags_ex = 0;
    int32_t sdk_version = 0;
    bool has_gui = false;  // makeModule with kind 2 answered a record
    std::vector<PinInfo> pins;

    // First pin with this label; throws HostError naming the module and label when there is none.
    const PinInfo& pin(const std::string& label) const;
};

// ---- Calls into a plug-in ------------------------------------------------------------------------------

// The calls the host makes into a plug-in, named for crash reports and for a HostWatcher.
enum class PluginCall : int32_t {
    GetModuleProperties,  // "getModuleProperties"
    MakeModule,           // "makeModule"
    GetPinProperties,     // "getPinProperties" (MD_GET_PIN_PROPERTIES)
    SetSampleRate,        // "setSampleRate"
    SetBlockSize,         // "setBlockSize"
    Open,                 // "open"
    Processing,           // "processing": the sub-process function
    Event,                // "event": the event entry
    Close,                // "close" (MD_CLOSE)
    Dispatch,             // "dispatch": any other audio-side opcode (Patch::dispatch)
    GuiDispatch,          // "GUI dispatch": any GUI-side opcode, GD_CLOSE included
};
const char* PluginCallName(PluginCall call);

// The floating-point control state of every call into a plug-in (loading and enumeration included). On
// x86: MXCSR 0x1F80 (round to nearest, every exception masked, no flush-to-zero, no denormals-are-zero)
// and the x87 control word 0x027F on 32-bit x86 (every exception masked, 53-bit precision, round to
// nearest: what 32-bit Windows hosts give plug-ins, whose arithmetic runs on the x87 unit there) or
// 0x037F on 64-bit x86 (64-bit precision, the processor's default); on other processors, round to nearest. The host
// sets it before a call when the caller's state differs and puts the caller's back after (the block loop holds it for a
// whole block). A call that leaves it changed is a fault of its patch naming the instance and the call (once per
// instance and call), and the host puts its own state back at once: what one module does to it reaches no other module
// and no caller.

// Before each call into a plug-in (loading and enumeration included) the host copies the call's name
// into `buffer`, NUL-terminated and cut to `size`, and puts back the outer call's name when a nested call
// returns: a page shared with a parent process tells it where a child that crashed was. Null turns it
// off. Process-wide; the copy neither allocates nor locks.
void set_call_label_buffer(char* buffer, size_t size);

// Called when a plug-in breaks the contract beyond recovery (a callback through a record whose magic is
// wrong or whose host pointer is not one this host handed out, an overwritten host record, a record from
// makeModule that cannot be used during enumeration). It must not return; if it does, the host aborts.
// The default prints "sehost: contract breach: <what>" and aborts. Null restores the default.
using ContractBreachHandler = void (*)(const char* what);
void set_contract_breach_handler(ContractBreachHandler handler);

// Why a host cannot drive this module, or "" when it can: a pin whose direction is neither an input nor
// an output (DR_IN, DR_OUT, or kDirectionLinkInput, which the host drives as an input), a pin of a data
// type the host does not know, or a text beyond its bound (kMaxNameBytes for the module's name and id and
// pin labels, kMaxTextBytes for the about text, defaults and lists). Patch::add refuses such a module.
constexpr int32_t kDirectionLinkInput = 3;  // a host-interpreted link, read by its module like an input list
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxTextBytes = 65536;
std::string ModuleDefect(const ModuleInfo& module);

// A loaded plug-in file (dlopen / LoadLibrary). Unloads on destruction; instances made from it must be
// gone by then.
class PluginLibrary {
public:
    // Throws HostError naming the path when the file is missing, not a loadable library, or lacks an export.
    static std::shared_ptr<PluginLibrary> Load(const std::string& path);
    ~PluginLibrary();

    const std::string& path() const { return m_path; }
    // Enumerated at load: getModuleProperties 0, 1, ... until false; pins read through a temporary
    // audio-side object.
    const std::vector<ModuleInfo>& modules() const { return m_modules; }
    const ModuleInfo& module(int index) const;

    // The raw exports, for tests that drive the contract directly.
    SEGetModulePropertiesFn get_module_properties() const { return m_get_module_properties; }
    SEMakeModuleFn make_module() const { return m_make_module; }
    // The platform loader's handle: loading one file twice answers the same handle (and the same
    // plug-in-wide state).
    const void* native_handle() const { return m_handle; }

private:
    PluginLibrary() = default;
    std::string m_path;
    void* m_handle = nullptr;
    SEGetModulePropertiesFn m_get_module_properties = nullptr;
    SEMakeModuleFn m_make_module = nullptr;
    std::vector<ModuleInfo> m_modules;
};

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

// A MIDI message that left an output pin.
struct MidiMessage {
    uint32_t clock;
    uint32_t message;  // packed short message
};

// A status that an output pin reported (HC_SET_PIN_STATUS).
struct StatusReport {
    uint32_t clock;
    state_type state;
};

// A pin value as the host holds it for value pins and GUI pins.
struct PinValue {
    enum class Kind { Int, Float, Text } kind = Kind::Int;
    int32_t i = 0;
    float f = 0.0f;
    std::string text;
    static PinValue Int(int32_t v) {
        PinValue p;
        p.kind = Kind::Int;
        p.i = v;
        return p;
    }
    static PinValue Float(float v) {
        PinValue p;
        p.kind = Kind::Float;
        p.f = v;
        return p;
    }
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

// A write into a guard zone of a buffer the host owns, found by Patch::check_guards.
struct GuardBreach {
    int pin = -1;            // description index
    bool after_end = false;  // past the end of the buffer (else before its start)
};

// Hooks for a host that examines plug-ins rather than just running them (the validator's probe host). A
// patch calls them on the thread that drives it; every default does what the reference host does.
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

// A signal for an unwired audio input: sample value (1.0 = 10 V) as a function of the sample clock.
using SignalFn = std::function<float(uint64_t clock)>;
// A signal written a run of samples at a time: `frames` sample values from `clock` on into `out`. Runs
// come in clock order, one per block unless the input's sources change within it.
using BlockSignalFn = std::function<void(uint64_t clock, float* out, int32_t frames)>;

// A patch: module instances from loaded libraries, wires between their pins, inputs driven by the
// caller, outputs recorded. Instances are processed in wire order (upstream first) block by block; each
// block is split at event time stamps, events are delivered with the clock at their stamp before the
// sample at that clock, and status changes and MIDI from outputs reach wired inputs as events at the
// same clock (a repeat of the same status from the same output at the same clock, while the one before
// still waits as the input's latest event, joins it rather than queueing another). Pins are addressed by
// description index.
//
// Costs: wires share buffers (an input reads its upstream output's buffer); an unwired input holding a
// constant is written when its value changes, so a module must not write into its inputs (with a
// watcher set, every unwired input is written every block); a sleeping instance with nothing due costs
// a flag test per block; wiring and starting cost in proportion to the instances and wires.
class Patch {
public:
    Patch();
    ~Patch();  // closes every object (MD_CLOSE / GD_CLOSE)
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // Creates the audio-side object (and the GUI-side object when with_gui and the module has one).
    // Answers the instance id. Only before start(). HostError for a module that ModuleDefect finds fault
    // with.
    int add(std::shared_ptr<PluginLibrary> library, int module_index, bool with_gui = false);
    const ModuleInfo& info(int instance) const;
    // Description index of the first pin with this label on that instance; HostError if none.
    int pin(int instance, const std::string& label) const;

    // Wires an output to an input: audio to audio, value to value (same data type), MIDI to MIDI, GUI
    // pin to GUI pin. HostError (naming both ends) for incompatible pins. Only before start().
    void connect(int from_instance, int from_pin, int to_instance, int to_pin);

    // HostError, before anything is opened, when objects of one of the patch's plug-in files are open at
    // another sample rate in this process (their plug-in-wide state follows one rate).
    // Sends MD_SET_SAMPLERATE, MD_SET_BLOCKSIZE and MD_OPEN to every object in add order, GD_INITIALISE(1)
    // to GUI objects, then queues at clock 0 a status event (ST_ONE_OFF, or ST_STREAMING for a streamed
    // input) for every unwired input pin, in pin order, after storing each value pin's value (default
    // text unless set before start).
    void start(float sample_rate = 44100.0f, int32_t block_size = 1024);

    // Value pins (DT_ENUM, DT_BOOL, DT_INT, DT_FLOAT): at `clock` (>= now; default now) the value is stored
    // in the module member, then an EV_PIN_STATUS ST_ONE_OFF event is delivered. Before start() it sets
    // the initial value instead. With set_value_checks(true), a list (DT_ENUM) value that is not the index
    // of one of its entries is a HostError naming the entries.
    void set_value(int instance, int pin, double value, std::optional<uint64_t> clock = {});
    // A value pin resolved once, for a driver that sends it many values (a sequencer, a panel, a port):
    // value_pin checks the instance and the pin as set_value does, with the same HostError; set_value
    // through the handle then checks only the clock and queues, without lookups. Valid for the life of
    // the patch that made it, before start() (setting the initial value) and after; a default handle or
    // one of another patch is a HostError. Like every Patch call, on the thread that drives the patch.
    class ValuePin {
    public:
        ValuePin() = default;
        int instance() const { return m_instance; }
        int pin() const { return m_pin; }

    private:
        friend class Patch;
        const void* m_patch = nullptr;
        void* m_instance_state = nullptr;  // the host's records of the instance and of the pin
        void* m_pin_state = nullptr;
        int m_instance = -1;
        int m_pin = -1;
        int32_t m_audio_index = -1;
    };
    ValuePin value_pin(int instance, int pin);
    void set_value(const ValuePin& pin, double value, uint64_t clock);
    void set_value(const ValuePin& pin, double value);  // at the present clock
    // Unwired audio input held at a constant sample value from `clock` on, announced with ST_ONE_OFF.
    void set_audio(int instance, int pin, float sample_value, std::optional<uint64_t> clock = {});
    // Unwired audio input streamed from `clock` on, announced with ST_STREAMING.
    void stream_audio(int instance, int pin, SignalFn signal, std::optional<uint64_t> clock = {});
    // The same, the signal writing a run of samples per call (a buffer, a live input port): one call per
    // block instead of one per sample.
    void stream_audio_blocks(int instance, int pin, BlockSignalFn signal, std::optional<uint64_t> clock = {});
    // A MIDI message into a MIDI input at `clock`.
    void send_midi(int instance, int pin, uint32_t message, std::optional<uint64_t> clock = {});
    // A raw event queued for an instance (for contract tests).
    void queue_event(int instance, const SeEvent& event);

    // Processes whole blocks (and a last partial block) until `frames` more samples are done.
    void run(uint64_t frames);
    uint64_t clock() const;  // sample clock of the next sample to process

    // Audio output samples since start() or the last take, per output pin (every audio output is
    // recorded unless set_record_outputs(false)).
    const std::vector<float>& audio_output(int instance, int pin) const;
    // The buffer a pin reads or writes in the current block (block_size floats).
    float* buffer(int instance, int pin);
    // The value the module holds in the member bound to a value pin (an output such as "Filter Function").
    double value(int instance, int pin) const;
    std::vector<MidiMessage> midi_output(int instance, int pin) const;
    std::vector<StatusReport> status_reports(int instance, int pin) const;
    bool sleeping(int instance) const;
    // Number of processing calls made to the instance so far.
    uint64_t process_calls(int instance) const;

    // GUI side: the host's value of a GUI pin; setting one (as a panel would) notifies the owner and the
    // GUI pins wired to it with GD_PIN_VALUE_CHANGE. Before start() it sets the initial value of the pin
    // and its wired pins without notifying. A GUI pin with IO_UI_SHARED also passes each new value to its
    // audio side (member store, then ST_ONE_OFF at the present clock).
    PinValue gui_value(int instance, int pin) const;
    void set_gui_value(int instance, int pin, const PinValue& value);
    void set_gui_extra_data(int instance, int pin, const std::u16string& text);
    // Sends a GUI dispatcher opcode to the instance's GUI object and answers its result.
    intptr_t gui_dispatch(int instance, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                          float opt = 0.0f);
    // GD_IDLE to every GUI object that switched idle calls on.
    void idle();

    // Raw access for contract tests.
    SEMod_struct_base2* audio_record(int instance) const;
    SEGUI_struct_base* gui_record(int instance) const;
    intptr_t dispatch(int instance, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // Every host call made by every object, in order. clear_calls() forgets them.
    const std::vector<HostCall>& calls() const;
    std::vector<HostCall> calls(int instance) const;
    void clear_calls();

    // Processing calls and event deliveries, in the order they happened; clear_calls() forgets them too.
    const std::vector<Activity>& activity() const;
    std::vector<Activity> activity(int instance) const;
    // Contract breaches that the host noticed and survived (a callback naming a pin that does not exist,
    // a status for an input, an event stamped before the present clock ...), one text each (the first
    // kMaxFaultTexts).
    const std::vector<std::string>& faults() const;

    // ---- Bounded recording and live use ---------------------------------------------------------------
    // Recording of HostCall and Activity logs (calls(), activity()); on by default.
    void set_record_calls(bool record);
    // Recording of audio output samples, MIDI output messages and status reports; on by default. With
    // both off, run() allocates nothing once the first block has run (as long as the patch's event load
    // stays within what it has met).
    void set_record_outputs(bool record);
    // Room for `count` events waiting for the instance at once, made now: a live host that queues at
    // most that many per run (value changes, MIDI) then runs without allocating from the first block.
    void reserve_events(int instance, size_t count);
    // What was recorded since start() or the last take, handed over and forgotten.
    std::vector<float> take_audio_output(int instance, int pin);
    // The same into the caller's vector, whose memory the host keeps for what comes next: a consumer that
    // takes the output as it is made, into the same vector each time, makes recording allocate nothing
    // once the vectors have grown to the amount taken at a time.
    void take_audio_output(int instance, int pin, std::vector<float>& into);
    std::vector<MidiMessage> take_midi_output(int instance, int pin);
    std::vector<StatusReport> take_status_reports(int instance, int pin);
    // Called after every processed block, clock() already past it: the block's outputs are in buffer().
    void set_block_hook(std::function<void(uint64_t block_clock, int32_t frames)> hook);
    // Called for each MIDI message as it leaves an output (whether or not outputs are recorded).
    void set_midi_sink(std::function<void(int instance, int pin, uint64_t clock, uint32_t message)> sink);

    // ---- Hooks for a checking host --------------------------------------------------------------------
    // The watcher (not owned; null for none) sees every call, callback and delivery of this patch.
    void set_watcher(HostWatcher* watcher);
    // False: an instance that asked to sleep (HC_SLEEP) is still called every run. True by default.
    void set_honour_sleep(bool honour);
    // Before start(): the plug-ins' sample clock at the host's clock 0 (they see the low 32 bits of
    // clock + start), for trying the wrap of the 32-bit clock. Recorded clocks stay the host's.
    void set_start_clock(uint32_t start);
    // True: set_value refuses a list (DT_ENUM) value that is not the index of one of its entries, with a
    // HostError naming the entries (for values from a user, such as a patch file). False (the default):
    // any number passes, for trying a module with hostile values; a number beyond the member's type is
    // stored saturated. Off by default because modules may read more values than their list names (a
    // list of one blank entry over three modes) and their tests pass values outside it on purpose.
    void set_value_checks(bool check);
    // The answer to HC_IS_PIN_CONNECTED for a pin, instead of whether it is wired.
    void set_pin_connected(int instance, int pin, bool connected);
    // A status event for an unwired input at `clock` without a value change (ST_ONE_OFF, ST_STREAMING ...).
    void announce(int instance, int pin, state_type state, std::optional<uint64_t> clock = {});
    // One processing call with any offset and length, outside the block loop and not recorded.
    void process_raw(int instance, int32_t buffer_offset, int32_t sample_frames);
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
    // True (the default): start() refuses to open objects of a plug-in file at a second sample rate while
    // others of that file are open in this process (plug-in-wide state follows one rate). False, before
    // start(): no such check, for a checking host that tries what a plug-in does with mixed rates.
    void set_one_rate_per_file(bool one);
    // True, before the first add(): add() also creates modules that ModuleDefect finds fault with, so that
    // a checking host can examine their objects (records, pin descriptions, dispatcher); start() still
    // refuses to run them. False by default.
    void set_create_defective(bool create);
    // Faults noticed, including those beyond the first kMaxFaultTexts kept as texts.
    uint64_t fault_count() const;
    static constexpr size_t kMaxFaultTexts = 1000;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sehost
