/*
 * Implements ProbeHost on top of the host core's sehost::Patch. A Watcher installed on the patch's
 * checks sees every call, callback and event delivery. It cuts runs at random points and times
 * processing and event calls against the configured limit. It counts allocations made inside those
 * calls and checks buffer guard zones after every call. It passes callbacks on to OnAudioCallback
 * or OnGuiCallback, which check the plug-in's record and stamps and append to the instance's
 * Trace. AddInstance creates a trace before the object exists. Open starts the patch, and Run,
 * Announce and SendMidi call it themselves. The block hook appends output samples to the traces
 * after each block. Faults are all counted, but only the first kReportedFaults texts are kept.
 */
#include "sevalidate/probe_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "call_timer.h"
#include "sealloc/allocation_watch.h"
#include "sehost/pin_values.h"

namespace sevalidate {

using sealloc::AllocationWatch;
using sehost::CallbackInfo;
using sehost::PluginCall;

namespace {

// How a finding names the call during which a buffer's guard zone was written.
const char* CallText(PluginCall call) {
    // The four calls that findings mention most get phrases that read as part of a sentence. Any
    // other call falls back to the host core's name.
    switch (call) {
        case PluginCall::Processing:
            return "processing";
        case PluginCall::Event:
            return "an event delivery";
        case PluginCall::Dispatch:
            return "the dispatcher";
        case PluginCall::GuiDispatch:
            return "the GUI dispatcher";
        default:
            return sehost::PluginCallName(call);
    }
}

// Opcodes the host core answers. OnAudioCallback consults this list only in its default branch, so
// a listed opcode without its own case passes silently and any other opcode becomes a fault.
bool KnownAudioOpcode(int32_t opcode) {
    switch (opcode) {
        case HC_SET_PIN_STATUS:
        case HC_IS_PIN_CONNECTED:
        case HC_GET_SAMPLE_CLOCK:
        case HC_SEND_MIDI:
        case HC_GET_PIN_BUFFER:
        case HC_GET_BUFFER_START:
        case HC_SLEEP:
        case HC_GET_PIN_COUNT:
        case HC_QUEUE_EVENT:
        case HC_PROCESS_CHANGED:
            return true;
        default:
            return false;
    }
}

// The GUI counterpart of KnownAudioOpcode, used the same way by OnGuiCallback's default branch.
bool KnownGuiOpcode(int32_t opcode) {
    switch (opcode) {
        case GH_SET_PIN_TEXT:
        case GH_GET_PIN_TEXT:
        case GH_CREATE_PIN:
        case GH_GET_PIN_VALUE:
        case GH_SET_PIN_VALUE:
        case GH_GET_PIN_EXTRA_DATA:
        case GH_SET_CAPTURE:
        case GH_RELEASE_CAPTURE:
        case GH_GET_CAPTURE:
        case GH_SET_IDLE:
            return true;
        default:
            return false;
    }
}

}  // namespace

// What the probe adds to the host core: the run-split and announcement policies of its configuration,
// the allocation watch around processing and event calls (paused while the host answers a callback),
// guard checks after every call, and the record of every callback and delivery.
class ProbeHost::Watcher : public sehost::HostWatcher {
public:
    // The split generator is seeded from split_seed. With a seed of 0, cut_run never draws from
    // it, so unsplit runs consume no random numbers.
    explicit Watcher(ProbeHost& host) : m_host(host), m_split_random(host.m_config.split_seed) {}

    // Counting is off for ProcessRaw, whose calls go beyond anything a block of this host would ask.
    void set_counting(bool counting) { m_counting = counting; }

    uint64_t cut_run(int, uint64_t from, uint64_t to) override {
        // A run is cut only when splitting is on and the run spans at least two samples, and then
        // half the time. The cut lies strictly inside the run. For example, from 100 to 104 gives
        // Below(3) in 0..2, so the cut falls at 101, 102 or 103. It is never at from, so every run
        // moves forward.
        if (m_host.m_config.split_seed != 0 && to - from > 1 && m_split_random.Chance(0.5)) {
            return from + 1 + m_split_random.Below(to - from - 1);
        }
        return to;
    }

