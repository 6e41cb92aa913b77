// The reference host: loads plug-in files, builds patches of module instances, drives them
// sample-accurately and answers every host callback. It meets a plug-in only through the binary
// contract (se_sdk2/abi), exactly as a real host would.
//
// Threat model: this library trusts nothing a plug-in returns, but it runs the plug-in in its own
// process. Untrusted plug-ins belong in a separate, confined process: plughost runs them in a kernel
// sandbox (namespaces, Landlock, a seccomp allow-list; host/plughost/child/) whose promise is no file,
// process, signal or network effect outside the run, nothing outliving it, the parent untouched. Not
// promised: a plug-in can lie about its own validation verdict, and a .sem bridged into an LV2 host runs
// unconfined in that host's process.
#pragma once

#include <atomic>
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
    Dispatch,             // "dispatch": any other audio-side opcode (PatchChecks::dispatch)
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

// Time spent inside calls into plug-ins, for a watchdog in another process that must not count the host's
// own work (reading inputs, writing files) as the plug-in's: in nanoseconds of CLOCK_MONOTONIC, the total
// of the calls that have returned and the start of the outermost call under way (0 when none). The host
// updates it around each outermost call on any thread; a process sharing the page reads it without
// locking. Null turns it off. Process-wide.
struct CallClock {
    std::atomic<uint64_t> returned_ns{0};
    std::atomic<uint64_t> began_ns{0};
    std::atomic<uint32_t> depth{0};  // outermost calls under way, over all threads
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the call clock is shared between processes");
void set_call_clock(CallClock* clock);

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
    // The file is checked before anything of it is mapped (on ELF systems: an ELF shared library of this
    // host's word size and processor, every segment and section inside the file; a Windows plug-in or a
    // text file is named as such) and loaded from a private copy, so that replacing, truncating or
    // rebuilding the file on disk never reaches a loaded plug-in. Loading a file again while a load of it
    // lives shares that load (its handle) when the file still holds the same bytes, and makes a new load beside it when
    // they changed (a rebuild): objects already made keep running the code they were made from.
    static std::shared_ptr<PluginLibrary> Load(const std::string& path);
    // Always a new load of the file as it is now, with plug-in-wide state of its own, even when its
    // bytes have not changed; later calls of Load compare with this one. For a session whose author
    // rebuilds the plug-in while it runs.
    static std::shared_ptr<PluginLibrary> Reload(const std::string& path);
    ~PluginLibrary();

    const std::string& path() const { return m_path; }
    // Enumerated at load: getModuleProperties 0, 1, ... until false; pins read through a temporary
    // audio-side object.
    const std::vector<ModuleInfo>& modules() const { return m_modules; }
    const ModuleInfo& module(int index) const;

    // The raw exports, for tests that drive the contract directly.
    SEGetModulePropertiesFn get_module_properties() const { return m_get_module_properties; }
    SEMakeModuleFn make_module() const { return m_make_module; }
    // The platform loader's handle: loading one unchanged file twice answers the same handle (and the
    // same plug-in-wide state); Reload answers a handle of its own.
    const void* native_handle() const { return m_handle; }

private:
    PluginLibrary() = default;
    static std::shared_ptr<PluginLibrary> Open(const std::string& path, bool fresh);
    std::string m_path;
    void* m_handle = nullptr;
    std::shared_ptr<void> m_image;  // the load, shared by the objects of one file's unchanged bytes
    SEGetModulePropertiesFn m_get_module_properties = nullptr;
    SEMakeModuleFn m_make_module = nullptr;
    std::vector<ModuleInfo> m_modules;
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

// A signal for an unwired audio input: sample value (1.0 = 10 V) as a function of the sample clock.
using SignalFn = std::function<float(uint64_t clock)>;
// A signal written a run of samples at a time: `frames` sample values from `clock` on into `out`. Runs
// come in clock order, one per block unless the input's sources change within it.
using BlockSignalFn = std::function<void(uint64_t clock, float* out, int32_t frames)>;

class PatchChecks;  // sehost/patch_checks.h

// A patch: module instances from loaded libraries, wires between their pins, inputs driven by the
// caller, outputs recorded. Instances are processed in wire order (upstream first) block by block; each
// block is split at event time stamps, events are delivered with the clock at their stamp before the
// sample at that clock, and status changes and MIDI from outputs reach wired inputs as events at the
// same clock (a repeat of the same status from the same output at the same clock, while the one before
// still waits as the input's latest event, joins it rather than queueing another). Pins are addressed by
// description index.
//
// Life: build (add, connect, initial values), start() once, then run() and the calls around it, until the
// patch is destroyed. A call made in the wrong phase is a HostError that says so.
//
// Threads: a patch is driven by one thread at a time. Every call, readers included, comes from the thread
// that drives it and never while run() is under way on another thread; a patch may pass from one thread
// to another between calls when the caller orders the hand-over (a queue, a join). The hooks (block hook,
// MIDI sink, a watcher) are called on the thread in run(). Patches on different threads are independent:
// the little they share (the sample rate of a loaded file, the records handed out) the core keeps behind
// its own lock. What a call may cost on a live thread is said where it allocates or calls a plug-in's
// panel side.
//
// Costs: wires share buffers (an input reads its upstream output's buffer); an unwired input holding a
// constant is written when its value changes, so a module must not write into its inputs (with a
// watcher set, PatchChecks::set_watcher, every unwired input is written every block); a sleeping
// instance with nothing due costs a flag test per block; wiring and starting cost in proportion to the
// instances and wires.
class Patch {
public:
    Patch();
    ~Patch();  // closes every object (MD_CLOSE / GD_CLOSE)
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // ---- Build: before start() ---------------------------------------------------------------------------
    // Creates the audio-side object (and the GUI-side object when with_gui and the module has one).
    // Answers the instance id. Only before start(). HostError for a module that ModuleDefect finds fault
    // with.
    int add(std::shared_ptr<PluginLibrary> library, int module_index, bool with_gui = false);
    // The module of an instance, and the description index of its first pin with this label (HostError if
    // none). Any time.
    const ModuleInfo& info(int instance) const;
    int pin(int instance, const std::string& label) const;
    // Wires an output to an input: audio to audio, value to value (same data type), MIDI to MIDI, GUI
    // pin to GUI pin. HostError (naming both ends) for incompatible pins. Only before start().
    void connect(int from_instance, int from_pin, int to_instance, int to_pin);

