// The validator's host: the host core (a sehost::Patch) driving the instances of one module the way a
// demanding host may (any sample rate and block size, runs cut at every event and at random points,
// events on the first and last sample of a block, sleep honoured or ignored, hostile pin values, mixed
// sample rates), with a watcher on every call and callback that checks what the plug-in does in return:
// the record's fields on every callback, stamps within the present call, writes past its buffers, and
// the allocations it makes in processing and event delivery. What it records is the trace the checks
// read.
//
// Clocks: the host counts samples from 0 ("sample index"); the plug-in sees start_clock + index,
// truncated to 32 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sehost/patch_checks.h"
#include "sevalidate/input_signal.h"
#include <se_sdk2/abi/all.h>

namespace sevalidate {

struct HostConfig {
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    bool honour_sleep = true;    // false: keep calling a module that asked to sleep
    uint32_t start_clock = 0;    // the plug-in's clock at sample index 0
    uint64_t split_seed = 0;     // nonzero: cut runs at random points besides the event stamps
    bool with_gui = false;       // create the GUI-side object when the module has one
    uint64_t announce_seed = 0;  // nonzero: announce the inputs at open in a shuffled order
    // Nonzero: every processing call and event delivery is timed, and one that takes longer than this
    // (seconds, the time spent in host callbacks not counted) is kept as a slow call.
    double call_limit = 0.0;
};

constexpr size_t kMaxTracedEvents = 1 << 16;

// The length of a report, not a memory bound: a validation report lists at most this many contract
// faults of one probe host (the host core's and the checks' own together), and as many allocations, then
// counts the rest. A broken module repeats one fault every block; the first few say what it is. The host
// core keeps more texts (sehost::Patch::kMaxFaultTexts) for the callers of a patch that keeps running.
constexpr size_t kReportedFaults = 50;

struct StatusRecord {
    uint64_t at;  // sample index from which the status holds
    state_type state;
};

struct MidiRecord {
    uint64_t at;
    uint32_t message;
};

struct GuiWrite {
    int pin;
    bool is_float;
    int32_t int_value;
    float float_value;
};

// An event as the host delivered it, for the context of a finding: the pin by description index (-1 when
// the event names no pin of the module) and, where the pin has one, the value it held at that moment.
struct EventRecord {
    uint64_t at;
    int32_t type;       // EV_*
    int32_t int_value;  // the new state, or the packed MIDI message
    int pin;
    double value;
    bool has_value;
};

// A processing call or event delivery that took longer than HostConfig::call_limit. A call that was
// only preempted (little of the time on the CPU, and no wait of its own) is not kept: the machine was
// busy, the module was not slow.
struct SlowCall {
    int instance;
    sehost::PluginCall call;  // Processing or Event
    uint64_t at;              // sample index at the call's start
    uint64_t frames;          // samples the call covered (processing)
    int32_t event_type;       // EV_* (event delivery)
    double seconds;           // wall-clock time inside the module
    double cpu_seconds;       // time on the CPU inside the module
    bool waited;              // the module gave up the CPU of its own accord (a sleep, a lock, I/O)
};

// Everything one instance did that the checks read.
struct Trace {
    std::vector<std::vector<float>> audio;          // per description index: every sample of an audio output
    std::vector<std::vector<StatusRecord>> status;  // per description index: reports on an output
    std::vector<std::vector<MidiRecord>> midi;      // per description index: messages from a MIDI output
    std::vector<GuiWrite> gui_writes;
    std::vector<EventRecord> events;  // the first kMaxTracedEvents delivered
    uint64_t sleep_requests = 0;
    uint64_t process_calls = 0;
};

class ProbeHost {
public:
    ProbeHost(std::shared_ptr<sehost::PluginLibrary> library, int module_index, const HostConfig& config);
    ~ProbeHost();  // closes what is still open
    ProbeHost(const ProbeHost&) = delete;
    ProbeHost& operator=(const ProbeHost&) = delete;

    const sehost::ModuleInfo& module() const { return *m_module; }
    const HostConfig& config() const { return m_config; }

