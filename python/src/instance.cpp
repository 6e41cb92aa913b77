#include "instance.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "conversions.h"
#include "exceptions.h"
#include "opening_locks.h"
#include "pin_lookup.h"
#include "pin_values.h"
#include "plugin.h"
#include "sepatch/patch_run.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"

namespace py = pybind11;

namespace sepy {
namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// About the samples process() runs between two looks for Ctrl-C (rounded to whole blocks): short enough
// that an interrupt is felt at once, long enough that taking the GIL costs nothing measurable.
constexpr uint64_t kInterruptStep = 16384;

// What a pin did during one process() call, gathered without the GIL and turned into Python objects
// afterwards.
struct PinResult {
    int pin = -1;
    std::vector<float> samples;                        // audio outputs
    std::vector<sehost::MidiMessage> midi;             // MIDI outputs
    std::vector<std::pair<uint64_t, double>> changes;  // value outputs and GUI pins
};

struct StatusEntry {
    uint64_t clock;
    int pin;
    state_type state;
};

// An audio input driven by the arrays given to process(): each call points it at that call's samples.
struct Stream {
    const float* samples = nullptr;
    uint64_t first_clock = 0;
    uint64_t count = 0;
    bool streaming = false;
    float last = 0.0f;

    float at(uint64_t clock) const {
        if (clock < first_clock || clock - first_clock >= count) return last;
        return samples[clock - first_clock];
    }
};

// A setting the run refuses (a past time, a sample rate out of range) as Python's PatchError.
template <typename Fn>
auto refused_as_patch_error(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const sepatch::PatchError& e) {
        throw PatchError(e.reason());
    }
}

// The host refusing a module or its start (a module that breaks the contract, a plug-in file open in
// this process at another rate) as Python's PluginError.
template <typename Fn>
auto refused_as_plugin_error(Fn&& fn) -> decltype(fn()) {
    try {
        return refused_as_patch_error(fn);
    } catch (const sehost::HostError& e) {
        throw PluginError(e.what());
    }
}

// A module alone in a patch run: the run sets its inputs, runs it and hands what its outputs did to
// the call under way.
class Instance {
public:
    Instance(const py::object& path, const py::object& which, double sample_rate, int block_size)
        : m_library(load_library(path_text(path))),
          m_module(&choose_module(*m_library, which)),
          m_view{*m_module, module_metadata(*m_library, *m_module)},
          m_alone(sepatch::single_module_patch(m_library, *m_module)),
          m_opening_lock(m_library->path()) {
        m_alone.sample_rate = sample_rate;
        m_alone.block_size = block_size;
        m_run = refused_as_plugin_error([&] { return std::make_unique<sepatch::PatchRun>(m_alone); });
        for (const sehost::PinInfo& pin : m_module->pins) m_keys.push_back(sepatch::pin_key(*m_module, pin));
        watch_outputs();
    }

    const ModuleView& module() const { return m_view; }
    double sample_rate() const { return m_alone.sample_rate; }
    int block_size() const { return m_alone.block_size; }