    // ---- Start: once ------------------------------------------------------------------------------------
    // HostError, before anything is opened, when objects of one of the patch's plug-in files are open at
    // another sample rate in this process (their plug-in-wide state follows one rate).
    // Sends MD_SET_SAMPLERATE, MD_SET_BLOCKSIZE and MD_OPEN to every object in add order, GD_INITIALISE(1)
    // to GUI objects, then queues at clock 0 a status event (ST_ONE_OFF, or ST_STREAMING for a streamed
    // input) for every unwired input pin, in pin order, after storing each value pin's value (default
    // text unless set before start). Allocates every buffer: not for a live thread.
    void start(float sample_rate = 44100.0f, int32_t block_size = 1024);

    // ---- Values in: before start() they set the initial state, after it they take effect at `clock` ----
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
    // A MIDI message into a MIDI input at `clock` (>= now; default now). After start() only.
    void send_midi(int instance, int pin, uint32_t message, std::optional<uint64_t> clock = {});

    // ---- Run: after start() -------------------------------------------------------------------------------
    // Processes whole blocks (and a last partial block) until `frames` more samples are done.
    void run(uint64_t frames);
    uint64_t clock() const;  // sample clock of the next sample to process

    // ---- Values out: any time after start(), between runs or from a hook ------------------------------
    // Audio output samples since start() or the last take, per output pin (every audio output is
    // recorded unless set_record_outputs(false)).
    const std::vector<float>& audio_output(int instance, int pin) const;
    // The buffer a pin reads or writes in the current block (block_size floats): the block hook reads the
    // block's outputs here without recording them. A caller may write into an input's buffer; the next
    // block fills it again.
    float* buffer(int instance, int pin);
    // The value the module holds in the member bound to a value pin (an output such as "Filter Function").
    double value(int instance, int pin) const;
    std::vector<MidiMessage> midi_output(int instance, int pin) const;
    std::vector<StatusReport> status_reports(int instance, int pin) const;
    // True while the instance is asleep (it asked with HC_SLEEP and nothing has woken it).
    bool sleeping(int instance) const;
    // Contract breaches that the host noticed and survived (a callback naming a pin that does not exist,
    // a status for an input, an event stamped before the present clock ...), one text each (the first
    // kMaxFaultTexts; PatchChecks::fault_count counts them all). A patch that keeps running with a module
    // that faults every block keeps no more than these.
    const std::vector<std::string>& faults() const;
    static constexpr size_t kMaxFaultTexts = 1000;

    // ---- Panel side: any time (before start() a write sets the initial value) -------------------------
    // On the thread that drives the patch like every call, not on a panel's own thread: a panel elsewhere
    // hands its writes over (plughost play queues them to the audio thread, which makes them between runs).
    // The host's value of a GUI pin; setting one (as a panel would) notifies the owner and the GUI pins
    // wired to it with GD_PIN_VALUE_CHANGE, calls into their GUI objects before it returns. Before start()
    // it sets the initial value of the pin and its wired pins without notifying. A GUI pin with
    // IO_UI_SHARED also passes each new value to its audio side (member store, then ST_ONE_OFF at the
    // present clock).
    PinValue gui_value(int instance, int pin) const;
    void set_gui_value(int instance, int pin, const PinValue& value);
    // The text a GUI object reads with GH_GET_PIN_EXTRA_DATA.
    void set_gui_extra_data(int instance, int pin, const std::u16string& text);
    // GD_IDLE to every GUI object that switched idle calls on.
    void idle();

    // ---- Recording and live use: settings, any time between runs ------------------------------------
    // Recording of audio output samples, MIDI output messages and status reports; on by default. Off,
    // run() allocates nothing once the first block has run (as long as the patch's event load stays
    // within what it has met).
    void set_record_outputs(bool record);
    // Room for `count` events waiting for the instance at once, made now (it allocates): a live host that
    // queues at most that many per run (value changes, MIDI) then runs without allocating from the first
    // block.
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
    // It runs between blocks, in the caller's floating-point state; it may read the patch and queue values
    // but not call run().
    void set_block_hook(std::function<void(uint64_t block_clock, int32_t frames)> hook);
    // Called for each MIDI message as it leaves an output (whether or not outputs are recorded), in the
    // middle of a block: it may only read the patch.
    void set_midi_sink(std::function<void(int instance, int pin, uint64_t clock, uint32_t message)> sink);
    // True: set_value refuses a list (DT_ENUM) value that is not the index of one of its entries, with a
    // HostError naming the entries (for values from a user, such as a patch file). False (the default):
    // any number passes, for trying a module with hostile values; a number beyond the member's type is
    // stored saturated. Off by default because modules may read more values than their list names (a
    // list of one blank entry over three modes) and their tests pass values outside it on purpose.
    void set_value_checks(bool check);

    // ---- Checking --------------------------------------------------------------------------------------
    // What only a host that examines plug-ins needs (sehost/patch_checks.h): a watcher, policies, raw
    // calls, logs. The same object for the patch's whole life.
    PatchChecks& checks();
    const PatchChecks& checks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sehost
