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
#include "exceptions.h"
#include "opening_locks.h"
#include "pin_lookup.h"
#include "pin_values.h"
#include "plugin.h"
#include "sepatch/limits.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"

namespace py = pybind11;

namespace sepy {
namespace {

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

struct GuiChange {
    uint64_t clock;
    int pin;
    double value;
};

class Instance {
public:
    Instance(const py::object& path, const py::object& which, double sample_rate, int block_size)
        : m_library(load_library(path_text(path))),
          m_module(&choose_module(*m_library, which)),
          m_sample_rate(checked_rate(sample_rate)),
          m_block_size(checked_block(block_size)),
          m_opening_lock(m_library->path()),
          m_patch(std::make_unique<sehost::Patch>()) {
        try {
            m_id = m_patch->add(m_library, m_module->index, m_module->has_gui);
        } catch (const sehost::HostError& e) {
            throw PluginError(e.what());  // the host refuses a module that breaks the contract
        }
        m_patch->set_record_calls(false);  // nothing here reads the host's log of calls
        for (const sehost::PinInfo& pin : m_module->pins) {
            m_keys.push_back(sepatch::pin_key(*m_module, pin));
            if (pin.is_gui() || (pin.is_output() && sepatch::is_value_pin(pin))) m_tracked.emplace(pin.index, 0.0);
        }
    }

    const sehost::ModuleInfo& module() const { return *m_module; }
    double sample_rate() const { return m_sample_rate; }
    int block_size() const { return m_block_size; }

    uint64_t clock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started && m_patch ? m_patch->clock() : m_closed_clock;
    }

    // Closes the module (MD_CLOSE through the host) and lets go of the plug-in; later calls that need the
    // module raise PatchError. Closing twice is harmless.
    void close() {
        std::unique_ptr<sehost::Patch> closing;
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_patch) return;
        m_closed_clock = m_started ? m_patch->clock() : 0;
        m_faults = m_patch->faults();
        closing = std::move(m_patch);
        closing.reset();
    }

