#include "render.h"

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
#include "pin_values.h"
#include "plugin.h"
#include "secontract/declared_views.h"
#include "sepatch/json_node.h"
#include "sepatch/limits.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_names.h"
#include "sepatch/pin_text.h"
#include "sepatch/text.h"

namespace py = pybind11;

namespace sepy {
namespace {

// The name a dict patch goes by in messages; its relative names are looked for in the working folder.
constexpr const char* kDictPatchName = "<dict>";
// Samples run between two looks at Python (Ctrl-C, the progress callback): short enough that an
// interrupt is felt at once, long enough that taking the GIL costs nothing measurable.
constexpr uint64_t kStepFrames = 16384;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A source that only Python has, for an unwired input.
struct CallerSource {
    std::string pin;
    sepatch::Source source;
};

CallerSource caller_source(const std::string& pin, const py::handle& given_value, double sample_rate) {
    CallerSource given{pin, {}};
    // mido's messages and files become (sample, bytes) pairs.
    const py::object value = converted("midi_input", given_value, sample_rate);
    // A list of (sample, message) drives a MIDI input; anything else is an array of sample values.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        if (items.size() > 0 && py::isinstance<py::tuple>(items[0])) {
            given.source.kind = sepatch::Source::Kind::Midi;
            for (const py::handle item : items) {
                if (!py::isinstance<py::tuple>(item) || py::len(item) != 2)
                    throw PatchError("the input for " + pin + " holds " + py::repr(item).cast<std::string>() +
                                     "; MIDI is given as (sample, message bytes)");
                const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                const py::object at = converted("clock_of", pair[0], sample_rate, "a MIDI message's time");
                if (at.is_none()) throw PatchError("the input for " + pin + " holds a message without a time");
                const uint64_t clock = at.cast<uint64_t>();
                if (clock > UINT32_MAX)
                    throw PatchError("the input for " + pin + " holds a message at sample " + std::to_string(clock));
                for (const uint32_t message : midi_messages(pair[1]))
                    given.source.midi.push_back({static_cast<uint32_t>(clock), message});
            }
            return given;
        }
    }
    const auto samples = FloatArray::ensure(value);
    if (!samples || samples.ndim() != 1) {
        PyErr_Clear();
        throw PatchError("the input for " + pin + " must be a 1-D array of samples");
    }
    given.source.kind = sepatch::Source::Kind::Samples;
    given.source.samples =
        std::make_shared<const std::vector<float>>(samples.data(), samples.data() + samples.shape(0));
    return given;
}

// What render() and render_iter() were asked, read while the GIL is held.
struct RenderRequest {
    std::optional<std::string> text;  // the patch as JSON text, or none to read the file `name`
    std::string name;                 // its name in messages, whose folder relative names are found in
    std::optional<double> seconds;
    std::vector<CallerSource> sources;
    std::optional<std::vector<std::string>> outputs;
    sepatch::ReadOptions options;
};

// `streamed`: the run's outputs are handed on as they come, not held until its end.
RenderRequest request(const py::object& patch, std::optional<double> seconds, const std::optional<py::dict>& inputs,
                      const std::optional<std::vector<std::string>>& outputs, std::optional<double> sample_rate,
                      std::optional<int> block_size, bool streamed) {
    if (seconds && !sepatch::duration_allowed(*seconds, streamed))
        throw PatchError(sepatch::duration_limit_text(streamed));
    // Checked here, before they go into the patch's JSON, which holds no NaN or infinity.
    if (sample_rate && !sepatch::sample_rate_allowed(*sample_rate)) throw PatchError(sepatch::kSampleRateLimitText);
    if (block_size && !sepatch::block_size_allowed(*block_size)) throw PatchError(sepatch::kBlockSizeLimitText);
    RenderRequest asked;
    asked.seconds = seconds;
    asked.outputs = outputs;
    asked.options.plugin_dirs = plugin_dirs();
    asked.options.views = secontract::declared_views();
    asked.options.streamed = streamed;
    const bool dict = py::isinstance<py::dict>(patch);
    if (dict) {
        asked.name = kDictPatchName;
        asked.text = converted("patch_json", patch).cast<std::string>();
    } else {
        asked.name = py::module_::import("os").attr("fspath")(patch).cast<std::string>();
    }
    // Settings given here go into the patch's JSON; a file read as it stands keeps its line numbers
    // in messages.
    if (sample_rate || block_size || (dict && seconds)) {
        sepatch::Json json;
        try {
            json = asked.text ? sepatch::parse_json_text(*asked.text, asked.name) : sepatch::read_json_file(asked.name);
        } catch (const sepatch::PatchError& e) {
            throw PatchError(e.what());
        }
        // The reader says what is wrong with a patch that is not an object; only set what fits.
        if (json.is_object()) {
            if (seconds && !json.contains("duration")) json["duration"] = *seconds;
            if (sample_rate) json["sample_rate"] = *sample_rate;
            if (block_size) json["block_size"] = *block_size;
        }
        asked.text = json.dump();
    }
    if (inputs) {
        // mido's times in seconds become samples at the rate the patch runs at.
        double rate = sample_rate.value_or(0.0);
        if (!sample_rate) {
            rate = sepatch::PatchDescription().sample_rate;
            try {
                const sepatch::Json json = asked.text ? sepatch::parse_json_text(*asked.text, asked.name)
                                                      : sepatch::read_json_file(asked.name);
                if (json.is_object() && json.contains("sample_rate") && json["sample_rate"].is_number())
                    rate = json["sample_rate"].get<double>();
            } catch (const sepatch::PatchError&) {
                // The run reads the patch again and says what is wrong with it, at its place.
            }
        }
        for (const auto& [key, value] : *inputs)
            asked.sources.push_back(caller_source(py::str(key).cast<std::string>(), value, rate));
    }
    return asked;
}

