/*
 * Implements the test facade over a Patch that holds one instance of the chosen module. Each call
 * resolves a pin through find, checks its direction and datatype, and forwards to the Patch with
 * the instance id. start() runs at most once: at the first run, feed, MIDI message, timed setting
 * or GUI setting. It switches on call recording and a block hook before the Patch starts, and
 * until then the readers of audio, MIDI and status return empty. run() refreshes the Activity
 * counters from the patch's checks and then drops the recorded calls.
 */
#include "sehost/testing.h"

#include <cstdlib>
#include <utility>

namespace sehost {
namespace testing {
namespace {

// set() divides volts by this, so 10 V on an audio pin becomes a sample value of 1.0.
constexpr double kVoltsPerSample = 10.0;  // the host shows a sample value of 1.0 as 10 V

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// An empty name takes the first module, otherwise the first whose id or name matches. The loop
// finishes only without a match, so the error lists the ids of all modules.
const ModuleInfo& choose_module(const PluginLibrary& library, const std::string& module) {
    if (library.modules().empty()) throw HostError(library.path() + ": the plug-in file describes no module");
    if (module.empty()) return library.modules().front();
    std::string known;
    for (const ModuleInfo& info : library.modules()) {
        if (info.id == module || info.name == module) return info;
        known += (known.empty() ? "" : ", ") + quoted(info.id);
    }
    throw HostError(library.path() + ": no module " + quoted(module) + " (its modules: " + known + ")");
}

}  // namespace

Instance::Instance(const std::string& plugin_path, const std::string& module, double sample_rate, int32_t block_size)
    : m_library(PluginLibrary::Load(plugin_path)),
      m_patch(std::make_unique<Patch>()),
      m_sample_rate(sample_rate),
      m_block_size(block_size) {
    // The negated test also refuses a NaN sample rate. The initializers run first, so a file that
    // does not load fails in Load before this check.
    if (!(sample_rate > 0.0) || block_size < 1)
        throw HostError("a test instance needs a sample rate above 0 and a block size of 1 or more");
    // The instance is added but not started; start() does that later.
    m_instance = m_patch->add(m_library, choose_module(*m_library, module).index);
}

Instance::~Instance() = default;

const ModuleInfo& Instance::info() const { return m_patch->info(m_instance); }

// 0 until start(), since the patch has not run.
uint64_t Instance::clock() const { return m_started ? m_patch->clock() : 0; }

// A pin by its label when one pin has it, "label#index" or "#index" (the description index).
const PinInfo& Instance::find(const std::string& pin) const {
    const ModuleInfo& module = info();
    // The last '#' splits, so a label containing '#' keeps its earlier ones.
    const size_t hash = pin.rfind('#');
    if (hash != std::string::npos) {
        const std::string label = pin.substr(0, hash);
        char* end = nullptr;
        const long index = std::strtol(pin.c_str() + hash + 1, &end, 10);
        // The suffix must be at least one digit, fully parsed and a valid description index:
        // "Out#3" gives pin 3 if its label is "Out", and "#3" gives pin 3 whatever its label.
        // Anything else falls through to the whole text as a plain label.
        if (hash + 1 < pin.size() && *end == '\0' && index >= 0 && index < static_cast<long>(module.pins.size())) {
            const PinInfo& found = module.pins[static_cast<size_t>(index)];
            if (label.empty() || found.label == label) return found;
        }
    }
    const PinInfo* found = nullptr;
    for (const PinInfo& candidate : module.pins) {
        if (candidate.label != pin) continue;
        // A second pin with the same label makes the plain label ambiguous, so it is refused
        // rather than one being picked.
        if (found != nullptr)
            throw HostError("module " + quoted(module.id) + ": several pins are labelled " + quoted(pin) +
                            "; name one as \"" + pin + "#<index>\"");
        found = &candidate;
    }
    if (found == nullptr) throw HostError("module " + quoted(module.id) + " has no pin " + quoted(pin));
    return *found;
}

const PinInfo& Instance::only_midi_input() const {
    const PinInfo* found = nullptr;
    for (const PinInfo& pin : info().pins) {
        // Only non-GUI MIDI inputs count, and exactly one must exist.
        if (pin.datatype != DT_MIDI || pin.is_output() || pin.is_gui()) continue;
        if (found != nullptr) throw HostError("module " + quoted(info().id) + " has several MIDI inputs: name one");
        found = &pin;
    }
    if (found == nullptr) throw HostError("module " + quoted(info().id) + " has no MIDI input");
    return *found;
}

void Instance::start() {
    if (m_started) return;
    // Recording calls lets run() count the HC_SET_PIN_STATUS calls.
    m_patch->checks().set_record_calls(true);
    // A block in which the module made no processing call is a block it slept through.
    m_patch->set_block_hook([this, calls = uint64_t{0}](uint64_t, int32_t) mutable {
        const uint64_t now = m_patch->checks().process_calls(m_instance);
        if (now == calls) ++m_activity.blocks_asleep;
        calls = now;
    });
    m_patch->start(static_cast<float>(m_sample_rate), m_block_size);
    m_started = true;
}

void Instance::set(const std::string& name, double value, std::optional<uint64_t> at) {
    const PinInfo& pin = find(name);
    // GUI outputs may be set; only non-GUI outputs are refused.
    if (pin.is_output() && !pin.is_gui()) throw HostError(quoted(pin.label) + " is an output");
    if (pin.datatype == DT_MIDI) throw HostError(quoted(pin.label) + " takes MIDI messages: use midi()");
    // Untimed settings on non-GUI pins do not start the patch, so made before the first start they
    // become the values from sample 0.
    if (at || pin.is_gui()) start();
    if (pin.is_gui()) {
        // A non-float GUI pin gets the value truncated toward zero, so 2.9 becomes 2.
        m_patch->set_gui_value(m_instance, pin.index,
                               pin.datatype == DT_FLOAT ? PinValue::Float(static_cast<float>(value))
                                                        : PinValue::Int(static_cast<int32_t>(value)));
    } else if (pin.datatype == DT_FSAMPLE) {
        m_patch->set_audio(m_instance, pin.index, static_cast<float>(value / kVoltsPerSample), at);
    } else {
        m_patch->set_value(m_instance, pin.index, value, at);
    }
}

void Instance::set(const std::string& name, const std::string& entry, std::optional<uint64_t> at) {
    const PinInfo& pin = find(name);
    if (pin.datatype != DT_ENUM)
        throw HostError(quoted(pin.label) + " is not a list pin; it takes a number, not " + quoted(entry));
    const std::vector<std::string> entries = pin.list_entries();
    std::string known;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry with this text gives its index, and the numeric set() resolves the pin
        // again by the same name.
        if (entries[i] == entry) return set(name, static_cast<double>(i), at);
        known += (known.empty() ? "" : ", ") + quoted(entries[i]);
    }
    throw HostError(quoted(pin.label) + " has no entry " + quoted(entry) + " (its entries: " + known + ")");
}

void Instance::feed(const std::string& name, std::vector<float> samples, std::optional<uint64_t> at) {
    const PinInfo& pin = find(name);
    if (pin.datatype != DT_FSAMPLE || pin.is_output() || pin.is_gui())
        throw HostError(quoted(pin.label) + " is not an audio input; only audio inputs are fed samples");
    if (samples.empty()) throw HostError("no samples to feed into " + quoted(pin.label));
    start();
    // Without at, the feed begins at the current clock, read after start().
    const uint64_t first = at ? *at : m_patch->clock();
    const uint64_t end = first + samples.size();
    const float last = samples.back();
    // The lambda owns the samples through the shared pointer, so they outlive this call.
    auto held = std::make_shared<std::vector<float>>(std::move(samples));
    m_patch->stream_audio_blocks(
        m_instance, pin.index,
        [held, first, last](uint64_t clock, float* out, int32_t frames) {
            for (int32_t i = 0; i < frames; ++i) {
                const uint64_t sample = clock + static_cast<uint64_t>(i);
                // The difference is unsigned, so a clock before first wraps to a huge number and
                // gets last, like every sample after the feed. With first 100 and three samples,
                // clocks 100 to 102 read the vector and 103 on read last.
                out[i] = sample - first < held->size() ? (*held)[sample - first] : last;
            }
        },
        first);
    // The hold starts at end, the first sample after the feed: 103 in that example.
    m_patch->set_audio(m_instance, pin.index, last, end);
}

void Instance::midi(uint32_t message, std::optional<uint64_t> at, const std::string& name) {
    // An empty name picks the single MIDI input; the check below still applies to a named pin.
    const PinInfo& pin = name.empty() ? only_midi_input() : find(name);
    if (pin.datatype != DT_MIDI || pin.is_output() || pin.is_gui())
        throw HostError(quoted(pin.label) + " is not a MIDI input");
    start();
    m_patch->send_midi(m_instance, pin.index, message, at);
}

void Instance::run(uint64_t frames) {
    start();
    m_patch->run(frames);
    PatchChecks& checks = m_patch->checks();
    // processing_calls is the patch's running total, so it is assigned, while events and
    // status_reports are added from what the logs hold now.
    m_activity.processing_calls = checks.process_calls(m_instance);
    for (const sehost::Activity& a : checks.activity()) m_activity.events += a.kind == sehost::Activity::Kind::Event;
    for (const HostCall& call : checks.calls()) m_activity.status_reports += call.opcode == HC_SET_PIN_STATUS;
    checks.clear_calls();  // the logs grow with the run: counted, they are let go
}

std::vector<float> Instance::take_output(const std::string& name) {
    const PinInfo& pin = find(name);
    if (pin.datatype != DT_FSAMPLE || !pin.is_output() || pin.is_gui())
        throw HostError(quoted(pin.label) + " is not an audio output");
    // Before start() there is nothing to take, and the patch is not asked.
    if (!m_started) return {};
    return m_patch->take_audio_output(m_instance, pin.index);
}

double Instance::value(const std::string& name) const {
    const PinInfo& pin = find(name);
    // GUI pins read the GUI value whatever their direction, as float or int by its kind.
    if (pin.is_gui()) {
        const PinValue v = m_patch->gui_value(m_instance, pin.index);
        return v.kind == PinValue::Kind::Float ? v.f : v.i;
    }
    if (pin.datatype == DT_FSAMPLE || pin.datatype == DT_MIDI)
        throw HostError(quoted(pin.label) + " carries no value: read audio with take_output, MIDI with take_midi");
    return m_patch->value(m_instance, pin.index);
}

std::vector<MidiMessage> Instance::take_midi(const std::string& name) {
    const PinInfo* pin = nullptr;
    // Without a name the module must have exactly one non-GUI MIDI output, found the way
    // only_midi_input finds the input.
    if (name.empty()) {
        for (const PinInfo& candidate : info().pins) {
            if (candidate.datatype != DT_MIDI || !candidate.is_output() || candidate.is_gui()) continue;
            if (pin != nullptr) throw HostError("module " + quoted(info().id) + " has several MIDI outputs: name one");
            pin = &candidate;
        }
        if (pin == nullptr) throw HostError("module " + quoted(info().id) + " has no MIDI output");
    } else {
        pin = &find(name);
    }
    if (pin->datatype != DT_MIDI || !pin->is_output() || pin->is_gui())
        throw HostError(quoted(pin->label) + " is not a MIDI output");
    if (!m_started) return {};
    return m_patch->take_midi_output(m_instance, pin->index);
}

std::vector<StatusReport> Instance::status_reports(const std::string& name) const {
    const PinInfo& pin = find(name);
    if (!pin.is_output() || pin.is_gui())
        throw HostError(quoted(pin.label) + " is not an output; inputs report no status");
    // Status reports exist only after start(), so an empty list is returned before it.
    if (!m_started) return {};
    return m_patch->status_reports(m_instance, pin.index);
}

std::vector<StatusReport> Instance::take_status_reports(const std::string& name) {
    const PinInfo& pin = find(name);
    if (!pin.is_output() || pin.is_gui())
        throw HostError(quoted(pin.label) + " is not an output; inputs report no status");
    if (!m_started) return {};
    return m_patch->take_status_reports(m_instance, pin.index);
}

// false before start().
bool Instance::sleeping() const { return m_started && m_patch->sleeping(m_instance); }

const std::vector<std::string>& Instance::faults() const { return m_patch->faults(); }

}  // namespace testing
}  // namespace sehost
