#include "sepatch/patch_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media_input.h"
#include "output_tap.h"
#include "sepatch/limits.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"

namespace sepatch {
namespace {

sehost::PinValue gui_value(const sehost::PinInfo& pin, double value) {
    if (pin.datatype == DT_FLOAT) return sehost::PinValue::Float(static_cast<float>(value));
    return sehost::PinValue::Int(static_cast<int32_t>(value));
}

sehost::SignalFn signal_of(const Source& source) {
    return [source](uint64_t clock) { return static_cast<float>(source.value_at(clock)); };
}

// A WAV input's samples, a run of them at a time; a file that fails mid-run stops the run naming it.
sehost::BlockSignalFn wav_signal(std::shared_ptr<WavChannelStream> stream, const std::string& patch,
                                 const std::string& path) {
    return [stream = std::move(stream), patch, path](uint64_t clock, float* out, int32_t frames) {
        try {
            stream->read(clock, out, static_cast<size_t>(frames));
        } catch (const std::runtime_error& e) {
            throw PatchError(patch, "", "cannot read the WAV file " + path + ": " + e.what());
        }
    };
}

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// What the consumers watch, each pin resolved once to where its data comes from: a wired input reads
// the output wired to it, so every probe is an output or an unwired input (audio read from its buffer,
// values and MIDI from its setting or default).
struct PatchRun::Probes {
    struct AudioProbe {
        PinRef pin;  // an output, or an unwired input
        bool output = false;
        // True: read from the pin's buffer after every block (inputs always: what the host filled them
        // with); false: an output taken from the host's recording after every stretch.
        bool from_buffer = false;
        std::vector<float> chunk;  // this stretch's samples
    };
    struct MidiProbe {
        PinRef pin;
        bool output = false;
        const Source* source = nullptr;
        size_t next_message = 0;
        std::vector<sehost::MidiMessage> chunk;
    };
    struct ValueProbe {
        PinRef pin;
        bool host_read = false;  // a GUI pin or a value output
        bool gui = false;
        size_t status = 0;               // a value output: its status probe, whose reports stamp it
        const Source* source = nullptr;  // unwired input with a setting
        double value = std::numeric_limits<double>::quiet_NaN();
        size_t next_step = 0;
        std::vector<std::pair<uint64_t, double>> changes;  // this sampling's
    };
    struct StatusProbe {
        PinRef pin;
        std::vector<sehost::StatusReport> chunk;  // this stretch's reports
    };
    struct AudioConsumer {
        std::vector<size_t> probes;
        AudioFn consumer;
        std::vector<const float*> channels;
    };
    struct MidiConsumer {
        std::vector<size_t> probes;
        MidiFn consumer;
    };
    struct StatusConsumer {
        std::vector<size_t> probes;
        StatusFn consumer;
    };
    struct ValuesConsumer {
        std::vector<size_t> probes;
        ValuesFn consumer;
        std::vector<double> values;
        // The last row is handed on once a later clock arrives (or the run pauses): changes seen at
        // the start of a stretch may carry the clock of the row before.
        bool pending = false;
        uint64_t pending_clock = 0;
        void flush() {
            if (pending) consumer(pending_clock, values);
            pending = false;
        }
    };
    struct GuiChange {
        uint64_t clock;
        PinRef pin;
        double value;
    };

    std::vector<AudioProbe> audio;
    std::vector<MidiProbe> midi;
    std::vector<ValueProbe> values;
    std::vector<StatusProbe> status;
    std::vector<AudioConsumer> audio_consumers;
    std::vector<MidiConsumer> midi_consumers;
    std::vector<ValuesConsumer> values_consumers;
    std::vector<StatusConsumer> status_consumers;
    std::vector<GuiChange> gui_changes;  // in clock order
    size_t next_gui_change = 0;
    std::vector<std::pair<int, int>> untaken_audio;  // (instance, pin) of audio outputs no probe reads
    // Per setting, the reader of its WAV input (null for other sources and for a WAV source whose
    // caller gave the samples): opened on construction, read a window at a time as the run advances.
    std::vector<std::shared_ptr<WavChannelStream>> wav_inputs;
    // True: output probes fill their chunks as the host makes the data (block hook, MIDI sink) and the
    // host records nothing; false: they take the host's recordings after every stretch.
    bool streamed = false;
    OutputTap tap;