// A fault at a module's "plugin" value is the plug-in file's: missing, not loadable, or empty.
bool about_plugin_file(const sepatch::PatchError& e) {
    const std::string& place = e.place();
    const std::string suffix = ".plugin";
    return place.rfind("modules", 0) == 0 && place.size() > suffix.size() &&
           place.compare(place.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           place.find(".set") == std::string::npos;
}

// The library's and the host's errors as Python's.
template <typename Fn>
auto translated(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const sepatch::PatchError& e) {
        if (about_plugin_file(e)) throw PluginError(e.what());
        throw PatchError(e.what());
    } catch (const sehost::HostError& e) {
        throw PluginError(e.what());
    }
}

// The pins a render answers when none are named: those the patch's output files and pictures show,
// or every output and GUI pin when it names none.
std::vector<sepatch::PinRef> default_pins(const sepatch::PatchDescription& patch) {
    std::vector<sepatch::PinRef> pins;
    auto add = [&](const sepatch::PinRef& pin) {
        if (std::find(pins.begin(), pins.end(), pin) == pins.end()) pins.push_back(pin);
    };
    for (const sepatch::OutputFile& output : patch.outputs)
        for (const sepatch::PinRef& pin : output.pins) add(pin);
    for (const sepatch::Plot& plot : patch.plots)
        for (const sepatch::PinRef& pin : plot.pins) add(pin);
    if (!pins.empty()) return pins;
    for (size_t module = 0; module < patch.modules.size(); ++module) {
        const sepatch::PatchModule& owner = patch.modules[module];
        for (const sehost::PinInfo& pin : owner.info->pins)
            if (pin.is_output() || pin.is_gui()) add({static_cast<int>(module), pin.index, ""});
    }
    return pins;
}

// "module.pin" as a patch's outputs name it.
sepatch::PinRef named_pin(const sepatch::PatchDescription& patch, const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        throw PatchError("outputs name pins as \"module.pin\", not " + sepatch::in_quotes(name));
    try {
        const int module = sepatch::find_module(patch, name.substr(0, dot));
        return sepatch::find_pin_of(patch, module, name.substr(dot + 1));
    } catch (const sepatch::PatchError& e) {
        throw PatchError("outputs: " + e.reason());
    }
}

