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
#include "pin_names.h"
#include "pin_text.h"
#include "pin_values.h"
#include "plugin.h"
#include "text.h"

namespace py = pybind11;

namespace sepy {
namespace {

constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr int kMaxBlockSize = 65536;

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
    Instance(const std::string& path, const py::object& which, double sample_rate, int block_size)
        : m_library(load_library(path)),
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
            m_keys.push_back(pin_key(*m_module, pin));
            if (pin.is_gui() || (pin.is_output() && sepatch::is_value_pin(pin))) m_tracked.emplace(pin.index, 0.0);
        }
    }

    const sehost::ModuleInfo& module() const { return *m_module; }
    double sample_rate() const { return m_sample_rate; }
    int block_size() const { return m_block_size; }

    uint64_t clock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started ? m_patch->clock() : 0;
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
        if (at || pin.is_gui()) start();
        const std::optional<uint64_t> clock = at ? std::optional<uint64_t>(static_cast<uint64_t>(*at)) : std::nullopt;
        if (pin.is_gui()) {
            const uint64_t when = clock.value_or(m_patch->clock());
            if (when < m_patch->clock()) throw PatchError(late(when));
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
        }
    }

    void midi(const py::bytes& data, std::optional<int64_t> at, std::optional<std::string> name) {
        const std::string bytes = data;
        if (bytes.empty() || bytes.size() > 3 || static_cast<unsigned char>(bytes[0]) < 0x80)
            throw PatchError("a MIDI message is a status byte (0x80 to 0xFF) and up to two data bytes");
        const sehost::PinInfo& pin = name ? find_pin(*m_module, *name) : only_midi_input();
        if (pin.datatype != DT_MIDI || pin.is_output() || pin.is_gui())
            throw PatchError(sepatch::in_quotes(pin.label) + " is not a MIDI input");
        check_time(at);
        auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
        const uint32_t message = se_midi_pack(byte(0), byte(1), byte(2));

        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        start();
        const std::optional<uint64_t> clock = at ? std::optional<uint64_t>(static_cast<uint64_t>(*at)) : std::nullopt;
        m_patch->send_midi(m_id, pin.index, message, clock);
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
            start();
            const uint64_t first = m_patch->clock();
            drive_streams(arrays, first, static_cast<uint64_t>(frames));
            results = run(first, first + static_cast<uint64_t>(frames));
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
            throw PatchError(sepatch::in_quotes(pin.label) + " holds no single value (it is a " +
                             sepatch::datatype_name(pin.datatype) + " pin)");
        double value = 0.0;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            start();
            value = read_tracked(pin);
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
            list.append(py::make_tuple(report.clock, m_keys[static_cast<size_t>(report.pin)], report.state));
        return list;
    }

    bool sleeping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started && m_patch->sleeping(m_id);
    }

    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_patch->faults();
    }

private:
    static double checked_rate(double sample_rate) {
        if (!(sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate))
            throw PatchError("the sample rate must lie between 1000 and 768000 Hz");
        return sample_rate;
    }

    static int checked_block(int block_size) {
        if (block_size < 1 || block_size > kMaxBlockSize)
            throw PatchError("the block size must lie between 1 and 65536 samples");
        return block_size;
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
            results[index]->changes.emplace_back(stamp, value);
        }
        m_sampled_once = true;
    }

    std::vector<PinResult> run(uint64_t first, uint64_t end) {
        std::vector<PinResult> results;
        std::map<int, PinResult*> by_pin;
        for (const sehost::PinInfo& pin : m_module->pins) {
            if (pin.is_output() || pin.is_gui()) {
                if (!pin.is_gui() && !sepatch::is_audio_pin(pin) && !sepatch::is_midi_pin(pin) &&
                    !sepatch::is_value_pin(pin))
                    continue;
                results.push_back(PinResult{pin.index, {}, {}, {}});
            }
        }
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
        }

        for (PinResult& result : results) {
            const sehost::PinInfo& pin = m_module->pins[static_cast<size_t>(result.pin)];
            if (sepatch::is_audio_pin(pin)) {
                result.samples = m_patch->take_audio_output(m_id, pin.index);
            } else if (sepatch::is_midi_pin(pin)) {
                result.midi = m_patch->take_midi_output(m_id, pin.index);
            }
        }
        std::stable_sort(m_reports.begin(), m_reports.end(),
                         [](const StatusEntry& a, const StatusEntry& b) { return a.clock < b.clock; });
        for (auto& [pin, stream] : m_streams)
            if (stream.streaming && end > first) stream.last = stream.at(end - 1);
        return results;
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
    std::vector<GuiChange> m_gui_changes;  // in clock order
    std::vector<StatusEntry> m_reports;
    std::mutex m_mutex;
};

}  // namespace

void bind_instance(py::module_& m) {
    py::enum_<state_type>(m, "State", "What a pin's status says about its value over time.")
        .value("STOPPED", ST_STOPPED)
        .value("ONE_OFF", ST_ONE_OFF)
        .value("STREAMING", ST_STREAMING);

    py::class_<Instance>(m, "Instance", "One module alone, for unit tests.")
        .def(py::init<const std::string&, const py::object&, double, int>(), py::arg("path"), py::arg("module") = 0,
             py::arg("sample_rate") = 44100.0, py::arg("block_size") = 64)
        .def_property_readonly("module", &Instance::module, py::return_value_policy::reference_internal)
        .def_property_readonly("sample_rate", &Instance::sample_rate)
        .def_property_readonly("block_size", &Instance::block_size)
        .def_property_readonly("clock", &Instance::clock)
        .def("set", &Instance::set, py::arg("pin"), py::arg("value"), py::arg("at") = py::none())
        .def("midi", &Instance::midi, py::arg("data"), py::arg("at") = py::none(), py::arg("pin") = py::none())
        .def("process", &Instance::process, py::arg("n"), py::arg("inputs") = py::none())
        .def("get", &Instance::get, py::arg("pin"))
        .def_property_readonly("status_reports", &Instance::status_reports)
        .def_property_readonly("sleeping", &Instance::sleeping)
        .def_property_readonly("faults", &Instance::faults);
}

}  // namespace sepy
