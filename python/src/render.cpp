#include "render.h"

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
#include "pin_text.h"
#include "pin_values.h"
#include "plugin.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"

namespace py = pybind11;

namespace sepy {
namespace {

// The name a dict patch goes by in messages; its relative names are looked for in the working folder.
constexpr const char* kDictPatchName = "<dict>";

// A source that only Python has, for an unwired input.
struct CallerSource {
    std::string pin;
    sepatch::Source source;
};

CallerSource caller_source(const std::string& pin, const py::handle& value) {
    CallerSource given{pin, {}};
    // A list of (sample, bytes) drives a MIDI input; anything else is an array of sample values.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        if (items.size() > 0 && py::isinstance<py::tuple>(items[0])) {
            given.source.kind = sepatch::Source::Kind::Midi;
            for (const py::handle item : items) {
                const auto [clock, data] = item.cast<std::pair<int64_t, py::bytes>>();
                const std::string bytes = data;
                if (clock < 0 || bytes.empty() || bytes.size() > 3 || static_cast<unsigned char>(bytes[0]) < 0x80)
                    throw PatchError("the input for " + pin + " holds " + py::repr(item).cast<std::string>() +
                                     "; MIDI is given as (sample, status byte and up to two data bytes)");
                auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
                given.source.midi.push_back({static_cast<uint32_t>(clock), se_midi_pack(byte(0), byte(1), byte(2))});
            }
            return given;
        }
    }
    const auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!samples || samples.ndim() != 1) throw PatchError("the input for " + pin + " must be a 1-D array of samples");
    given.source.kind = sepatch::Source::Kind::Samples;
    given.source.samples =
        std::make_shared<const std::vector<float>>(samples.data(), samples.data() + samples.shape(0));
    return given;
}

// Everything a render answers, gathered without the GIL.
struct Results {
    std::vector<std::string> audio_keys, midi_keys, value_keys;
    std::vector<sehost::PinInfo> value_pins;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<sehost::MidiMessage>> midi;
    std::vector<std::vector<std::pair<uint64_t, double>>> values;
};

// Every output and GUI pin of every module, and the inputs that the patch's files and pictures show.
std::vector<sepatch::PinRef> pins_answered(const sepatch::PatchDescription& patch) {
    std::vector<sepatch::PinRef> pins;
    auto add = [&](const sepatch::PinRef& pin) {
        for (const sepatch::PinRef& known : pins)
            if (known == pin) return;
        pins.push_back(pin);
    };
    for (size_t module = 0; module < patch.modules.size(); ++module) {
        const sepatch::PatchModule& owner = patch.modules[module];
        for (const sehost::PinInfo& pin : owner.info->pins)
            if (pin.is_output() || pin.is_gui()) add({static_cast<int>(module), pin.index, ""});
    }
    for (const sepatch::OutputFile& output : patch.outputs)
        for (const sepatch::PinRef& pin : output.pins) add(pin);
    for (const sepatch::Plot& plot : patch.plots)
        for (const sepatch::PinRef& pin : plot.pins) add(pin);
    return pins;
}