// One patch running: what its watched pins did since the last take() waits in plain vectors (filled
// without the GIL) until take() hands it to Python.
class RenderRun {
public:
    RenderRun(RenderRequest asked, bool whole) {
        sepatch::PatchDescription patch = translated([&] {
            sepatch::PatchDescription read = asked.text
                                                 ? sepatch::read_patch_text(*asked.text, asked.name, asked.options)
                                                 : sepatch::read_patch_file(asked.name, asked.options);
            for (CallerSource& given : asked.sources) sepatch::add_source(read, given.pin, std::move(given.source));
            return read;
        });
        m_frames =
            asked.seconds ? static_cast<uint64_t>(std::llround(*asked.seconds * patch.sample_rate)) : patch.frames;
        m_block = static_cast<uint64_t>(patch.block_size);
        for (const sepatch::PatchModule& module : patch.modules) {
            auto lock = std::make_unique<OpeningLock>(module.library->path());
            const std::string key = lock->key();
            m_locks.emplace(key, std::move(lock));
        }
        std::vector<sepatch::PinRef> pins;
        if (asked.outputs) {
            for (const std::string& name : *asked.outputs) {
                const sepatch::PinRef pin = named_pin(patch, name);
                if (std::find(pins.begin(), pins.end(), pin) == pins.end()) pins.push_back(pin);
            }
        } else {
            pins = default_pins(patch);
        }
        std::vector<sepatch::PinRef> audio_pins, midi_pins, value_pins;
        for (sepatch::PinRef pin : pins) {
            const sehost::PinInfo& info = patch.pin_info(pin);
            const sepatch::PatchModule& owner = patch.modules[static_cast<size_t>(pin.module)];
            pin.text = owner.name + "." + sepatch::pin_key(*owner.info, info);
            if (sepatch::is_audio_pin(info)) {
                audio_pins.push_back(pin);
                m_audio_keys.push_back(pin.text);
            } else if (sepatch::is_midi_pin(info)) {
                midi_pins.push_back(pin);
                m_midi_keys.push_back(pin.text);
            } else if (sepatch::is_value_pin(info) ||
                       (info.is_gui() && info.datatype != DT_MIDI && info.datatype != DT_FSAMPLE)) {
                value_pins.push_back(pin);
                m_value_keys.push_back(pin.text);
                m_value_pins.push_back(info);
            }
        }
        // A whole render's arrays are made once at their full length; a chunked one's at a chunk's.
        m_audio.resize(audio_pins.size());
        if (whole)
            for (std::vector<float>& samples : m_audio) samples.reserve(m_frames);
        m_midi.resize(midi_pins.size());
        m_tracks.resize(value_pins.size());

        m_run = translated([&] { return std::make_unique<sepatch::PatchRun>(std::move(patch)); });
        m_run->on_audio(audio_pins, [this](uint64_t, size_t count, const std::vector<const float*>& channels) {
            for (size_t i = 0; i < channels.size(); ++i)
                m_audio[i].insert(m_audio[i].end(), channels[i], channels[i] + count);
        });
        m_run->on_midi(midi_pins,
                       [this](size_t pin, const sehost::MidiMessage& message) { m_midi[pin].push_back(message); });
        m_run->on_values(value_pins, [this](uint64_t clock, const std::vector<double>& values) {
            for (size_t i = 0; i < values.size(); ++i) add_change(i, clock, values[i]);
        });
        translated([&] {
            std::vector<std::unique_lock<std::mutex>> opening;
            for (const auto& [key, lock] : m_locks) opening.push_back(lock->opening());
            m_run->run_to(0);  // starts the modules, processing nothing
        });
    }

    // The clock handed over so far.
    uint64_t clock() const { return m_handed; }
    uint64_t frames() const { return m_frames; }
    bool done() const { return m_handed >= m_frames; }

    // Runs on until `clock` (not past the end) can be handed over, in steps with a look at Python
    // between them. The run itself stops only at block boundaries (or the end), so that the modules see
    // the blocks of a run in one go and answer the same samples bit for bit; what lies beyond `clock`
    // waits for the next take. Called without the GIL.
    void run_to(uint64_t clock, const py::object& progress) {
        clock = std::min(clock, m_frames);
        const uint64_t aligned = std::min(m_frames, (clock + m_block - 1) / m_block * m_block);
        const uint64_t step = std::max<uint64_t>(1, kStepFrames / m_block) * m_block;
        while (m_run->clock() < aligned) {
            const uint64_t next = std::min(aligned, m_run->clock() + step);
            translated([&] { m_run->run_to(next); });
            py::gil_scoped_acquire python;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C: KeyboardInterrupt
            if (!progress.is_none()) progress(std::min(m_run->clock(), clock), m_frames);
        }
        m_asked = clock;
    }