    // Every lock of m_mutex is taken without the GIL: process() takes the GIL while it holds the lock,
    // to look for Ctrl-C.
    uint64_t clock() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_run ? m_run->clock() : m_closed_clock;
    }

    // Closes the module (MD_CLOSE through the host) and lets go of the plug-in; later calls that need the
    // module raise PatchError. Closing twice is harmless.
    void close() {
        std::unique_ptr<sepatch::PatchRun> closing;
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_run) return;
        m_closed_clock = m_run->clock();
        m_faults = m_run->host().faults();
        closing = std::move(m_run);
        closing.reset();
    }

    std::string repr() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text = "<sehost.Instance " + sepatch::show_text(m_module->name) + " of " + m_library->path() +
                           " at " + sepatch::format_number(m_alone.sample_rate) + " Hz";
        if (!m_run) return text + ", closed>";
        return text + ", sample " + std::to_string(m_run->clock()) + ">";
    }

    void set(const std::string& name, const py::object& value, const py::object& at, const py::object& rate) {
        const sehost::PinInfo& pin = find_pin(*m_module, name);
        sepatch::PinSetting::Target target;
        try {
            target = sepatch::setting_target(pin);
        } catch (const sepatch::PatchError& e) {
            throw PatchError(e.reason());
        }
        if (target == sepatch::PinSetting::Target::Midi)
            throw PatchError(sepatch::in_quotes(pin.label) + " takes MIDI messages: use midi()");
        // One value, or automation: values at their sample clocks, each checked as one value is.
        std::vector<std::pair<std::optional<uint64_t>, double>> values;
        const py::object automation =
            converted("automation", value, at, rate, m_alone.sample_rate, clock(), sepatch::in_quotes(pin.label));
        if (automation.is_none()) {
            values.emplace_back(sample_clock(at), read_value(value, pin));
        } else {
            for (const py::handle item : automation) {
                const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                values.emplace_back(pair[0].cast<uint64_t>(), read_value(pair[1], pin));
            }
            std::stable_sort(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // Only the changes: a held value needs no event.
            auto same = [](const auto& a, const auto& b) { return a.second == b.second; };
            values.erase(std::unique(values.begin(), values.end(), same), values.end());
        }
        const bool timed = values.front().first.has_value();

        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        require_open();
        // A time, or a GUI pin (whose change reaches its module as a panel's would), needs the module
        // running; before that an input is given its value from sample 0.
        if (timed || pin.is_gui()) start();
        const sepatch::PinRef ref = pin_ref(pin);
        refused_as_patch_error([&] {
            // The earliest first: a past time fails there, before any value went in.
            for (const auto& [clock, converted] : values) {
                if (pin.is_gui()) {
                    m_run->set_gui(ref, converted, clock);
                } else if (pin.datatype == DT_FSAMPLE) {
                    m_run->set_audio(ref, static_cast<float>(converted), clock);
                    m_streams[pin.index].streaming = false;
                } else {
                    m_run->set_value(ref, converted, clock);
                }
            }
        });
        if (pin.datatype == DT_FSAMPLE && !pin.is_gui()) m_audio_settings[pin.index] = values.back().second;
    }

    void midi(const py::object& data, const py::object& at, std::optional<std::string> name) {
        // (offset from `at` in samples, message), in time order.
        std::vector<std::pair<uint64_t, uint32_t>> messages;
        const py::object events = converted("midi_events", data, m_alone.sample_rate);
        if (events.is_none()) {
            for (const uint32_t message : midi_messages(data)) messages.emplace_back(0, message);
        } else {
            for (const py::handle item : events) {
                const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                for (const uint32_t message : midi_messages(pair[1]))
                    messages.emplace_back(pair[0].cast<uint64_t>(), message);
            }
            if (messages.empty()) return;  // only meta messages: nothing reaches a pin
        }
        const sehost::PinInfo& pin = name ? find_pin(*m_module, *name) : only_midi_input();
        if (pin.datatype != DT_MIDI || pin.is_output() || pin.is_gui())
            throw PatchError(sepatch::in_quotes(pin.label) + " is not a MIDI input");
        const std::optional<uint64_t> at_clock = sample_clock(at);
        const bool timed =
            at_clock || std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.first > 0; });

        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        require_open();
        start();
        const uint64_t first = at_clock.value_or(m_run->clock());
        refused_as_patch_error([&] {
            // A past time fails at the first message, before any went in.
            for (const auto& [offset, message] : messages)
                m_run->send_midi(pin_ref(pin), message, timed ? std::optional<uint64_t>(first + offset) : std::nullopt);
        });
    }

    py::dict process(const py::object& n, const std::optional<py::dict>& inputs) {
        const py::object count = converted("frame_count", n);
        const std::optional<double> exact = number_value(count, "process()");
        if (!exact || *exact > 9.0e15)
            throw PatchError("process() takes a number of samples, 0 or more, that fits in memory");
        const auto frames = static_cast<int64_t>(*exact);
        if (frames < 0) throw PatchError("process() takes a number of samples, 0 or more");
        std::vector<std::pair<int, FloatArray>> arrays;
        if (inputs) {
            for (const auto& [key, value] : *inputs) {
                const sehost::PinInfo& pin = find_pin(*m_module, py::str(key).cast<std::string>());
                if (pin.is_gui() || pin.is_output() || pin.datatype != DT_FSAMPLE)
                    throw PatchError(sepatch::in_quotes(pin.label) +
                                     " is not an audio input; arrays drive audio inputs");
                auto samples = FloatArray::ensure(value);
                if (!samples || samples.ndim() != 1)
                    throw PatchError("the input for " + sepatch::in_quotes(pin.label) +
                                     " must be a 1-D array of samples");
                if (samples.shape(0) < frames)
                    throw PatchError("the input for " + sepatch::in_quotes(pin.label) + " holds " +
                                     std::to_string(samples.shape(0)) + " samples; process() runs " +
                                     std::to_string(frames));
                arrays.emplace_back(pin.index, std::move(samples));
            }
        }

        std::vector<PinResult> results;
        // Ctrl-C met while the module ran: Python's error, fetched with the GIL and raised once the
        // lock is let go.
        PyObject *interrupt_type = nullptr, *interrupt_value = nullptr, *interrupt_trace = nullptr;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            require_open();
            // The answer's arrays first: a call too long for memory fails here, before anything moved.
            m_call = empty_results(static_cast<uint64_t>(frames));
            start();
            const uint64_t first = m_run->clock();
            const uint64_t end = first + static_cast<uint64_t>(frames);
            drive_streams(arrays, first, static_cast<uint64_t>(frames));
            // In steps that end on block boundaries: the module's blocks run as in one go.
            const uint64_t block = static_cast<uint64_t>(m_alone.block_size);
            const uint64_t step = std::max<uint64_t>(1, kInterruptStep / block) * block;
            while (m_run->clock() < end) {
                m_run->run_to(std::min(end, (m_run->clock() / step + 1) * step));
                if (m_run->clock() < end && interrupted(interrupt_type, interrupt_value, interrupt_trace)) break;
            }
            const uint64_t reached = m_run->clock();
            results = std::move(m_call);
            m_call.clear();
            std::stable_sort(m_reports.begin(), m_reports.end(),
                             [](const StatusEntry& a, const StatusEntry& b) { return a.clock < b.clock; });
            for (auto& [pin, stream] : m_streams)
                if (stream.streaming && reached > first) stream.last = stream.at(reached - 1);
        }
        if (interrupt_type) {
            // The samples run so far are dropped; the clock stays where the module stopped, so that
            // the next call goes on from there.
            PyErr_Restore(interrupt_type, interrupt_value, interrupt_trace);
            throw py::error_already_set();
        }

        py::dict outputs;
        for (PinResult& result : results) {
            const sehost::PinInfo& pin = m_module->pins[static_cast<size_t>(result.pin)];
            const std::string& key = m_keys[static_cast<size_t>(result.pin)];
            if (sepatch::is_audio_pin(pin)) {
                outputs[py::str(key)] = to_array(std::move(result.samples));
            } else if (sepatch::is_midi_pin(pin)) {
                py::list messages;
                for (const sehost::MidiMessage& m : result.midi)
                    messages.append(py::make_tuple(m.clock, midi_bytes(m.message)));
                outputs[py::str(key)] = messages;
            } else {
                py::list changes;
                for (const auto& [clock, value] : result.changes)
                    changes.append(py::make_tuple(clock, value_object(pin, value)));
                outputs[py::str(key)] = changes;
            }
        }
        return outputs;
    }

    // The value a value pin or GUI pin holds now.
    py::object get(const std::string& name) {
        const sehost::PinInfo& pin = find_pin(*m_module, name);
        if (!pin.is_gui() && !sepatch::is_value_pin(pin))
            throw PatchError(sepatch::in_quotes(pin.label) + " holds no single value (it is " +
                             (pin.datatype == DT_FSAMPLE ? "an " : "a ") + sepatch::datatype_name(pin.datatype) +
                             " pin)");
        double value = 0.0;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            require_open();
            start();
            value = m_run->value(pin_ref(pin));
        }
        return value_object(pin, value);
    }

    py::list status_reports() {
        std::vector<StatusEntry> reports;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            reports = m_reports;
        }
        py::list list;
        for (const StatusEntry& report : reports)
            list.append(
                py::make_tuple(report.clock, m_keys[static_cast<size_t>(report.pin)], static_cast<int>(report.state)));
        return list;
    }

    bool sleeping() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_run && m_run->started() && m_run->host().sleeping(m_run->instance(0));
    }

    std::vector<std::string> faults() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_run ? m_run->host().faults() : m_faults;
    }

    // The settings, as set() takes them back: the value every list, number and GUI input holds now,
    // and each audio input's last set() value in volts.
    py::dict get_state() {
        py::dict settings;
        for (const sehost::PinInfo& pin : m_module->pins) {
            std::optional<sepatch::PinSetting::Target> target;
            try {
                target = sepatch::setting_target(pin);
            } catch (const sepatch::PatchError&) {
                continue;  // not a pin set() takes
            }
            const std::string& key = m_keys[static_cast<size_t>(pin.index)];
            if (*target == sepatch::PinSetting::Target::Value || *target == sepatch::PinSetting::Target::Gui) {
                settings[py::str(key)] = get(key);
            } else if (const auto found = m_audio_settings.find(pin.index);
                       *target == sepatch::PinSetting::Target::Audio && found != m_audio_settings.end()) {
                settings[py::str(key)] = py::float_(found->second * sepatch::kVoltsPerSample);
            }
        }
        py::dict state;
        state["plugin"] = m_library->path();
        state["module"] = m_module->id;
        state["sample_rate"] = m_alone.sample_rate;
        state["block_size"] = m_alone.block_size;
        state["settings"] = settings;
        return state;
    }

    void set_state(const py::dict& state) {
        if (!state.contains("module") || !state.contains("settings") || !py::isinstance<py::dict>(state["settings"]))
            throw PatchError("a state is a dict from get_state(), with \"module\" and \"settings\"");
        const py::object module = state["module"];
        if (!py::isinstance<py::str>(module) || module.cast<std::string>() != m_module->id)
            throw PatchError("the state is of module " + py::repr(module).cast<std::string>() + ", not " +
                             sepatch::in_quotes(m_module->id));
        for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(state["settings"])) {
            if (!py::isinstance<py::str>(key)) throw PatchError("a state's settings are named by pin names");
            set(key.cast<std::string>(), py::reinterpret_borrow<py::object>(value), py::none(), py::none());
        }
    }