    size_t status_probe(const PinRef& pin) {
        auto found =
            std::find_if(status.begin(), status.end(), [&](const StatusProbe& probe) { return probe.pin == pin; });
        if (found != status.end()) return static_cast<size_t>(found - status.begin());
        status.push_back(StatusProbe{pin, {}});
        return status.size() - 1;
    }
};

PatchDescription single_module_patch(std::shared_ptr<sehost::PluginLibrary> library, const sehost::ModuleInfo& module) {
    PatchDescription patch;
    patch.name = library ? library->path() : "";
    const size_t end = module.name.find_last_not_of(' ');
    patch.modules.push_back(
        {end == std::string::npos ? module.name : module.name.substr(0, end + 1), std::move(library), &module});
    patch.frames = std::numeric_limits<uint64_t>::max();
    return patch;
}

namespace {

// Modules the wire would close a cycle through, in the patch's names: the module the wire ends at, and
// on along wires given before it back to the module it starts from. Empty when it closes none.
std::vector<std::string> cycle_through(const PatchDescription& patch, const Wire& closing) {
    const size_t count = patch.modules.size();
    std::vector<int> came_from(count, -1);  // breadth-first from the wire's end
    std::vector<int> queue{closing.to.module};
    came_from[static_cast<size_t>(closing.to.module)] = closing.to.module;
    for (size_t next = 0; next < queue.size(); ++next) {
        const int module = queue[next];
        if (module == closing.from.module) break;
        for (const Wire& wire : patch.wires) {
            if (&wire == &closing) break;
            if (wire.from.module != module || came_from[static_cast<size_t>(wire.to.module)] >= 0) continue;
            came_from[static_cast<size_t>(wire.to.module)] = module;
            queue.push_back(wire.to.module);
        }
    }
    if (came_from[static_cast<size_t>(closing.from.module)] < 0) return {};
    std::vector<std::string> names;
    for (int module = closing.from.module;; module = came_from[static_cast<size_t>(module)]) {
        names.insert(names.begin(), show_text(patch.modules[static_cast<size_t>(module)].name));
        if (module == closing.to.module) break;
    }
    return names;
}

// The host names what it could not connect by its instances and pins; the patch's reader knows the
// patch's names and the wire's place. The reason is kept as the host gives it, but for the parts that
// name host instances.
PatchError wiring_error(const PatchDescription& patch, const Wire& wire, const std::string& host_message) {
    const std::string ends = "cannot connect " + in_quotes(wire.from.text) + " to " + in_quotes(wire.to.text);
    const std::vector<std::string> cycle = cycle_through(patch, wire);
    if (host_message.find(": the wires would form a cycle") != std::string::npos && !cycle.empty())
        return PatchError(patch.name, wire.place, ends + ": the wires would form a cycle through " + join(cycle, ", "));
    // Reasons that name no host instance, as the host words them.
    for (const char* reason :
         {": a pin cannot be wired to itself", ": a GUI-only pin can only be wired to a GUI pin", ": already wired",
          ": a wire runs from an output to an input", ": data types differ ("}) {
        const size_t at = host_message.rfind(reason);
        if (at != std::string::npos) return PatchError(patch.name, wire.place, ends + host_message.substr(at));
    }
    const size_t colon = host_message.rfind(": ");
    return PatchError(patch.name, wire.place,
                      ends + ": " + (colon == std::string::npos ? host_message : host_message.substr(colon + 2)));
}

}  // namespace

PatchRun::PatchRun(PatchDescription patch)
    : m_patch(std::move(patch)), m_host(std::make_unique<sehost::Patch>()), m_probes(std::make_unique<Probes>()) {
    // Whoever made the description (a patch file, a command line, a Python caller), it runs only within
    // these limits.
    if (!sample_rate_allowed(m_patch.sample_rate)) throw PatchError(m_patch.name, "", kSampleRateLimitText);
    if (!block_size_allowed(m_patch.block_size)) throw PatchError(m_patch.name, "", kBlockSizeLimitText);
    for (const PatchModule& module : m_patch.modules)
        m_instances.push_back(m_host->add(module.library, module.info->index, module.info->has_gui));
    for (const Wire& wire : m_patch.wires) {
        try {
            m_host->connect(instance(wire.from.module), wire.from.pin, instance(wire.to.module), wire.to.pin);
        } catch (const sehost::HostError& e) {
            throw wiring_error(m_patch, wire, e.what());
        }
    }
    // Every WAV input is opened and checked now, before anything runs or is written.
    m_probes->wav_inputs.resize(m_patch.settings.size());
    for (size_t s = 0; s < m_patch.settings.size(); ++s) {
        Source& source = m_patch.settings[s].source;
        if (source.kind != Source::Kind::Wav || source.samples) continue;
        try {
            m_probes->wav_inputs[s] = std::make_shared<WavChannelStream>(source.wav_path, source.wav_channel);
            if (m_patch.hold_wav_inputs) {
                auto samples = std::make_shared<std::vector<float>>(m_probes->wav_inputs[s]->frames());
                m_probes->wav_inputs[s]->read(0, samples->data(), samples->size());
                source.samples = std::move(samples);
                m_probes->wav_inputs[s].reset();
            }
        } catch (const std::runtime_error& e) {
            throw PatchError(m_patch.name, "", "cannot read the WAV file " + source.wav_path + ": " + e.what());
        }
    }
}

PatchRun::~PatchRun() = default;

uint64_t PatchRun::clock() const { return m_started ? m_host->clock() : 0; }

namespace {

// The output a pin's data comes from: itself, or for a wired input the output at the far end.
PinRef data_end(const PatchDescription& patch, PinRef pin) {
    while (const PinRef* from = patch.wired_from(pin)) {
        const std::string text = pin.text;
        pin = *from;
        pin.text = text;
    }
    return pin;
}

}  // namespace

void PatchRun::on_audio(std::vector<PinRef> pins, AudioFn consumer) {
    Probes::AudioConsumer entry;
    entry.consumer = std::move(consumer);
    for (const PinRef& asked : pins) {
        const PinRef pin = data_end(m_patch, asked);
        auto found = std::find_if(m_probes->audio.begin(), m_probes->audio.end(),
                                  [&](const Probes::AudioProbe& probe) { return probe.pin == pin; });
        if (found == m_probes->audio.end()) {
            Probes::AudioProbe probe;
            probe.pin = pin;
            probe.output = m_patch.pin_info(pin).is_output();
            m_probes->audio.push_back(std::move(probe));
            found = m_probes->audio.end() - 1;
        }
        entry.probes.push_back(static_cast<size_t>(found - m_probes->audio.begin()));
    }
    entry.channels.resize(entry.probes.size());
    m_probes->audio_consumers.push_back(std::move(entry));
}

void PatchRun::on_midi(std::vector<PinRef> pins, MidiFn consumer) {
    Probes::MidiConsumer entry;
    entry.consumer = std::move(consumer);
    for (const PinRef& asked : pins) {
        const PinRef pin = data_end(m_patch, asked);
        auto found = std::find_if(m_probes->midi.begin(), m_probes->midi.end(),
                                  [&](const Probes::MidiProbe& probe) { return probe.pin == pin; });
        if (found == m_probes->midi.end()) {
            Probes::MidiProbe probe;
            probe.pin = pin;
            probe.output = m_patch.pin_info(pin).is_output();
            if (const PinSetting* setting = m_patch.setting_of(pin)) probe.source = &setting->source;
            m_probes->midi.push_back(std::move(probe));
            found = m_probes->midi.end() - 1;
        }
        entry.probes.push_back(static_cast<size_t>(found - m_probes->midi.begin()));
    }
    m_probes->midi_consumers.push_back(std::move(entry));
}

void PatchRun::on_values(std::vector<PinRef> pins, ValuesFn consumer) {
    Probes::ValuesConsumer entry;
    entry.consumer = std::move(consumer);
    for (const PinRef& asked : pins) {
        const sehost::PinInfo& asked_info = m_patch.pin_info(asked);
        // GUI pins are read from the host, which keeps wired GUI pins equal.
        const PinRef pin = asked_info.is_gui() ? asked : data_end(m_patch, asked);
        auto found = std::find_if(m_probes->values.begin(), m_probes->values.end(),
                                  [&](const Probes::ValueProbe& probe) { return probe.pin == pin; });
        if (found == m_probes->values.end()) {
            Probes::ValueProbe probe;
            probe.pin = pin;
            const sehost::PinInfo& info = m_patch.pin_info(pin);
            probe.gui = info.is_gui();
            probe.host_read = info.is_gui() || info.is_output();
            if (const PinSetting* setting = m_patch.setting_of(pin); setting && !probe.host_read)
                probe.source = &setting->source;
            if (!probe.host_read) probe.value = probe.source ? probe.source->value_at(0) : default_value(info);
            if (probe.host_read && !probe.gui) probe.status = m_probes->status_probe(pin);
            m_probes->values.push_back(std::move(probe));
            found = m_probes->values.end() - 1;
        }
        entry.probes.push_back(static_cast<size_t>(found - m_probes->values.begin()));
    }
    entry.values.resize(entry.probes.size());
    m_probes->values_consumers.push_back(std::move(entry));
}

void PatchRun::on_status(std::vector<PinRef> pins, StatusFn consumer) {
    Probes::StatusConsumer entry;
    entry.consumer = std::move(consumer);
    for (const PinRef& pin : pins) entry.probes.push_back(m_probes->status_probe(pin));
    m_probes->status_consumers.push_back(std::move(entry));
}

void PatchRun::on_progress(std::function<void(uint64_t clock)> progress) { m_progress = std::move(progress); }

void PatchRun::start() {
    if (m_started) return;
    sehost::Patch& host = *m_host;
    Probes& probes = *m_probes;
    probes.untaken_audio.clear();  // a start the host refused may be tried again
    for (size_t module = 0; module < m_patch.modules.size(); ++module) {
        for (const sehost::PinInfo& pin : m_patch.modules[module].info->pins) {
            const PinRef ref{static_cast<int>(module), pin.index, ""};
            const bool read =
                std::any_of(probes.audio.begin(), probes.audio.end(),
                            [&](const Probes::AudioProbe& probe) { return probe.output && probe.pin == ref; });
            if (is_audio_pin(pin) && pin.is_output() && !read)
                probes.untaken_audio.emplace_back(instance(module), pin.index);
        }
    }
    watch_outputs();
    // Before start: constant and initial values and streams that begin at clock 0. The host's start
    // holds every unwired audio input left unset at its default.
    for (size_t s = 0; s < m_patch.settings.size(); ++s) {
        const PinSetting& setting = m_patch.settings[s];
        const Source& source = setting.source;
        const int id = instance(setting.pin.module);
        const int pin = setting.pin.pin;
        if (setting.target == PinSetting::Target::Audio) {
            switch (source.kind) {
                case Source::Kind::Constant:
                    host.set_audio(id, pin, static_cast<float>(source.constant));
                    break;
                case Source::Kind::Steps:
                    host.set_audio(id, pin, static_cast<float>(source.value_at(0)));
                    break;
                case Source::Kind::Ramp:
                    if (source.start == 0) {
                        host.stream_audio(id, pin, signal_of(source));
                    } else {
                        host.set_audio(id, pin, static_cast<float>(source.from));
                    }
                    break;
                case Source::Kind::Wav:
                    if (probes.wav_inputs[s]) {
                        host.stream_audio_blocks(id, pin,
                                                 wav_signal(probes.wav_inputs[s], m_patch.name, source.wav_path));
                        break;
                    }
                    [[fallthrough]];
                case Source::Kind::Sine:
                case Source::Kind::Samples:
                    host.stream_audio(id, pin, signal_of(source));
                    break;
                case Source::Kind::Midi:
                    break;
            }
        } else if (setting.target == PinSetting::Target::Value) {
            host.set_value(id, pin, source.value_at(0));
        }
    }

    host.start(static_cast<float>(m_patch.sample_rate), m_patch.block_size);
    m_started = true;

    // After start: later steps, ramp starts and ends, the end of sampled sources, MIDI, and the GUI
    // pins' first values (in file order: a GUI module may react to each).
    std::vector<Probes::GuiChange>& gui_changes = m_probes->gui_changes;
    for (size_t s = 0; s < m_patch.settings.size(); ++s) {
        const PinSetting& setting = m_patch.settings[s];
        const Source& source = setting.source;
        const int id = instance(setting.pin.module);
        const int pin = setting.pin.pin;
        switch (setting.target) {
            case PinSetting::Target::Audio:
                if (source.kind == Source::Kind::Steps) {
                    for (const auto& [clock, value] : source.steps)
                        if (clock > 0) host.set_audio(id, pin, static_cast<float>(value), clock);
                } else if (source.kind == Source::Kind::Ramp) {
                    if (source.start > 0) host.stream_audio(id, pin, signal_of(source), source.start);
                    host.set_audio(id, pin, static_cast<float>(source.to), source.end);
                } else if (source.kind == Source::Kind::Wav || source.kind == Source::Kind::Samples) {
                    // 0 after the samples' end, held as a constant rather than streamed.
                    const uint64_t length =
                        probes.wav_inputs[s] ? probes.wav_inputs[s]->frames() : source.samples->size();
                    if (length < m_patch.frames) host.set_audio(id, pin, 0.0f, length);
                }
                break;
            case PinSetting::Target::Value:
                if (source.kind == Source::Kind::Steps)
                    for (const auto& [clock, value] : source.steps)
                        if (clock > 0) host.set_value(id, pin, value, clock);
                break;
            case PinSetting::Target::Midi:
                for (const sehost::MidiMessage& message : source.midi)
                    host.send_midi(id, pin, message.message, message.clock);
                break;
            case PinSetting::Target::Gui:
                if (source.kind == Source::Kind::Steps) {
                    for (const auto& [clock, value] : source.steps) gui_changes.push_back({clock, setting.pin, value});
                } else {
                    gui_changes.push_back({0, setting.pin, source.constant});
                }
                break;
        }
    }
    std::stable_sort(gui_changes.begin(), gui_changes.end(),
                     [](const Probes::GuiChange& a, const Probes::GuiChange& b) { return a.clock < b.clock; });
}

// A value output is stamped with the clock of its module's status reports, which only the host's
// recordings hold; without a status to take, the outputs are read as they are made and the host records
// nothing, so that a stretch allocates nothing once the first ones have run. Unwired inputs are read
// from their buffers after every block either way: what the host filled them with is what their modules
// read.
void PatchRun::watch_outputs() {
    Probes& probes = *m_probes;
    probes.streamed = probes.status.empty();
    bool hooked = false;
    for (Probes::AudioProbe& probe : probes.audio) {
        probe.from_buffer = !probe.output || probes.streamed;
        if (!probe.from_buffer) continue;
        probe.chunk.reserve(static_cast<size_t>(m_patch.block_size));
        hooked = true;
    }
    if (hooked) {
        m_host->set_block_hook([this](uint64_t, int32_t frames) {
            for (Probes::AudioProbe& probe : m_probes->audio) {
                if (!probe.from_buffer) continue;
                const float* samples = m_host->buffer(instance(probe.pin.module), probe.pin.pin);
                probe.chunk.insert(probe.chunk.end(), samples, samples + frames);
            }
        });
    }
    if (!probes.streamed) return;
    m_host->set_record_outputs(false);
    constexpr size_t kMidiReserve = 1024;
    for (Probes::MidiProbe& probe : probes.midi)
        if (probe.output) probe.chunk.reserve(kMidiReserve);
    m_host->set_midi_sink([this](int id, int pin, uint64_t clock, uint32_t message) {
        for (Probes::MidiProbe& probe : m_probes->midi)
            if (probe.output && probe.pin.pin == pin && instance(probe.pin.module) == id)
                probe.chunk.push_back(sehost::MidiMessage{static_cast<uint32_t>(clock), message});
    });
}

void PatchRun::run_to(uint64_t target) {
    sehost::Patch& host = *m_host;
    Probes& probes = *m_probes;
    const auto apply_gui_changes = [&](uint64_t clock) {
        for (; probes.next_gui_change < probes.gui_changes.size() &&
               probes.gui_changes[probes.next_gui_change].clock <= clock;
             ++probes.next_gui_change) {
            const Probes::GuiChange& change = probes.gui_changes[probes.next_gui_change];
            host.set_gui_value(instance(change.pin.module), change.pin.pin,
                               gui_value(m_patch.pin_info(change.pin), change.value));
        }
    };
    start();
    if (!m_begun) {
        m_begun = true;
        apply_gui_changes(host.clock());
        host.idle();
        deliver(0, 0);
    }
    const uint64_t block = static_cast<uint64_t>(m_patch.block_size);
    while (host.clock() < target) {
        const uint64_t clock = host.clock();
        uint64_t next = std::min(target, (clock / block + 1) * block);
        if (probes.next_gui_change < probes.gui_changes.size())
            next = std::min(next, std::max(clock + 1, probes.gui_changes[probes.next_gui_change].clock));
        host.run(next - clock);
        apply_gui_changes(next);
        host.idle();
        deliver(clock, next);
        probes.tap.drop_untaken(host, probes.untaken_audio);
        if (m_progress) m_progress(next);
    }
    for (Probes::ValuesConsumer& consumer : probes.values_consumers) consumer.flush();
}

std::optional<uint64_t> PatchRun::checked_clock(std::optional<uint64_t> clock) const {
    if (clock && m_started && *clock < m_host->clock())
        throw PatchError(m_patch.name, "",
                         "sample " + std::to_string(*clock) + " has been processed already (the next is " +
                             std::to_string(m_host->clock()) + ")");
    return clock;
}

void PatchRun::set_value(const PinRef& pin, double value, std::optional<uint64_t> clock) {
    m_host->set_value(instance(pin.module), pin.pin, value, checked_clock(clock));
    if (clock.value_or(this->clock()) == 0) m_first_values[pin] = value;
}

void PatchRun::set_audio(const PinRef& pin, float sample_value, std::optional<uint64_t> clock) {
    m_host->set_audio(instance(pin.module), pin.pin, sample_value, checked_clock(clock));
}

void PatchRun::stream_audio(const PinRef& pin, sehost::SignalFn signal, std::optional<uint64_t> clock) {
    m_host->stream_audio(instance(pin.module), pin.pin, std::move(signal), checked_clock(clock));
}

void PatchRun::send_midi(const PinRef& pin, uint32_t message, std::optional<uint64_t> clock) {
    m_host->send_midi(instance(pin.module), pin.pin, message, checked_clock(clock));
}

void PatchRun::set_gui(const PinRef& pin, double value, std::optional<uint64_t> clock) {
    const uint64_t when = checked_clock(clock).value_or(this->clock());
    std::vector<Probes::GuiChange>& changes = m_probes->gui_changes;
    const auto position =
        std::upper_bound(changes.begin() + static_cast<std::ptrdiff_t>(m_probes->next_gui_change), changes.end(), when,
                         [](uint64_t c, const Probes::GuiChange& change) { return c < change.clock; });
    changes.insert(position, Probes::GuiChange{when, pin, value});
}

double PatchRun::host_value(const PinRef& pin) const {
    const int id = instance(pin.module);
    if (m_patch.pin_info(pin).is_gui()) {
        const sehost::PinValue held = m_host->gui_value(id, pin.pin);
        if (held.kind == sehost::PinValue::Kind::Int) return held.i;
        if (held.kind == sehost::PinValue::Kind::Float) return held.f;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return m_host->value(id, pin.pin);
}

double PatchRun::value(const PinRef& pin) const {
    const sehost::PinInfo& info = m_patch.pin_info(pin);
    if (!info.is_gui() && !info.is_output() && !m_patch.wired_from(pin) && clock() == 0) {
        if (const auto given = m_first_values.find(pin); given != m_first_values.end()) return given->second;
        if (const PinSetting* setting = m_patch.setting_of(pin)) return setting->source.value_at(0);
        return default_value(info);
    }
    return host_value(pin);
}

// A stable sort that needs no scratch buffer: a stretch's messages are few and mostly in order.
static void sort_by_clock(std::vector<sehost::MidiMessage>& messages) {
    const auto earlier = [](const sehost::MidiMessage& a, const sehost::MidiMessage& b) { return a.clock < b.clock; };
    for (auto it = messages.begin(); it != messages.end(); ++it)
        std::rotate(std::upper_bound(messages.begin(), it, *it, earlier), it, it + 1);
}

// Hands the stretch [from_clock, to_clock) to the consumers; (0, 0) is the state at the start.
void PatchRun::deliver(uint64_t from_clock, uint64_t to_clock) {
    Probes& probes = *m_probes;
    sehost::Patch& host = *m_host;
    const size_t frames = static_cast<size_t>(to_clock - from_clock);

    // Audio.
    for (Probes::AudioProbe& probe : probes.audio) {
        if (!probe.from_buffer) probes.tap.take_audio(host, instance(probe.pin.module), probe.pin.pin, probe.chunk);
        probe.chunk.resize(frames, 0.0f);
    }
    if (frames > 0) {
        for (Probes::AudioConsumer& consumer : probes.audio_consumers) {
            for (size_t i = 0; i < consumer.probes.size(); ++i)
                consumer.channels[i] = probes.audio[consumer.probes[i]].chunk.data();
            consumer.consumer(from_clock, frames, consumer.channels);
        }
    }
    for (Probes::AudioProbe& probe : probes.audio)
        if (probe.from_buffer) probe.chunk.clear();

    // MIDI.
    for (Probes::MidiProbe& probe : probes.midi) {
        if (probe.output) {
            if (!probes.streamed) probes.tap.take_midi(host, instance(probe.pin.module), probe.pin.pin, probe.chunk);
            sort_by_clock(probe.chunk);
        } else if (probe.source) {
            probe.chunk.clear();
            const std::vector<sehost::MidiMessage>& messages = probe.source->midi;
            while (probe.next_message < messages.size() && messages[probe.next_message].clock < to_clock)
                probe.chunk.push_back(messages[probe.next_message++]);
        }
    }
    for (Probes::MidiConsumer& consumer : probes.midi_consumers)
        for (size_t i = 0; i < consumer.probes.size(); ++i)
            for (const sehost::MidiMessage& message : probes.midi[consumer.probes[i]].chunk)
                consumer.consumer(i, message);
    if (probes.streamed)
        for (Probes::MidiProbe& probe : probes.midi)
            if (probe.output) probe.chunk.clear();

    // Status reports.
    for (Probes::StatusProbe& probe : probes.status)
        probe.chunk = probes.tap.take_status(host, instance(probe.pin.module), probe.pin.pin);
    for (Probes::StatusConsumer& consumer : probes.status_consumers)
        for (size_t i = 0; i < consumer.probes.size(); ++i)
            for (const sehost::StatusReport& report : probes.status[consumer.probes[i]].chunk)
                consumer.consumer(i, report);

    // Values.
    for (Probes::ValueProbe& probe : probes.values) {
        probe.changes.clear();
        if (probe.host_read) {
            const double value = host_value(probe.pin);
            // A value output that changed is stamped with the last status its module reported on it
            // in the stretch, which is when the module set it.
            uint64_t stamp = to_clock;
            if (!probe.gui) {
                for (const sehost::StatusReport& report : probes.status[probe.status].chunk)
                    if (report.clock >= from_clock && report.clock < to_clock) stamp = report.clock;
            }
            if (to_clock == 0 || !same_value(value, probe.value)) probe.changes.emplace_back(stamp, value);
            probe.value = value;
        } else if (to_clock == 0) {
            probe.changes.emplace_back(0, probe.value);
            if (probe.source && probe.source->kind == Source::Kind::Steps)
                while (probe.next_step < probe.source->steps.size() && probe.source->steps[probe.next_step].first == 0)
                    ++probe.next_step;
        } else if (probe.source && probe.source->kind == Source::Kind::Steps) {
            const auto& steps = probe.source->steps;
            while (probe.next_step < steps.size() && steps[probe.next_step].first <= to_clock &&
                   steps[probe.next_step].first < m_patch.frames) {
                probe.value = steps[probe.next_step].second;
                probe.changes.emplace_back(steps[probe.next_step++].first, probe.value);
            }
        }
    }
    for (Probes::ValuesConsumer& consumer : probes.values_consumers) {
        struct Change {
            uint64_t clock;
            size_t column;
            double value;
        };
        std::vector<Change> changes;
        for (size_t i = 0; i < consumer.probes.size(); ++i)
            for (const auto& [clock, value] : probes.values[consumer.probes[i]].changes)
                changes.push_back({clock, i, value});
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.clock < b.clock; });
        for (size_t i = 0; i < changes.size();) {
            const uint64_t clock = changes[i].clock;
            if (consumer.pending && clock > consumer.pending_clock) consumer.flush();
            for (; i < changes.size() && changes[i].clock == clock; ++i)
                consumer.values[changes[i].column] = changes[i].value;
            consumer.pending = true;
            consumer.pending_clock = std::max(clock, consumer.pending_clock);
        }
    }
}

}  // namespace sepatch