    // What the watched pins did from the last take until the clock last run to, as render() answers
    // it. Value changes at that clock wait for the next take while the run goes on: a later reading may
    // still amend them.
    py::dict take() {
        const uint64_t until = m_asked;
        const bool last = until >= m_frames;
        py::dict answer;
        for (size_t i = 0; i < m_audio.size(); ++i) {
            std::vector<float>& samples = m_audio[i];
            const size_t count = static_cast<size_t>(until - m_handed);
            std::vector<float> rest;
            if (samples.size() > count) {
                rest.assign(samples.begin() + static_cast<std::ptrdiff_t>(count), samples.end());
                samples.resize(count);
            }
            answer[py::str(m_audio_keys[i])] = to_array(std::move(samples));
            samples = std::move(rest);
        }
        for (size_t i = 0; i < m_midi.size(); ++i) {
            std::vector<sehost::MidiMessage>& pending = m_midi[i];
            size_t handed = 0;
            py::list messages;
            for (; handed < pending.size() && (last || pending[handed].clock < until); ++handed)
                messages.append(py::make_tuple(pending[handed].clock, midi_bytes(pending[handed].message)));
            answer[py::str(m_midi_keys[i])] = messages;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(handed));
        }
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            auto& pending = m_tracks[i].changes;
            size_t handed = 0;
            py::list changes;
            for (; handed < pending.size() && (last || pending[handed].first < until); ++handed)
                changes.append(
                    py::make_tuple(pending[handed].first, value_object(m_value_pins[i], pending[handed].second)));
            answer[py::str(m_value_keys[i])] = changes;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(handed));
        }
        m_handed = until;
        return answer;
    }

private:
    // One change per pin and clock, as the CSV files show it: the run reads the values whenever it
    // pauses, and a reading at a clock that an earlier pause already read (such as clock 0, read before
    // and after the settings for it reach the modules) amends that clock's change instead of adding one.
    void add_change(size_t pin, uint64_t clock, double value) {
        ValueTrack& track = m_tracks[pin];
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        if (!track.changes.empty() && track.changes.back().first == clock) {
            track.changes.back().second = value;
            if (track.before && same(*track.before, value)) track.changes.pop_back();
        } else if (!track.held || !same(*track.held, value)) {
            track.before = track.held;
            track.changes.emplace_back(clock, value);
        }
        track.held = value;
    }

    struct ValueTrack {
        std::vector<std::pair<uint64_t, double>> changes;  // not yet handed over
        std::optional<double> held;                        // the value last read
        std::optional<double> before;                      // the value before the last change
    };

    std::map<std::string, std::unique_ptr<OpeningLock>> m_locks;  // by key, so in key order
    uint64_t m_frames = 0;
    uint64_t m_block = 1;
    uint64_t m_asked = 0;   // the clock the caller last ran to
    uint64_t m_handed = 0;  // the clock taken up to
    std::vector<std::string> m_audio_keys, m_midi_keys, m_value_keys;
    std::vector<sehost::PinInfo> m_value_pins;
    std::vector<std::vector<float>> m_audio;
    std::vector<std::vector<sehost::MidiMessage>> m_midi;
    std::vector<ValueTrack> m_tracks;
    std::unique_ptr<sepatch::PatchRun> m_run;  // last: its consumers write into the members above
};

py::dict render(const py::object& patch, std::optional<double> seconds, const std::optional<py::dict>& inputs,
                const std::optional<std::vector<std::string>>& outputs, std::optional<double> sample_rate,
                std::optional<int> block_size, const py::object& progress) {
    RenderRequest asked = request(patch, seconds, inputs, outputs, sample_rate, block_size, false);
    std::unique_ptr<RenderRun> run;
    {
        py::gil_scoped_release release;
        run = std::make_unique<RenderRun>(std::move(asked), true);
        run->run_to(run->frames(), progress);
    }
    return run->take();
}

// sehost.render_iter: the same run, handed over a chunk at a time.
class RenderIterator {
public:
    RenderIterator(const py::object& patch, int64_t chunk, std::optional<double> seconds,
                   const std::optional<py::dict>& inputs, const std::optional<std::vector<std::string>>& outputs,
                   std::optional<double> sample_rate, std::optional<int> block_size, py::object progress)
        : m_progress(std::move(progress)) {
        if (chunk < 1) throw PatchError("a chunk is 1 sample or more");
        m_chunk = static_cast<uint64_t>(chunk);
        RenderRequest asked = request(patch, seconds, inputs, outputs, sample_rate, block_size, true);
        py::gil_scoped_release release;
        m_run = std::make_unique<RenderRun>(std::move(asked), false);
    }

    py::dict next() {
        // As a generator would: one caller at a time, since the run goes on without the GIL.
        std::unique_lock<std::mutex> running(m_running, std::try_to_lock);
        if (!running) throw py::value_error("this render_iter() is already running in another thread");
        if (!m_run || m_run->done()) {
            if (m_run) m_end = m_run->frames();
            m_run.reset();  // the modules close as soon as the run is over
            throw py::stop_iteration();
        }
        {
            py::gil_scoped_release release;
            m_run->run_to(m_run->clock() + m_chunk, m_progress);
        }
        return m_run->take();
    }