private:
    static std::string path_text(const py::object& path) {
        return py::module_::import("os").attr("fspath")(path).cast<std::string>();
    }

    static sepatch::PinRef pin_ref(const sehost::PinInfo& pin) { return sepatch::PinRef{0, pin.index, ""}; }

    void require_open() const {
        if (!m_run) throw PatchError("the instance of " + sepatch::in_quotes(m_module->name) + " is closed");
    }

    // at=: an int counts samples, a float seconds (sehost._convert.clock_of holds the rule).
    std::optional<uint64_t> sample_clock(const py::object& at) const {
        const py::object clock = converted("clock_of", at, m_alone.sample_rate);
        if (clock.is_none()) return std::nullopt;
        return clock.cast<uint64_t>();
    }

    // Whether Ctrl-C was pressed, with its error fetched for raising later. Called without the GIL,
    // which it takes for the look.
    static bool interrupted(PyObject*& type, PyObject*& value, PyObject*& trace) {
        py::gil_scoped_acquire python;
        if (PyErr_CheckSignals() == 0) return false;
        PyErr_Fetch(&type, &value, &trace);
        return type != nullptr;
    }

    const sehost::PinInfo& only_midi_input() const {
        const sehost::PinInfo* found = nullptr;
        std::vector<std::string> names;
        for (const sehost::PinInfo& pin : m_module->pins) {
            if (sepatch::is_midi_pin(pin) && !pin.is_output()) {
                found = &pin;
                names.push_back(sepatch::in_quotes(m_keys[static_cast<size_t>(pin.index)]));
            }
        }
        if (names.size() == 1) return *found;
        if (names.empty()) throw PatchError("module " + sepatch::in_quotes(m_module->name) + " has no MIDI input");
        throw PatchError("module " + sepatch::in_quotes(m_module->name) + " has MIDI inputs " +
                         sepatch::join(names, ", ") + "; name one with pin=");
    }

    // The run's consumers: every audio and MIDI output, value output and GUI pin goes to the results of
    // the process() call under way, every status reported on an output to status_reports.
    void watch_outputs() {
        std::vector<sepatch::PinRef> audio, midi, values, reported;
        for (const sehost::PinInfo& pin : m_module->pins) {
            if (pin.is_output() && sepatch::is_audio_pin(pin)) audio.push_back(pin_ref(pin));
            if (pin.is_output() && sepatch::is_midi_pin(pin)) midi.push_back(pin_ref(pin));
            if (pin.is_gui() || (pin.is_output() && sepatch::is_value_pin(pin))) values.push_back(pin_ref(pin));
            if (pin.is_output() && pin.audio_index >= 0) reported.push_back(pin_ref(pin));
        }
        m_run->on_audio(audio, [this, audio](uint64_t, size_t frames, const std::vector<const float*>& channels) {
            for (size_t i = 0; i < channels.size(); ++i) {
                std::vector<float>& samples = result(audio[i].pin).samples;
                samples.insert(samples.end(), channels[i], channels[i] + frames);
            }
        });
        m_run->on_midi(midi, [this, midi](size_t i, const sehost::MidiMessage& message) {
            result(midi[i].pin).midi.push_back(message);
        });
        m_held.resize(values.size());
        m_run->on_values(values, [this, values](uint64_t clock, const std::vector<double>& row) {
            for (size_t i = 0; i < row.size(); ++i) {
                const double value = row[i];
                std::optional<double>& held = m_held[i];
                if (held && (*held == value || (std::isnan(*held) && std::isnan(value)))) continue;
                held = value;
                // One change per clock: a later reading at the same clock amends the first.
                auto& changes = result(values[i].pin).changes;
                if (!changes.empty() && changes.back().first == clock)
                    changes.back().second = value;
                else
                    changes.emplace_back(clock, value);
            }
        });
        m_run->on_status(reported, [this, reported](size_t i, const sehost::StatusReport& report) {
            m_reports.push_back({report.clock, reported[i].pin, report.state});
        });
    }

    PinResult& result(int pin) {
        for (PinResult& result : m_call)
            if (result.pin == pin) return result;
        throw std::logic_error("no result for pin " + std::to_string(pin));
    }

    // The host's start, at the first call that needs a running module, with the plug-in file's opening
    // lock held.
    void start() {
        if (m_run->started()) return;
        const std::unique_lock<std::mutex> opening = m_opening_lock.opening();
        refused_as_plugin_error([&] { m_run->start(); });  // such as the file open in this process at another rate
    }

    // Points each input given an array at this call's samples; one that streams now is announced
    // streaming, one that streamed before and has no array now holds its last sample.
    void drive_streams(const std::vector<std::pair<int, FloatArray>>& arrays, uint64_t first, uint64_t frames) {
        for (auto& [pin, stream] : m_streams) {
            const bool given =
                std::any_of(arrays.begin(), arrays.end(), [pin = pin](const auto& a) { return a.first == pin; });
            if (stream.streaming && !given) {
                stream.streaming = false;
                m_run->set_audio(sepatch::PinRef{0, pin, ""}, stream.last, first);
            }
        }
        for (const auto& [pin, samples] : arrays) {
            Stream& stream = m_streams[pin];
            stream.samples = samples.data();
            stream.first_clock = first;
            stream.count = frames;
            if (!stream.streaming) {
                stream.streaming = true;
                m_run->stream_audio(
                    sepatch::PinRef{0, pin, ""}, [&stream](uint64_t clock) { return stream.at(clock); }, first);
            }
        }
    }

    // A result per output and GUI pin, audio outputs with room for every sample of the call.
    std::vector<PinResult> empty_results(uint64_t frames) const {
        std::vector<PinResult> results;
        for (const sehost::PinInfo& pin : m_module->pins) {
            if (pin.is_output() || pin.is_gui()) {
                if (!pin.is_gui() && !sepatch::is_audio_pin(pin) && !sepatch::is_midi_pin(pin) &&
                    !sepatch::is_value_pin(pin))
                    continue;
                results.push_back(PinResult{pin.index, {}, {}, {}});
                if (sepatch::is_audio_pin(pin)) results.back().samples.reserve(frames);
            }
        }
        return results;
    }

    // Declared before the run, so that the library outlives the objects made from it.
    std::shared_ptr<sehost::PluginLibrary> m_library;
    const sehost::ModuleInfo* m_module;
    ModuleView m_view;                  // the module with its contract file's metadata
    sepatch::PatchDescription m_alone;  // the module alone in a patch, as the run was made from it
    OpeningLock m_opening_lock;
    std::map<int, Stream> m_streams;  // before the run: its signals read them until it is gone
    std::unique_ptr<sepatch::PatchRun> m_run;
    std::vector<std::string> m_keys;            // per pin, its name in results
    std::vector<PinResult> m_call;              // what the process() call under way gathers
    std::vector<std::optional<double>> m_held;  // value outputs and GUI pins: the value last seen
    std::vector<StatusEntry> m_reports;
    std::map<int, double> m_audio_settings;  // audio inputs: the sample value last set()
    uint64_t m_closed_clock = 0;
    std::vector<std::string> m_faults;  // what the host noticed, kept when the instance closes
    std::mutex m_mutex;
};

}  // namespace