    std::string repr() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text = "<sehost.Instance " + sepatch::show_text(m_module->name) + " of " + m_library->path() +
                           " at " + sepatch::format_number(m_sample_rate) + " Hz";
        if (!m_patch) return text + ", closed>";
        return text + ", sample " + std::to_string(m_started ? m_patch->clock() : 0) + ">";
    }

    void set(const std::string& name, const py::object& value, std::optional<int64_t> at) {
        const sehost::PinInfo& pin = find_pin(*m_module, name);
        if (pin.is_gui()) {
            if (pin.datatype != DT_INT && pin.datatype != DT_FLOAT && pin.datatype != DT_ENUM &&
                pin.datatype != DT_BOOL)
                throw PatchError("GUI pins of type " + sepatch::datatype_name(pin.datatype) + " cannot be set");
        } else if (pin.is_output()) {
            throw PatchError(sepatch::in_quotes(pin.label) + " is an output; only inputs and GUI pins can be set");
        } else if (pin.datatype == DT_MIDI) {
            throw PatchError(sepatch::in_quotes(pin.label) + " takes MIDI messages: use midi()");
        }
        const double converted = read_value(value, pin);
        check_time(at);

        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        require_open();
        const std::optional<uint64_t> clock = at ? std::optional<uint64_t>(static_cast<uint64_t>(*at)) : std::nullopt;
        if (clock && m_started && *clock < m_patch->clock()) throw PatchError(late(*clock));
        if (at || pin.is_gui()) start();
        if (pin.is_gui()) {
            const uint64_t when = clock.value_or(m_patch->clock());
            const auto position =
                std::upper_bound(m_gui_changes.begin(), m_gui_changes.end(), when,
                                 [](uint64_t c, const GuiChange& change) { return c < change.clock; });
            m_gui_changes.insert(position, GuiChange{when, pin.index, converted});
        } else if (pin.datatype == DT_FSAMPLE) {
            m_streams[pin.index].streaming = false;
            m_set_audio.push_back(pin.index);
            m_patch->set_audio(m_id, pin.index, static_cast<float>(converted), clock);
        } else {
            m_patch->set_value(m_id, pin.index, converted, clock);
            if (clock.value_or(0) == 0) m_first_values[pin.index] = converted;
        }
    }

    void midi(const py::object& data, std::optional<int64_t> at, std::optional<std::string> name) {
        const std::vector<uint32_t> messages = midi_messages(data);
        const sehost::PinInfo& pin = name ? find_pin(*m_module, *name) : only_midi_input();
        if (pin.datatype != DT_MIDI || pin.is_output() || pin.is_gui())
            throw PatchError(sepatch::in_quotes(pin.label) + " is not a MIDI input");
        check_time(at);

        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        require_open();
        const std::optional<uint64_t> clock = at ? std::optional<uint64_t>(static_cast<uint64_t>(*at)) : std::nullopt;
        if (clock && m_started && *clock < m_patch->clock()) throw PatchError(late(*clock));
        start();
        for (const uint32_t message : messages) m_patch->send_midi(m_id, pin.index, message, clock);
    }

    py::dict process(int64_t frames, const std::optional<py::dict>& inputs) {
        if (frames < 0) throw PatchError("process() takes a number of samples, 0 or more");
        std::vector<std::pair<int, py::array_t<float, py::array::c_style | py::array::forcecast>>> arrays;
        if (inputs) {
            for (const auto& [key, value] : *inputs) {
                const sehost::PinInfo& pin = find_pin(*m_module, py::str(key).cast<std::string>());
                if (pin.is_gui() || pin.is_output() || pin.datatype != DT_FSAMPLE)
                    throw PatchError(sepatch::in_quotes(pin.label) +
                                     " is not an audio input; arrays drive audio inputs");
                auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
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
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            require_open();
            // The answer's arrays first: a call too long for memory fails here, before anything moved.
            results = empty_results(static_cast<uint64_t>(frames));
            start();
            const uint64_t first = m_patch->clock();
            drive_streams(arrays, first, static_cast<uint64_t>(frames));
            run(first, first + static_cast<uint64_t>(frames), results);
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
            value = read_tracked(pin);
            // Before the first sample the module has not taken its inputs' values yet (they reach it
            // with the first block): answer what it will hold at sample 0.
            if (m_patch->clock() == 0 && !pin.is_gui() && !pin.is_output()) {
                const auto given = m_first_values.find(pin.index);
                value = given != m_first_values.end() ? given->second : sepatch::default_value(pin);
            }
        }
        return value_object(pin, value);
    }

    py::list status_reports() {
        std::vector<StatusEntry> reports;
        {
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
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started && m_patch && m_patch->sleeping(m_id);
    }

    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_patch ? m_patch->faults() : m_faults;
    }

private:
    static double checked_rate(double sample_rate) {
        if (!sepatch::sample_rate_allowed(sample_rate)) throw PatchError(sepatch::kSampleRateLimitText);
        return sample_rate;
    }

    static int checked_block(int block_size) {
        if (!sepatch::block_size_allowed(block_size)) throw PatchError(sepatch::kBlockSizeLimitText);
        return block_size;
    }

    static std::string path_text(const py::object& path) {
        return py::module_::import("os").attr("fspath")(path).cast<std::string>();
    }

    void require_open() const {
        if (!m_patch) throw PatchError("the instance of " + sepatch::in_quotes(m_module->name) + " is closed");
    }

    static void check_time(std::optional<int64_t> at) {
        if (at && *at < 0) throw PatchError("a time must be sample 0 or later");
    }

    std::string late(uint64_t clock) const {
        return "sample " + std::to_string(clock) + " has been processed already (the next is " +
               std::to_string(m_patch->clock()) + ")";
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

    // The host's start, at the first call that needs a running module: unwired audio inputs that were
    // not set hold their defaults, as in patch files.
    void start() {
        if (m_started) return;
        for (const sehost::PinInfo& pin : m_module->pins) {
            const bool set = std::find(m_set_audio.begin(), m_set_audio.end(), pin.index) != m_set_audio.end();
            if (sepatch::is_audio_pin(pin) && !pin.is_output() && !set && pin.default_value)
                m_patch->set_audio(m_id, pin.index, static_cast<float>(sepatch::default_value(pin)));
        }
        {
            const std::unique_lock<std::mutex> opening = m_opening_lock.opening();
            try {
                m_patch->start(static_cast<float>(m_sample_rate), m_block_size);
            } catch (const sehost::HostError& e) {
                throw PluginError(e.what());  // such as the file open in this process at another rate
            }
        }
        m_started = true;
    }

    // Points each input given an array at this call's samples; one that streams now is announced
    // streaming, one that streamed before and has no array now holds its last sample.
    void drive_streams(
        const std::vector<std::pair<int, py::array_t<float, py::array::c_style | py::array::forcecast>>>& arrays,
        uint64_t first, uint64_t frames) {
        for (auto& [pin, stream] : m_streams) {
            const bool given =
                std::any_of(arrays.begin(), arrays.end(), [pin = pin](const auto& a) { return a.first == pin; });
            if (stream.streaming && !given) {
                stream.streaming = false;
                m_patch->set_audio(m_id, pin, stream.last, first);
            }
        }
        for (const auto& [pin, samples] : arrays) {
            Stream& stream = m_streams[pin];
            stream.samples = samples.data();
            stream.first_clock = first;
            stream.count = frames;
            if (!stream.streaming) {
                stream.streaming = true;
                m_patch->stream_audio(
                    m_id, pin, [&stream](uint64_t clock) { return stream.at(clock); }, first);
            }
        }
    }

    double read_tracked(const sehost::PinInfo& pin) const {
        if (pin.is_gui()) {
            const sehost::PinValue value = m_patch->gui_value(m_id, pin.index);
            if (value.kind == sehost::PinValue::Kind::Int) return value.i;
            if (value.kind == sehost::PinValue::Kind::Float) return value.f;
            return std::nan("");
        }
        return m_patch->value(m_id, pin.index);
    }

    void apply_gui_changes(uint64_t clock) {
        size_t done = 0;
        for (; done < m_gui_changes.size() && m_gui_changes[done].clock <= clock; ++done) {
            const GuiChange& change = m_gui_changes[done];
            const sehost::PinInfo& pin = m_module->pins[static_cast<size_t>(change.pin)];
            const sehost::PinValue value = pin.datatype == DT_FLOAT
                                               ? sehost::PinValue::Float(static_cast<float>(change.value))
                                               : sehost::PinValue::Int(static_cast<int32_t>(change.value));
            m_patch->set_gui_value(m_id, change.pin, value);
        }
        m_gui_changes.erase(m_gui_changes.begin(), m_gui_changes.begin() + static_cast<std::ptrdiff_t>(done));
    }

    // What the module reported on its outputs in the stretch [from, to): kept for status_reports, and
    // per pin the last report within the stretch.
    std::map<int, uint64_t> take_reports(uint64_t from, uint64_t to) {
        std::map<int, uint64_t> last;
        for (const sehost::PinInfo& pin : m_module->pins) {
            if (!pin.is_output() || pin.audio_index < 0) continue;
            for (const sehost::StatusReport& report : m_patch->take_status_reports(m_id, pin.index)) {
                m_reports.push_back({report.clock, pin.index, report.state});
                if (report.clock >= from && report.clock < to) last[pin.index] = report.clock;
            }
        }
        return last;
    }

    // Value outputs and GUI pins are read between stretches. GUI pins change only there, so their
    // changes carry exact clocks; a value output that changed during a stretch is stamped with the last
    // status its module reported on it in that stretch, which is when the module set it.
    void sample_tracked(uint64_t clock, const std::map<int, uint64_t>& reported, std::map<int, PinResult*>& results) {
        for (auto& [index, last] : m_tracked) {
            const sehost::PinInfo& pin = m_module->pins[static_cast<size_t>(index)];
            const double value = read_tracked(pin);
            if (m_sampled_once && (value == last || (std::isnan(value) && std::isnan(last)))) continue;
            const auto report = reported.find(index);
            const uint64_t stamp = !pin.is_gui() && report != reported.end() ? report->second : clock;
            last = value;
            // One change per clock: a second reading at the same clock (the first stretch reads clock 0
            // before and after the module takes its settings) amends the first.
            auto& changes = results[index]->changes;
            if (!changes.empty() && changes.back().first == stamp)
                changes.back().second = value;
            else
                changes.emplace_back(stamp, value);
        }
        m_sampled_once = true;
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

    // Outputs are taken after every stretch, so that the host's recordings stay one stretch long.
    void take_outputs(std::vector<PinResult>& results) {
        for (PinResult& result : results) {
            const sehost::PinInfo& pin = m_module->pins[static_cast<size_t>(result.pin)];
            if (sepatch::is_audio_pin(pin)) {
                const std::vector<float> samples = m_patch->take_audio_output(m_id, pin.index);
                result.samples.insert(result.samples.end(), samples.begin(), samples.end());
            } else if (sepatch::is_midi_pin(pin)) {
                for (const sehost::MidiMessage& message : m_patch->take_midi_output(m_id, pin.index))
                    result.midi.push_back(message);
            }
        }
    }

    void run(uint64_t first, uint64_t end, std::vector<PinResult>& results) {
        std::map<int, PinResult*> by_pin;
        for (PinResult& result : results) by_pin[result.pin] = &result;

        uint64_t clock = first;
        if (!m_sampled_once) {
            apply_gui_changes(clock);
            m_patch->idle();
            sample_tracked(clock, take_reports(clock, clock), by_pin);
        }
        const uint64_t block = static_cast<uint64_t>(m_block_size);
        while (clock < end) {
            uint64_t next = std::min(end, (clock / block + 1) * block);
            if (!m_gui_changes.empty()) next = std::min(next, std::max(clock + 1, m_gui_changes.front().clock));
            const uint64_t from = clock;
            m_patch->run(next - clock);
            clock = next;
            apply_gui_changes(clock);
            m_patch->idle();
            sample_tracked(clock, take_reports(from, clock), by_pin);
            take_outputs(results);
        }
        take_outputs(results);
        std::stable_sort(m_reports.begin(), m_reports.end(),
                         [](const StatusEntry& a, const StatusEntry& b) { return a.clock < b.clock; });
        for (auto& [pin, stream] : m_streams)
            if (stream.streaming && end > first) stream.last = stream.at(end - 1);
    }

    // Declared before the patch, so that the library outlives the objects made from it.
    std::shared_ptr<sehost::PluginLibrary> m_library;
    const sehost::ModuleInfo* m_module;
    double m_sample_rate;
    int m_block_size;
    OpeningLock m_opening_lock;
    std::map<int, Stream> m_streams;  // before the patch: its signals read them until it is gone
    std::unique_ptr<sehost::Patch> m_patch;
    int m_id = -1;
    bool m_started = false;
    bool m_sampled_once = false;
    std::vector<std::string> m_keys;       // per pin, its name in results
    std::vector<int> m_set_audio;          // audio inputs set before the start
    std::map<int, double> m_tracked;       // value outputs and GUI pins: the value last seen
    std::map<int, double> m_first_values;  // value inputs: the values set for sample 0
    std::vector<GuiChange> m_gui_changes;  // in clock order
    std::vector<StatusEntry> m_reports;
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
raises PluginError when it opens, while one opened at the first rate lives.

A call that raises changes nothing: the clock, the recordings and the pins stay as they were. Used in a
`with` block, the module is closed at its end (close()).)")
        .def(py::init<const py::object&, const py::object&, double, int>(), py::arg("path"), py::arg("module") = 0,
             py::arg("sample_rate") = 44100.0, py::arg("block_size") = 64)
        .def_property_readonly("module", &Instance::module, py::return_value_policy::reference_internal,
                               "The module's description (sehost.Module).")
        .def_property_readonly("sample_rate", &Instance::sample_rate)
        .def_property_readonly("block_size", &Instance::block_size)
        .def_property_readonly("clock", &Instance::clock, "The sample clock of the next sample to process.")
        .def("set", &Instance::set, py::arg("pin"), py::arg("value"), py::arg("at") = py::none(),
             R"(Sets an input or GUI pin at sample `at` (default: now), as a patch file's "set" does.

Audio pins take volts and are announced static; list pins an entry's text or index; numbers may be
Python's or numpy's. Raises PatchError for a pin that cannot be set, a value that does not fit it, or a
past time.)")
        .def("midi", &Instance::midi, py::arg("data"), py::arg("at") = py::none(), py::arg("pin") = py::none(),
             R"(Sends MIDI messages into a MIDI input at sample `at` (default: now), in their order.

`data` is bytes, bytearray, memoryview or a sequence of ints (mido's msg.bytes()) holding one message or
several, each a status byte and its data bytes. `pin` may be left out when the module has one MIDI
input. The MIDI pins of this module format carry messages of up to three bytes: system-exclusive
messages raise PatchError.)")
        .def("process", &Instance::process, py::arg("n"), py::arg("inputs") = py::none(),
             R"(Runs the next n samples and answers what the outputs did in them.

`inputs` maps audio inputs to arrays of at least n sample values (1.0 = 10 V); such an input streams
while arrays come, and holds its last sample (announced static) in a call without one. The answer maps
pins (named "label", or "label#index" where labels are shared) to: a float32 array of n samples for
audio outputs; a list of (sample, bytes) for MIDI outputs; a list of (sample, value) changes for list,
number and GUI pins (at the first call, every one starts with its value at sample 0; list pins answer
with their entry's text). MemoryError, before anything runs, when the arrays do not fit in memory.)")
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