    uint64_t clock() const { return m_run ? m_run->clock() : m_end; }
    uint64_t frames() const { return m_run ? m_run->frames() : m_end; }
    uint64_t chunk() const { return m_chunk; }
    // The chunks still to come.
    uint64_t remaining() const {
        const uint64_t left = frames() - clock();
        return (left + m_chunk - 1) / m_chunk;
    }

private:
    std::unique_ptr<RenderRun> m_run;
    uint64_t m_chunk = 0;
    uint64_t m_end = 0;
    py::object m_progress;
    std::mutex m_running;
};

constexpr const char* kRenderDoc = R"(Runs a patch, as `plughost render` does, and answers what its pins did.

`patch` is a patch file's path (str or os.PathLike) or a dict in the patch-file format
(read_patch() gives one); a dict's relative plug-in and media names are looked for in the working
folder, and messages name it "<dict>". `seconds` runs that long instead of the patch's "duration"
(which a dict may then leave out), at most an hour (render_iter() runs longer); `sample_rate` and
`block_size` replace the patch's. A dict may hold numpy numbers and arrays where the format has
numbers and lists (sehost.steps() makes a value pin's automation from an array); NaN and infinity are
refused at their place. `inputs` drives unwired inputs with sources only Python has: "module.pin" to an
array of sample values (1.0 = 10 V; 0 after its end) for an audio input, or for a MIDI input to a list
of (time, message bytes) (an int time counts samples, a float seconds) or to mido's MidiFile or
messages.

`outputs` names the pins to answer ("module.pin"); by default the pins the patch's output files and
pictures show, or every output and GUI pin when it names none. The answer maps "module.pin" (pins
named as in patches: "label", "label#index" where labels are shared) to: a float32 array for audio
pins (the samples plughost writes, bit for bit); a list of (sample, bytes) for MIDI pins; a list of
(sample, value) changes for list, number, bool and GUI pins, the first at sample 0 (list pins answer
with their entry's text).

`progress`, when given, is called as progress(clock, frames) every few thousand samples; True shows a
progress bar (tqdm's when it is installed). Ctrl-C stops
the run with KeyboardInterrupt. The GIL is released while the patch runs. Raises PatchError for a bad
patch or input, PluginError for a plug-in file that cannot be loaded or is refused; the message is the
line plughost prints after "plughost: ".)";

}  // namespace

void bind_render(py::module_& m) {
    m.def("render", &render, kRenderDoc, py::arg("patch"), py::arg("seconds") = py::none(),
          py::arg("inputs") = py::none(), py::arg("outputs") = py::none(), py::arg("sample_rate") = py::none(),
          py::arg("block_size") = py::none(), py::arg("progress") = py::none());

    py::class_<RenderIterator>(m, "RenderIterator",
                               "A patch running chunk by chunk: what sehost.render_iter() answers. Each item "
                               "is a dict like render()'s for the next `chunk` samples.")
        .def(py::init<const py::object&, int64_t, std::optional<double>, const std::optional<py::dict>&,
                      const std::optional<std::vector<std::string>>&, std::optional<double>, std::optional<int>,
                      py::object>(),
             py::arg("patch"), py::arg("chunk") = 44100, py::arg("seconds") = py::none(),
             py::arg("inputs") = py::none(), py::arg("outputs") = py::none(), py::arg("sample_rate") = py::none(),
             py::arg("block_size") = py::none(), py::arg("progress") = py::none())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RenderIterator::next)
        .def_property_readonly("clock", &RenderIterator::clock, "The sample clock the run has reached.")
        .def_property_readonly("frames", &RenderIterator::frames, "The run's length in samples.")
        .def("__len__", &RenderIterator::remaining, "The number of chunks still to come.")
        .def("__repr__", [](const RenderIterator& it) {
            return "<sehost.RenderIterator sample " + std::to_string(it.clock()) + " of " +
                   std::to_string(it.frames()) + ", chunks of " + std::to_string(it.chunk()) + ", " +
                   std::to_string(it.remaining()) + " to come>";
        });

    m.def(
        "_patch_json",
        [](const std::string& path) {
            try {
                return sepatch::read_json_file(path).dump();
            } catch (const sepatch::PatchError& e) {
                throw PatchError(e.what());
            }
        },
        py::arg("path"));
}

}  // namespace sepy