    // makeModule (kind 1, and kind 2 with config.with_gui); answers the instance number, or -1 when the
    // host could not make one (noted as a fault).
    int AddInstance();
    // Sample rate, block size and open for every instance, GD_INITIALISE(1) for the GUI objects, then a
    // status event at index 0 for every audio-side input (after its value is stored).
    void Open();
    // Closes one instance now (MD_CLOSE, GD_CLOSE).
    void Close(int instance);

    // Inputs, by description index; `at` is a sample index not before the present one. Before Open they
    // set the initial state instead.
    void SetValue(int instance, int pin, double value, uint64_t at);
    void SetAudio(int instance, int pin, const Signal& signal, uint64_t at);
    void Announce(int instance, int pin, state_type state, uint64_t at);  // status event, value unchanged
    void SendMidi(int instance, int pin, uint32_t message, uint64_t at);
    void QueueRaw(int instance, const SeEvent& event, uint64_t at);

    // GUI side, at once.
    void SetGuiValue(int instance, int pin, int32_t int_value, float float_value);  // stores, then notifies
    intptr_t GuiDispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    bool HasGui(int instance) const;
    bool IdleRequested(int instance) const;

    // Processes whole blocks until `frames` more samples are done (the last block may be short).
    void Run(uint64_t frames);
    // One processing call with any offset and length, outside the block loop and without counting
    // allocations: for tests of what a module does with counts that no block of this host reaches.
    void ProcessRaw(int instance, int32_t buffer_offset, int32_t sample_frames);
    uint64_t now() const;

    // The buffer of an audio pin in the block under way (after Open): what the host filled in for an
    // input, what the module wrote for an output.
    float* Buffer(int instance, int pin) { return m_patch.buffer(instance, pin); }

    int instances() const { return static_cast<int>(m_traces.size()); }
    const Trace& trace(int instance) const;
    SEMod_struct_base2* record(int instance) const;
    intptr_t Dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    // Contract breaches noticed (the host's and the checks' own, the first kReportedFaults), and
    // allocations made inside processing or event calls (as many).
    std::vector<std::string> faults() const;
    uint64_t fault_count() const;
    const std::vector<std::string>& allocations() const { return m_allocations; }
    // With HostConfig::call_limit: the slow calls, the first kReportedFaults.
    const std::vector<SlowCall>& slow_calls() const { return m_slow_calls; }

    // Answers for HC_IS_PIN_CONNECTED (by description index); all false unless set.
    void SetConnected(int instance, int pin, bool connected);

private:
    class Watcher;
    friend class Watcher;

    void Fault(const std::string& text);
    void Allocation(const std::string& text);
    // Faults a write into the guard zones of the instance's buffers made during `call`.
    void CheckGuards(int instance, const char* call);
    void OnCallback(const sehost::CallbackInfo& call);
    void OnAudioCallback(const sehost::CallbackInfo& call);
    void OnGuiCallback(const sehost::CallbackInfo& call);
    void OnDeliver(int instance, uint64_t clock, const SeEvent& event, int pin);
    void RecordBlock(int32_t frames);
    Trace& TraceOf(int instance);
    std::string Name(int instance) const { return "instance " + std::to_string(instance); }
    std::string PinName(int pin) const;

    std::shared_ptr<sehost::PluginLibrary> m_library;
    const sehost::ModuleInfo* m_module;
    int m_module_index;
    HostConfig m_config;
    // Declared before the patch: the patch calls it until its objects are closed.
    std::unique_ptr<Watcher> m_watcher;
    sehost::Patch m_patch;
    sehost::PatchChecks& m_checks = m_patch.checks();
    bool m_open = false;
    bool m_unrunnable = false;    // a module the host cannot drive: nothing runs
    std::vector<Trace> m_traces;  // by instance
    std::vector<bool> m_idle_on;  // by instance: GH_SET_IDLE asked for idle calls
    std::vector<std::string> m_faults;
    uint64_t m_fault_count = 0;
    bool m_guard_breach_said = false;  // the first guard-zone write went to stderr as well
    std::vector<std::string> m_allocations;
    std::vector<SlowCall> m_slow_calls;
};

}  // namespace sevalidate
