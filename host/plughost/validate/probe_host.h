// The validator's host: it drives the instances of one module through the binary contract the way a
// demanding host may (any sample rate and block size, runs cut at every event and at random points,
// events on the first and last sample of a block, sleep honoured or ignored, hostile pin values) and
// watches what the plug-in does in return. Unlike the reference host it never allocates while a
// plug-in call is under way, checks a sentinel-guarded record on every callback, and counts the
// allocations that the plug-in makes in processing and event delivery.
//
// Clocks: the host counts samples from 0 ("sample index"); the plug-in sees start_clock + index,
// truncated to 32 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_signal.h"
#include "sehost/host.h"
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
};

constexpr size_t kMaxTracedEvents = 1 << 16;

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
    // plug-in gave no record (noted as a fault).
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
    // One processing call with any offset and length, outside the block loop and without recording
    // anything: for tests of what a module does with counts that no block of this host reaches.
    void ProcessRaw(int instance, int32_t buffer_offset, int32_t sample_frames);
    uint64_t now() const { return m_clock; }

    int instances() const { return static_cast<int>(m_instances.size()); }
    const Trace& trace(int instance) const;
    SEMod_struct_base2* record(int instance) const;
    intptr_t Dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    // Contract breaches noticed (first 50), and allocations made inside processing or event calls.
    const std::vector<std::string>& faults() const { return m_faults; }
    uint64_t fault_count() const { return m_fault_count; }
    const std::vector<std::string>& allocations() const { return m_allocations; }

    // Answers for HC_IS_PIN_CONNECTED (by audio-side index); all false unless set.
    void SetConnected(int instance, int pin, bool connected);

    struct Instance;
    struct Slot;

private:
    friend struct Callbacks;
    void Fault(const std::string& text);
    // Faults a write into the guard zones of the instance's buffers made during `call`.
    void CheckGuards(Instance& inst, const char* call);
    void ProcessBlock(uint32_t frames);
    void RunInstance(Instance& inst, uint64_t block_end);
    void Deliver(Instance& inst, size_t queue_index);
    void CallProcess(Instance& inst, uint64_t from, uint64_t to);
    void Enqueue(Instance& inst, uint64_t at, const SeEvent& event, int write_pin, double write_value, bool has_write);
    void WriteValue(Instance& inst, int pin, double value);
    void AnnounceAll();
    intptr_t OnAudio(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr);
    intptr_t OnGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    Instance& Inst(int instance) const;

    std::shared_ptr<sehost::PluginLibrary> m_library;
    const sehost::ModuleInfo* m_module;
    int m_module_index;
    HostConfig m_config;
    std::vector<std::unique_ptr<Instance>> m_instances;
    bool m_open = false;
    uint64_t m_clock = 0;  // next sample index to process
    uint64_t m_now = 0;    // the sample index the plug-in is told
    uint64_t m_block_start = 0;
    uint64_t m_run_end = 0;  // latest stamp a report may carry in the present call
    bool m_in_process = false;
    Random m_split_random;
    std::vector<std::string> m_faults;
    uint64_t m_fault_count = 0;
    std::vector<std::string> m_allocations;
};

}  // namespace sevalidate