void bind_instance(py::module_& m) {
    // A real IntEnum, made by Python's enum module, so that it compares, hashes and pickles as one.
    py::object int_enum = py::module_::import("enum").attr("IntEnum");
    py::object state = int_enum("State", py::make_tuple(py::make_tuple("STOPPED", static_cast<int>(ST_STOPPED)),
                                                        py::make_tuple("ONE_OFF", static_cast<int>(ST_ONE_OFF)),
                                                        py::make_tuple("STREAMING", static_cast<int>(ST_STREAMING))));
    state.attr("__module__") = "sehost";
    state.attr("__qualname__") = "State";
    state.attr("__doc__") =
        "A pin's status, what it says about the pin's value over time: STOPPED (static), ONE_OFF (changed "
        "once, static again), STREAMING (changes sample by sample).";
    m.attr("State") = state;

    py::class_<Instance>(m, "Instance", R"(One module alone, driven from Python: for a module's unit tests.

Instance(path, module=0, sample_rate=44100, block_size=64) loads the plug-in (a str or os.PathLike,
looked for in the working folder, then in sehost.plugin_dirs) and creates the module by index, name or
id. The module opens at the first call that needs it running (process, midi, get, or a set with a time
or of a GUI pin); set() before that gives an input its initial value. Unset audio inputs hold their
defaults. Every plug-in file runs at one sample rate at a time in a process: an instance at another rate
raises PluginError when it opens, while one opened at the first rate lives. The module runs as in a patch
of it alone: render() of such a patch, with the same settings at the same samples, answers the same.

A call that raises changes nothing: the clock, the recordings and the pins stay as they were (but for
Ctrl-C in process(), see there). Used in a `with` block, the module is closed at its end (close()).
get_state() and set_state() carry its settings.)")
        .def(py::init<const py::object&, const py::object&, double, int>(), py::arg("path"), py::arg("module") = 0,
             py::arg("sample_rate") = sepatch::PatchDescription().sample_rate,
             py::arg("block_size") = sepatch::PatchDescription().block_size)
        .def_property_readonly("module", &Instance::module, py::return_value_policy::reference_internal,
                               "The module's description (sehost.Module).")
        .def_property_readonly("sample_rate", &Instance::sample_rate)
        .def_property_readonly("block_size", &Instance::block_size)
        .def_property_readonly("clock", &Instance::clock, "The sample clock of the next sample to process.")
        .def("set", &Instance::set, py::arg("pin"), py::arg("value"), py::arg("at") = py::none(),
             py::arg("rate") = py::none(),
             R"(Sets an input or GUI pin at time `at` (default: now), as a patch file's "set" does.

`at` is a sample clock as an int (Python's or numpy's) or a time in seconds as a float (3.5 is 3.5 s,
rounded to the nearest sample). Audio pins take volts within the range their pin table declares and
are announced static; list pins an entry's text or index (True/False on an OFF/ON list); bool pins
True/False; numbers may be Python's or numpy's, and must be finite.

Automation: `value` may be a 1-D array of values at `rate` values per second from `at`, or a sequence
of (time, value) pairs whose times follow the at= rule; each value is checked as one value is, and
only the changes are sent. Raises PatchError for a pin that cannot be set, a value that does not fit
it (naming the range), or a past time; TypeError for a time of the wrong kind.)")
        .def("midi", &Instance::midi, py::arg("data"), py::arg("at") = py::none(), py::arg("pin") = py::none(),
             R"(Sends MIDI messages into a MIDI input at time `at` (default: now), in their order.

`data` is bytes, bytearray, memoryview or a sequence of ints holding one message or several, each a
status byte and its data bytes; or mido's Message or MetaMessage (or a list of them), sent at `at`; or
a mido MidiFile, whose messages come at their times in seconds from `at`. Meta messages reach no pin
and are left out. `at` follows set()'s rule (int samples, float seconds). `pin` may be left out when the
module has one MIDI input. The MIDI pins of this module format carry messages of up to three bytes:
system-exclusive messages raise PatchError.)")
        .def("get_state", &Instance::get_state,
             R"(The instance's settings as a plain dict that pickles: "plugin", "module" (its id),
"sample_rate", "block_size" and "settings", which maps pins to the value each list, number, bool and GUI
input holds now and to each audio input's last set() value in volts. Inputs streamed from arrays and
automation still to come are not settings. set_state() (or Instance.from_state()) gives them back, so a
restored instance renders what one set by hand renders.)")
        .def("set_state", &Instance::set_state, py::arg("state"),
             "Sets every pin of a get_state() dict, as set() does at this moment (before the first process(): "
             "from sample 0). PatchError for a state of another module.")
        .def_static(
            "from_state",
            [](const py::dict& state) {
                for (const char* key : {"plugin", "module", "sample_rate", "block_size"})
                    if (!state.contains(key)) throw PatchError(std::string("a state lacks \"") + key + "\"");
                auto instance =
                    std::make_unique<Instance>(py::object(state["plugin"]), py::object(state["module"]),
                                               state["sample_rate"].cast<double>(), state["block_size"].cast<int>());
                instance->set_state(state);
                return instance;
            },
            py::arg("state"), "A new instance of the state's plug-in and module with its settings (get_state()).")
        .def("process", &Instance::process, py::arg("n"), py::arg("inputs") = py::none(),
             R"(Runs the next n samples and answers what the outputs did in them.

`inputs` maps audio inputs to arrays of at least n sample values (1.0 = 10 V); such an input streams
while arrays come, and holds its last sample (announced static) in a call without one. The answer maps
pins (named "label", or "label#index" where labels are shared) to: a float32 array of n samples for
audio outputs; a list of (sample, bytes) for MIDI outputs; a list of (sample, value) changes for list,
number and GUI pins (at the first call, every one starts with its value at sample 0; list pins answer
with their entry's text). `n` is an int (a float is a TypeError). MemoryError, before anything runs, when
the arrays do not fit in memory. Ctrl-C stops the call within a few thousand samples with
KeyboardInterrupt; what the module ran is dropped and the clock stays where it stopped.)")
        .def("get", &Instance::get, py::arg("pin"),
             "The value a value pin or GUI pin holds now (a list pin's entry text).")
        .def("close", &Instance::close,
             "Closes the module and lets go of the plug-in; later calls that need the module raise PatchError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Instance& self, const py::args&) { self.close(); })
        .def("__repr__", &Instance::repr)
        .def_property_readonly(
            "status_reports",
            [state](Instance& self) {
                py::list reports = self.status_reports();
                py::list answer;
                for (const py::handle report : reports) {
                    py::tuple entry = py::reinterpret_borrow<py::tuple>(report);
                    answer.append(py::make_tuple(entry[0], entry[1], state(entry[2])));
                }
                return answer;
            },
            "Every status the module reported on its outputs: (sample, pin, State), in time order.")
        .def_property_readonly("sleeping", &Instance::sleeping, "The module asked the host to stop calling it.")
        .def_property_readonly("faults", &Instance::faults,
                               "Contract breaches the host noticed and survived, one text each.");
}

}  // namespace sepy