    void before_call(int, PluginCall call) override {
        // Only the outermost processing or event call is timed. m_timed stops a call that is
        // nested inside one from restarting the timer. The span of samples is captured so a slow
        // call can say where it happened and how long it was.
        if (m_host.m_config.call_limit > 0.0 && !m_timed &&
            (call == PluginCall::Processing || call == PluginCall::Event)) {
            m_timed = true;
            m_timed_call = call;
            m_timed_from = m_host.m_checks.now();
            m_timed_to = m_host.m_checks.run_end();
            m_timer.Start();
        }
        // Allocation counting is skipped when ProcessRaw has turned it off, for calls other than
        // processing and event delivery, and while a scope is already open for an enclosing call.
        if (!m_counting || (call != PluginCall::Processing && call != PluginCall::Event) || m_scope) {
            return;
        }
        m_call = call;
        m_from = m_host.m_checks.now();
        m_to = m_host.m_checks.run_end();
        // The baseline is read before the scope opens, so the scope's own setup is not counted.
        m_before = AllocationWatch::Count();
        m_scope.emplace();
    }

    void after_call(int instance, PluginCall call) override {
        // Only the call kind that started the timer stops it. A call counts as slow if its wall
        // time exceeds the limit and it either waited or also spent more than the limit on the
        // CPU. For example, with a limit of 0.01 s, a call of 0.05 s wall time and 0.002 s on the
        // CPU that did not wait was preempted and is dropped.
        if (m_timed && call == m_timed_call) {
            m_timed = false;
            const CallTimer::Spent spent = m_timer.Stop();
            if (spent.seconds > m_host.m_config.call_limit &&
                (spent.waited || spent.cpu_seconds > m_host.m_config.call_limit) &&
                m_host.m_slow_calls.size() < kReportedFaults) {
                // The frame count applies only to processing calls. For an event delivery it is 0,
                // and m_event_type, set by on_deliver during the call, names the event instead.
                m_host.m_slow_calls.push_back(SlowCall{instance, call, m_timed_from,
                                                       call == PluginCall::Processing ? m_timed_to - m_timed_from : 0,
                                                       m_event_type, spent.seconds, spent.cpu_seconds, spent.waited});
            }
        }
        if (m_scope && call == m_call) {
            m_scope.reset();
            // The number of allocations made is the difference in the global count across the
            // call. Only the size of the first one is reported.
            const uint64_t made = AllocationWatch::Count() - m_before;
            if (made != 0) {
                const std::string first = " (first of " + std::to_string(AllocationWatch::FirstSize()) + " bytes)";
                if (call == PluginCall::Processing) {
                    m_host.Allocation(std::to_string(made) + " allocation(s) in a processing call at sample " +
                                      std::to_string(m_from) + " for " + std::to_string(m_to - m_from) + " samples" +
                                      first);
                } else {
                    m_host.Allocation(std::to_string(made) + " allocation(s) while delivering an event of type " +
                                      std::to_string(m_event_type) + " at sample " + std::to_string(m_from) + first);
                }
            }
        }
        // Guard zones are checked after every call of any kind, not just the ones that are
        // counted.
        m_host.CheckGuards(instance, CallText(call));
    }

    void on_callback(const CallbackInfo& call) override {
        // The allocation watch and the timer are both paused while the host answers a callback, so
        // the host's own allocations and time are not charged to the module. Past the eight slots
        // no pause is taken, but the depth is still counted so after_callback stays balanced.
        if (m_pause_depth < m_pauses.size()) {
            m_pauses[m_pause_depth].emplace();
        }
        ++m_pause_depth;
        if (m_timed) m_timer.Pause();
        m_host.OnCallback(call);
    }

    void after_callback(const CallbackInfo&, intptr_t) override {
        // Undoes on_callback's pauses, innermost first.
        if (m_timed) m_timer.Resume();
        --m_pause_depth;
        if (m_pause_depth < m_pauses.size()) {
            m_pauses[m_pause_depth].reset();
        }
    }

    void on_deliver(int instance, uint64_t clock, const SeEvent& event, int pin) override {
        // The type is kept for the allocation and slow-call texts of the event call that encloses
        // this delivery.
        m_event_type = event.event_type;
        m_host.OnDeliver(instance, clock, event, pin);
    }