Results run_patch(sepatch::PatchDescription patch, std::optional<double> seconds) {
    std::map<std::string, std::unique_ptr<OpeningLock>> locks;  // by key, so in key order
    for (const sepatch::PatchModule& module : patch.modules) {
        auto lock = std::make_unique<OpeningLock>(module.library->path());
        const std::string key = lock->key();
        locks.emplace(key, std::move(lock));
    }
    const uint64_t frames = seconds ? static_cast<uint64_t>(std::llround(*seconds * patch.sample_rate)) : patch.frames;

    Results results;
    std::vector<sepatch::PinRef> audio_pins, midi_pins, value_pins;
    for (sepatch::PinRef pin : pins_answered(patch)) {
        const sehost::PinInfo& info = patch.pin_info(pin);
        const sepatch::PatchModule& owner = patch.modules[static_cast<size_t>(pin.module)];
        pin.text = owner.name + "." + pin_key(*owner.info, info);
        if (sepatch::is_audio_pin(info)) {
            audio_pins.push_back(pin);
            results.audio_keys.push_back(pin.text);
        } else if (sepatch::is_midi_pin(info)) {
            midi_pins.push_back(pin);
            results.midi_keys.push_back(pin.text);
        } else if (sepatch::is_value_pin(info) ||
                   (info.is_gui() && info.datatype != DT_MIDI && info.datatype != DT_FSAMPLE)) {
            value_pins.push_back(pin);
            results.value_keys.push_back(pin.text);
            results.value_pins.push_back(info);
        }
    }
    results.audio.resize(audio_pins.size());
    for (std::vector<float>& samples : results.audio) samples.reserve(frames);
    results.midi.resize(midi_pins.size());
    results.values.resize(value_pins.size());

    sepatch::PatchRun run(std::move(patch));
    run.on_audio(audio_pins, [&](uint64_t, size_t count, const std::vector<const float*>& channels) {
        for (size_t i = 0; i < channels.size(); ++i)
            results.audio[i].insert(results.audio[i].end(), channels[i], channels[i] + count);
    });
    run.on_midi(midi_pins,
                [&](size_t pin, const sehost::MidiMessage& message) { results.midi[pin].push_back(message); });
    run.on_values(value_pins, [&](uint64_t clock, const std::vector<double>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            auto& changes = results.values[i];
            const bool same = !changes.empty() && (changes.back().second == values[i] ||
                                                   (std::isnan(changes.back().second) && std::isnan(values[i])));
            if (!same) changes.emplace_back(clock, values[i]);
        }
    });
    {
        std::vector<std::unique_lock<std::mutex>> opening;
        for (const auto& [key, lock] : locks) opening.push_back(lock->opening());
        run.run_to(0);  // starts the modules, processing nothing
    }
    run.run_to(frames);
    return results;
}

// A fault at a module's "plugin" value is the plug-in file's: missing, not loadable, or empty.
bool about_plugin_file(const sepatch::PatchError& e) {
    const std::string& place = e.place();
    const std::string suffix = ".plugin";
    return place.rfind("modules", 0) == 0 && place.size() > suffix.size() &&
           place.compare(place.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           place.find(".set") == std::string::npos;
}

py::dict render(const py::object& patch, std::optional<double> seconds, const std::optional<py::dict>& inputs) {
    if (seconds && !(*seconds > 0.0 && *seconds <= 3600.0))
        throw PatchError("the duration must lie between 0 and 3600 seconds");
    sepatch::ReadOptions options;
    options.plugin_dirs = plugin_dirs();
    std::optional<std::string> text, path;
    if (py::isinstance<py::dict>(patch)) {
        py::dict copy = py::reinterpret_borrow<py::dict>(patch).attr("copy")();
        if (seconds && !copy.contains("duration")) copy["duration"] = *seconds;
        text = py::module_::import("json").attr("dumps")(copy).cast<std::string>();
    } else {
        path = py::module_::import("os").attr("fspath")(patch).cast<std::string>();
    }
    std::vector<CallerSource> sources;
    if (inputs)
        for (const auto& [key, value] : *inputs)
            sources.push_back(caller_source(py::str(key).cast<std::string>(), value));

    Results results;
    {
        py::gil_scoped_release release;
        try {
            sepatch::PatchDescription description = text ? sepatch::read_patch_text(*text, kDictPatchName, options)
                                                         : sepatch::read_patch_file(*path, options);
            for (CallerSource& given : sources) sepatch::add_source(description, given.pin, std::move(given.source));
            results = run_patch(std::move(description), seconds);
        } catch (const sepatch::PatchError& e) {
            if (about_plugin_file(e)) throw PluginError(e.what());
            throw PatchError(e.what());
        } catch (const sehost::HostError& e) {
            throw PluginError(e.what());
        }
    }

    py::dict answer;
    for (size_t i = 0; i < results.audio.size(); ++i)
        answer[py::str(results.audio_keys[i])] = to_array(std::move(results.audio[i]));
    for (size_t i = 0; i < results.midi.size(); ++i) {
        py::list messages;
        for (const sehost::MidiMessage& m : results.midi[i])
            messages.append(py::make_tuple(m.clock, midi_bytes(m.message)));
        answer[py::str(results.midi_keys[i])] = messages;
    }
    for (size_t i = 0; i < results.values.size(); ++i) {
        py::list changes;
        for (const auto& [clock, value] : results.values[i])
            changes.append(py::make_tuple(clock, value_object(results.value_pins[i], value)));
        answer[py::str(results.value_keys[i])] = changes;
    }
    return answer;
}

}  // namespace

void bind_render(py::module_& m) {
    m.def("render", &render, py::arg("patch"), py::arg("seconds") = py::none(), py::arg("inputs") = py::none());
}

}  // namespace sepy