    // The same order for every instance, so that instances fed alike stay alike.
    void order_announcements(int, std::vector<int>& pins) override {
        // A seed of 0 leaves the host core's order unchanged.
        const uint64_t seed = m_host.m_config.announce_seed;
        if (seed == 0) {
            return;
        }
        // A Fisher–Yates shuffle with a fresh generator on every call, so every instance receives
        // the same permutation.
        Random shuffle(seed);
        for (size_t i = pins.size(); i > 1; --i) {
            std::swap(pins[i - 1], pins[shuffle.Below(i)]);
        }
    }

    // A callback through a record the host never handed out, or whose host record was overwritten: a
    // finding, and the run goes on.
    bool on_breach(const std::string& what) override {
        // Building the fault text must not count as an allocation by the module. Returning true
        // lets the run continue.
        AllocationWatch::Pause pause;
        m_host.Fault(what);
        return true;
    }

private:
    ProbeHost& m_host;
    Random m_split_random;
    bool m_counting = true;
    // Engaged while an allocation count is running for the outermost processing or event call.
    std::optional<AllocationWatch::Scope> m_scope;
    PluginCall m_call = PluginCall::Processing;
    // m_before, m_from and m_to hold the count baseline and the sample span of the counted call,
    // used in the allocation texts.
    uint64_t m_before = 0;
    uint64_t m_from = 0;
    uint64_t m_to = 0;
    int32_t m_event_type = 0;
    // The call under the timer (HostConfig::call_limit).
    CallTimer m_timer;
    bool m_timed = false;
    PluginCall m_timed_call = PluginCall::Processing;
    uint64_t m_timed_from = 0;
    uint64_t m_timed_to = 0;
    // Callbacks do not nest in practice; the depth is kept in case a plug-in finds a way.
    std::array<std::optional<AllocationWatch::Pause>, 8> m_pauses;
    size_t m_pause_depth = 0;
};

ProbeHost::ProbeHost(std::shared_ptr<sehost::PluginLibrary> library, int module_index, const HostConfig& config)
    : m_library(std::move(library)),
      m_module(&m_library->module(module_index)),
      m_module_index(module_index),
      m_config(config) {
    // A block size of zero or less is raised to 1, so Run always advances.
    if (m_config.block_size < 1) {
        m_config.block_size = 1;
    }
    // A module the host cannot drive is still made and examined; its inputs are not driven, and Open
    // reports why it does not run.
    m_unrunnable = !sehost::ModuleDefect(*m_module).empty();
    // The watcher must be installed before any instance is made, because the object may call back
    // while it is being made.
    m_watcher = std::make_unique<Watcher>(*this);
    m_checks.set_watcher(m_watcher.get());
    // Output recording in the core is turned off; RecordBlock copies the audio outputs into the
    // traces instead.
    m_patch.set_record_outputs(false);  // the trace keeps what the checks read
    m_checks.set_honour_sleep(m_config.honour_sleep);
    m_checks.set_start_clock(m_config.start_clock);
    // Allowing more than one sample rate per file lets different configurations use different
    // rates in the same process.
    m_checks.set_one_rate_per_file(false);
    m_checks.set_create_defective(true);  // the checks examine what the host could not run
    // After every block, RecordBlock copies that block's output samples into the traces.
    m_patch.set_block_hook([this](uint64_t, int32_t frames) { RecordBlock(frames); });
}

ProbeHost::~ProbeHost() {
    // Every instance is closed, each sending GD_CLOSE and MD_CLOSE where its records exist.
    for (int i = 0; i < instances(); ++i) {
        Close(i);
    }
    // The trace and the fault lists go before the patch does: nothing may reach them from its teardown.
    m_checks.set_watcher(nullptr);
}

void ProbeHost::Fault(const std::string& text) {
    // Every fault is counted, but only the first kReportedFaults texts are kept.
    ++m_fault_count;
    if (m_faults.size() < kReportedFaults) {
        m_faults.push_back(text);
    }
}

void ProbeHost::Allocation(const std::string& text) {
    // Allocations have no separate counter, so texts beyond the cap are simply dropped.
    if (m_allocations.size() < kReportedFaults) {
        m_allocations.push_back(text);
    }
}

std::vector<std::string> ProbeHost::faults() const {
    // The core's faults come first, then the probe's own, and the two together are cut to
    // kReportedFaults.
    std::vector<std::string> all = m_patch.faults();
    all.insert(all.end(), m_faults.begin(), m_faults.end());
    if (all.size() > kReportedFaults) {
        all.resize(kReportedFaults);
    }
    return all;
}

uint64_t ProbeHost::fault_count() const { return m_fault_count + m_checks.fault_count(); }

std::string ProbeHost::PinName(int pin) const {
    // Formats a pin as, for example, "pin 2 'label'", for fault texts.
    return "pin " + std::to_string(pin) + " '" + m_module->pins[static_cast<size_t>(pin)].label + "'";
}

Trace& ProbeHost::TraceOf(int instance) { return m_traces.at(static_cast<size_t>(instance)); }

const Trace& ProbeHost::trace(int instance) const { return m_traces.at(static_cast<size_t>(instance)); }

SEMod_struct_base2* ProbeHost::record(int instance) const { return m_checks.audio_record(instance); }

bool ProbeHost::HasGui(int instance) const { return m_checks.gui_record(instance) != nullptr; }

bool ProbeHost::IdleRequested(int instance) const { return m_idle_on.at(static_cast<size_t>(instance)); }

uint64_t ProbeHost::now() const { return m_patch.clock(); }

// Runs after every call. It turns each guard breach that the core found in the instance's buffers
// into a fault that names the pin, which side of the buffer was written, the call and the sample.
void ProbeHost::CheckGuards(int instance, const char* call) {
    if (instance < 0 || instance >= instances()) {
        return;  // makeModule of an instance the patch has not taken yet
    }
    for (const sehost::GuardBreach& breach : m_checks.check_guards(instance)) {
        const std::string text = Name(instance) + ": " + PinName(breach.pin) + ": a write " +
                                 (breach.after_end ? "past the end" : "before the start") +
                                 " of the pin's buffer (guard zone) in " + call + " at sample " +
                                 std::to_string(m_checks.now());
        Fault(text);
        // Only the first breach in this host's lifetime also goes to stderr. GuardZoneLine and
        // CrashCause look for that line in a child's stderr.
        if (m_guard_breach_said) {
            continue;
        }
        m_guard_breach_said = true;
        // The first is said at once as well: a write that reached past the guard zone may have corrupted the heap,
        // and the process may die of it later (at a free in close) before the faults are reported. The
        // report of such a crash carries the last lines of stderr.
        std::fprintf(stderr, "validate: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

int ProbeHost::AddInstance() {
    // The new instance's number is the count before it is added. The patch is expected to assign
    // the same number.
    const int id = instances();
    // The trace exists first: the object may call back while it is being made.
    Trace trace;
    // The per-pin vectors are sized to the pin count, so callbacks can index them by description
    // index without growing them.
    trace.audio.resize(m_module->pins.size());
    trace.status.resize(m_module->pins.size());
    trace.midi.resize(m_module->pins.size());
    m_traces.push_back(std::move(trace));
    m_idle_on.push_back(false);
    try {
        m_patch.add(m_library, m_module_index, m_config.with_gui);
    } catch (const sehost::HostError& error) {
        // On failure the trace and idle flag are removed again, so instances() still matches the
        // patch.
        m_traces.pop_back();
        m_idle_on.pop_back();
        Fault(error.what());
        return -1;
    }

    SEMod_struct_base2* audio = m_checks.audio_record(id);
    if (audio->event_handler_ptr == nullptr) {
        Fault(Name(id) + ": makeModule answered a record without an event entry");
    }
    // Each object describes its own members: a new object must describe the pins as enumeration did.
    const auto& pins = m_module->pins;
    // Each pin is asked for again through MD_GET_PIN_PROPERTIES. A zero answer means the pin is
    // not described. A mismatch in datatype, direction or flags means it is described differently.
    for (size_t i = 0; i < pins.size(); ++i) {
        SEPinProperties properties;
        // The structure is zeroed first, so fields the object does not write compare as zero.
        std::memset(&properties, 0, sizeof properties);
        if (m_checks.dispatch(id, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0, &properties, 0.0f) == 0) {
            Fault("pin " + std::to_string(i) + " described at load is not described by a new object");
        } else if (properties.datatype != pins[i].datatype || properties.direction != pins[i].direction ||
                   properties.flags != pins[i].flags) {
            Fault("pin " + std::to_string(i) + " is described differently by a new object");
        }
    }
    return id;
}

void ProbeHost::Open() {
    if (m_open) {
        return;
    }
    // m_open is set before start, so a start that failed is not tried again by the later implicit
    // calls.
    m_open = true;
    try {
        m_patch.start(m_config.sample_rate, m_config.block_size);
    } catch (const sehost::HostError& error) {
        Fault(error.what());
        // After a failed start the module is treated as unrunnable, so Run and the input setters
        // do nothing.
        m_unrunnable = true;
        return;
    }
    // Every instance must have a processing function once the patch has been started.
    for (int i = 0; i < instances(); ++i) {
        const SEMod_struct_base2* audio = m_checks.audio_record(i);
        if (audio != nullptr && audio->sub_process_ptr == nullptr) {
            Fault(Name(i) + ": no processing function after open");
        }
    }
}

void ProbeHost::Close(int instance) {
    // The GUI side is closed before the audio side. Each is closed only if its record exists, and
    // each must answer 1.
    if (m_checks.gui_record(instance) != nullptr &&
        m_checks.gui_dispatch(instance, GD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
        Fault(Name(instance) + ": GD_CLOSE did not answer 1");
    }
    if (m_checks.audio_record(instance) != nullptr && m_checks.dispatch(instance, MD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
        Fault(Name(instance) + ": MD_CLOSE did not answer 1");
    }
}

void ProbeHost::SetValue(int instance, int pin, double value, uint64_t at) {
    if (m_unrunnable) {
        return;
    }
    // A time in the past is raised to the present sample.
    m_patch.set_value(instance, pin, value, std::max(at, now()));  // before Open: the initial value
}

void ProbeHost::SetAudio(int instance, int pin, const Signal& signal, uint64_t at) {
    if (m_unrunnable) {
        return;
    }
    const uint64_t clock = std::max(at, now());  // before Open: the initial source
    if (signal.streaming()) {
        // Streaming signals are handed over as a function of the sample index, with the signal
        // captured by value. A constant signal is set just by its level.
        m_patch.stream_audio(
            instance, pin, [signal](uint64_t sample) { return signal.At(sample); }, clock);
    } else {
        m_patch.set_audio(instance, pin, signal.level, clock);
    }
}

void ProbeHost::Announce(int instance, int pin, state_type state, uint64_t at) {
    if (m_unrunnable) {
        return;
    }
    // Unlike SetValue, announcing starts the patch first if it is not running.
    Open();
    m_checks.announce(instance, pin, state, std::max(at, now()));
}

void ProbeHost::SendMidi(int instance, int pin, uint32_t message, uint64_t at) {
    if (m_unrunnable) {
        return;
    }
    Open();
    m_patch.send_midi(instance, pin, message, std::max(at, now()));
}

void ProbeHost::QueueRaw(int instance, const SeEvent& event, uint64_t at) {
    if (m_unrunnable) {
        return;
    }
    SeEvent queued = event;
    // The stamp is in the plug-in's clock: start_clock plus the index, truncated to 32 bits. For
    // example, a start_clock of 4294967290 with at 10 gives 4.
    queued.time_stamp = static_cast<uint32_t>(m_config.start_clock + std::max(at, now()));
    m_checks.queue_event(instance, queued);
}

void ProbeHost::SetConnected(int instance, int pin, bool connected) {
    m_checks.set_pin_connected(instance, pin, connected);
}

void ProbeHost::SetGuiValue(int instance, int pin, int32_t int_value, float float_value) {
    // The declared datatype decides whether the int or the float argument is used; the other one
    // is ignored. pins.at throws for a pin that does not exist.
    const bool is_float = m_module->pins.at(static_cast<size_t>(pin)).datatype == DT_FLOAT;
    m_patch.set_gui_value(instance, pin,
                          is_float ? sehost::PinValue::Float(float_value) : sehost::PinValue::Int(int_value));
}

intptr_t ProbeHost::GuiDispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Answers 0 when the instance has no GUI object, without calling anything.
    if (m_checks.gui_record(instance) == nullptr) {
        return 0;
    }
    return m_checks.gui_dispatch(instance, opcode, index, value, ptr, opt);
}

intptr_t ProbeHost::Dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Answers 0 when the instance has no audio record, without calling anything.
    if (m_checks.audio_record(instance) == nullptr) {
        return 0;
    }
    return m_checks.dispatch(instance, opcode, index, value, ptr, opt);
}

void ProbeHost::Run(uint64_t frames) {
    Open();
    if (m_unrunnable) {
        return;
    }
    m_patch.run(frames);
    for (int i = 0; i < instances(); ++i) {
        // The processing-call counts are copied from the core after each run, so the traces
        // reflect every call made so far.
        TraceOf(i).process_calls = m_checks.process_calls(i);
    }
}

void ProbeHost::ProcessRaw(int instance, int32_t buffer_offset, int32_t sample_frames) {
    const SEMod_struct_base2* audio = m_checks.audio_record(instance);
    // A raw call is skipped for an instance with no processing function.
    if (audio == nullptr || audio->sub_process_ptr == nullptr) {
        return;
    }
    // Counting is suspended only for this one call, then turned back on for normal blocks.
    m_watcher->set_counting(false);
    m_checks.process_raw(instance, buffer_offset, sample_frames);
    m_watcher->set_counting(true);
    TraceOf(instance).process_calls = m_checks.process_calls(instance);
}

void ProbeHost::RecordBlock(int32_t frames) {
    for (int i = 0; i < instances(); ++i) {
        for (size_t pin = 0; pin < m_module->pins.size(); ++pin) {
            const sehost::PinInfo& info = m_module->pins[pin];
            // Only audio outputs are recorded: sample-type pins with an audio index that are
            // outputs. Each block appends exactly `frames` samples to each of them.
            if (info.datatype == DT_FSAMPLE && info.audio_index >= 0 && info.is_output()) {
                const float* samples = m_patch.buffer(i, static_cast<int>(pin));
                auto& recorded = TraceOf(i).audio[pin];
                recorded.insert(recorded.end(), samples, samples + frames);
            }
        }
    }
}

void ProbeHost::OnDeliver(int instance, uint64_t clock, const SeEvent& event, int pin) {
    Trace& trace = TraceOf(instance);
    // Once kMaxTracedEvents have been recorded for an instance, further deliveries are not traced.
    if (trace.events.size() >= kMaxTracedEvents) {
        return;
    }
    EventRecord record{clock, event.event_type, event.int_value1, pin, 0.0, false};
    if (pin >= 0) {
        const sehost::PinInfo& info = m_module->pins[static_cast<size_t>(pin)];
        const uint64_t block = m_checks.block_clock();
        if (info.datatype == DT_FSAMPLE) {
            // An audio pin's value is read from the buffer only when the event's clock falls
            // inside the current block. For example, with a block clock of 2048, an event at 2050
            // reads index 2.
            if (clock >= block && clock - block < static_cast<uint64_t>(m_config.block_size)) {
                record.value = m_patch.buffer(instance, pin)[clock - block];
                record.has_value = true;
            }
        } else if (sehost::IsValueType(info.datatype)) {
            // Value-type pins report the stored value. Other pin types leave has_value false.
            record.value = m_patch.value(instance, pin);
            record.has_value = true;
        }
    }
    trace.events.push_back(record);
}

void ProbeHost::OnCallback(const CallbackInfo& call) {
    if (call.gui) {
        OnGuiCallback(call);
    } else {
        OnAudioCallback(call);
    }
}

// The host core answers the callback and notes what names nothing; the probe also checks the record's
// other fields, the stamps against the present call and the states, and records what the checks read.
void ProbeHost::OnAudioCallback(const CallbackInfo& call) {
    const int instance = call.instance;
    const auto* record = static_cast<const SEMod_struct_base2*>(call.record);
    // The record's version and reserved fields are compared on every callback, so a later
    // overwrite is caught at the next callback after it happens.
    if (record != nullptr &&
        (record->version != 1 || record->reserved1 != nullptr || record->reserved2[0] != nullptr ||
         record->reserved2[1] != nullptr || record->reserved2[2] != nullptr || record->reserved2[3] != nullptr)) {
        Fault(Name(instance) + ": SEMod_struct_base2 changed after makeModule (version or a reserved field) " +
              "at callback opcode " + std::to_string(call.opcode));
    }
    Trace& trace = TraceOf(instance);
    const int pin = call.pin;
    // A stamp from the plug-in must lie within the call under way: from its first sample to its end.
    auto check_stamp = [&](const char* what) {
        // The range is inclusive at both ends, so a stamp equal to the end of the run passes.
        if (call.stamp < call.now || call.stamp > call.run_end) {
            Fault(Name(instance) + ": " + what + " of " + PinName(pin) + " stamped " + std::to_string(call.stamp) +
                  " outside the present call (" + std::to_string(call.now) + " to " + std::to_string(call.run_end) +
                  ")");
        }
    };
    switch (call.opcode) {
        case HC_SET_PIN_STATUS:
            // A callback that names no pin is left to the host core, which notes it itself.
            if (pin < 0) {
                return;
            }
            // A state outside the valid range is faulted but still recorded, so the checks still
            // see what was reported.
            if (call.value < ST_STOPPED || call.value > ST_STREAMING) {
                Fault(Name(instance) + ": HC_SET_PIN_STATUS with state " + std::to_string(call.value) +
                      ", which is none (ST_STOPPED 0, ST_ONE_OFF 1, ST_STREAMING 2), on " + PinName(pin));
            }
            check_stamp("status");
            trace.status[static_cast<size_t>(pin)].push_back(
                StatusRecord{call.stamp, static_cast<state_type>(call.value)});
            return;
        case HC_SEND_MIDI:
            if (pin < 0) {
                return;
            }
            check_stamp("MIDI");
            trace.midi[static_cast<size_t>(pin)].push_back(MidiRecord{call.stamp, static_cast<uint32_t>(call.value)});
            return;
        case HC_GET_BUFFER_START:
            if (pin < 0) {
                // Here the fault names call.index, because no pin number could be resolved.
                Fault(Name(instance) + ": HC_GET_BUFFER_START names audio-side pin " + std::to_string(call.index) +
                      ", which the module does not have");
            }
            return;
        case HC_SLEEP:
            ++trace.sleep_requests;
            return;
        case HC_PROCESS_CHANGED:
            // The module announced a change of processing function but left none in its record.
            if (record != nullptr && record->sub_process_ptr == nullptr) {
                Fault(Name(instance) + ": HC_PROCESS_CHANGED with no processing function in the record");
            }
            return;
        default:
            if (!KnownAudioOpcode(call.opcode)) {
                Fault(Name(instance) + ": unknown host callback opcode " + std::to_string(call.opcode));
            }
            return;
    }
}

void ProbeHost::OnGuiCallback(const CallbackInfo& call) {
    const int instance = call.instance;
    const auto* record = static_cast<const SEGUI_struct_base*>(call.record);
    // Only the version is compared for the GUI record.
    if (record != nullptr && record->version != 1) {
        Fault(Name(instance) + ": SEGUI_struct_base changed after makeModule (version)");
    }
    switch (call.opcode) {
        case GH_GET_PIN_VALUE:
            if (call.ptr == nullptr) {
                Fault(Name(instance) + ": GH_GET_PIN_VALUE without a cell");
            }
            return;
        case GH_SET_PIN_VALUE:
            if (call.pin >= 0) {
                // Both the int and the float are recorded, and is_float tells the checks which one
                // the pin uses.
                const bool is_float = m_module->pins[static_cast<size_t>(call.pin)].datatype == DT_FLOAT;
                TraceOf(instance).gui_writes.push_back(GuiWrite{call.pin, is_float, call.value, call.opt});
            }
            return;
        case GH_SET_IDLE:
            // Any nonzero index turns idle calls on for the instance; zero turns them off.
            m_idle_on[static_cast<size_t>(instance)] = call.index != 0;
            return;
        default:
            if (!KnownGuiOpcode(call.opcode)) {
                Fault(Name(instance) + ": unknown GUI host callback opcode " + std::to_string(call.opcode));
            }
            return;
    }
}

}  // namespace sevalidate
